# Fixtures: the images and seed tables that the tests are built on, each
# name meaning one thing in every file.  Coordinates are 0-based, x the row
# and y the column: pixel (x, y) is m[x + 1, y + 1].

# The value of pixel (x, y).
pixel <- function(m, x, y) m[x + 1, y + 1]

# R's matrix index of pixels (x, y), for m[r_index(x, y)].
r_index <- function(x, y) cbind(x + 1, y + 1)

# A watershed seed table from (x, y) pairs; row k gets id k.
seeds_at <- function(...) {
  xy <- matrix(as.numeric(c(...)), ncol = 2, byrow = TRUE)
  cbind(seq_len(nrow(xy)), xy)
}

# A mask seed table from (x, y) pairs.
xy_seeds <- function(...) matrix(c(...), ncol = 2, byrow = TRUE)

# A 3 x 3 matrix of zeros, for calls that fail before any pixel is read.
zeros_3x3 <- matrix(0, 3, 3)

# A free a x b rectangle inside a frame of -1: rows and columns 1 to a and
# 1 to b of an (a + 2) x (b + 2) image.
free_rectangle <- function(a, b) {
  m <- matrix(-1, a + 2, b + 2)
  m[seq_len(a) + 1, seq_len(b) + 1] <- 0
  m
}

free_square <- function(s) free_rectangle(s, s)

# 12 x 12 with a frame of -1 and a line along column 6: a free region of
# columns 1..5 (50 pixels) and one of columns 7..10 (40 pixels).
line_image <- function() {
  m <- free_rectangle(10, 10)
  m[, 7] <- -1
  m
}

# 14 x 150 with a frame of -1 and lines of -1 that leave five regions:
# columns 1..19 (228 pixels), 21..90 (840, across the image's 64th column),
# 92..129 split by row 7 into rows 1..6 (228) and 8..12 (190), and 131..148
# (216).
strips_image <- function() {
  m <- free_rectangle(12, 148)
  m[, c(21, 92, 131)] <- -1
  m[8, 93:130] <- -1
  m
}

# A 3 x 3 image in which the pixel (2, 0), the last row of the first column,
# is walled in by -1 and the image's edge, while (0, 1), its successor in
# column-major storage, is free.  Any step from x = 2 to x + 1 that wraps
# lands there.
wrap_image <- function() {
  matrix(c(-1, -1, 0,
           0, -1, -1,
           0, -1, 0), 3, 3)
}

# The first n pixels, column by column, of a free band `rows` pixels high,
# inside a frame of -1 or (frame = FALSE) touching the image's edges.  In a
# comb only the band's first row is free in every other column.  Any such
# prefix is 4-connected.  Also returns the band's pixels in that order as
# (x, y) rows.
band_region <- function(n, rows, comb = FALSE, frame = TRUE) {
  cols <- list()
  total <- 0
  while (total < n) {
    j <- length(cols)
    free_rows <- if (comb && j %% 2 == 1) 0 else seq_len(rows) - 1
    take <- head(free_rows, n - total)
    cols[[j + 1]] <- cbind(take, j)
    total <- total + length(take)
  }
  off <- if (frame) 1 else 0
  at <- do.call(rbind, cols) + off
  m <- matrix(-1, rows + 2 * off, length(cols) + 2 * off)
  m[at + 1] <- 0
  list(image = m, pixels = at)
}

# A work image whose free pixels are the first n of an h x w block, taken
# column by column or row by row; the rest of the block holds -1.  With a
# frame the block lies inside a border of -1, without one it fills the
# image and the region touches all four edges.
block_region <- function(n, h, w, by_row = FALSE, frame = TRUE) {
  order <- if (by_row) t(matrix(seq_len(h * w), w, h)) else matrix(seq_len(h * w), h, w)
  block <- ifelse(order <= n, 0, -1)
  if (!frame) return(block)
  work <- matrix(-1, h + 2, w + 2)
  work[1 + seq_len(h), 1 + seq_len(w)] <- block
  work
}

# The regions on which a depth-first stack grows fastest, inside a frame of
# -1: a band three rows high and `band` columns long, whose middle row
# carries an arm of `arm` pixels to the left and a tail of `tail` pixels to
# the right.  From the head, the band's first middle pixel (tee_head()), the
# walk runs along the middle row; the head's step pushes four pixels when
# there is an arm, and each later step pushes three, its own pusher being
# claimed, so that each leaves two more pixels waiting.  3 * band + arm +
# tail pixels.
tee_region <- function(band, arm = 1, tail = 0) {
  m <- matrix(-1, 5, arm + band + tail + 2)
  m[2:4, arm + 1 + seq_len(band)] <- 0
  m[3, 1 + seq_len(arm)] <- 0
  m[3, arm + band + 1 + seq_len(tail)] <- 0
  m
}

tee_head <- function(arm = 1) c(2, arm + 1)

# Small random images drawn from a pool of values, with one pixel class more
# or less frequent depending on `fill`.
random_image <- function(nr, nc, pool, fill = 0.5) {
  n <- nr * nc
  v <- ifelse(stats::runif(n) < fill, sample(pool, n, replace = TRUE), 0)
  matrix(as.double(v), nr, nc)
}

# Random blocks of bx x by equal pixels drawn from `pool`, with a few single
# pixels of other values: long runs along rows and along columns, broken where
# blocks meet.
blocky_image <- function(nr, nc, pool, bx, by, specks = 0.05) {
  a <- ceiling(nr / bx)
  b <- ceiling(nc / by)
  blocks <- matrix(sample(pool, a * b, replace = TRUE), a, b)
  image <- blocks[rep(seq_len(a), each = bx, length.out = nr),
                  rep(seq_len(b), each = by, length.out = nc), drop = FALSE]
  n <- round(specks * nr * nc)
  image[sample.int(nr * nc, n)] <- sample(pool, n, replace = TRUE)
  matrix(as.double(image), nr, nc)
}

# A random mask case: a work image of lines and stray values (or, when
# large, of lines only, so that regions pass the fill bound), a mask at
# least as large holding old marks, and seeds on edges, on one pixel twice,
# and on rows that are skipped.
random_mask_case <- function(nr, nc, large) {
  work <- matrix(0, nr, nc)
  for (k in seq_len(sample(0:4, 1))) {
    if (runif(1) < 0.5) work[sample(nr, 1), ] <- -1 else work[, sample(nc, 1)] <- -1
  }
  if (!large) {
    u <- matrix(runif(nr * nc), nr, nc)
    work[u < 0.08] <- -1
    work[u > 0.93 & u <= 0.94] <- NaN
    work[u > 0.94 & u <= 0.95] <- -0
    work[u > 0.95 & u <= 0.96] <- 2
    work[u > 0.96 & u <= 0.97] <- 0.5
    work[u > 0.97] <- NA
  }
  mr <- nr + sample(0:2, 1)
  mc <- nc + sample(0:2, 1)
  mask <- matrix(sample(c(0, 0, 0, 5, NA), mr * mc, TRUE), mr, mc)
  ns <- sample(1:10, 1)
  xs <- if (nr >= 2) sample(c(seq_len(nr - 1), 1, nr - 1), ns, TRUE) else rep(0, ns)
  ys <- sample(c(seq_len(nc) - 1, 0, nc - 1), ns, TRUE)
  seeds <- cbind(xs + runif(ns) * 0.99, ys + runif(ns) * 0.99)
  if (ns > 2) seeds[2, ] <- seeds[1, ]
  skip <- runif(ns) < 0.15
  seeds[skip, 1] <- sample(c(0, -3, 0.9, NA), sum(skip), TRUE)
  seeds[skip, 2] <- sample(c(NA, 1e12, -5), sum(skip), TRUE)
  list(mask = mask, work = work, seeds = seeds)
}

# Tissue of plain cells next to every reason for mask walks to depend on one
# another; see the tests of the order of the walks.
order_tissue <- function(k) {
  t <- synthetic_tissue(110, cell_size = 250, extra_inside = 0.3, extra_line = 0.3,
                        frame = 1, seed = k)
  work <- t$image
  # Two regions past the fill bound, each holding the seeds of several
  # cells.  One of them holds -0 too, and seeds on some of it: a fill given
  # back must leave the -0 of those that no later fill reaches.
  work[3:52, 3:52] <- 0
  work[58:107, 58:107] <- 0
  zeros <- which(work[1:53, 1:53] == 0, arr.ind = TRUE)
  zeros <- zeros[sample(nrow(zeros), nrow(zeros) %/% 3), , drop = FALSE]
  work[zeros] <- -0
  xy <- rbind(t$seeds[, 2:3], zeros[1:6, ] - 1)
  # Pixels holding 2, NaN and 1 on lines, with seeds on some of them.  The
  # first four join a large region to the cell before it; a fill from them
  # runs into the large region first and stops before the cell is done.
  work[57, 57:107] <- -1
  work[57:107, 57] <- -1
  bridges <- cbind(c(57, 57, 80, 95), c(70, 90, 57, 57))
  work[bridges] <- c(2, NaN, 1, 2)
  line <- which(work == -1 & row(work) > 2 & col(work) > 2 &
                  row(work) < 109 & col(work) < 109)
  odd <- sample(line, 12)
  work[odd] <- c(2, NaN, 1)
  xy <- rbind(bridges - 1, xy, cbind((odd[1:8] - 1) %% 110, (odd[1:8] - 1) %/% 110))
  list(work = work, seeds = xy, bridges = 1:4,
       mask = matrix(sample(c(0, 0, 1, 2), 110^2, TRUE), 110))
}

# Fixtures of the R interface's tests, in R's 1-based rows and columns.

iface_seeds <- function(row, col, id = NULL) {
  s <- data.frame(row = row, col = col)
  if (!is.null(id)) s$id <- id
  s
}

# One small case for each outcome of a seed, with the seed that shows it
# (and the `shared` mode that gives it, when not the default).
iface_reason_cases <- function() {
  enclosed <- free_square(10)
  enclosed[5:7, 5:7] <- -1
  jut <- free_square(10)
  jut[6L, 1:5] <- -1
  list(
    fill_limit = list(lines = free_square(46), seeds = iface_seeds(25, 25),
                      seed = 1L, status = "dropped", limit = 1000),
    line_no_free_neighbour = list(lines = enclosed,
                                  seeds = iface_seeds(6, 6), seed = 1L,
                                  status = "dropped"),
    line_between_regions = list(lines = line_image(),
                                seeds = iface_seeds(6, 7), seed = 1L,
                                status = "dropped"),
    moved_off_line = list(lines = jut, seeds = iface_seeds(6, 5), seed = 1L,
                          status = "moved"),
    shared_cell_moved = list(lines = line_image(),
                             seeds = iface_seeds(c(6, 6), c(4, 6)),
                             seed = 2L, status = "moved"),
    shared_cell_dropped = list(lines = free_square(18),
                               seeds = iface_seeds(c(6, 11, 15),
                                                   c(6, 11, 15)),
                               seed = 1L, status = "dropped"),
    shared_cell_merged = list(lines = free_square(18),
                              seeds = iface_seeds(c(6, 11), c(6, 11)),
                              seed = 2L, status = "merged", shared = "merge")
  )
}

# Tissue seeds as a 1-based data frame.
iface_tissue_seeds <- function(tissue) {
  data.frame(row = tissue$seeds[, "x"] + 1, col = tissue$seeds[, "y"] + 1)
}

# segment_cells() without its warning that regions which held a seed end
# with no cell: most tissues lose a few regions to seeds that share them,
# and the tests that use this look at something else.
iface_segment <- function(...) {
  suppressWarnings(segment_cells(...), classes = "morvatex_empty_regions")
}

# Blocks one column wide: a free 4000 x 8 rectangle (columns 1..8 of a
# 4002 x 10 image) with lines down columns 4 and 8 and, across columns 5..7,
# every 10 rows.  Columns 1..3 are one region of 12000 pixels, past every
# fill limit; columns 5..7 are 400 regions of 9 x 3 pixels.  Split at 7
# threads the 10 columns are 10 blocks of one column each, so every small
# region spans three blocks and every flood or walk of it meets an edge of
# its block.  Two seeds in each region, in its first and last column, the
# lower one in row order listed first in every other region, and the table
# shuffled so that table order is neither row nor column order.
column_blocks_image <- function() {
  m <- free_rectangle(4000, 8)
  m[, c(5, 9)] <- -1
  m[seq(11, 4001, by = 10), 6:8] <- -1
  m
}

column_blocks_seeds <- function() {
  top <- seq(1, 3991, by = 10)
  flip <- seq_along(top) %% 2 == 0
  first <- cbind(top + ifelse(flip, 6, 1), 5)
  last <- cbind(top + ifelse(flip, 2, 7), 7)
  xy <- rbind(cbind(c(5, 3000), c(1, 3)), first, last)
  xy[order((seq_len(nrow(xy)) * 7919) %% 809), ]
}

# A character device to give write_cells_geojson(), which must refuse it.
# As root a fault could replace the node itself, so root gets a node of its
# own in `dir` that is the system's /dev/full (or /dev/null) again, made by
# mknod; anyone else gets the system's, which they cannot replace.
device_node <- function(dir, name = "full") {
  system_node <- file.path("/dev", name)
  root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  if (!root) return(system_node)
  numbers <- c(full = "7", null = "3")[[name]]
  node <- file.path(dir, name)
  ok <- nzchar(Sys.which("mknod")) &&
    system2("mknod", c(shQuote(node), "c", "1", numbers), stdout = FALSE, stderr = FALSE) == 0
  if (!ok) testthat::skip("no device node of the test's own (mknod failed)")
  node
}
