# Peers in Python: a child /usr/bin/python3 running bench/peers/peers.py on
# files that the case's setup wrote into scratch(ctx).

python <- "/usr/bin/python3"

# TRUE when the Python peers can import `modules`, else a note saying what
# is missing.
python_has <- function(modules) {
  if (!file.exists(python)) return(paste(python, "is missing"))
  for (m in modules) {
    ok <- system2(python, c("-c", shQuote(paste("import", m))), stdout = FALSE, stderr = FALSE)
    if (ok != 0L) return(sprintf("%s cannot import %s", python, m))
  }
  TRUE
}

# Writes an image as a raw column-major file of 32-bit integers or doubles.
write_raw <- function(x, path, type = c("integer", "double")) {
  type <- match.arg(type)
  con <- file(path, "wb")
  on.exit(close(con))
  if (type == "integer") writeBin(as.integer(x), con, size = 4L)
  else writeBin(as.double(x), con)
  invisible(path)
}

# Runs one job of bench/peers/peers.py, timing `reps` runs in the child;
# returns the seconds and the path of the result it wrote.
python_peer <- function(job, dir, nrow, ncol, reps, arg = NULL) {
  script <- file.path(bench_dir, "peers", "peers.py")
  out <- suppressWarnings(system2(python, shQuote(c(script, job, dir, nrow, ncol, reps, arg)),
                                  stdout = TRUE, stderr = TRUE))
  line <- grep("^seconds ", out, value = TRUE)
  if (!is.null(attr(out, "status")) || length(line) != 1L)
    stop("the Python peer ", job, " failed: ", paste(utils::tail(out, 3), collapse = " | "),
         call. = FALSE)
  list(seconds = as.numeric(strsplit(sub("^seconds ", "", line), " ", fixed = TRUE)[[1]]),
       out = file.path(dir, paste0(job, ".out")))
}
