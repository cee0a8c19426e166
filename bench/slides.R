# Whole slides: segment_slide() on a GeoTIFF against segment_cells() on the
# same image in memory, with the figures that bench/run.R's cases cannot
# give (the peak memory of each worker process, the pixels read twice).
#
#   Rscript bench/slides.R --lib .Rlib [--side 8192] [--tile 4096]
#                          [--workers 1,8] [--replicate K]
#                          [--out bench/results/NAME.md]
#
# With --replicate K the slide is K x K copies of the tissue (32768^2 from
# 8192^2 with K = 4), written strip by strip; the tissue's frame of lines
# keeps the copies apart, so each copy's labels are the one call's on the
# tissue, its ids shifted by the seeds of the copies before it, and that is
# what is compared.
# The tissue is drawn by synthetic_tissue() (side up to 8192) and written
# as a tiled, compressed 16-bit GeoTIFF first; each measurement then runs in
# a fresh Rscript so that its peak resident memory (VmHWM) is its own.
# Figures: seconds and nanoseconds per pixel, the ratio to segment_cells()
# at one thread (target at most 1.5), the main process's peak (target at
# most 2 GiB), each worker's peak above an idle worker, per pixel of a tile
# (target at most 16 bytes), and the share of pixels read more than once
# (target at most 10%).  Every run's labels and seed table are compared
# with segment_cells()'.

args <- commandArgs(TRUE)
opt <- list(lib = ".Rlib", side = 8192L, tile = 4096L, workers = c(1L, 8L),
            replicate = 1L, out = NA_character_)
for (i in seq(1L, length(args), by = 2L)) {
  key <- sub("^--", "", args[i])
  val <- args[i + 1L]
  opt[[key]] <- switch(key, lib = val, out = val,
                       side = as.integer(val), tile = as.integer(val),
                       replicate = as.integer(val),
                       workers = as.integer(strsplit(val, ",")[[1]]))
}
lib <- normalizePath(opt$lib)
dir <- tempfile("slides-bench-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)

# One child Rscript running `code` (a character vector of R lines), which
# saves its figures to `result`; its peak memory comes back beside them.
child <- function(code, result) {
  script <- file.path(dir, "child.R")
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
               "suppressPackageStartupMessages(library(Morvatex))",
               "peak <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
               "  grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) * 1024",
               code), script)
  status <- system2("Rscript", script)
  if (status != 0) stop("the child failed: ", paste(code, collapse = "; "))
  readRDS(result)
}

lines_file <- file.path(dir, "lines.tif")
seeds_file <- file.path(dir, "seeds.rds")
child(c(sprintf("t <- synthetic_tissue(%d, seed = 1, extras = FALSE)", opt$side),
        sprintf("saveRDS(t$seed_table, %s)", deparse(seeds_file)),
        sprintf(paste0("terra::writeRaster(terra::rast(t$image), %s, datatype = 'INT2S', ",
                       "gdal = c('TILED=YES', 'COMPRESS=DEFLATE'))"), deparse(lines_file)),
        sprintf("saveRDS(TRUE, %s)", deparse(file.path(dir, "made.rds")))),
      file.path(dir, "made.rds"))

one_file <- file.path(dir, "one.rds")
one <- child(c(
  sprintf("m <- terra::as.matrix(terra::rast(%s), wide = TRUE)", deparse(lines_file)),
  "storage.mode(m) <- 'double'",
  sprintf("seeds <- readRDS(%s)", deparse(seeds_file)),
  "morvatex_threads(1)",
  "x <- suppressWarnings(segment_cells(m, seeds, fill_limit = Inf))",
  "times <- replicate(3, system.time(suppressWarnings(segment_cells(m, seeds, fill_limit = Inf)))[['elapsed']])",
  sprintf("saveRDS(x$labels, %s)", deparse(file.path(dir, "one-labels.rds"))),
  sprintf("saveRDS(list(seconds = median(times), seeds = x$seeds, cells = nrow(cell_table(x))), %s)",
          deparse(one_file))), one_file)

k <- opt$replicate
slide_file <- lines_file
slide_seeds <- seeds_file
if (k > 1) {
  slide_file <- file.path(dir, "slide.tif")
  slide_seeds <- file.path(dir, "slide-seeds.rds")
  child(c(
    sprintf("k <- %d; side <- %d", k, opt$side),
    sprintf("r <- terra::rast(%s)", deparse(lines_file)),
    sprintf("s <- readRDS(%s)", deparse(seeds_file)),
    "copies <- expand.grid(j = seq_len(k) - 1L, i = seq_len(k) - 1L)",
    "big <- do.call(rbind, lapply(seq_len(nrow(copies)), function(q) data.frame(row = s$row + copies$i[q] * side, col = s$col + copies$j[q] * side)))",
    sprintf("saveRDS(big, %s)", deparse(slide_seeds)),
    "out <- terra::rast(nrows = k * side, ncols = k * side, nlyrs = 1, xmin = 0, xmax = k * side, ymin = 0, ymax = k * side)",
    sprintf("terra::writeStart(out, %s, datatype = 'INT2S', gdal = c('TILED=YES', 'COMPRESS=DEFLATE', 'ZLEVEL=1'), overwrite = TRUE)", deparse(slide_file)),
    "terra::readStart(r); step <- 512L",
    "for (c in seq_len(k)) for (from in seq(1L, side, by = step)) { v <- matrix(terra::readValues(r, from, step), ncol = side, byrow = TRUE); v <- v[, rep(seq_len(side), k)]; terra::writeValues(out, as.vector(t(v)), (c - 1L) * side + from, step) }",
    "terra::writeStop(out)",
    sprintf("saveRDS(TRUE, %s)", deparse(file.path(dir, "made.rds")))),
    file.path(dir, "made.rds"))
}

# Whether a slide's labels and seed statuses are those of the one call, copy
# by copy, read a copy at a time.
one_labels <- unname(readRDS(file.path(dir, "one-labels.rds")))
slide_same <- function(out_file, seeds) {
  n <- nrow(one$seeds)
  if (!identical(seeds$status, rep(one$seeds$status, k * k)) ||
      !identical(seeds$reason, rep(one$seeds$reason, k * k))) return(FALSE)
  r <- terra::rast(out_file)
  terra::readStart(r)
  on.exit(terra::readStop(r))
  for (q in seq_len(k * k) - 1L) {
    i <- q %/% k
    j <- q %% k
    v <- terra::readValues(r, i * opt$side + 1, opt$side, j * opt$side + 1, opt$side)
    want <- t(one_labels)
    want[want > 0] <- want[want > 0] + q * n
    if (!identical(v, as.vector(want) + 0)) return(FALSE)
  }
  TRUE
}

rows <- list()
for (w in opt$workers) {
  res_file <- file.path(dir, sprintf("slide-%d.rds", w))
  out_file <- file.path(dir, sprintf("labels-%d.tif", w))
  got <- child(c(
    sprintf("seeds <- readRDS(%s)", deparse(slide_seeds)),
    "morvatex_threads(1)",
    if (w > 1) sprintf("future::plan(future::multisession, workers = %d)", w)
    else "future::plan(future::sequential)",
    # The workers are started, and each has loaded the package and terra,
    # before the timing: their start is the plan's cost, not the slide's.
    if (w > 1) sprintf("invisible(future.apply::future_lapply(seq_len(64), function(i) { loadNamespace('Morvatex'); terra::rast(%s); Sys.getpid() }))", deparse(lines_file)),
    "status <- function(key) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep(key, readLines('/proc/self/status'), value = TRUE))) * 1024",
    "each <- function(f) { p <- do.call(rbind, future.apply::future_lapply(seq_len(64), function(i) c(pid = Sys.getpid(), v = f()))); p[!duplicated(p[, 'pid']), , drop = FALSE] }",
    "idle <- if (%s > 1) each(function() status('^VmRSS')) else NULL" |> sprintf(w),
    "base <- peak()",
    sprintf("t0 <- Sys.time(); x <- suppressWarnings(segment_slide(%s, seeds, %s, tile = %d)); seconds <- as.numeric(Sys.time() - t0, units = 'secs')",
            deparse(slide_file), deparse(out_file), opt$tile),
    "main <- peak()",
    # Each worker's peak, once per process, above its resident size before.
    "workers <- if (%s > 1) { h <- each(function() status('^VmHWM')); cbind(pid = h[, 'pid'], hwm = h[, 'v'], idle = idle[match(h[, 'pid'], idle[, 'pid']), 'v']) } else NULL" |> sprintf(w),
    sprintf("saveRDS(list(seconds = seconds, main = main, base = base, workers = workers, seeds = x$seeds, cells = nrow(x$cells), reread = x$pixels_reread), %s)",
            deparse(res_file))), res_file)
  same <- slide_same(out_file, got$seeds)
  rows[[length(rows) + 1L]] <- got
  rows[[length(rows)]]$same <- same
  rows[[length(rows)]]$workers_n <- w
}

npix <- as.double(opt$side * k)^2
tile_pix <- as.double(min(opt$tile, opt$side * k))^2
mib <- function(b) sprintf("%.0f MiB", b / 2^20)
report <- c(
  sprintf("# segment_slide at %d^2 (%d x %d copies of a %d^2 tissue), tiles of %d (%s)",
          opt$side * k, k, k, opt$side, opt$tile, format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  "",
  sprintf("Command: `Rscript bench/slides.R --side %d --tile %d --workers %s --replicate %d`; machine: %d cores, shared with other jobs.",
          opt$side, opt$tile, paste(opt$workers, collapse = ","), k, parallel::detectCores()),
  sprintf("segment_cells in memory on the %d^2 tissue, one thread: %.2f s (%.1f ns a pixel), %d cells.",
          opt$side, one$seconds, one$seconds / opt$side^2 * 1e9, one$cells),
  "",
  "| workers | seconds | ns / pixel | ratio to segment_cells (target <= 1.5) | main peak (target <= 2 GiB) | worker peak above idle, bytes / tile pixel (target <= 16) | pixels read twice (target <= 10%) | same as one call |",
  "|---|---|---|---|---|---|---|---|")
for (r in rows) {
  per_px <- if (is.null(r$workers)) "(tiles in the main process)" else {
    above <- r$workers[, "hwm"] - r$workers[, "idle"]
    k <- which.max(above)
    sprintf("%.1f (peak %s, idle %s)", above[k] / tile_pix, mib(r$workers[k, "hwm"]),
            mib(r$workers[k, "idle"]))
  }
  report <- c(report, sprintf("| %d | %.2f | %.1f | %.2f | %s | %s | %.2f%% | %s |",
                              r$workers_n, r$seconds, r$seconds / npix * 1e9,
                              (r$seconds / npix) / (one$seconds / opt$side^2),
                              mib(r$main), per_px, 100 * r$reread / npix, r$same))
}
writeLines(report)
if (!is.na(opt$out)) writeLines(report, opt$out)
