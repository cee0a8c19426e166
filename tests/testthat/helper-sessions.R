# What Rscript prints for `code` in a fresh session with this library path,
# no setting of the thread count (not even R CMD check's) and the variables
# `env` ("NAME=value"), and its exit status.  Through env(1), which can
# unset variables.
fresh_session <- function(code, env = character()) {
  skip_on_os("windows")
  libs <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  rscript <- file.path(R.home("bin"), "Rscript")
  args <- c("-u", "MORVATEX_NUM_THREADS", "-u", "OMP_THREAD_LIMIT", "-u", "_R_CHECK_LIMIT_CORES_",
            libs, env, rscript, "--vanilla", "-e", shQuote(code))
  run <- function(args) {
    suppressWarnings(system2("env", args, stdout = TRUE, stderr = TRUE, timeout = 120))
  }
  # Under ThreadSanitizer R starts no shell, hence no Rscript either.
  skip_if(!identical(run(c(rscript, "--vanilla", "-e", shQuote("cat(1)"))), "1"),
          "cannot start a fresh R session here")
  out <- run(args)
  list(out = out, status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"))
}
