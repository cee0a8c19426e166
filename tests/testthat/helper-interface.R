# Fixtures and reference computations for the tests of the R interface
# (segment_cells() and the cell_* functions).  Coordinates here are R's:
# 1-based row and column.

# A framed image: `nr` x `nc`, outermost rows and columns -1, the rest free.
iface_framed <- function(nr, nc = nr) {
  m <- matrix(0, nr, nc)
  m[c(1L, nr), ] <- -1
  m[, c(1L, nc)] <- -1
  m
}

# 12 x 12 with a line down column 7: free columns 2-6 (50 pixels) and
# 8-11 (40 pixels).
iface_two_regions <- function() {
  m <- iface_framed(12L)
  m[, 7L] <- -1
  m
}

iface_seeds <- function(row, col, id = NULL) {
  s <- data.frame(row = row, col = col)
  if (!is.null(id)) s$id <- id
  s
}

# One small case for each outcome of a seed, with the seed that shows it.
iface_reason_cases <- function() {
  enclosed <- iface_framed(12L)
  enclosed[5:7, 5:7] <- -1
  jut <- iface_framed(12L)
  jut[6L, 1:5] <- -1
  list(
    fill_limit = list(lines = iface_framed(48L), seeds = iface_seeds(25, 25),
                      seed = 1L, status = "dropped"),
    line_no_free_neighbour = list(lines = enclosed,
                                  seeds = iface_seeds(6, 6), seed = 1L,
                                  status = "dropped"),
    line_between_regions = list(lines = iface_two_regions(),
                                seeds = iface_seeds(6, 7), seed = 1L,
                                status = "dropped"),
    moved_off_line = list(lines = jut, seeds = iface_seeds(6, 5), seed = 1L,
                          status = "moved"),
    shared_cell_moved = list(lines = iface_two_regions(),
                             seeds = iface_seeds(c(6, 6), c(4, 6)),
                             seed = 2L, status = "moved"),
    shared_cell_dropped = list(lines = iface_framed(20L),
                               seeds = iface_seeds(c(6, 11, 15),
                                                   c(6, 11, 15)),
                               seed = 1L, status = "dropped")
  )
}

# The seed table of watershedC() for 1-based seeds: ids 1..n, 0-based x, y.
iface_watershed_table <- function(seeds) {
  cbind(id = seq_len(nrow(seeds)), x = seeds$row - 1, y = seeds$col - 1)
}

# watershedC() on copies, with its console line read back.
iface_low_level <- function(lines, seeds) {
  table <- iface_watershed_table(seeds)
  line <- capture.output(res <- watershedC(lines + 0, table + 0))
  counts <- as.integer(regmatches(line, gregexpr("[0-9]+", line))[[1L]])
  list(labels = res[[1L]], seeds = res[[2L]], solved = counts[1L],
       issues = counts[2L])
}

# Tissue seeds as a 1-based data frame.
iface_tissue_seeds <- function(tissue) {
  data.frame(row = tissue$seeds[, "x"] + 1, col = tissue$seeds[, "y"] + 1)
}

# A copy that shares nothing with `x`, for identical() after a call.
iface_deep_copy <- function(x) unserialize(serialize(x, NULL))

# Per-cell table computed the slow, obvious way.
iface_plain_table <- function(labels) {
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
iface_plain_contacts <- function(labels) {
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

# TRUE where a labelled pixel has a 4-neighbour that is free (0) or another
# cell: a cell that was not filled whole, or two cells that touch without a
# line between them.
iface_open_edges <- function(labels) {
  nr <- nrow(labels)
  nc <- ncol(labels)
  pad <- matrix(-1L, nr + 2L, nc + 2L)
  pad[2:(nr + 1L), 2:(nc + 1L)] <- labels
  inner <- pad[2:(nr + 1L), 2:(nc + 1L)]
  open <- matrix(FALSE, nr, nc)
  for (d in list(c(-1L, 0L), c(1L, 0L), c(0L, -1L), c(0L, 1L))) {
    nb <- pad[2:(nr + 1L) + d[1L], 2:(nc + 1L) + d[2L]]
    open <- open | (inner > 0L & nb != -1L & nb != inner)
  }
  open
}
