# Timing and observing calls.  Uses the helpers compiled from
# bench/lib/helpers.cpp (new_image, mapped_pages_seconds, copy_into).

# Frees what is garbage now and waits a little.  On a virtual machine that
# reports freed pages back to its host, the reporting runs a few seconds
# after a large free and slows every page fault of the process for a while;
# letting it pass before the next case keeps it out of the figures.  Small
# images free too little for it to matter.
settle <- function(side) {
  invisible(gc(verbose = FALSE))
  if (side >= 2048L) Sys.sleep(3)
}

# Fresh memory right after a settle is dearer than in use: once the freed
# pages have been reported back to the host, the next few hundred MiB that
# the process touches must be backed by the host again, page by page (on
# this machine a fresh 4096^2 image cost about 190 ms right after ten such
# images were freed and 3 s went by, and about 22 ms once the process ran on
# memory it freed itself).  A routine that returns a new image would pay for
# memory that the benchmark itself released.  So before it is timed, fresh
# images of the same size are made and dropped, at least as many as the
# timing will make, and on until three in a row cost at most twice what
# pages just given back by the kernel cost, or until `limit` were made.
reback <- function(side, calls, limit = 40L) {
  recycled <- min(vapply(1:3, function(i) mapped_pages_seconds(8 * side^2), numeric(1)))
  if (is.na(recycled)) return(invisible(NULL))
  t <- numeric(0)
  repeat {
    t0 <- bench::hires_time()
    v <- new_image(side, side)
    t <- c(t, bench::hires_time() - t0)
    rm(v)
    n <- length(t)
    if (n >= limit || (n >= max(3L, calls) && all(t[(n - 2L):n] <= 2 * recycled))) break
  }
  invisible(NULL)
}

# Runs `f(args)` once and keeps what R can observe of it.
observe <- function(f, args, in_place) {
  conditions <- character(0)
  error <- NULL
  value <- NULL
  console <- utils::capture.output(value <- tryCatch(
    withCallingHandlers(f(args),
                        message = function(m) {
                          conditions <<- c(conditions, paste("message:", conditionMessage(m)))
                          invokeRestart("muffleMessage")
                        },
                        warning = function(w) {
                          conditions <<- c(conditions, paste("warning:", conditionMessage(w)))
                          invokeRestart("muffleWarning")
                        }),
    error = function(e) {
      error <<- conditionMessage(e)
      NULL
    }))
  list(value = value, written = args[in_place], console = console, conditions = conditions,
       error = error)
}

# The parts of an observation that differ from the reference, by name;
# empty when every part is identical.
differences <- function(ref, obs) {
  parts <- c("value", "written", "console", "conditions", "error")
  parts[!vapply(parts, function(p) identical(ref[[p]], obs[[p]]), TRUE)]
}

# Seconds of `n` timed calls of `f(args)` after `warmup` untimed ones.
# Arguments changed in place are put back before each call, outside the
# timing, so one call is timed per bench::mark; other calls are timed n at a
# time.  Console lines are captured in every call, messages and warnings
# muffled.
time_calls <- function(f, args, orig, in_place, n, warmup, new_image_side = NULL) {
  run <- function() {
    utils::capture.output(invisible(suppressWarnings(suppressMessages(f(args)))))
    invisible(NULL)
  }
  restore <- function() for (k in in_place) copy_into(args[[k]], orig[[k]])
  if (!is.null(new_image_side)) reback(new_image_side, n + warmup)
  for (i in seq_len(warmup)) {
    restore()
    run()
  }
  if (length(in_place)) {
    vapply(seq_len(n), function(i) {
      restore()
      as.numeric(bench::mark(run(), iterations = 1L, memory = FALSE, check = FALSE,
                             filter_gc = FALSE)$time[[1]])
    }, numeric(1))
  } else {
    as.numeric(bench::mark(run(), iterations = n, memory = FALSE, check = FALSE,
                           filter_gc = FALSE)$time[[1]])
  }
}
