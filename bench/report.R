

# The directory of this script as Rscript runs it, else bench/ of the
# working directory; bench/run.R passes its own.
report_dir <- function() {
  file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file_arg)) dirname(normalizePath(file_arg[[1]])) else normalizePath("bench")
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
