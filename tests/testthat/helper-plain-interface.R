# Plain models of the R interface's cell table and contacts, the slow and
# obvious way; coordinates are R's, 1-based.

# Per-cell table computed the slow, obvious way.
plain_cell_table <- function(labels) {
  cell <- which(labels > 0)
  if (!length(cell))
    return(data.frame(id = integer(), area = integer(), row = numeric(),
                      col = numeric(), row_min = integer(),
                      row_max = integer(), col_min = integer(),
                      col_max = integer()))
  r <- (cell - 1) %% nrow(labels) + 1
  c <- (cell - 1) %/% nrow(labels) + 1
  id <- labels[cell]
  ids <- sort(unique(id))
  f <- factor(id, levels = ids)
  data.frame(id = ids, area = as.vector(table(f)),
             row = as.vector(tapply(r, f, mean)),
             col = as.vector(tapply(c, f, mean)),
             row_min = as.integer(tapply(r, f, min)),
             row_max = as.integer(tapply(r, f, max)),
             col_min = as.integer(tapply(c, f, min)),
             col_max = as.integer(tapply(c, f, max)))
}

# Touching pairs straight from getInteractionsC(): every positive key with
# every contact, both orders folded onto cell < neighbour.
plain_cell_contacts <- function(labels) {
  lists <- getInteractionsC(labels + 0)[[1L]]
  pairs <- NULL
  for (k in names(lists)) {
    key <- suppressWarnings(as.integer(k))
    if (is.na(key) || key <= 0L) next
    for (v in lists[[k]]) {
      if (v == key) next
      pairs <- rbind(pairs, c(min(key, v), max(key, v)))
    }
  }
  if (is.null(pairs))
    return(data.frame(cell = integer(), neighbour = integer()))
  pairs <- unique(pairs)
  pairs <- pairs[order(pairs[, 1L], pairs[, 2L]), , drop = FALSE]
  data.frame(cell = pairs[, 1L], neighbour = pairs[, 2L])
}

# The first pixel (1-based, storage order) of a label image that the contact
# and margin functions refuse: a positive value that is not a whole number
# within R's integer range; NA when there is none.
plain_first_bad_id <- function(labels) {
  which(labels > 0 & (labels != trunc(labels) | labels > .Machine$integer.max))[1L]
}

# Outline of every cell, pixel by pixel: a pixel holding a cell (a value
# above 0) whose four direct neighbours do not all hold its value, a
# neighbour off the image counting as another value.
plain_cell_outline <- function(m) {
  out <- matrix(FALSE, nrow(m), ncol(m))
  for (i in seq_len(nrow(m))) for (j in seq_len(ncol(m))) {
    if (is.na(m[i, j]) || m[i, j] <= 0) next
    nb <- list(c(i - 1, j), c(i + 1, j), c(i, j - 1), c(i, j + 1))
    out[i, j] <- any(vapply(nb, function(p) p[1] < 1 || p[2] < 1 ||
                              p[1] > nrow(m) || p[2] > ncol(m) ||
                              is.na(m[p[1], p[2]]) || m[p[1], p[2]] != m[i, j], TRUE))
  }
  out
}
