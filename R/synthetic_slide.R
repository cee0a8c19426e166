# Synthetic slides: the tissue of synthetic_tissue() at any size, drawn and
# written strip by strip, so that no more than a strip (with a few rows
# around it) and the per-cell draws are held at once.  Everything a strip
# needs is a function of the pixel or of the cell, never of the strip:
#   - the centres of the cells are drawn for the whole grid at once, with
#     synthetic_tissue()'s formula and stream, so the lines are those of
#     synthetic_tissue(nrow, ncol, cell_size, frame = frame, seed = seed);
#   - a pixel's label, and so whether it is line, depends on the centres
#     alone; a strip works out the labels of one row more below it;
#   - each cell's main seed is the least (distance, column, row) over its
#     free pixels, a minimum that the strips refine in turn;
#   - the stains' noise is a hash of the pixel; a stain pixel reads the
#     membrane of its four neighbours, and a line pixel's membrane reads the
#     labels of the pixels below and right of it, so a strip needs the labels
#     and lines of one row above it and two below;
#   - nuclei and per-cell marker levels are drawn per cell before the strips,
#     and each strip draws the nuclei that reach it;
#   - molecules are drawn per band of 16 rows from a stream of the band's
#     own, and a strip holds whole bands.
# Two passes: the first writes the lines and finds the main seeds, which
# the second needs as the centres of the nuclei.
synthetic_slide <- function(path, nrow, ncol = nrow, seed = 1, cell_size = 700,
                            frame = 4L, tile = 256L, strip = 256L,
                            overwrite = FALSE) {
  check_slide_args(path, nrow, ncol, seed, cell_size, frame, tile, strip, overwrite)
  if (!requireNamespace("terra", quietly = TRUE))
    stop("synthetic_slide() writes through the terra package; install it with ",
         "install.packages(\"terra\")", call. = FALSE)
  names <- slide_file_names()
  final <- file.path(path, names)
  names(final) <- names(names)
  for (f in final) {
    link <- Sys.readlink(f)
    if (!file.exists(f) && (is.na(link) || !nzchar(link))) next
    if (!.Call(`_Morvatex_is_regular_file`, path.expand(f)))
      stop("`path` holds `", basename(f), "`, which is not a regular file (a link, ",
           "a directory or a device), and a slide replaces only regular files: ",
           "give another directory", call. = FALSE)
    if (!overwrite)
      stop("`path` already holds `", basename(f), "`: pass overwrite = TRUE to ",
           "replace the slide's files, or give another directory", call. = FALSE)
  }
  if (!dir.exists(path) && !dir.create(path, recursive = TRUE))
    stop("cannot create the directory `", path, "`", call. = FALSE)

  # Each file is written under a temporary name beside its final one and
  # renamed once all are complete; a failure or an interrupt removes them.
  part <- file.path(path, paste0(".", names, ".part", Sys.getpid(),
                                 sub(".*(\\.[a-z]+)$", "\\1", names)))
  names(part) <- names(names)
  on.exit(unlink(c(part, paste0(part, ".aux.xml"))), add = TRUE)

  nrow <- as.integer(nrow)
  ncol <- as.integer(ncol)
  # GDAL keeps written blocks in its cache until the cache is full (by
  # default 5% of the machine's memory: 1.2 GB here, which an 8192^2 slide
  # filled); a row of tiles of the three files at 9 bytes a pixel, twice,
  # is all that a strip needs before the tiles it completes are written.
  if (exists("gdalCache", envir = asNamespace("terra"))) {
    cache <- terra::gdalCache()
    on.exit(terra::gdalCache(cache), add = TRUE)
    terra::gdalCache(max(16, ceiling(2 * 9 * max(tile, strip) * as.double(ncol) / 2^20)))
  }
  draws <- with_seed(seed, slide_draws(nrow, ncol, cell_size, as.integer(frame)))
  layout <- function(layers, names) {
    r <- terra::rast(nrows = nrow, ncols = ncol, nlyrs = layers, xmin = 0,
                     xmax = ncol, ymin = 0, ymax = nrow, crs = "local")
    names(r) <- names
    r
  }
  gdal <- c("COMPRESS=DEFLATE", "TILED=YES", paste0("BLOCKXSIZE=", tile),
            paste0("BLOCKYSIZE=", tile))
  start <- function(r, file, type)
    terra::writeStart(r, file, overwrite = TRUE, datatype = type, gdal = gdal,
                      filetype = "GTiff", progress = 0L)

  lines <- layout(1L, "lines")
  start(lines, part[["lines"]], "INT2S")
  best <- slide_lines(draws, strip, function(r0, image) {
    terra::writeValues(lines, as.integer(t(image)), r0 + 1L, nrow(image))
  })
  terra::writeStop(lines)
  seed_table <- with_seed(seed, slide_seeds(draws, best))
  utils::write.csv(seed_table, part[["seeds"]], row.names = FALSE)

  stains <- layout(3L, c("membrane", "nucleus", "marker"))
  nuclei <- layout(1L, "nuclei")
  start(stains, part[["stains"]], "INT1U")
  start(nuclei, part[["nuclei"]], "INT4S")
  first <- TRUE
  with_seed(seed, slide_stains(draws, best, strip, function(r0, drawn, molecules) {
    n <- length(drawn$nuclei) %/% ncol
    terra::writeValues(stains, drawn$stains, r0 + 1L, n)
    terra::writeValues(nuclei, drawn$nuclei, r0 + 1L, n)
    utils::write.table(molecules, part[["molecules"]], sep = ",", row.names = FALSE,
                       col.names = first, append = !first, qmethod = "double")
    first <<- FALSE
  }))
  terra::writeStop(stains)
  terra::writeStop(nuclei)

  for (k in names(names)) {
    unlink(paste0(part[[k]], ".aux.xml"))
    if (!file.rename(part[[k]], final[[k]]))
      stop("cannot rename `", part[[k]], "` to `", final[[k]], "`", call. = FALSE)
  }
  c(as.list(final), list(seed_table = seed_table, nrow = nrow, ncol = ncol))
}

slide_file_names <- function()
  c(lines = "lines.tif", stains = "stains.tif", nuclei = "nuclei.tif",
    seeds = "seeds.csv", molecules = "molecules.csv")

# Runs `expr` after set.seed(seed), and puts the session's stream back.
with_seed <- function(seed, expr) {
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    saved <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(assign(".Random.seed", saved, envir = globalenv()), add = TRUE)
  } else {
    on.exit(rm(".Random.seed", envir = globalenv()), add = TRUE)
  }
  set.seed(seed)
  expr
}

# The draws of the whole slide, per cell and per band: the centres as in
# synthetic_tissue(), then the cells' marker and nuclei, the noise key, a
# stream seed per band of molecules and one for the order of the seeds.
slide_draws <- function(nrow, ncol, cell_size, frame) {
  grid <- grid_centres(nrow, ncol, cell_size)
  n <- grid$gi * grid$gj
  c(grid, list(nrow = nrow, ncol = ncol, frame = frame,
               cells = cell_draws(n, n, grid$spacing),
               bands = floor(stats::runif(ceiling(nrow / 16)) * 2^31),
               order = floor(stats::runif(1) * 2^31)))
}

strip_starts <- function(nrow, strip) seq(0L, nrow - 1L, by = strip)

# The first pass: hands every strip's image to emit(r0, image) and returns
# the main seeds.
slide_lines <- function(draws, strip, emit) {
  best <- NULL
  for (r0 in strip_starts(draws$nrow, strip)) {
    r1 <- min(r0 + strip, draws$nrow)
    d <- tissue_lines(draws$nrow, draws$ncol, r0, r1, draws$frame, draws$spacing, draws$gi,
                      draws$gj, draws$cx, draws$cy, best)
    best <- d[c("best_d", "best_row", "best_col")]
    emit(r0, d$image)
  }
  best
}

# One seed per cell that has free pixels, with the cell's number on the
# grid as its id, in an order drawn at random.
slide_seeds <- function(draws, best) {
  has <- which(best$best_row >= 0L)
  table <- data.frame(id = has, row = best$best_row[has] + 1L,
                      col = best$best_col[has] + 1L)
  set.seed(draws$order)
  table <- table[sample.int(nrow(table)), ]
  rownames(table) <- NULL
  table
}

# The second pass: the stains (as 8-bit levels) and nuclei of every strip,
# in row-major order as terra writes them, and its molecules, handed to
# emit(r0, drawn, molecules).
slide_stains <- function(draws, best, strip, emit) {
  has <- which(best$best_row >= 0L)
  nu <- draws$cells$nuclei
  reach <- ceiling(1.2 * max(c(nu$a, 0))) + 1
  seed_row <- best$best_row[has]
  for (r0 in strip_starts(draws$nrow, strip)) {
    r1 <- min(r0 + strip, draws$nrow)
    p0 <- max(0L, r0 - 1L)
    p1 <- min(draws$nrow, r1 + 2L)
    d <- tissue_lines(draws$nrow, draws$ncol, p0, p1, draws$frame, draws$spacing, draws$gi,
                      draws$gj, draws$cx, draws$cy)
    near <- has[seed_row >= r0 - reach & seed_row < r1 + reach]
    nuclei <- list(row = best$best_row[near], col = best$best_col[near], cell = near,
                   id = near, a = nu$a[near], b = nu$b[near], theta = nu$theta[near],
                   intensity = nu$intensity[near])
    drawn <- .Call(`_Morvatex_synthetic_stains`,
                   list(nrow = draws$nrow, ncol = draws$ncol, w0 = as.integer(r0),
                        w1 = as.integer(r1), p0 = as.integer(p0), p1 = as.integer(p1),
                        label = d$label, image = d$image, frame = draws$frame,
                        key = draws$cells$key, positive = draws$cells$positive,
                        level = draws$cells$level, nuclei = nuclei, levels = TRUE))
    emit(r0, drawn, slide_molecules(draws, d, p0, r0, r1))
  }
}

# The molecules of the bands of 16 rows in [r0, r1), each band from its own
# stream, as synthetic_tissue() draws them over a whole image.
slide_molecules <- function(draws, d, p0, r0, r1) {
  rows <- nrow(d$image)
  out <- lapply(seq(r0, r1 - 1L, by = 16L), function(b0) {
    nb <- min(16L, draws$nrow - b0)
    set.seed(draws$bands[b0 %/% 16L + 1L])
    kind <- function(pix) {
      at <- (pix - 1L) %% nb + (b0 - p0) + 1 + (pix - 1L) %/% nb * rows
      replace(draws$cells$positive[d$label[at]], d$image[at] != 0, NA)
    }
    draw_molecules(nb * draws$ncol, draws$spacing, kind, nb,
                   function(n) stats::runif(n, -0.5, 0.5), row0 = b0)
  })
  do.call(rbind, out)
}

# The slide held in memory, drawn in strips of `strip` rows as
# synthetic_slide() draws it: what the files hold, for tests.
slide_in_memory <- function(nrow, ncol = nrow, seed = 1, cell_size = 700, frame = 4L,
                            strip = nrow) {
  nrow <- as.integer(nrow)
  ncol <- as.integer(ncol)
  draws <- with_seed(seed, slide_draws(nrow, ncol, cell_size, as.integer(frame)))
  lines <- matrix(0L, nrow, ncol)
  best <- slide_lines(draws, strip, function(r0, image)
    lines[r0 + seq_len(nrow(image)), ] <<- as.integer(image))
  seed_table <- with_seed(seed, slide_seeds(draws, best))
  stains <- array(0L, c(nrow, ncol, 3L))
  nuclei <- matrix(0L, nrow, ncol)
  molecules <- list()
  with_seed(seed, slide_stains(draws, best, strip, function(r0, drawn, m) {
    n <- length(drawn$nuclei) %/% ncol
    rows <- r0 + seq_len(n)
    stains[rows, , ] <<- aperm(array(drawn$stains, c(ncol, n, 3L)), c(2L, 1L, 3L))
    nuclei[rows, ] <<- matrix(drawn$nuclei, n, ncol, byrow = TRUE)
    molecules[[length(molecules) + 1L]] <<- m
  }))
  list(lines = lines, stains = stains, nuclei = nuclei, seed_table = seed_table,
       molecules = do.call(rbind, molecules))
}

check_slide_args <- function(path, nrow, ncol, seed, cell_size, frame, tile, strip,
                             overwrite) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
    stop("`path` must be the name of a directory, as one string", call. = FALSE)
  if (file.exists(path) && !dir.exists(path))
    stop("`path` exists and is not a directory: give a directory for the slide's files",
         call. = FALSE)
  if (is.null(seed))
    stop("`seed` must be a single number: a slide is drawn from its seed", call. = FALSE)
  check_tissue_args(nrow, ncol, cell_size, 0, 0, frame, seed)
  if (nrow >= 2^31 || ncol >= 2^31)
    stop("`nrow` and `ncol` must be below 2^31", call. = FALSE)
  sixteens <- function(v) is.numeric(v) && length(v) == 1L && !is.na(v) &&
    v >= 16 && v %% 16 == 0
  if (!sixteens(tile))
    stop("`tile` must be a multiple of 16 (the GeoTIFF tile's side in pixels)", call. = FALSE)
  if (!sixteens(strip))
    stop("`strip` must be a multiple of 16 (rows drawn at a time)", call. = FALSE)
  check_flag(overwrite, "overwrite")
}
