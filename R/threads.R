# The number of threads that the routines may use, set for the session the
# way data.table does it.  The count itself is settled in the compiled code
# at every call, so that this function reports exactly what a call would use.
# What a thread count is (a whole number from 1 to 1024) is decided there
# too, for the option, the variable and the argument alike.

morvatex_threads <- function(n) {
  warn_unused_settings()
  old <- .Call(`_Morvatex_thread_control`, "count", NULL)
  if (missing(n)) return(old)
  if (!is_thread_count(n)) {
    stop("n must be a single ", thread_count_rule(), ", such as morvatex_threads(4), not ",
         describe_value(n), call. = FALSE)
  }
  options(Morvatex.threads = as.integer(n))
  .Call(`_Morvatex_thread_control`, "set", NULL)
  invisible(old)
}

is_thread_count <- function(x) {
  is.numeric(x) && .Call(`_Morvatex_thread_control`, "valid", x) > 0L
}

thread_count_rule <- function() {
  sprintf("whole number from 1 to %d", .Call(`_Morvatex_thread_control`, "max", NULL))
}

# Settings that the compiled code passes over because they are not counts.
warn_unused_settings <- function() {
  opt <- getOption("Morvatex.threads")
  if (!is.null(opt) && !is_thread_count(opt)) {
    warning("option Morvatex.threads = ", describe_value(opt), " is not a ",
            thread_count_rule(), " and is ignored; set it with morvatex_threads(n)",
            call. = FALSE)
  }
  env <- Sys.getenv("MORVATEX_NUM_THREADS")
  if (nzchar(env) && .Call(`_Morvatex_thread_control`, "valid", env) == 0L) {
    warning("environment variable MORVATEX_NUM_THREADS = \"", env, "\" is not a ",
            thread_count_rule(), " and is ignored", call. = FALSE)
  }
}

# The cores this session may use, as parallelly counts them (the system,
# cgroups, schedulers such as Slurm), where it is installed: the default
# count takes no more.  Read once, when the package is loaded, since it
# takes milliseconds; 0 when unknown.  Its two parts that change within a
# session, the option mc.cores (which a future's worker sets while it
# evaluates) and R CMD check's limit, are left out here: the compiled code
# reads both at every call.
available_cores <- function() {
  if (!requireNamespace("parallelly", quietly = TRUE)) return(0L)
  n <- tryCatch({
    methods <- eval(formals(parallelly::availableCores)$methods,
                    envir = asNamespace("parallelly"))
    methods <- setdiff(methods, c("mc.cores", "_R_CHECK_LIMIT_CORES_"))
    suppressWarnings(parallelly::availableCores(methods = methods))
  }, error = function(e) NA)
  if (length(n) != 1L || is.na(n) || n < 1) 0L else as.integer(n)
}

.onLoad <- function(libname, pkgname) {
  .Call(`_Morvatex_thread_control`, "available", available_cores())
  invisible()
}

# The library's unload routine ends the workers that wait in its pool.
.onUnload <- function(libpath) {
  library.dynam.unload("Morvatex", libpath)
}
