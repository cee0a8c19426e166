# The native routines of the R interface, _Morvatex_segment_cells and
# _Morvatex_cell_masks, against the low-level routines whose kernels they
# share, and the reason they give for each seed.

native_segment <- function(lines, seeds, fill_limit = 1000, merge = FALSE) {
  .Call("_Morvatex_segment_cells", lines, seeds, fill_limit, merge, PACKAGE = "Morvatex")
}

native_masks <- function(lines, seeds, fill_limit = 1000, outline = FALSE) {
  .Call("_Morvatex_cell_masks", lines, seeds, fill_limit, outline, PACKAGE = "Morvatex")
}

tissues <- list(
  "tissue 200, seed 1" = synthetic_tissue(200, seed = 1),
  "tissue 240 x 160, many extra seeds" = synthetic_tissue(240, 160, extra_inside = 0.3,
                                                          extra_line = 0.1, seed = 2),
  "tissue 300, cells past the fill limit" = synthetic_tissue(300, cell_size = 2500, seed = 3),
  "tissue 150, small cells" = synthetic_tissue(150, cell_size = 60, seed = 4)
)

test_that("the R interface's routines are registered after the five", {
  calls <- getDLLRegisteredRoutines("Morvatex")$.Call
  names <- unname(vapply(calls, function(r) r$name, ""))
  counts <- unname(vapply(calls, function(r) r$numParameters, 0L))
  at <- match(c("_Morvatex_segment_cells", "_Morvatex_cell_masks"), names)
  expect_true(all(at > 5))
  expect_identical(counts[at], c(4L, 4L))
})

test_that("segment_cells with fill_limit 1000 gives watershedC's result, on copies", {
  fixtures <- c(tissues, list(
    "line column, one seed each side" = list(image = line_image(), seeds = seeds_at(5, 3, 5, 8)),
    "seed in another's cell" = list(image = line_image(), seeds = seeds_at(5, 3, 5, 5)),
    "seed on the line" = list(image = line_image(), seeds = seeds_at(5, 6)),
    "three seeds in one square" = list(image = free_square(18),
                                       seeds = seeds_at(5, 5, 10, 10, 14, 14)),
    "square past the limit" = list(image = free_square(46), seeds = seeds_at(24, 24)),
    "no seeds" = list(image = line_image(), seeds = matrix(0, 0, 3))
  ))
  for (name in names(fixtures)) {
    f <- fixtures[[name]]
    lines <- f$image + 0
    seeds <- f$seeds + 0
    expect_silent(got <- native_segment(lines, seeds))
    want <- low_watershed(f$image, f$seeds)
    expect_identical(names(got), c("first_non_line", "labels", "seeds", "outcome", "codes",
                                   "solved", "issues", "in_empty_region", "empty_regions",
                                   "empty_pixels"), info = name)
    expect_identical(got$first_non_line, 0, info = name)
    expect_identical(typeof(got$labels), "integer", info = name)
    labels <- got$labels
    storage.mode(labels) <- "double"
    expect_identical(labels, want$labels, info = name)
    expect_identical(got$seeds, want$seeds, info = name)
    expect_identical(got$solved, want$solved, info = name)
    expect_identical(got$issues, want$issues, info = name)
    expect_identical(lines, f$image, info = name)
    expect_identical(seeds, f$seeds, info = name)

    # The codes agree with the seed table: dropped seeds read -1, -1, moved
    # ones stand elsewhere, kept ones where they started.
    code <- got$outcome
    expect_identical(typeof(code), "integer", info = name)
    expect_length(code, nrow(seeds))
    dropped <- got$seeds[, 2] == -1 & got$seeds[, 3] == -1
    same <- got$seeds[, 2] == seeds[, 2] & got$seeds[, 3] == seeds[, 3]
    expect_identical(code %in% c(1L, 2L, 3L, 6L), dropped, info = name)
    expect_true(all(same[code == 0L]), info = name)
    expect_true(all(!same[code %in% c(4L, 5L)]), info = name)
  }
})

test_that("segment_cells gives each seed the reason for what became of it", {
  line_end <- free_square(10)
  line_end[4:7, 5] <- -1            # a short line inside the only region
  blocked <- free_square(10)
  blocked[5:7, 5:7] <- -1           # the seed at (5, 5) sits inside a block of line
  wide <- free_square(58)
  wide[, 51] <- -1                  # a line with a huge region on its left
  cases <- list(
    list(name = "filled in the pass", image = line_image(), seeds = seeds_at(5, 3),
         outcome = 0L),
    list(name = "its region passes the limit", image = free_square(46),
         seeds = seeds_at(24, 24), outcome = 1L),
    list(name = "on a line, no free neighbour", image = blocked, seeds = seeds_at(5, 5),
         outcome = 2L),
    list(name = "on a line between two regions", image = line_image(), seeds = seeds_at(5, 6),
         outcome = 3L),
    list(name = "on the end of a line", image = line_end, seeds = seeds_at(3, 4),
         outcome = 4L),
    list(name = "on a line, moved into a region past the limit", image = wide,
         seeds = seeds_at(10, 50), outcome = 1L),
    list(name = "a pair: one stays, one moves", image = line_image(),
         seeds = seeds_at(5, 3, 5, 5), outcome = c(0L, 5L)),
    list(name = "a pair that no distance settles, then a third seed",
         image = free_square(18), seeds = seeds_at(5, 5, 10, 10, 14, 14),
         outcome = c(6L, 6L, 0L))
  )
  for (case in cases) {
    got <- native_segment(case$image, case$seeds)
    expect_identical(got$outcome, case$outcome, info = case$name)
  }
  # The probe rule moved seed 2 across the line, as watershedC does.
  expect_identical(native_segment(line_image(), seeds_at(5, 3, 5, 5))$seeds[2, ], c(2, 5, 7))
})

test_that("segment_cells abandons a fill once fill_limit pixels wait", {
  # A free 6 x 334 rectangle seeded at its corner peaks at exactly 999
  # waiting pixels; 7 x 334 reaches 1000.
  six <- free_rectangle(6, 334)
  seven <- free_rectangle(7, 334)
  seed <- seeds_at(1, 1)
  cases <- list(
    list(name = "6 rows, limit 1000", image = six, limit = 1000, outcome = 0L),
    list(name = "6 rows, limit 999", image = six, limit = 999, outcome = 1L),
    list(name = "7 rows, limit 1000", image = seven, limit = 1000, outcome = 1L),
    list(name = "7 rows, limit 1001", image = seven, limit = 1001, outcome = 0L),
    list(name = "7 rows, limit Inf", image = seven, limit = Inf, outcome = 0L),
    list(name = "46 x 46 square, limit Inf", image = free_square(46), limit = Inf, outcome = 0L),
    list(name = "46 x 46 square, limit 1", image = free_square(46), limit = 1, outcome = 1L)
  )
  for (case in cases) {
    got <- native_segment(case$image, seed, case$limit)
    expect_identical(got$outcome, case$outcome, info = case$name)
    expect_identical(sum(got$labels == 1L), if (case$outcome == 0L) sum(case$image == 0) else 0L,
                     info = case$name)
  }
  # A one-pixel region never has a pixel waiting, whatever the limit.
  dot <- matrix(-1, 3, 3)
  dot[2, 2] <- 0
  expect_identical(native_segment(dot, seeds_at(1, 1), 1)$outcome, 0L)
})

test_that("with fill_limit Inf every region that holds one seed is labelled whole", {
  f <- synthetic_tissue(400, cell_size = 6000, extra_inside = 0, extra_line = 0, seed = 5)
  got <- native_segment(f$image, f$seeds, Inf)
  expect_false(any(got$outcome == 1L))
  low <- low_watershed(f$image, f$seeds)
  expect_gt(sum(low$seeds[, 2] == -1), 0)   # the default limit drops some of them
  # The regions of the seeds, walked without a limit.
  regions <- native_masks(f$image, f$seeds[, 2:3], Inf)$mask
  expect_identical(got$labels > 0L, regions)
})

test_that("cell_masks with the defaults gives fillMaskC's and generate_maskC's masks", {
  for (name in names(tissues)) {
    f <- tissues[[name]]
    seeds <- f$seeds[, 2:3] + 0
    lines <- f$image + 0
    for (outline in c(FALSE, TRUE)) {
      label <- paste(name, if (outline) "outline" else "fill")
      mask <- matrix(0, nrow(lines), ncol(lines))
      routine <- if (outline) generate_maskC else fillMaskC
      console <- capture.output(routine(mask, lines + 0, seeds))
      expect_silent(got <- native_masks(lines, seeds, 1000, outline))
      expect_identical(names(got), c("mask", "stopped", "first_non_line"), info = label)
      expect_identical(got$first_non_line, 0, info = label)
      expect_identical(typeof(got$mask), "logical", info = label)
      expect_identical(got$mask, mask == (if (outline) 1 else 2), info = label)
      # Each stop prints the seed pixel: the rows named must be those seeds.
      printed <- grep("^x: ", console, value = TRUE)
      at <- sprintf("x: %d y: %d", as.integer(seeds[got$stopped, 1]),
                    as.integer(seeds[got$stopped, 2]))
      expect_identical(at, printed, info = label)
      expect_identical(lines, f$image, info = label)
    }
  }
  expect_gt(length(native_masks(tissues[[3]]$image, tissues[[3]]$seeds[, 2:3])$stopped), 0)
})

test_that("cell_masks walks every seed row and takes its own fill limit", {
  square <- free_square(46)
  two <- matrix(c(24, 24, 30, 30), ncol = 2, byrow = TRUE)
  cases <- list(
    list(name = "a seed stops at 1000", seeds = two[1, , drop = FALSE], limit = 1000,
         stopped = 1L, marked = 1065L),
    list(name = "no limit fills the square", seeds = two, limit = Inf, stopped = integer(0),
         marked = 2116L),
    list(name = "limit 999.5 is limit 999", seeds = two[1, , drop = FALSE], limit = 999.5,
         stopped = 1L, marked = NA),
    list(name = "limit 0 stops at the first step", seeds = two, limit = 0,
         stopped = c(1L, 2L), marked = 2L)
  )
  for (case in cases) {
    got <- native_masks(square, case$seeds, case$limit)
    expect_identical(got$stopped, case$stopped, info = case$name)
    if (!is.na(case$marked)) expect_identical(sum(got$mask), case$marked, info = case$name)
  }
  expect_identical(native_masks(square, two[1, , drop = FALSE], 999.5),
                   native_masks(square, two[1, , drop = FALSE], 999))
  expect_false(identical(native_masks(square, two[1, , drop = FALSE], 999)$mask,
                         native_masks(square, two[1, , drop = FALSE], 1000)$mask))
  # A seed on the first row (x = 0) is walked, where fillMaskC skips it: the
  # frame pixel and the square behind it.
  small <- free_square(4)
  edge <- matrix(c(0, 2), ncol = 2)
  filled <- native_masks(small, edge)
  expect_identical(which(filled$mask), sort(c(which(small == 0), 13L)))
  outlined <- native_masks(small, edge, outline = TRUE)
  expect_true(outlined$mask[1, 3])
  expect_identical(native_masks(small, edge, 0, outline = TRUE)$stopped, integer(0))
})

test_that("both routines name the first value that is neither 0 nor -1, and run only without one", {
  # The copy is checked by stretches of 4096 values and split into blocks of
  # columns on the worker threads: bad values at the edges of both, and a
  # later bad value in an earlier-finishing block, must not change which is
  # named.  300 x 40 = 12000 values.
  base <- free_rectangle(298, 38)
  seeds <- seeds_at(150, 20)
  cases <- list(
    "none, with -0.0" = integer(0),
    "the first value" = 1L,
    "the last of a stretch" = 4096L,
    "the first of the next stretch" = 4097L,
    "the last value" = 12000L,
    "two, in different blocks" = c(11000L, 700L),
    "two in one stretch" = c(4100L, 4098L)
  )
  values <- c(2, NaN, NA, Inf, 0.5)
  old <- options(Morvatex.min_pixels_per_thread = 1)
  on.exit(options(old))
  for (name in names(cases)) {
    at <- cases[[name]]
    lines <- base
    lines[at] <- rep_len(values, length(at))
    if (!length(at)) lines[lines == 0][1:5] <- -0
    want <- if (length(at)) as.double(min(at)) else 0
    for (threads in c(1, 3)) {
      options(Morvatex.threads = threads)
      label <- sprintf("%s, %d threads", name, threads)
      before <- lines + 0
      got <- native_segment(lines, seeds)
      expect_identical(got$first_non_line, want, info = label)
      # A refused image is not segmented: the result names the value only.
      if (length(at)) {
        expect_identical(names(got), "first_non_line", info = label)
      } else {
        low <- low_watershed(lines, seeds)$labels
        expect_identical(got$labels, matrix(as.integer(low), nrow(low)), info = label)
      }
      for (outline in c(FALSE, TRUE)) {
        got <- native_masks(lines, seeds[, 2:3, drop = FALSE], 1000, outline)
        expect_identical(got$first_non_line, want,
                         info = paste(label, if (outline) "outline" else "fill"))
        if (length(at)) expect_identical(names(got), "first_non_line", info = label)
      }
      expect_identical(lines, before, info = label)
    }
  }
})

test_that("the image routines of the interface refuse what their R side never passes, as R errors", {
  routine <- function(name, x) .Call(name, x, PACKAGE = "Morvatex")
  cases <- list(
    table_vector = list("_Morvatex_cell_table", 1:3, "not a matrix"),
    table_text = list("_Morvatex_cell_table", matrix("1"), "integer or double matrix"),
    contacts_vector = list("_Morvatex_cell_contacts", c(1, 2), "not a matrix"),
    contacts_logical = list("_Morvatex_cell_contacts", matrix(TRUE), "integer or double matrix"),
    ids_text = list("_Morvatex_first_bad_id", matrix("1"), "integer or double matrix"),
    lines_list = list("_Morvatex_first_non_line", list(0), "logical, integer or double matrix")
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_error(routine(case[[1L]], case[[2L]]), case[[3L]], info = name)
  }
  # What they find, 1-based, 0 for nothing: integer images hold no bad id.
  expect_identical(routine("_Morvatex_first_bad_id", matrix(c(1, 0.5, 2^31), 1)), 2)
  expect_identical(routine("_Morvatex_first_bad_id", matrix(c(1L, NA, -4L), 1)), 0)
  expect_identical(routine("_Morvatex_first_non_line", c(TRUE, FALSE, NA)), 3)
  expect_identical(routine("_Morvatex_first_non_line", c(0L, -1L, 2L)), 3)
})

test_that("the interface's routines leave R's random-number state alone", {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(Morvatex))",
    "labels <- matrix(rep(1:3, each = 12), 6)",
    "invisible(cell_table(labels)); invisible(cell_contacts(labels + 0))",
    "invisible(Morvatex:::check_label_values(labels + 0))",
    "cat(exists('.Random.seed', envir = globalenv()))"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                 stdout = TRUE, stderr = FALSE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  expect_identical(out, "FALSE")
})
