#!/usr/bin/env Rscript
# Reporting: the tables and targets of a run, read from the CSV that
# bench/measure.R wrote (and the .meta beside it).
#
#   Rscript bench/report.R RESULTS.csv [--out FILE.md]
#
# Writes the report beside the CSV (RESULTS.md) unless --out names another
# file, and prints it.  Targets are reported as met or not met and never
# decide the exit status.

report_dir <- function() {
  for (k in rev(seq_len(sys.nframe()))) {
    of <- sys.frame(k)$ofile
    if (is.character(of)) return(dirname(normalizePath(of)))
  }
  file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  if (length(file_arg)) return(dirname(normalizePath(sub("^--file=", "", file_arg[[1]]))))
  normalizePath("bench")
}

report_main <- function(args = commandArgs(trailingOnly = TRUE), bench_dir = report_dir()) {
  usage <- "usage: Rscript bench/report.R RESULTS.csv [--out FILE.md]"
  out <- NULL
  at <- match("--out", args)
  if (!is.na(at)) {
    if (at == length(args)) stop(usage, call. = FALSE)
    out <- args[at + 1L]
    args <- args[-c(at, at + 1L)]
  }
  if (length(args) != 1L || !file.exists(args[1])) stop(usage, call. = FALSE)
  csv <- args[1]
  toolbox <- new.env(parent = globalenv())
  for (f in c("util.R", "report.R")) sys.source(file.path(bench_dir, "lib", f), envir = toolbox)
  body <- toolbox$report_lines(toolbox$read_results(csv), toolbox$read_meta(csv), csv)
  if (is.null(out)) out <- sub("\\.csv$", ".md", csv)
  writeLines(body, out)
  cat(body, sep = "\n")
  cat("\nreport written to ", out, "\n", sep = "")
  invisible(out)
}

if (sys.nframe() == 0L) report_main()
