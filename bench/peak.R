# One call of a benchmark case in a fresh R process, for its peak memory:
#   Rscript bench/peak.R LIB CASE_FILE KEY ARGS.rds OUT.csv
# Run by bench/measure.R (peak_memory() in bench/lib/memory.R), one process
# per case and side.  Reads the arguments, collects garbage, resets the
# kernel's high-water mark of resident memory (writing 5 to
# /proc/self/clear_refs), makes the call at one thread and writes, in bytes:
# the input and the result (0 for a call that changes its arguments in place
# and returns them), the resident memory before the call and its highest
# during it.  Where the mark cannot be reset, the highest includes reading
# the arguments, and `reset` is FALSE.
a <- commandArgs(TRUE)
if (length(a) != 5L) stop("usage: Rscript bench/peak.R LIB CASE_FILE KEY ARGS.rds OUT.csv", call. = FALSE)
suppressPackageStartupMessages(library(Morvatex, lib.loc = a[1]))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])))
toolbox <- new.env()
toolbox$bench_dir <- here
for (f in sort(Sys.glob(file.path(here, "lib", "*.R")))) sys.source(f, envir = toolbox)
cases <- source(a[2], local = new.env(parent = toolbox))$value
case <- Filter(function(c) identical(c$key, a[3]), cases)
if (length(case) != 1L) stop("no case ", a[3], " in ", a[2], call. = FALSE)
case <- case[[1]]
args <- readRDS(a[4])
invisible(morvatex_threads(1L))
invisible(gc(verbose = FALSE))
invisible(gc(verbose = FALSE))
reset <- tryCatch({
  writeLines("5", "/proc/self/clear_refs")
  TRUE
}, error = function(e) FALSE, warning = function(w) FALSE)
before <- toolbox$proc_memory()
value <- NULL
utils::capture.output(value <- suppressWarnings(suppressMessages(case$call(args))))
after <- toolbox$proc_memory()
result <- if (length(case$in_place)) 0 else as.numeric(utils::object.size(value))
utils::write.csv(data.frame(input = as.numeric(utils::object.size(args)), result = result,
                            rss = before[["rss"]], hwm = after[["hwm"]], reset = reset),
                 a[5], row.names = FALSE)
