# Measuring a slide from its labels file: slide_table(), slide_intensities()
# (means of the channels) and slide_contacts() on an 8192^2 labels GeoTIFF,
# at 1 and several multisession workers, with the time of each and the
# peak memory (VmHWM) of the calling process and of every worker.
#
#   Rscript bench/slide_measure.R [--side 8192] [--workers 1,2,4,8]
#                                 [--tile 2048] [--channels 2] [--lib DIR]
#                                 [--out bench/results/FILE.md]
#
# The labels are a segmented synthetic tissue of a third of the side,
# repeated 3 x 3 with the ids of each copy offset, so that the slide's tile
# edges cut cells (the copies' edges are not the tiles').  They and the
# channels (uniform noise, float32) are written strip by strip, never
# whole, in a child process, so that the measuring processes' peaks hold
# only what the measuring needs.  Each worker count runs in a fresh
# process, and every result is compared with the one at one worker.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[at + 1L]
}
side <- as.integer(opt("side", "8192"))
workers <- as.integer(strsplit(opt("workers", "1,2,4,8"), ",")[[1]])
tile <- as.integer(opt("tile", "2048"))
n_channels <- as.integer(opt("channels", "2"))
lib <- opt("lib", "")
out <- opt("out", file.path("bench", "results",
                            sprintf("%s-slide-measure.md", Sys.Date())))
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
dir <- tempfile("slide-measure-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)

rscript <- function(code, ...) {
  f <- tempfile(fileext = ".R", tmpdir = dir)
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(.libPaths()[1])),
               code), f)
  status <- system2(file.path(R.home("bin"), "Rscript"), c(f, ...))
  if (status != 0) stop("the child process failed: ", paste(code, collapse = "\n"))
}

make_inputs <- sprintf('
library(Morvatex)
side <- %d; n_channels <- %d; dir <- %s
block <- ceiling(side / 3)
tis <- synthetic_tissue(block, seed = 1)
lab <- suppressWarnings(segment_cells(tis$image, tis$seed_table))$labels
storage.mode(lab) <- "integer"
rm(tis); invisible(gc())
top <- max(lab)
geom <- terra::rast(nrows = side, ncols = side, ext = c(0, side, 0, side))
start <- function(file, type) {
  r <- terra::rast(geom)
  terra::writeStart(r, file, datatype = type, overwrite = TRUE,
                    gdal = c("TILED=YES", "COMPRESS=DEFLATE", "ZLEVEL=1"))
  r
}
r <- start(file.path(dir, "labels.tif"), "INT4S")
for (i in 1:3) {
  rows <- ((i - 1) * block + 1):min(i * block, side)
  if (rows[1] > side) break
  strip <- do.call(cbind, lapply(1:3, function(j) {
    m <- lab[seq_along(rows), ]
    m[m > 0] <- m[m > 0] + ((i - 1) * 3 + j - 1) * top
    m
  }))[, seq_len(side)]
  terra::writeValues(r, as.vector(t(strip)), rows[1], length(rows))
}
invisible(terra::writeStop(r))
set.seed(2)
for (k in seq_len(n_channels)) {
  r <- start(file.path(dir, sprintf("ch%%d.tif", k)), "FLT4S")
  for (s in seq(1, side, by = 1024)) {
    n <- min(1024, side - s + 1)
    terra::writeValues(r, stats::rnorm(n * side, 100, 10), s, n)
  }
  invisible(terra::writeStop(r))
}
', side, n_channels, deparse(dir))

measure_one <- sprintf('
library(Morvatex)
dir <- %s; tile <- %d; n_channels <- %d
n <- as.integer(commandArgs(TRUE)[1])
peak <- function() as.numeric(sub("kB", "", sub("VmHWM:", "",
  grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)))) / 1024
cl <- if (n > 1) parallelly::makeClusterPSOCK(n, rscript_libs = .libPaths())
if (n > 1) future::plan(future::cluster, workers = cl) else future::plan(future::sequential)
# The packages loaded before the timing, in every process.
invisible(loadNamespace("terra"))
if (n > 1) invisible(parallel::clusterEvalQ(cl, {
  loadNamespace("terra"); loadNamespace("Morvatex"); loadNamespace("future.apply")
}))
labels <- file.path(dir, "labels.tif")
channels <- file.path(dir, sprintf("ch%%d.tif", seq_len(n_channels)))
names(channels) <- sprintf("ch%%d", seq_len(n_channels))
time <- function(expr) { t <- system.time(v <- expr)[["elapsed"]]; list(t = t, v = v) }
tab <- time(slide_table(labels, tile = tile))
means <- time(slide_intensities(labels, channels, "mean", tile = tile))
contacts <- time(slide_contacts(labels, tile = tile))
worker_peaks <- NA_real_
if (n > 1) worker_peaks <- unlist(parallel::clusterEvalQ(cl, as.numeric(sub("kB", "",
  sub("VmHWM:", "", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)))) / 1024))
if (n > 1) parallel::stopCluster(cl)
saveRDS(list(workers = n, table = tab, means = means, contacts = contacts,
             main_mib = peak(), worker_mib = worker_peaks),
        file.path(dir, sprintf("run-%%d.rds", n)))
', deparse(dir), tile, n_channels)

message("writing the inputs")
rscript(make_inputs)
runs <- lapply(workers, function(n) {
  message("measuring at ", n, " workers")
  rscript(measure_one, n)
  readRDS(file.path(dir, sprintf("run-%d.rds", n)))
})
one <- runs[[1]]
same <- vapply(runs, function(r) identical(r$table$v, one$table$v) &&
                 identical(r$means$v, one$means$v) &&
                 identical(r$contacts$v, one$contacts$v), logical(1))
rows <- vapply(seq_along(runs), function(k) with(list(r = runs[[k]]), sprintf(
  "| %d | %.2f | %.2f | %.2f | %.0f | %s | %s |", r$workers, r$table$t,
  r$means$t, r$contacts$t, r$main_mib,
  if (all(is.na(r$worker_mib))) "(in the main process)"
  else paste(sprintf("%.0f", max(r$worker_mib))),
  if (same[k]) "yes" else "NO")), "")
report <- c(
  sprintf("# Measuring a %d^2 labels slide, tiles of %d", side, tile),
  "",
  sprintf("`Rscript bench/slide_measure.R --side %d --workers %s --tile %d --channels %d`",
          side, paste(workers, collapse = ","), tile, n_channels),
  "",
  sprintf("Commit %s; %d cells; %d tiles; %d cores; %s.",
          tryCatch(system("git rev-parse --short HEAD", intern = TRUE),
                   error = function(e) "?"),
          nrow(one$table$v), ceiling(side / tile)^2, parallel::detectCores(),
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")),
  "",
  sprintf(paste0("| workers | slide_table (s) | slide_intensities, means of %d ",
                 "channels (s) | slide_contacts (s) | main peak (MiB) | ",
                 "largest worker peak (MiB) | same as 1 worker |"), n_channels),
  "|---|---|---|---|---|---|---|",
  rows,
  "",
  paste("Peaks are VmHWM of each process over the whole run of the three",
        "calls; a tile window of labels as doubles is",
        sprintf("%.1f MiB.", tile^2 * 8 / 2^20)))
writeLines(report)
writeLines(report, out)
if (!all(same)) quit(status = 1L)
