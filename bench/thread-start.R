# What one parallel pass costs to start: the time of a pass of 64 empty
# tasks (the thread control's "fail" pass with no failing task) at each
# thread count, less the same pass on one thread, back to back (pass_us,
# start_us) and after the threads have been idle for a millisecond
# (idle_pass_us, timed one by one with bench::hires_time where the bench
# package is installed), and what that adds up to in whole calls of the R
# interface at 1024^2, where a call makes several passes.  Medians, in
# microseconds per pass and milliseconds per call.
#   Rscript bench/thread-start.R [--lib LIBDIR] [--reps N]
# Run it against an installed build (tools/dev-install.sh .Rlib).
args <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default) {
  at <- match(name, args)
  if (is.na(at)) default else args[at + 1L]
}
lib <- arg("--lib", ".Rlib")
reps <- as.integer(arg("--reps", "15"))
suppressPackageStartupMessages(library(Morvatex, lib.loc = c(lib, .libPaths())))

control <- Morvatex:::`_Morvatex_thread_control`
counts <- c(1L, 2L, 4L, 8L)

# Median seconds per call of f over `reps` batches of `batch` calls.
per_call <- function(f, batch) {
  f()
  times <- vapply(seq_len(reps), function(i) {
    t0 <- proc.time()[["elapsed"]]
    for (k in seq_len(batch)) f()
    (proc.time()[["elapsed"]] - t0) / batch
  }, numeric(1))
  stats::median(times)
}

pass <- function(n) {
  options(Morvatex.threads = n)
  per_call(function() .Call(control, "fail", c(64L, 1L)), 400L)
}
pass_us <- vapply(counts, pass, numeric(1)) * 1e6

idle_pass <- function(n) {
  if (!requireNamespace("bench", quietly = TRUE)) return(NA_real_)
  options(Morvatex.threads = n)
  times <- vapply(seq_len(20L * reps), function(i) {
    Sys.sleep(0.001)
    t0 <- bench::hires_time()
    .Call(control, "fail", c(64L, 1L))
    bench::hires_time() - t0
  }, numeric(1))
  stats::median(times)
}
idle_us <- vapply(counts, idle_pass, numeric(1)) * 1e6

tissue <- synthetic_tissue(1024, cell_size = 150, seed = 1)
lines <- tissue$image
seeds <- tissue$seeds + 0
call_ms <- function(n, f) {
  options(Morvatex.threads = n)
  per_call(f, 10L) * 1e3
}
segment <- function() .Call("_Morvatex_segment_cells", lines, seeds, 1000, FALSE, PACKAGE = "Morvatex")
masks <- function() .Call("_Morvatex_cell_masks", lines, seeds[, 2:3], 1000, FALSE,
                          PACKAGE = "Morvatex")
report <- data.frame(
  threads = counts,
  pass_us = round(pass_us, 1),
  start_us = round(pass_us - pass_us[1], 1),
  idle_pass_us = round(idle_us, 1),
  segment_cells_ms = round(vapply(counts, call_ms, numeric(1), f = segment), 2),
  cell_masks_ms = round(vapply(counts, call_ms, numeric(1), f = masks), 2)
)
print(report, row.names = FALSE)
