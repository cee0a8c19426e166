#!/usr/bin/env Rscript
# Measuring: times every case of bench/cases/ at each thread count, compares
# each result with the one-thread result, and writes one CSV row per
# measurement (and a small .meta file on the run) for bench/report.R.
#
#   Rscript bench/measure.R [options]     (the options of bench/run.R)
#
# Prints the path of the CSV last.  Exits non-zero only when a result
# differs from the one-thread result or a case fails with an error; targets
# are the report's business.  bench/run.R runs this and then the report.


# The directory of this script as Rscript runs it, else bench/ of the
# working directory; bench/run.R passes its own.
measure_dir <- function() {
  file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file_arg)) dirname(normalizePath(file_arg[[1]])) else normalizePath("bench")
}

# Everything in bench/lib/, in an environment of its own.
bench_toolbox <- function(bench_dir) {
  toolbox <- new.env(parent = globalenv())
  toolbox$bench_dir <- bench_dir
  for (f in sort(Sys.glob(file.path(bench_dir, "lib", "*.R")))) sys.source(f, envir = toolbox)
  toolbox
}

measure_main <- function(args = commandArgs(trailingOnly = TRUE), bench_dir = measure_dir()) {
  toolbox <- bench_toolbox(bench_dir)
  run <- toolbox$measure_run(args, bench_dir, toolbox)
  cat(run$csv, "\n", sep = "")
  invisible(run)
}

if (sys.nframe() == 0L) {
  run <- measure_main()
  if (run$problems > 0L) quit(status = 1L)
}
