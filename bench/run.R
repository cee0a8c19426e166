#!/usr/bin/env Rscript
# Speed of the routines and of the R interface at 1, 2, 4 and 8 worker
# threads, sameness of every result with the one-thread result, and the
# targets: measuring (bench/measure.R, which writes the CSV) and then
# reporting (bench/report.R, which reads it).
#
#   Rscript bench/run.R [--sides 2048,4096,8192,16384] [--threads 1,2,4,8] [--quick]
#                       [--topics routines,interface] [--lib DIR] [--baseline REF|none]
#                       [--plain-max SIDE] [--no-memory] [--out DIR]
#
# By default the working tree is installed into a temporary library with
# tools/dev-install.sh, so the figures belong to the code beside this script;
# --lib DIR uses a Morvatex already installed in DIR instead.  Thread counts
# above parallel::detectCores() are dropped.  The cases come from the topic
# files bench/cases/<topic>.R (--topics picks some).  Sides above 8192 are
# tiled from 8192^2 tissues and run only the cases that ask for them, at one
# thread and the most.  --baseline REF (a git commit) is built into a second
# library and timed at one thread in the same run, for the target "one
# thread no slower than before"; its results must be identical too.  The
# plain forms (bench/plain.cpp) run at sides up to --plain-max (2048).
# Cases marked for it get their peak memory beyond input and result measured
# in a fresh R process (--no-memory skips that).  --quick is a smoke run of
# a few minutes (sides 512 and 1024, few iterations) that writes its files to
# the system's temporary directory.
#
# The results go into <out>/<date>-<cores>cores.csv, .meta and .md.  Targets
# are reported as met or not met and never decide the exit status, which is
# non-zero only when a result differs from the one-thread result, or when a
# case fails with an error.
local({
  file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  bench_dir <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[[1]])))
               else normalizePath("bench")
  source(file.path(bench_dir, "measure.R"), local = TRUE)
  source(file.path(bench_dir, "report.R"), local = TRUE)
  run <- measure_main(commandArgs(trailingOnly = TRUE), bench_dir)
  cat("\n")
  report_main(run$csv, bench_dir)
  if (run$problems > 0L) quit(status = 1L)
})
