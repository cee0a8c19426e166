test_that("with the default fill limit, segment_cells() gives watershedC()'s cells and seeds", {
  cases <- list(
    tissue = synthetic_tissue(300, 260, seed = 7),
    crowded = synthetic_tissue(200, cell_size = 400, extra_inside = 0.3,
                               extra_line = 0.2, seed = 3),
    large_cells = synthetic_tissue(300, cell_size = 2500, seed = 5)
  )
  for (name in names(cases)) {
    tissue <- cases[[name]]
    seeds <- iface_tissue_seeds(tissue)
    low <- iface_low_level(tissue$image, seeds)
    x <- suppressWarnings(segment_cells(tissue$image, seeds))
    expect_s3_class(x, "morvatex_cells")
    expect_identical(x$labels, {
      l <- low$labels
      storage.mode(l) <- "integer"
      l
    }, info = name)
    dropped <- low$seeds[, "x"] == -1 & low$seeds[, "y"] == -1
    expect_identical(x$seeds$status == "dropped", dropped, info = name)
    expect_equal(x$seeds$row[!dropped], low$seeds[!dropped, "x"] + 1,
                 info = name)
    expect_equal(x$seeds$col[!dropped], low$seeds[!dropped, "y"] + 1,
                 info = name)
    expect_true(all(is.na(x$seeds$row[dropped])), info = name)
    moved <- !dropped & (low$seeds[, "x"] != seeds$row - 1 |
                           low$seeds[, "y"] != seeds$col - 1)
    expect_identical(x$seeds$status == "moved", moved, info = name)
    expect_equal(x$seeds$start_row, seeds$row, info = name)
    expect_identical(c(x$solved, x$issues), c(low$solved, low$issues),
                     info = name)
    expect_identical(is.na(x$seeds$reason), x$seeds$status == "kept",
                     info = name)
  }
})

test_that("each reason is reported on the seed that shows it", {
  cases <- iface_reason_cases()
  for (name in names(cases)) {
    case <- cases[[name]]
    x <- suppressWarnings(segment_cells(case$lines, case$seeds))
    s <- x$seeds[case$seed, ]
    expect_identical(as.character(s$reason), name, info = name)
    expect_identical(as.character(s$status), case$status, info = name)
    expect_identical(levels(x$seeds$reason),
                     c("fill_limit", "line_no_free_neighbour",
                       "line_between_regions", "moved_off_line",
                       "shared_cell_moved", "shared_cell_dropped"),
                     info = name)
    expect_identical(levels(x$seeds$status), c("kept", "moved", "dropped"),
                     info = name)
  }
})

test_that("moves and drops end where watershedC() puts them, in R's numbering", {
  x <- segment_cells(line_image(), iface_seeds(c(6, 6), c(4, 6)))
  expect_identical(x$seeds$row, c(6L, 6L))
  expect_identical(x$seeds$col, c(4L, 8L))
  expect_identical(as.character(x$seeds$status), c("kept", "moved"))
  expect_identical(sum(x$labels == 1L), 50L)
  expect_identical(sum(x$labels == 2L), 40L)
  expect_identical(c(x$solved, x$issues), c(2L, 2L))

  # The table order decides: the later of two seeds in one free region is
  # the one that contests it.
  y <- segment_cells(line_image(), iface_seeds(c(6, 6), c(6, 4)))
  expect_identical(as.character(y$seeds$status), c("moved", "kept"))
})

test_that("ids are the caller's, in the labels and in the seed table", {
  seeds <- iface_seeds(c(6, 6), c(4, 9), id = c(1e6, 17))
  x <- segment_cells(line_image(), seeds)
  expect_identical(x$seeds$id, c(1000000L, 17L))
  expect_setequal(unique(as.vector(x$labels)), c(-1L, 1000000L, 17L))
  expect_identical(x$labels[6, 4], 1000000L)
  expect_identical(x$labels[6, 9], 17L)
  expect_identical(cell_table(x)$id, c(17L, 1000000L))
})

test_that("a fill limit of Inf labels every one-seed region of a fine tissue whole", {
  tissue <- synthetic_tissue(500, cell_size = 6000, extra_inside = 0,
                             extra_line = 0, seed = 7)
  seeds <- iface_tissue_seeds(tissue)
  expect_warning(lost <- segment_cells(tissue$image, seeds),
                 "raise `fill_limit`.*fill_limit = Inf",
                 class = "morvatex_fill_limit")
  expect_gt(sum(lost$seeds$reason == "fill_limit", na.rm = TRUE), 0L)

  x <- expect_silent(segment_cells(tissue$image, seeds, fill_limit = Inf))
  expect_true(all(x$seeds$status == "kept"))
  expect_identical(x$labels[cbind(seeds$row, seeds$col)], x$seeds$id)
  # Closed: no labelled pixel has a free or foreign 4-neighbour.
  expect_false(any(iface_open_edges(x$labels)))
  expect_identical(x$labels == -1L, tissue$image == -1)
})

test_that("fill_limit counts waiting pixels as watershedC's limit of 1000 does", {
  # A 6 x 334 corridor seeded at its corner peaks at 999 waiting pixels and a
  # 7 x 334 one at 1000.
  six <- free_rectangle(6, 334)
  seven <- free_rectangle(7, 334)
  corner <- iface_seeds(2, 2)
  expect_identical(as.character(segment_cells(six, corner)$seeds$status),
                   "kept")
  expect_warning(segment_cells(seven, corner), "1 seed was dropped")
  expect_identical(
    as.character(segment_cells(seven, corner, fill_limit = Inf)$seeds$status),
    "kept")
  expect_warning(segment_cells(six, corner, fill_limit = 999),
                 "fill limit \\(999 waiting pixels\\)")
})

test_that("the warning counts the seeds lost to the fill limit", {
  tissue <- synthetic_tissue(300, cell_size = 2500, seed = 5)
  seeds <- iface_tissue_seeds(tissue)
  w <- NULL
  x <- withCallingHandlers(segment_cells(tissue$image, seeds),
                           warning = function(c) {
                             w <<- conditionMessage(c)
                             invokeRestart("muffleWarning")
                           })
  n <- sum(x$seeds$reason == "fill_limit", na.rm = TRUE)
  expect_match(w, sprintf("^%d seeds were dropped", n))
})

test_that("nothing is printed; quiet = FALSE gives the counts as a message", {
  tissue <- synthetic_tissue(120, seed = 2)
  seeds <- iface_tissue_seeds(tissue)
  expect_identical(capture.output(x <- segment_cells(tissue$image, seeds)),
                   character())
  msg <- expect_message(segment_cells(tissue$image, seeds, quiet = FALSE),
                        "cells from")
  s <- table(x$seeds$status)
  expect_match(conditionMessage(msg),
               sprintf("%d kept.*%d moved.*%d dropped.*%d solved of %d issues",
                       s[["kept"]], s[["moved"]], s[["dropped"]], x$solved,
                       x$issues))
})

test_that("logical and integer lines give the same cells as double lines", {
  lines <- line_image()
  seeds <- iface_seeds(c(6, 6), c(4, 9))
  ref <- segment_cells(lines, seeds)
  expect_identical(segment_cells(lines == -1, seeds), ref)
  int <- lines
  storage.mode(int) <- "integer"
  expect_identical(segment_cells(int, seeds), ref)
  expect_identical(segment_cells(lines, as.matrix(seeds)), ref)
})

test_that("print() and summary() give the cells and the seeds by reason", {
  x <- suppressWarnings(segment_cells(
    free_square(18), iface_seeds(c(6, 11, 15), c(6, 11, 15))))
  s <- summary(x)
  expect_identical(s$cells, 1L)
  expect_identical(s$seeds, c(total = 3L, kept = 1L, moved = 0L, dropped = 2L))
  expect_identical(s$reasons$reason, "shared_cell_dropped")
  expect_identical(s$reasons$n, 2L)
  out <- capture.output(print(x))
  expect_match(out, "1 cells from 3 seeds: 1 kept, 0 moved, 2 dropped",
               all = FALSE)
  expect_match(out, "dropped +shared_cell_dropped +2", all = FALSE)
  expect_match(out, "0 solved of 2 issues", all = FALSE)
  capture.output(shown <- withVisible(print(x)))
  expect_false(shown$visible)
  expect_identical(shown$value, x)
})

test_that("plot() draws any result with base graphics and returns it", {
  tissue <- synthetic_tissue(90, 120, cell_size = 300, extra_line = 0.1,
                             seed = 4)
  x <- segment_cells(tissue$image, iface_tissue_seeds(tissue))
  empty <- segment_cells(tissue$image, iface_seeds(integer(), integer()))
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  expect_identical(plot(x), x)
  expect_identical(plot(empty, legend = FALSE), empty)
  expect_identical(plot(x, overlay = list(outline = cell_outlines(
    tissue$image, x$seeds[x$seeds$status != "dropped", ]))), x)
  expect_error(plot(x, overlay = matrix(TRUE, 2, 2)), "logical matrix")
})

test_that("touching cells get different colours", {
  tissue <- synthetic_tissue(200, seed = 9)
  x <- segment_cells(tissue$image, iface_tissue_seeds(tissue))
  ids <- sort(unique(x$labels[x$labels > 0]))
  contacts <- cell_contacts(x)
  colour <- Morvatex:::colour_cells(ids, contacts, 8L)
  expect_false(any(colour[match(contacts$cell, ids)] ==
                     colour[match(contacts$neighbour, ids)]))
})
