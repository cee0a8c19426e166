# synthetic_tissue() at 4096^2, with and without its measurement parts
# (stains, nuclei and molecules), at every thread count, with the peak
# memory beyond the result.  Target: at one thread, the whole draw at most
# 10x segment_cells on its image.  Its image and seeds must be those of the
# R draw it replaced: at 4096^2 the check compares them with the digests
# that draw gave (tests/testthat/helper-digest.R; the suite holds smaller
# cases).  And synthetic_slide() writing an 8192^2 slide, strips of 256
# rows, at one thread: its time and its peak memory, which a strip bounds.
source(file.path(bench_dir, "..", "tests", "testthat", "helper-digest.R"), local = TRUE)

has_extras <- function() unless("extras" %in% names(formals(synthetic_tissue)),
                                "this build's synthetic_tissue() draws no extras")

# Digests of image, seeds and seed_table of synthetic_tissue(4096, seed = 1)
# from the R draw.
digests_4096 <- c("c8661ee7c104bff6af7d6ce683bd0380", "717bd1b09d02927fdeaf63fb44d401c6",
                  "128c226f6038b22da7fa036058b187bb")

same_draw <- function(value, a) {
  identical(dim(value$image), c(a$side, a$side)) &&
    (a$side != 4096L || identical(unname(vapply(value[c("image", "seeds", "seed_table")],
                                                value_digest, "")), digests_4096))
}

draw <- function(extras) {
  bench_case("synthetic_tissue", if (extras) "with extras" else "without extras",
             setup = function(ctx) list(side = ctx$side),
             call = function(a) synthetic_tissue(a$side, seed = 1, extras = extras),
             check = function(value, a) same_draw(value, a) &&
               (!extras || all(c("nuclei", "molecules") %in% names(value))),
             available = has_extras, sides = 4096L, warmup = 1L, growth = FALSE,
             memory = TRUE, new_image = TRUE,
             ratio = if (extras) list(to = "segment_cells/contested and line seeds",
                                      limit = 10, sides = 4096L))
}

slide <- bench_case("synthetic_slide", "8192^2, strips of 256",
  setup = function(ctx) list(side = ctx$side, dir = file.path(scratch(ctx), "slide")),
  call = function(a) synthetic_slide(a$dir, a$side, seed = 1, overwrite = TRUE),
  check = function(value, a) all(file.exists(unlist(value[1:5]))) &&
    nrow(value$seed_table) > 0,
  figures = function(value, a) c(files_mb = sum(file.size(unlist(value[1:5]))) / 2^20,
                                 seeds = nrow(value$seed_table)),
  available = function() all_available(has_function("synthetic_slide"), has_package("terra")),
  sides = 8192L, threads = 1L, calls = 2L, warmup = 0L, growth = FALSE, memory = TRUE)

list(draw(FALSE), draw(TRUE), slide)
