# Synthetic tissue: Voronoi-like cells around jittered grid centres, split by
# one-pixel lines of -1 inside a frame of -1, with a seed near each centre and
# a few extra seeds inside cells and on lines.  Shared by the examples, the
# vignette, the demo, the tests and the benchmarks.
synthetic_tissue <- function(nrow, ncol = nrow, cell_size = 700,
                             extra_inside = 0.05, extra_line = 0.02,
                             frame = 4L, seed = NULL) {
  stopifnot(length(nrow) == 1L, length(ncol) == 1L, nrow >= 2 * frame + 3,
            ncol >= 2 * frame + 3, cell_size >= 4)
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

  # Nearest centre among the 3 x 3 grid cells around each pixel's own.
  px <- rep(seq_len(nrow) - 1L, times = ncol) + 0.5
  py <- rep(seq_len(ncol) - 1L, each = nrow) + 0.5
  ri <- as.integer(px %/% spacing)
  rj <- as.integer(py %/% spacing)
  label <- integer(length(px))
  best <- rep(Inf, length(px))
  for (di in -1:1) for (dj in -1:1) {
    qi <- ri + di
    qj <- rj + dj
    ok <- qi >= 0L & qi < gi & qj >= 0L & qj < gj
    k <- ifelse(ok, qi + qj * gi + 1L, 1L)
    d <- ifelse(ok, (px - cx[k])^2 + (py - cy[k])^2, Inf)
    closer <- d < best
    best[closer] <- d[closer]
    label[closer] <- k[closer]
  }
  rm(px, py, ri, rj, best)
  label <- matrix(label, nrow, ncol)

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

  inner <- which(image == -1 & row(image) > frame + 1L &
                   row(image) <= nrow - frame - 1L & col(image) > frame + 1L &
                   col(image) <= ncol - frame - 1L)
  n_line <- min(length(inner), round(extra_line * nrow(main)))
  on_line <- inner[sample.int(length(inner), n_line)]
  line <- cbind((on_line - 1L) %% nrow, (on_line - 1L) %/% nrow)

  xy <- rbind(main, inside, line)
  xy <- xy[sample.int(nrow(xy)), , drop = FALSE]
  seeds <- cbind(id = seq_len(nrow(xy)), x = xy[, 1L], y = xy[, 2L])
  storage.mode(seeds) <- "double"
  list(image = image, seeds = seeds)
}
