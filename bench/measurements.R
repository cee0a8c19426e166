#!/usr/bin/env Rscript
# Speed and peak memory of the per-cell measurements against their peers,
# in one run on the same inputs: a 4096^2 segmented tissue (about 25,000
# cells), 10 float64 channels and 10 M molecules of 300 genes.
#
#   Rscript bench/measurements.R [--side 4096] [--lib DIR] [--no-python]
#
# Without --lib the working tree is installed into a temporary library.
# The Python peers (numpy bincount, scipy ndimage.mean / median) run from
# /usr/bin/python3 through bench/peers.py when it has scipy.  Every result
# of ours is checked against R's own on the same inputs (within 1e-12 for
# means, exactly for medians and counts) and against the one-thread result
# (identical).  Targets are reported, never gated.

args <- commandArgs(trailingOnly = TRUE)
opt <- list(side = 4096L, lib = NULL, python = TRUE)
while (length(args)) {
  a <- args[1L]
  if (a == "--side") { opt$side <- as.integer(args[2L]); args <- args[-1L] }
  else if (a == "--lib") { opt$lib <- args[2L]; args <- args[-1L] }
  else if (a == "--no-python") opt$python <- FALSE
  else stop("usage: Rscript bench/measurements.R [--side 4096] [--lib DIR] [--no-python]")
  args <- args[-1L]
}
here <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1L])), ".."))
if (is.null(opt$lib)) {
  opt$lib <- tempfile("morvatex-lib")
  dir.create(opt$lib)
  if (system2("bash", c(file.path(here, "tools", "dev-install.sh"), opt$lib),
              stdout = FALSE, stderr = FALSE) != 0)
    stop("installing the working tree failed")
}
suppressPackageStartupMessages(library(Morvatex, lib.loc = opt$lib))

# Best of `runs` elapsed times, in seconds.
timed <- function(f, runs = 3L) {
  best <- Inf
  for (k in seq_len(runs)) {
    gc(FALSE)
    t <- system.time(value <- f())[["elapsed"]]
    best <- min(best, t)
  }
  attr(best, "value") <- value
  best
}

# Peak resident memory of one call beyond what the process held before it,
# in MiB: the kernel's high-water mark is reset first (Linux only).
peak_mib <- function(f) {
  status <- function(key) {
    line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) / 1024
  }
  if (!file.exists("/proc/self/clear_refs")) return(NA_real_)
  gc(FALSE)
  before <- status("VmRSS")
  ok <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
  if (!ok) return(NA_real_)
  value <- f()
  status("VmHWM") - before
}

with_threads <- function(n, f) {
  old <- options(Morvatex.threads = n)
  on.exit(options(old))
  f()
}

side <- opt$side
cat(sprintf("Morvatex %s, %d cores, side %d\n", utils::packageVersion("Morvatex"),
            parallel::detectCores(), side))
tissue <- synthetic_tissue(side, seed = 1)
seeds <- data.frame(row = tissue$seeds[, "x"] + 1, col = tissue$seeds[, "y"] + 1)
cells <- suppressWarnings(segment_cells(tissue$image, seeds))
labels <- cells$labels
ids <- cell_table(cells)$id
cat(sprintf("%d cells\n", length(ids)))

set.seed(1)
nch <- 10L
images <- array(stats::rnorm(side * side * nch, 100, 10), c(side, side, nch))
npix <- side * side
group <- as.vector(labels)
inside <- group > 0

rows <- list()
add <- function(job, who, seconds, peak = NA_real_) {
  rows[[length(rows) + 1L]] <<- data.frame(job = job, who = who, seconds = seconds, peak_mib = peak)
  cat(sprintf("%-34s %-34s %8.3f s %s\n", job, who, seconds,
              if (is.na(peak)) "" else sprintf("(peak %.0f MiB beyond inputs)", peak)))
}

# ---------------------------------------------------------------- means
job <- "mean, 10 channels"
ours <- function() cell_intensities(cells, images, "mean")
t1 <- with_threads(1L, function() timed(ours))
t8 <- with_threads(8L, function() timed(ours))
p8 <- with_threads(8L, function() peak_mib(ours))
one <- attr(t1, "value")
stopifnot(identical(one, attr(t8, "value")))
add(job, "cell_intensities, 1 thread", t1)
add(job, "cell_intensities, 8 threads", t8, p8)
# The channels as one pixels x channels matrix, made before the clock
# starts; rowsum() then sums every group, the background's too.
flat <- images
dim(flat) <- c(npix, nch)
peer <- function() {
  s <- rowsum(flat, group)
  n <- rowsum(rep.int(1, npix), group)
  keep <- as.numeric(rownames(s)) > 0
  s[keep, , drop = FALSE] / n[keep]
}
tr <- timed(peer, 1L)
add(job, "R rowsum", tr)
ref <- attr(tr, "value")
got <- as.matrix(one[, -1L])
stopifnot(max(abs(got - ref)) <= 1e-12 * 100 * 2)
rm(flat)

# ---------------------------------------------------------------- medians
job <- "median, 1 channel"
img1 <- images[, , 1L]
ours <- function() cell_intensities(cells, img1, "median")
m1 <- with_threads(1L, function() timed(ours, 2L))
m8 <- with_threads(8L, function() timed(ours, 2L))
pm <- with_threads(8L, function() peak_mib(ours))
stopifnot(identical(attr(m1, "value"), attr(m8, "value")))
add(job, "cell_intensities, 1 thread", m1)
add(job, "cell_intensities, 8 threads", m8, pm)
peer <- function() vapply(split(img1[inside], group[inside]), stats::median, 1)
tm <- timed(peer, 1L)
add(job, "R split + median", tm)
stopifnot(identical(unname(attr(tm, "value")), attr(m8, "value")$ch1_median))

# ---------------------------------------------------------------- counts
job <- "counts, 10 M molecules, 300 genes"
n <- 1e7
molecules <- data.frame(row = stats::runif(n, 0.5, side + 0.5),
                        col = stats::runif(n, 0.5, side + 0.5),
                        gene = factor(sample(sprintf("g%03d", 1:300), n, TRUE)))
ours <- function() suppressMessages(cell_counts(cells, molecules))
c1 <- with_threads(1L, function() timed(ours))
c8 <- with_threads(8L, function() timed(ours))
pc <- with_threads(8L, function() peak_mib(ours))
stopifnot(identical(attr(c1, "value"), attr(c8, "value")))
add(job, "cell_counts, 1 thread", c1)
add(job, "cell_counts, 8 threads", c8, pc)
peer <- function() {
  r <- floor(molecules$row + 0.5)
  k <- floor(molecules$col + 0.5)
  id <- labels[cbind(r, k)]
  keep <- id > 0
  Matrix::sparseMatrix(i = match(id[keep], ids), j = as.integer(molecules$gene[keep]), x = 1,
                       dims = c(length(ids), nlevels(molecules$gene)))
}
tc <- timed(peer, 1L)
add(job, "R lookup + sparseMatrix", tc)
stopifnot(all(attr(tc, "value") == attr(c8, "value")))

# ---------------------------------------------------------------- Python
py <- c(numpy_bincount_mean = NA, scipy_ndimage_mean = NA, scipy_ndimage_median = NA)
if (opt$python && file.exists("/usr/bin/python3") &&
    system2("/usr/bin/python3", c("-c", shQuote("import scipy.ndimage")), stdout = FALSE, stderr = FALSE) == 0) {
  dir <- tempfile("morvatex-peers")
  dir.create(dir)
  # Lines (-1) become background: bincount takes no negative labels.
  writeBin(as.integer(pmax(labels, 0)), file.path(dir, "labels.i32"))
  con <- file(file.path(dir, "channels.f64"), "wb")
  for (c in seq_len(nch)) writeBin(as.vector(images[, , c]), con)
  close(con)
  writeLines(sprintf("%d %d %d", side, side, nch), file.path(dir, "dims.txt"))
  out <- system2("/usr/bin/python3", c(file.path(here, "bench", "peers.py"), dir), stdout = TRUE)
  unlink(dir, recursive = TRUE)
  for (line in out) {
    f <- strsplit(line, " ")[[1L]]
    py[[f[1L]]] <- as.numeric(f[2L])
  }
  add("mean, 10 channels", "numpy bincount", py[["numpy_bincount_mean"]])
  add("mean, 10 channels", "scipy ndimage.mean", py[["scipy_ndimage_mean"]])
  add("median, 1 channel", "scipy ndimage.median", py[["scipy_ndimage_median"]])
}

# ---------------------------------------------------------------- targets
target <- function(what, value, limit, below = TRUE) {
  met <- if (is.na(value)) NA else if (below) value <= limit else value >= limit
  cat(sprintf("%-62s %7.3f (target %s %.2f): %s\n", what, value, if (below) "<=" else ">=", limit,
              if (is.na(met)) "not measured" else if (met) "met" else "NOT met"))
}
cat("\nTargets\n")
target("mean 10 channels, 8 threads / numpy bincount", t8 / py[["numpy_bincount_mean"]], 0.25)
target("mean 10 channels, 1 thread / 8 threads", t1 / t8, 4, below = FALSE)
target("median 1 channel, 8 threads / scipy ndimage.median", m8 / py[["scipy_ndimage_median"]], 0.1)
target("counts, 8 threads / R lookup + sparseMatrix", c8 / tc, 0.3)
target("mean 10 channels, 8 threads / R rowsum", t8 / tr, 1)
