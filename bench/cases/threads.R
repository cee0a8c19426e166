# What worker threads cost to start and how soon the interface answers an
# interrupt, at every thread count of the run (no targets).
#
# A pass of 64 empty tasks (the thread control's "fail" pass with no task
# failing), 1000 times a call, so that its milliseconds are microseconds a
# pass: what one parallel pass costs to start over the one-thread pass; and
# what that adds up to in whole calls of segment_cells and cell_masks at
# 1024^2 with cells of 150 pixels, where a call makes several passes.
#
# The answer to an interrupt at 8192^2: each routine is timed whole (a warm
# call), then
# run under setTimeLimit(elapsed = L) with L a quarter of its time, three
# times; the figures are the delays from L to the return of R's error (a
# call that does not poll answers only when it is done), and the call after
# them must give the first call's result, so that no worker was left
# behind.

passes <- 1000L
pass <- function(a) {
  for (k in seq_len(passes)) ran <- .Call("_Morvatex_thread_control", "fail", c(64L, 1L),
                                          PACKAGE = "Morvatex")
  ran
}

small_cells <- function(ctx) {
  if (is.null(ctx$small_cells)) {
    t <- draw_tissue(ctx$side, cell_size = 150, seed = 1)
    ctx$small_cells <- list(lines = t$image,
                            seeds = cbind(row = t$seeds[, "x"] + 1, col = t$seeds[, "y"] + 1))
  }
  ctx$small_cells
}

start_sides <- 1024L
interface_call <- function(routine, variant, f) {
  bench_case(routine, variant, setup = small_cells, call = function(a) f(a$lines, a$seeds),
             sides = start_sides, growth = FALSE)
}

# The delays of `reps` interrupted calls of f(lines, seeds), and whether
# the call after them gives the first call's result.
answer <- function(f, reps = 3L) {
  function(a) {
    call <- function() suppressWarnings(f(a$lines, a$seeds))
    first <- call()
    # The length of a warm call: the first one pays for fresh pages.
    t0 <- bench::hires_time()
    call()
    limit <- max(0.02, (bench::hires_time() - t0) / 4)
    delays <- vapply(seq_len(reps), function(i) {
      t0 <- bench::hires_time()
      stopped <- tryCatch({
        setTimeLimit(elapsed = limit, transient = TRUE)
        call()
        setTimeLimit()
        FALSE
      }, error = function(e) {
        setTimeLimit()
        TRUE
      })
      # A call done before the limit (a small image) was never interrupted.
      if (stopped) bench::hires_time() - t0 - limit else NA_real_
    }, numeric(1))
    invisible(gc(verbose = FALSE))
    list(seconds = delays, value = identical(call(), first))
  }
}

interrupted <- function(routine, f) {
  bench_case(routine, "answer to an interrupt",
             setup = function(ctx) list(lines = ctx$image, seeds = ctx$row_col_seeds),
             call = answer(f), check = function(value, a) isTRUE(value), self_timed = TRUE,
             sides = 8192L, growth = FALSE)
}

list(
  bench_case("thread pass", sprintf("64 empty tasks, %d passes", passes),
             setup = function(ctx) list(), call = pass, check = function(value, a) all(value == 1L),
             sides = start_sides, growth = FALSE),
  interface_call("segment_cells", "1024^2, cells of 150", segment_cells),
  interface_call("cell_masks", "1024^2, cells of 150", cell_masks),
  interrupted("segment_cells", segment_cells),
  interrupted("cell_masks", cell_masks),
  interrupted("cell_outlines", cell_outlines)
)
