# Synthetic tissue: Voronoi-like cells around jittered grid centres, split by
# one-pixel lines of -1 inside a frame of -1, with a seed near each centre and
# a few extra seeds inside cells and on lines; and, to measure, stains,
# nuclei and molecules.  Shared by the examples, the vignette, the demo, the
# tests and the benchmarks, which rely on the image and the seeds staying the
# same for the same arguments: the measurement parts are drawn after them.
synthetic_tissue <- function(nrow, ncol = nrow, cell_size = 700,
                             extra_inside = 0.05, extra_line = 0.02,
                             frame = 4L, seed = NULL, extras = TRUE) {
  check_tissue_args(nrow, ncol, cell_size, extra_inside, extra_line, frame,
                    seed)
  extras <- check_flag(extras, "extras")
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
  shuffle <- sample.int(nrow(xy))
  xy <- xy[shuffle, , drop = FALSE]
  seeds <- cbind(id = seq_len(nrow(xy)), x = xy[, 1L], y = xy[, 2L])
  storage.mode(seeds) <- "double"
  seed_table <- data.frame(id = seq_len(nrow(xy)), row = as.integer(xy[, 1L]) + 1L,
                           col = as.integer(xy[, 2L]) + 1L)
  out <- list(image = image, seeds = seeds, seed_table = seed_table)
  if (!extras) return(out)

  # Seed k of the table is row shuffle[k] of rbind(main, inside, line), so
  # the main seed of the j-th cell with free pixels has id match(j, shuffle).
  # Without `seed`, the caller's stream moves on exactly as far as for the
  # image and the seeds, as it did before there were extras: they come from a
  # stream of their own, seeded from a word of the state at this point.
  if (is.null(seed)) {
    after <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(assign(".Random.seed", after, envir = globalenv()), add = TRUE)
    set.seed(after[length(after)])
  }
  main_cell <- fl[first]
  main_id <- match(seq_len(nrow(main)), shuffle)
  rm(free, fx, fy, fl, dist, ord, first, inside, line, xy, down, right, inner,
     on_line, pick)
  c(out, tissue_extras(image, label, main, main_cell, main_id, gi * gj,
                       spacing))
}

# The parts to measure: nuclei around the main seeds, three stain channels
# and a molecule table, all drawn from the random stream after the image and
# the seeds, once the full-size intermediates of those are gone, so that the
# peak memory stays that of the image (bench/tissue.R).  They add 29 bytes
# per pixel to the result and a sixth (4096^2) to a half (8192^2) to the
# time, which is why `extras = FALSE` leaves them out.
tissue_extras <- function(image, label, main, main_cell, main_id, n_cells,
                          spacing) {
  nrow <- nrow(image)
  ncol <- ncol(image)
  npix <- length(image)

  # A disk of radius about a fifth of the spacing (an eighth of the cell's
  # area) around each main seed, kept to the free pixels of the seed's own
  # cell, so that nuclei never cross a line or meet each other.
  r <- max(1, round(spacing / 5))
  off <- expand.grid(dx = -r:r, dy = -r:r)
  off <- off[off$dx^2 + off$dy^2 <= r^2, ]
  k <- rep(seq_len(nrow(main)), each = nrow(off))
  px <- main[k, 1L] + off$dx
  py <- main[k, 2L] + off$dy
  inside <- px >= 0 & px < nrow & py >= 0 & py < ncol
  at <- px[inside] + py[inside] * nrow + 1
  k <- k[inside]
  own <- image[at] == 0 & label[at] == main_cell[k]
  nuclei <- matrix(0L, nrow, ncol)
  nuclei[at[own]] <- main_id[k[own]]
  rm(off, k, px, py, inside, at, own)

  # About a third of the cells express the marker, each at its own level.
  positive <- stats::runif(n_cells) < 1 / 3
  level <- stats::runif(n_cells, 0.4, 0.8)
  free <- image == 0

  # Every channel is noise from 0.05 to 0.15, which keeps the values in
  # [0, 1] and gives every cell a spread of values (for medians and standard
  # deviations), with its signal added where it is: one full-size draw, and
  # the rest on the pixels that carry a signal.
  # (dim<- rather than array(), which would copy the 24 bytes per pixel.)
  stains <- stats::runif(3 * npix, 0.05, 0.15)
  dim(stains) <- c(nrow, ncol, 3L)
  dimnames(stains) <- list(NULL, NULL, c("membrane", "nucleus", "marker"))
  on <- which(image == -1)
  stains[on] <- stains[on] + 0.8
  on <- which(nuclei > 0L)
  stains[on + npix] <- stains[on + npix] + 0.8
  on <- which(free & positive[label])
  stains[on + 2 * npix] <- stains[on + 2 * npix] + level[label[on]]
  rm(on)

  # Molecules lie uniformly over the image, about 30 in the area of a cell,
  # each at a uniform offset from its pixel's centre (never exactly half a
  # pixel).  Cells that express the marker hold mostly genes 1 to 3, the
  # others mostly genes 4 to 6; genes 7 to 12 are the same everywhere.
  genes <- sprintf("gene%02d", 1:12)
  n_mol <- round(30 * npix / spacing^2)
  pix <- sample.int(npix, n_mol, replace = TRUE)
  pos <- positive[label[pix]] & free[pix]
  neg <- !positive[label[pix]] & free[pix]
  gene <- sample.int(12L, n_mol, replace = TRUE)
  weights <- function(top) replace(rep(1, 12), top, 8)
  gene[pos] <- sample.int(12L, sum(pos), replace = TRUE, prob = weights(1:3))
  gene[neg] <- sample.int(12L, sum(neg), replace = TRUE, prob = weights(4:6))
  molecules <- data.frame(
    row = (pix - 1L) %% nrow + 1 + stats::runif(n_mol, -0.5, 0.5),
    col = (pix - 1L) %/% nrow + 1 + stats::runif(n_mol, -0.5, 0.5),
    gene = factor(genes[gene], levels = genes))
  list(stains = stains, nuclei = nuclei, molecules = molecules)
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
