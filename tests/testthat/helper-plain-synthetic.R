# The plain model of synthetic_tissue()'s image and seeds: the draw as it
# was written in R before it moved to C++, every pixel compared with the
# nine centres around it, the seeds found by ordering the free pixels.  The
# fast draw must give the same bits (tests and the fuzz harness compare).
plain_tissue <- function(nrow, ncol = nrow, cell_size = 700, extra_inside = 0.05,
                         extra_line = 0.02, frame = 4L, seed) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  nrow <- as.integer(nrow)
  ncol <- as.integer(ncol)
  # The centres as the package draws them (the model is of what follows).
  grid <- asNamespace("Morvatex")$grid_centres(nrow, ncol, cell_size)
  spacing <- grid$spacing
  gi <- grid$gi
  gj <- grid$gj
  cx <- grid$cx
  cy <- grid$cy

  # Each pixel's nearest centre among the 3 x 3 grid cells around its own,
  # the first met (di, then dj) among equals; the two squares are rounded
  # apart and then added.
  label <- matrix(0L, nrow, ncol)
  for (c in seq_len(ncol)) {
    py <- c - 0.5
    rj <- as.integer(py %/% spacing)
    for (i in seq_len(nrow)) {
      px <- i - 0.5
      ri <- as.integer(px %/% spacing)
      best <- Inf
      for (di in -1:1) for (dj in -1:1) {
        qi <- ri + di
        qj <- rj + dj
        if (qi < 0L || qi >= gi || qj < 0L || qj >= gj) next
        k <- qi + qj * gi + 1L
        d <- (px - cx[k])^2 + (py - cy[k])^2
        if (d < best) {
          best <- d
          label[i, c] <- k
        }
      }
    }
  }
  image <- matrix(0, nrow, ncol)
  down <- label[-nrow, , drop = FALSE] != label[-1L, , drop = FALSE]
  right <- label[, -ncol, drop = FALSE] != label[, -1L, drop = FALSE]
  image[-nrow, ][down] <- -1
  image[, -ncol][right] <- -1
  image[c(seq_len(frame), nrow - seq_len(frame) + 1L), ] <- -1
  image[, c(seq_len(frame), ncol - seq_len(frame) + 1L)] <- -1

  free <- which(image == 0)
  fx <- (free - 1L) %% nrow
  fy <- (free - 1L) %/% nrow
  fl <- label[free]
  dist <- (fx + 0.5 - cx[fl])^2 + (fy + 0.5 - cy[fl])^2
  ord <- order(fl, dist)
  first <- ord[!duplicated(fl[ord])]
  main <- cbind(fx[first], fy[first])
  pick <- sample.int(length(free), round(extra_inside * nrow(main)), replace = TRUE)
  inside <- cbind(fx[pick], fy[pick])
  rows <- (frame + 2L):(nrow - frame - 1L)
  cols <- (frame + 2L):(ncol - frame - 1L)
  w <- which(image[rows, cols, drop = FALSE] == -1) - 1L
  inner <- rows[w %% length(rows) + 1L] + (cols[w %/% length(rows) + 1L] - 1) * nrow
  on_line <- inner[sample.int(length(inner), min(length(inner), round(extra_line * nrow(main))))]
  line <- cbind((on_line - 1L) %% nrow, (on_line - 1L) %/% nrow)
  xy <- rbind(main, inside, line)
  xy <- xy[sample.int(nrow(xy)), , drop = FALSE]
  seeds <- cbind(id = seq_len(nrow(xy)), x = xy[, 1L], y = xy[, 2L])
  storage.mode(seeds) <- "double"
  list(image = image, seeds = seeds,
       seed_table = data.frame(id = seq_len(nrow(xy)), row = as.integer(xy[, 1L]) + 1L,
                               col = as.integer(xy[, 2L]) + 1L))
}
