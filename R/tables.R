# Tables about the cells of a label image: one row per cell and one row per
# touching pair.

cell_table <- function(x) {
  labels <- label_image(x)
  res <- .Call(`_Morvatex_cell_table`, labels)
  if (res$bad > 0) stop_bad_id(labels, res$bad, label_arg(x))
  id <- res$id
  if (!length(id) || max(id) <= .Machine$integer.max) id <- as.integer(id)
  area <- res$area
  if (!length(area) || max(area) <= .Machine$integer.max)
    area <- as.integer(area)
  data.frame(id = id, area = area, row = res$row, col = res$col,
             row_min = res$row_min, row_max = res$row_max,
             col_min = res$col_min, col_max = res$col_max)
}

cell_contacts <- function(x) {
  labels <- label_image(x)
  check_label_values(labels, label_arg(x))
  lists <- getInteractionsC(labels)[[1L]]
  keys <- suppressWarnings(as.integer(names(lists)))
  keep <- !is.na(keys) & keys > 0L
  cell <- rep(keys[keep], lengths(lists[keep]))
  neighbour <- unlist(lists[keep], use.names = FALSE)
  if (is.null(neighbour)) neighbour <- integer()
  # A pair can be seen from one side only (a cell on the image's two-pixel
  # rim is never a key), so both sides are folded onto cell < neighbour.
  a <- pmin(cell, neighbour)
  b <- pmax(cell, neighbour)
  pair <- a != b
  a <- a[pair]
  b <- b[pair]
  ord <- order(a, b, method = "radix")
  a <- a[ord]
  b <- b[ord]
  # Sorted, so repeats are neighbours.
  n <- length(a)
  keep <- c(n > 0L, a[-1L] != a[-n] | b[-1L] != b[-n])[seq_len(n)]
  data.frame(cell = a[keep], neighbour = b[keep])
}
