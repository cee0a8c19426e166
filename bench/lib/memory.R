# Peak memory of one call beyond its input and its result, measured in a
# fresh R process (bench/peak.R), so that nothing the benchmark itself
# allocated or freed before counts.  The arguments go over in an
# uncompressed RDS file; the child re-reads the case from its topic file.
peak_memory <- function(case, args, lib, root) {
  rds <- tempfile("peak-args-", fileext = ".rds")
  out <- tempfile("peak-", fileext = ".csv")
  log <- tempfile("peak-", fileext = ".log")
  on.exit(unlink(c(rds, out, log)), add = TRUE)
  saveRDS(args, rds, compress = FALSE)
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(file.path(root, "bench", "peak.R")), shQuote(lib), shQuote(case$file),
                      shQuote(case$key), shQuote(rds), shQuote(out)),
                    stdout = log, stderr = log)
  if (status != 0L || !file.exists(out))
    stop("the peak-memory child failed: ", paste(utils::tail(readLines(log), 5), collapse = " | "),
         call. = FALSE)
  utils::read.csv(out, stringsAsFactors = FALSE)
}
