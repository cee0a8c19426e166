# Results that must not depend on the thread count.  Small images normally
# run on one thread, so the identity checks lower the pixels a thread must
# get to 1: every image is then split into as many blocks as the count
# allows.  They also run every task on a worker, the workers of a pass
# starting together (Morvatex.test_workers): otherwise the calling thread
# finishes most passes over a small image before the first worker is
# awake, and blocks that race could never meet.

thread_counts <- c(1L, 2L, 3L, 7L)

# The value of `call` at each of `thread_counts`, each checked against the
# one-thread value, naming the case and the count that differed.
expect_same_at_every_count <- function(call, name) {
  old <- options(Morvatex.min_pixels_per_thread = 1, Morvatex.threads = NULL,
                 Morvatex.test_workers = 1)
  on.exit(options(old))
  one <- NULL
  for (n in thread_counts) {
    options(Morvatex.threads = n)
    value <- call()
    if (is.null(one)) {
      one <- value
    } else {
      expect_identical(value, one, info = sprintf("%s at %d threads", name, n))
    }
  }
  invisible(one)
}
