#!/usr/bin/env Rscript
# Times of the threaded routines at mid sizes, where starting threads may
# cost more than it saves: the figures behind the thresholds in
# src/threads.cpp.
#
#   Rscript bench/thresholds.R [--lib DIR] [--sides 256,362,...] [--threads 1,2,4,7]
#                              [--force] [--budget SECONDS] [--out FILE.csv]
#
# Every case is timed at each thread count with the session's thresholds, or
# with --force at Morvatex.min_pixels_per_thread = 1, so that every count
# actually splits the image and the cost of each count shows.  A routine
# that writes into its arguments gets fresh copies before each call, outside
# the timed part; console lines go to a null file.  Medians in milliseconds.
suppressPackageStartupMessages(library(bench))

args <- commandArgs(trailingOnly = TRUE)
value_of <- function(name, default) {
  at <- match(name, args)
  if (is.na(at)) default else args[[at + 1L]]
}
numbers <- function(text) as.integer(strsplit(text, ",", fixed = TRUE)[[1]])
lib <- value_of("--lib", NULL)
sides <- numbers(value_of("--sides", "256,362,512,724,1024,1448,2048"))
threads <- numbers(value_of("--threads", "1,2,4,7"))
force <- "--force" %in% args
budget <- as.numeric(value_of("--budget", "0.4"))
out <- value_of("--out", NULL)
if (!is.null(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Morvatex))

fresh <- function(m) {
  r <- m + 0
  attributes(r) <- attributes(m)
  r
}

# Median seconds of call(args), args made anew by setup() before each call.
time_case <- function(setup, call) {
  times <- numeric(0)
  spent <- 0
  null <- file(nullfile(), "w")
  sink(null)
  on.exit({
    sink()
    close(null)
  })
  while ((spent < budget || length(times) < 7L) && length(times) < 400L) {
    a <- setup()
    t0 <- bench::hires_time()
    r <- call(a)
    t1 <- bench::hires_time()
    times <- c(times, t1 - t0)
    spent <- spent + (t1 - t0)
    rm(r, a)
  }
  stats::median(times)
}

cases <- list(
  growMarginC_r1 = list(setup = function(ctx) list(x = ctx$labels),
                        call = function(a) growMarginC(a$x, 1L)),
  growMarginC_r20 = list(setup = function(ctx) list(x = ctx$labels),
                         call = function(a) growMarginC(a$x, 20L)),
  getInteractionsC = list(setup = function(ctx) list(x = ctx$labels),
                          call = function(a) getInteractionsC(a$x)),
  watershedC_single = list(setup = function(ctx) list(i = fresh(ctx$image), s = fresh(ctx$single)),
                           call = function(a) watershedC(a$i, a$s)),
  watershedC_contested = list(setup = function(ctx) list(i = fresh(ctx$image), s = fresh(ctx$seeds)),
                              call = function(a) watershedC(a$i, a$s)),
  fillMaskC = list(setup = function(ctx) list(m = matrix(0, ctx$side, ctx$side),
                                               w = fresh(ctx$image), s = ctx$mask_seeds),
                   call = function(a) fillMaskC(a$m, a$w, a$s)),
  generate_maskC = list(setup = function(ctx) list(m = matrix(0, ctx$side, ctx$side),
                                                    w = fresh(ctx$image), s = ctx$mask_seeds),
                        call = function(a) generate_maskC(a$m, a$w, a$s)),
  # The R-level functions change no argument, so they need no copies.
  segment_cells = list(setup = function(ctx) list(lines = ctx$image, seeds = ctx$row_col),
                       call = function(a) segment_cells(a$lines, a$seeds, fill_limit = 1000)),
  cell_masks = list(setup = function(ctx) list(lines = ctx$image, seeds = ctx$row_col),
                    call = function(a) cell_masks(a$lines, a$seeds, fill_limit = 1000))
)

rows <- list()
for (side in sides) {
  single <- synthetic_tissue(side, extra_inside = 0, extra_line = 0, seed = 1)
  tissue <- synthetic_tissue(side, seed = 1)
  ctx <- list(side = side, image = tissue$image, seeds = tissue$seeds, single = single$seeds,
              mask_seeds = tissue$seeds[, c("x", "y")],
              row_col = cbind(row = tissue$seeds[, "x"] + 1, col = tissue$seeds[, "y"] + 1))
  morvatex_threads(1L)
  lab <- fresh(tissue$image)
  invisible(utils::capture.output(r <- watershedC(lab, fresh(tissue$seeds))))
  ctx$labels <- lab
  for (name in names(cases)) {
    cs <- cases[[name]]
    for (n in threads) {
      morvatex_threads(n)
      options(Morvatex.min_pixels_per_thread = if (force) 1 else NULL)
      ms <- 1000 * time_case(function() cs$setup(ctx), cs$call)
      rows[[length(rows) + 1L]] <- data.frame(routine = name, side = side, threads = n, ms = ms)
    }
    msg <- vapply(rows[(length(rows) - length(threads) + 1L):length(rows)],
                  function(r) sprintf("%d:%.3f", r$threads, r$ms), "")
    message(sprintf("%5d %-22s %s", side, name, paste(msg, collapse = "  ")))
  }
  options(Morvatex.min_pixels_per_thread = NULL)
}
table <- do.call(rbind, rows)
if (!is.null(out)) utils::write.csv(table, out, row.names = FALSE)
