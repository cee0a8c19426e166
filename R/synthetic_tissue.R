# Synthetic tissue: Voronoi-like cells around jittered grid centres, split by
# one-pixel lines of -1 inside a frame of -1, with a seed near each centre and
# a few extra seeds inside cells and on lines.  Shared by the examples, the
# vignette, the demo, the tests and the benchmarks.
synthetic_tissue <- function(nrow, ncol = nrow, cell_size = 700,
                             extra_inside = 0.05, extra_line = 0.02,
                             frame = 4L, seed = NULL) {
  check_tissue_args(nrow, ncol, cell_size, extra_inside, extra_line, frame,
                    seed)
  if (!is.null(seed)) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      saved <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
      on.exit(assign(".Random.seed", saved, envir = globalenv()), add = TRUE)
    } else {
      on.exit(rm(".Random.seed", envir = globalenv()), add = TRUE)
    }
    set.seed(seed)
  }
  nrow <- as.integer(nrow)
  ncol <- as.integer(ncol)
  spacing <- sqrt(cell_size)
  gi <- ceiling(nrow / spacing)
  gj <- ceiling(ncol / spacing)
  # Grid cell (i, j) holds centre number i + j * gi + 1, jittered inside it.
  ci <- rep(seq_len(gi) - 1L, times = gj)
  cj <- rep(seq_len(gj) - 1L, each = gi)
  cx <- (ci + 0.5 + stats::runif(gi * gj, -0.35, 0.35)) * spacing
  cy <- (cj + 0.5 + stats::runif(gi * gj, -0.35, 0.35)) * spacing

  label <- nearest_centre(nrow, ncol, spacing, gi, gj, cx, cy)

  # A pixel becomes line when its lower or right neighbour belongs to another
  # cell, so no two cells share a 4-connected edge of free pixels.
  image <- matrix(0, nrow, ncol)
  down <- label[-nrow, , drop = FALSE] != label[-1L, , drop = FALSE]
  right <- label[, -ncol, drop = FALSE] != label[, -1L, drop = FALSE]
  image[-nrow, ][down] <- -1
  image[, -ncol][right] <- -1
  image[c(seq_len(frame), nrow - seq_len(frame) + 1L), ] <- -1
  image[, c(seq_len(frame), ncol - seq_len(frame) + 1L)] <- -1

  # One seed per cell: the free pixel of the cell nearest its centre.
  free <- which(image == 0)
  fx <- (free - 1L) %% nrow
  fy <- (free - 1L) %/% nrow
  fl <- label[free]
  dist <- (fx + 0.5 - cx[fl])^2 + (fy + 0.5 - cy[fl])^2
  ord <- order(fl, dist)
  first <- ord[!duplicated(fl[ord])]
  main <- cbind(fx[first], fy[first])

  n_inside <- round(extra_inside * nrow(main))
  pick <- sample.int(length(free), n_inside, replace = TRUE)
  inside <- cbind(fx[pick], fy[pick])

  inner <- inner_line_pixels(image, frame)
  n_line <- min(length(inner), round(extra_line * nrow(main)))
  on_line <- inner[sample.int(length(inner), n_line)]
  line <- cbind((on_line - 1L) %% nrow, (on_line - 1L) %/% nrow)

  xy <- rbind(main, inside, line)
  xy <- xy[sample.int(nrow(xy)), , drop = FALSE]
  seeds <- cbind(id = seq_len(nrow(xy)), x = xy[, 1L], y = xy[, 2L])
  storage.mode(seeds) <- "double"
  list(image = image, seeds = seeds)
}

check_tissue_args <- function(nrow, ncol, cell_size, extra_inside, extra_line,
                              frame, seed) {
  single <- function(v) is.numeric(v) && length(v) == 1L && !is.na(v)
  whole <- function(v) single(v) && v == round(v)
  if (!whole(frame) || frame < 0)
    stop("`frame` must be a whole number of 0 or more", call. = FALSE)
  if (!whole(nrow) || !whole(ncol) || nrow < 2 * frame + 3 ||
      ncol < 2 * frame + 3)
    stop("`nrow` and `ncol` must be whole numbers of at least 2 * frame + 3 = ",
         2 * frame + 3, call. = FALSE)
  if (!single(cell_size) || cell_size < 4)
    stop("`cell_size` must be a number of at least 4 (pixels per cell)",
         call. = FALSE)
  if (!single(extra_inside) || extra_inside < 0 ||
      !single(extra_line) || extra_line < 0)
    stop("`extra_inside` and `extra_line` must be numbers of 0 or more",
         call. = FALSE)
  if (!is.null(seed) && !single(seed))
    stop("`seed` must be NULL or a single number", call. = FALSE)
}

# Label of the nearest centre for every pixel, looking at the 3 x 3 grid
# cells around the pixel's own.  Worked out one strip of grid columns at a
# time: within a strip the candidate centre, and so the row term of the
# distance, depends on the pixel's row alone.  Rows without a candidate get
# an infinite distance.  Ties go to the candidate met first (di, then dj).
nearest_centre <- function(nrow, ncol, spacing, gi, gj, cx, cy) {
  px <- seq_len(nrow) - 0.5
  py <- seq_len(ncol) - 0.5
  ri <- as.integer(px %/% spacing)
  rj <- as.integer(py %/% spacing)
  label <- integer(as.double(nrow) * ncol)
  for (j in unique(rj)) {
    cols <- which(rj == j)
    width <- length(cols)
    sy <- rep(py[cols], each = nrow)
    best <- rep(Inf, nrow * width)
    lab <- integer(nrow * width)
    for (di in -1:1) for (dj in -1:1) {
      qj <- j + dj
      if (qj < 0L || qj >= gj) next
      qi <- ri + di
      ok <- qi >= 0L & qi < gi
      k <- ifelse(ok, qi + qj * gi + 1L, 1L)
      row_term <- ifelse(ok, (px - cx[k])^2, Inf)
      d <- rep(row_term, times = width) + (sy - rep(cy[k], times = width))^2
      closer <- d < best
      best[closer] <- d[closer]
      lab[closer] <- rep(k, times = width)[closer]
    }
    label[(cols[1L] - 1) * nrow + seq_len(nrow * width)] <- lab
  }
  matrix(label, nrow, ncol)
}

# Flat indices (ascending) of the line pixels that keep one free-or-line
# pixel between themselves and the frame.
inner_line_pixels <- function(image, frame) {
  nrow <- nrow(image)
  rows <- (frame + 2L):(nrow - frame - 1L)
  cols <- (frame + 2L):(ncol(image) - frame - 1L)
  w <- which(image[rows, cols, drop = FALSE] == -1) - 1L
  rows[w %% length(rows) + 1L] + (cols[w %/% length(rows) + 1L] - 1) * nrow
}
