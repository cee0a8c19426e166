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
  # With a seed, the draw of set.seed(seed) and then no seed, with the
  # session's stream put back.
  if (!is.null(seed))
    return(with_seed(seed, synthetic_tissue(nrow, ncol, cell_size, extra_inside, extra_line,
                                            frame, NULL, extras)))
  nrow <- as.integer(nrow)
  ncol <- as.integer(ncol)
  grid <- grid_centres(nrow, ncol, cell_size)
  spacing <- grid$spacing
  gi <- grid$gi
  gj <- grid$gj
  cx <- grid$cx
  cy <- grid$cy

  # Every pixel takes its nearest centre, lines go where a pixel's lower or
  # right neighbour belongs to another cell (so no two cells share a
  # 4-connected edge of free pixels), and the frame is line too; the main
  # seed of each cell is its free pixel nearest its centre, the first in
  # storage order among equals (src/synthetic.cpp).
  drawn <- tissue_lines(nrow, ncol, 0L, nrow, frame, spacing, gi, gj, cx, cy)
  image <- drawn$image
  label <- drawn$label
  has_seed <- which(drawn$best_row >= 0L)
  main <- cbind(drawn$best_row[has_seed], drawn$best_col[has_seed])

  n_inside <- round(extra_inside * nrow(main))
  pick <- sample.int(whole_count(drawn$n_free), n_inside, replace = TRUE)
  inside <- ranked_pixels(image, 0, c(0L, nrow), c(0L, ncol), pick)

  # Extra seeds on lines come from the line pixels that keep one free-or-line
  # pixel between themselves and the frame.
  inner_rows <- c(frame + 1L, nrow - frame - 1L)
  inner_cols <- c(frame + 1L, ncol - frame - 1L)
  n_inner <- ranked_pixels(image, -1, inner_rows, inner_cols, NULL)
  n_line <- min(n_inner, round(extra_line * nrow(main)))
  line <- ranked_pixels(image, -1, inner_rows, inner_cols,
                        sample.int(n_inner, n_line))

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
  # The caller's stream moves on exactly as far as for the image and the
  # seeds, as it did before there were extras: they come from a stream of
  # their own, seeded from a word of the state at this point.
  after <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(assign(".Random.seed", after, envir = globalenv()), add = TRUE)
  set.seed(after[length(after)])
  main_cell <- has_seed
  main_id <- match(seq_len(nrow(main)), shuffle)
  rm(drawn, inside, line, xy, pick)
  c(out, tissue_extras(image, label, main, main_cell, main_id, gi * gj,
                       spacing, frame))
}

# The parts to measure: nuclei around the main seeds, three stain channels
# and a molecule table, all drawn from the random stream after the image and
# the seeds.  The per-cell draws come from R's stream; the per-pixel noise
# is a pure function of a key drawn from it and of the pixel
# (src/synthetic.cpp), which lets a slide draw it strip by strip.
tissue_extras <- function(image, label, main, main_cell, main_id, n_cells,
                          spacing, frame) {
  nrow <- nrow(image)
  ncol <- ncol(image)
  parts <- cell_draws(n_cells, nrow(main), spacing)
  nuclei <- c(list(row = as.integer(main[, 1L]), col = as.integer(main[, 2L]),
                   cell = as.integer(main_cell), id = as.integer(main_id)),
              parts$nuclei)
  drawn <- .Call(`_Morvatex_synthetic_stains`,
                 list(nrow = nrow, ncol = ncol, w0 = 0L, w1 = nrow, p0 = 0L, p1 = nrow,
                      label = label, image = image, frame = as.integer(frame),
                      key = parts$key, positive = parts$positive, level = parts$level,
                      nuclei = nuclei, levels = FALSE))
  molecules <- draw_molecules(nrow * ncol, spacing, function(pix)
    replace(parts$positive[label[pix]], image[pix] != 0, NA), nrow,
    function(n) stats::runif(n, -0.5, 0.5))
  list(stains = drawn$stains, nuclei = drawn$nuclei, molecules = molecules)
}

# What is drawn per cell: whether it expresses the marker, at what level,
# and the shape of the nucleus around each of the n_nuclei main seeds
# (semi-axes around a fifth of the grid spacing, from 0.75 to 1.35 times it
# and an aspect of 0.6 to 1, at any angle, of intensity 0.45 to 0.9); and the
# key of the per-pixel noise.
cell_draws <- function(n_cells, n_nuclei, spacing) {
  r <- max(1, spacing / 5)
  positive <- as.integer(stats::runif(n_cells) < 1 / 3)
  level <- stats::runif(n_cells, 0.4, 0.8)
  a <- r * stats::runif(n_nuclei, 0.75, 1.35)
  nuclei <- list(a = a, b = a * stats::runif(n_nuclei, 0.6, 1),
                 theta = stats::runif(n_nuclei, 0, pi),
                 intensity = stats::runif(n_nuclei, 0.45, 0.9))
  list(positive = positive, level = level, nuclei = nuclei,
       key = floor(stats::runif(2) * 2^31))
}

# Molecules lie uniformly over `npix` pixels (flat indices into a window of
# nrow rows), about 30 in the area of a cell, each at an offset `offset(n)`
# from its pixel's centre.  Cells that express the marker (kind(pix) 1)
# hold mostly genes 1 to 3, the others (0) mostly genes 4 to 6; on
# lines (NA) every gene is alike, and genes 7 to 12 are the same everywhere.
draw_molecules <- function(npix, spacing, kind, nrow, offset, row0 = 0) {
  genes <- sprintf("gene%02d", 1:12)
  n_mol <- round(30 * npix / spacing^2)
  pix <- sample.int(npix, n_mol, replace = TRUE)
  k <- kind(pix)
  weights <- function(top) replace(rep(1, 12), top, 8)
  gene <- integer(n_mol)
  for (part in list(list(which(is.na(k)), NULL), list(which(k == 1L), weights(1:3)),
                    list(which(k == 0L), weights(4:6)))) {
    gene[part[[1]]] <- sample.int(12L, length(part[[1]]), replace = TRUE, prob = part[[2]])
  }
  structure(list(row = row0 + (pix - 1L) %% nrow + 1 + offset(n_mol),
                 col = (pix - 1L) %/% nrow + 1 + offset(n_mol),
                 gene = structure(gene, levels = genes, class = "factor")),
            names = c("row", "col", "gene"), class = "data.frame",
            row.names = .set_row_names(as.integer(n_mol)))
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
  if (!is.null(seed) && !(single(seed) && abs(seed) <= .Machine$integer.max))
    stop("`seed` must be NULL or a single number of at most 2^31 - 1 in size ",
         "(as set.seed() takes it)", call. = FALSE)
}

# Rows [w0, w1) (0-based) of the labels and the image of the tissue whose
# grid is gi x gj centres at (cx, cy), with each cell's main seed so far
# (`best`: from an earlier window of the same tissue, or none) updated by
# the free pixels of these rows.  The grid row and column of every pixel
# are worked out here, as the R draw did, with R's own %/%.
tissue_lines <- function(nrow, ncol, w0, w1, frame, spacing, gi, gj, cx, cy,
                         best = NULL) {
  n <- gi * gj
  if (is.null(best))
    best <- list(best_d = rep(Inf, n), best_row = rep(-1L, n), best_col = rep(-1L, n))
  args <- c(list(nrow = nrow, ncol = ncol, w0 = as.integer(w0), w1 = as.integer(w1),
                 frame = as.integer(frame), gi = as.integer(gi), gj = as.integer(gj),
                 ri = as.integer((seq_len(nrow) - 0.5) %/% spacing),
                 rj = as.integer((seq_len(ncol) - 0.5) %/% spacing),
                 cx = as.double(cx), cy = as.double(cy)), best)
  .Call(`_Morvatex_synthetic_lines`, args)
}

# The pixels of `value` within rows [rows[1], rows[2]) and columns
# [cols[1], cols[2]) (0-based): their count when `ranks` is NULL, else the
# 0-based row and column of those of the given 1-based ranks (in storage
# order within the window), one row each, in the order of `ranks`.
ranked_pixels <- function(image, value, rows, cols, ranks) {
  sorted <- if (is.null(ranks)) double() else sort(as.double(ranks))
  got <- .Call(`_Morvatex_synthetic_ranked`,
               list(image = image, value = value, r0 = as.integer(rows[1]),
                    r1 = as.integer(rows[2]), c0 = as.integer(cols[1]),
                    c1 = as.integer(cols[2]), ranks = sorted))
  if (is.null(ranks)) {
    return(whole_count(got$count))
  }
  at <- match(as.double(ranks), sorted)
  cbind(got$row[at], got$col[at])
}

# The centres of the cells: grid cell (i, j), 0-based, of a square grid of
# spacing sqrt(cell_size) holds centre number i + j * gi + 1, jittered by up
# to 35% of the spacing along each axis, drawn from the session's stream.
grid_centres <- function(nrow, ncol, cell_size) {
  spacing <- sqrt(cell_size)
  gi <- ceiling(nrow / spacing)
  gj <- ceiling(ncol / spacing)
  ci <- rep(seq_len(gi) - 1L, times = gj)
  cj <- rep(seq_len(gj) - 1L, each = gi)
  list(spacing = spacing, gi = gi, gj = gj,
       cx = (ci + 0.5 + stats::runif(gi * gj, -0.35, 0.35)) * spacing,
       cy = (cj + 0.5 + stats::runif(gi * gj, -0.35, 0.35)) * spacing)
}

# A count as R's length() gives it: an integer while it fits.
whole_count <- function(n) if (n <= .Machine$integer.max) as.integer(n) else n
