# What the measurement parts of synthetic_tissue() (stains, nuclei and
# molecules) cost: time and peak R memory with and without them, at the
# sides the benchmarks draw.  R code only, one thread.
#   Rscript bench/tissue.R [--sides 4096,8192] [--reps 3] [--lib DIR]
# Prints a table; by default uses the Morvatex in R_LIBS (install it first
# with tools/dev-install.sh).
args <- commandArgs(TRUE)
opt <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[at + 1L]
}
sides <- as.integer(strsplit(opt("sides", "4096,8192"), ",")[[1]])
reps <- as.integer(opt("reps", "3"))
lib <- opt("lib", NA)
if (!is.na(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Morvatex))

rows <- list()
for (side in sides) for (extras in c(FALSE, TRUE)) {
  times <- numeric(reps)
  peak <- 0
  for (r in seq_len(reps)) {
    invisible(gc(reset = TRUE))
    times[r] <- system.time(x <- synthetic_tissue(side, seed = 1, extras = extras))[["elapsed"]]
    peak <- max(peak, sum(gc()[, 6L]))
    size <- as.numeric(utils::object.size(x))
    rm(x)
  }
  rows[[length(rows) + 1L]] <- data.frame(
    side = side, extras = extras, min_s = min(times), median_s = stats::median(times),
    peak_mib = round(peak), result_mib = round(size / 2^20),
    result_bytes_per_pixel = round(size / side^2, 1))
}
print(do.call(rbind, rows), row.names = FALSE)
