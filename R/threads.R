# The number of threads that the routines may use, set for the session the
# way data.table does it.  The count itself is settled in the compiled code
# at every call, so that this function reports exactly what a call would use.

morvatex_threads <- function(n) {
  warn_unused_settings()
  old <- .Call(`_Morvatex_thread_control`, "count", NULL)
  if (missing(n)) return(old)
  if (!is_thread_count(n)) {
    stop("n must be a single whole number from 1 to 1024, such as morvatex_threads(4), not ",
         describe_value(n), call. = FALSE)
  }
  options(Morvatex.threads = as.integer(n))
  .Call(`_Morvatex_thread_control`, "set", NULL)
  invisible(old)
}

is_thread_count <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && x >= 1 && x <= 1024 && x == trunc(x)
}

# Settings that the compiled code passes over because they are not counts.
warn_unused_settings <- function() {
  opt <- getOption("Morvatex.threads")
  if (!is.null(opt) && !is_thread_count(opt)) {
    warning("option Morvatex.threads = ", describe_value(opt), " is not a whole number ",
            "from 1 to 1024 and is ignored; set it with morvatex_threads(n)", call. = FALSE)
  }
  env <- Sys.getenv("MORVATEX_NUM_THREADS")
  if (nzchar(env) && (!grepl("^[[:space:]]*[+]?[0-9]+[[:space:]]*$", env) ||
                      !is_thread_count(as.numeric(env)))) {
    warning("environment variable MORVATEX_NUM_THREADS = \"", env, "\" is not a whole ",
            "number from 1 to 1024 and is ignored", call. = FALSE)
  }
}
