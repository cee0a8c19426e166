# What the measurement parts of synthetic_tissue() (stains, nuclei and
# molecules) cost: the draw with and without them at 4096^2, at one thread
# (it is R code), with the peak memory beyond the result.  Larger sides take
# several GiB a draw, which the shared machine is spared.
has_extras <- function() unless("extras" %in% names(formals(synthetic_tissue)),
                                "this build's synthetic_tissue() draws no extras")

draw <- function(extras) {
  bench_case("synthetic_tissue", if (extras) "with extras" else "without extras",
             setup = function(ctx) list(side = ctx$side),
             call = function(a) synthetic_tissue(a$side, seed = 1, extras = extras),
             check = function(value, a) identical(dim(value$image), c(a$side, a$side)) &&
               (!extras || all(c("nuclei", "molecules") %in% names(value))),
             available = has_extras, sides = 4096L, threads = 1L, calls = 3L, warmup = 0L,
             growth = FALSE, memory = TRUE)
}

list(draw(FALSE), draw(TRUE))
