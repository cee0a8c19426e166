#!/usr/bin/env Rscript
# Speed of the cell polygons and their GeoJSON, at one thread, against
# terra's route from a label raster to polygons.
#
#   Rscript bench/polygons.R [--sides 4096,8192] [--reps 3] [--terra-max 4096]
#                            [--lib DIR] [--out FILE]
#
# For each side, the tissue of synthetic_tissue(side, seed = 1) is segmented
# from its seeds, and then timed (median of --reps calls, garbage collected
# before each):
#   - cell_polygons(format = "table"), the tracing alone;
#   - cell_polygons(format = "sf"), so that the cost of building the sf
#     object is the difference;
#   - terra::as.polygons(terra::rast(labels)), one call, at sides up to
#     --terra-max (it takes seconds per call);
#   - write_cells_geojson() with cell_table() as the measurements, and the
#     size of the file.
# Each result is checked before it is timed: every cell's polygon area is
# its pixel count, and terra's polygons have the same areas.  The figures
# go to standard output as a Markdown table, and to --out as well when
# given.  The target (at most 0.1 of terra's time at one thread) is
# reported, never enforced.
#
# By default the working tree is installed into a temporary library with
# tools/dev-install.sh; --lib DIR uses a Morvatex installed there.  An 8192^2
# side needs about 8 GiB of memory while the tissue is drawn.

args <- commandArgs(trailingOnly = TRUE)
opt <- list(sides = c(4096L, 8192L), reps = 3L, terra_max = 4096L, lib = NULL,
            out = NULL)
i <- 1L
while (i <= length(args)) {
  a <- args[[i]]
  v <- if (i < length(args)) args[[i + 1L]] else stop("option ", a, " needs a value", call. = FALSE)
  switch(a,
         "--sides" = opt$sides <- as.integer(strsplit(v, ",", fixed = TRUE)[[1]]),
         "--reps" = opt$reps <- as.integer(v),
         "--terra-max" = opt$terra_max <- as.integer(v),
         "--lib" = opt$lib <- v,
         "--out" = opt$out <- v,
         stop("unknown option ", a, call. = FALSE))
  i <- i + 2L
}
if (anyNA(opt$sides) || anyNA(opt$reps) || opt$reps < 1L || anyNA(opt$terra_max))
  stop("--sides, --reps and --terra-max take whole numbers", call. = FALSE)

say <- function(...) message(sprintf(...))
root <- normalizePath(file.path(dirname(sub("^--file=", "",
                                             grep("^--file=", commandArgs(), value = TRUE)[1])),
                                 ".."))
lib <- opt$lib
if (is.null(lib)) {
  lib <- file.path(tempdir(), "lib")
  dir.create(lib)
  log <- file.path(tempdir(), "install.log")
  say("installing %s into a temporary library ...", root)
  status <- system2("bash", c(shQuote(file.path(root, "tools", "dev-install.sh")), shQuote(lib)),
                    stdout = log, stderr = log)
  if (status != 0L) {
    cat(readLines(log), sep = "\n")
    stop("installing the package failed", call. = FALSE)
  }
}
suppressPackageStartupMessages(library(Morvatex, lib.loc = lib))
have_sf <- requireNamespace("sf", quietly = TRUE)
have_terra <- requireNamespace("terra", quietly = TRUE)
options(Morvatex.threads = 1L)
say("Morvatex %s; sf %s; terra %s", utils::packageVersion("Morvatex", lib.loc = lib),
    if (have_sf) as.character(utils::packageVersion("sf")) else "missing",
    if (have_terra) as.character(utils::packageVersion("terra")) else "missing")

# Median elapsed seconds of `reps` calls of f(), each after a collection.
timed <- function(f, reps) {
  t <- vapply(seq_len(reps), function(k) {
    gc(FALSE)
    system.time(f())[["elapsed"]]
  }, numeric(1L))
  stats::median(t)
}

rows <- list()
add <- function(side, cells, case, seconds, note = "") {
  rows[[length(rows) + 1L]] <<- data.frame(side = side, cells = cells, case = case,
                                           seconds = seconds, note = note)
  say("  %-44s %8.3f s  %s", case, seconds, note)
}

for (side in opt$sides) {
  say("side %d: drawing and segmenting the tissue ...", side)
  tissue <- synthetic_tissue(side, seed = 1)
  seeds <- data.frame(row = tissue$seeds[, "x"] + 1, col = tissue$seeds[, "y"] + 1)
  image <- tissue$image
  rm(tissue)
  labels <- segment_cells(image, seeds)$labels
  rm(image, seeds)
  gc(FALSE)
  cells <- cell_table(labels)
  n <- nrow(cells)
  say("side %d: %d cells", side, n)

  corners <- cell_polygons(labels, format = "table")
  key <- paste(corners$id, corners$part, corners$ring)
  area <- vapply(split(seq_len(nrow(corners)), factor(key, unique(key))), function(k) {
    m <- length(k)
    sum(as.double(corners$x[k[-m]]) * corners$y[k[-1L]] -
          as.double(corners$x[k[-1L]]) * corners$y[k[-m]]) / 2
  }, numeric(1L))
  ring_id <- corners$id[!duplicated(key)]
  if (!isTRUE(all.equal(as.vector(tapply(area, ring_id, sum)), as.double(cells$area))))
    stop("the polygons' areas differ from the pixel counts", call. = FALSE)
  rm(corners, key, area, ring_id)
  table_time <- timed(function() cell_polygons(labels, format = "table"), opt$reps)
  add(side, n, "cell_polygons(format = \"table\")", table_time)

  if (have_sf) {
    p <- cell_polygons(labels)
    if (nrow(p) != n) stop("the sf result has another number of cells", call. = FALSE)
    rm(p)
    sf_time <- timed(function() cell_polygons(labels), opt$reps)
    add(side, n, "cell_polygons(format = \"sf\")", sf_time,
        sprintf("building the sf object: %.3f s", sf_time - table_time))
  }

  if (have_terra && side <= opt$terra_max) {
    r <- terra::rast(labels)
    v <- terra::as.polygons(r)
    got <- suppressWarnings(terra::expanse(v, transform = FALSE))
    ids <- terra::values(v)[[1L]]
    keep <- ids > 0
    if (!isTRUE(all.equal(got[keep][order(ids[keep])], as.double(cells$area))))
      stop("terra's polygons have other areas", call. = FALSE)
    rm(v, got, ids, keep)
    terra_time <- timed(function() terra::as.polygons(terra::rast(labels)), 1L)
    add(side, n, "terra::as.polygons(terra::rast(labels))", terra_time,
        sprintf("table / terra: %.3f (target at most 0.1: %s)", table_time / terra_time,
                if (table_time <= 0.1 * terra_time) "met" else "not met"))
  }

  file <- tempfile(fileext = ".geojson")
  json_time <- timed(function() write_cells_geojson(labels, file, cells), opt$reps)
  add(side, n, "write_cells_geojson(table = cell_table())", json_time,
      sprintf("file of %.1f MB", file.size(file) / 1e6))
  unlink(file)
  rm(labels, cells)
  gc(FALSE)
}

res <- do.call(rbind, rows)
md <- c(sprintf("# Cell polygons, %s, %d cores, one thread", format(Sys.Date()),
                parallel::detectCores()), "",
        "| side | cells | case | seconds | note |", "|---:|---:|---|---:|---|",
        sprintf("| %d | %d | %s | %.3f | %s |", res$side, res$cells, res$case, res$seconds,
                res$note))
cat(md, sep = "\n")
if (!is.null(opt$out)) writeLines(md, opt$out)
