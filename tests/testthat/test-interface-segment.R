test_that("with a fill limit of 1000, segment_cells() gives watershedC()'s cells and seeds", {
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
    x <- suppressWarnings(segment_cells(tissue$image, seeds, fill_limit = 1000))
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
    shared <- if (is.null(case$shared)) "resolve" else case$shared
    limit <- if (is.null(case$limit)) Inf else case$limit
    x <- suppressWarnings(segment_cells(case$lines, case$seeds, fill_limit = limit,
                                        shared = shared))
    s <- x$seeds[case$seed, ]
    expect_identical(as.character(s$reason), name, info = name)
    expect_identical(as.character(s$status), case$status, info = name)
    expect_identical(levels(x$seeds$reason),
                     c("fill_limit", "line_no_free_neighbour",
                       "line_between_regions", "moved_off_line",
                       "shared_cell_moved", "shared_cell_dropped",
                       "shared_cell_merged"),
                     info = name)
    expect_identical(levels(x$seeds$status),
                     c("kept", "moved", "dropped", "merged"), info = name)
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

test_that("the default fill limit, Inf, labels every one-seed region of a fine tissue whole", {
  tissue <- synthetic_tissue(500, cell_size = 6000, extra_inside = 0,
                             extra_line = 0, seed = 7)
  seeds <- iface_tissue_seeds(tissue)
  expect_warning(lost <- iface_segment(tissue$image, seeds, fill_limit = 1000),
                 "raise `fill_limit`.*fill_limit = Inf",
                 class = "morvatex_fill_limit")
  expect_gt(sum(lost$seeds$reason == "fill_limit", na.rm = TRUE), 0L)

  x <- expect_silent(segment_cells(tissue$image, seeds))
  expect_identical(x$fill_limit, Inf)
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
  expect_identical(as.character(segment_cells(six, corner, fill_limit = 1000)$seeds$status),
                   "kept")
  expect_warning(iface_segment(seven, corner, fill_limit = 1000), "1 seed was dropped")
  expect_identical(
    as.character(segment_cells(seven, corner)$seeds$status),
    "kept")
  expect_warning(iface_segment(six, corner, fill_limit = 999),
                 "fill limit \\(999 waiting pixels\\)")
})

test_that("the warning counts the seeds lost to the fill limit", {
  tissue <- synthetic_tissue(300, cell_size = 2500, seed = 5)
  seeds <- iface_tissue_seeds(tissue)
  w <- NULL
  x <- withCallingHandlers(iface_segment(tissue$image, seeds, fill_limit = 1000),
                           morvatex_fill_limit = function(c) {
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
  expect_identical(s$seeds, c(total = 3L, kept = 1L, moved = 0L, dropped = 2L,
                              merged = 0L))
  expect_identical(s$reasons$reason, "shared_cell_dropped")
  expect_identical(s$reasons$n, 2L)
  out <- capture.output(print(x))
  expect_match(out, "^1 cell from 3 seeds: 1 kept, 0 moved, 2 dropped$",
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
  x <- iface_segment(tissue$image, iface_tissue_seeds(tissue))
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
  x <- iface_segment(tissue$image, iface_tissue_seeds(tissue))
  ids <- sort(unique(x$labels[x$labels > 0]))
  contacts <- cell_contacts(x)
  colour <- Morvatex:::colour_cells(ids, contacts, 8L)
  expect_false(any(colour[match(contacts$cell, ids)] ==
                     colour[match(contacts$neighbour, ids)]))
})

test_that("the watershed on the int result gives watershedC's cells on every path", {
  # Pass by regions in blocks (3 threads, every image split) and on one
  # thread; regions too large to be sure of, left to the table-order rules;
  # -0.0 pixels in small and large regions, which the double form leaves to
  # its slower fills; pairs and seeds on lines; two seeds on one pixel.
  crowded <- synthetic_tissue(160, 220, cell_size = 300, extra_inside = 0.4,
                              extra_line = 0.2, seed = 3)
  large <- synthetic_tissue(200, cell_size = 1800, extra_inside = 0.3, seed = 5)
  set.seed(11)
  signed <- large
  signed$image[sample(which(signed$image == 0), 300)] <- -0
  band <- free_rectangle(3, 300)
  cases <- list(
    "crowded tissue" = list(lines = crowded$image, seeds = iface_tissue_seeds(crowded)),
    "cells around the fill limit" = list(lines = large$image, seeds = iface_tissue_seeds(large)),
    "-0.0 in free pixels" = list(lines = signed$image, seeds = iface_tissue_seeds(signed)),
    "a band across every block" = list(lines = band,
                                       seeds = iface_seeds(2, c(290, 8, 150, 3))),
    "two seeds on one pixel" = list(lines = line_image(),
                                    seeds = iface_seeds(c(6, 6, 6), c(4, 4, 9)))
  )
  old <- options(Morvatex.min_pixels_per_thread = 1)
  on.exit(options(old))
  for (name in names(cases)) {
    case <- cases[[name]]
    low <- iface_low_level(case$lines, case$seeds)
    want <- low$labels
    storage.mode(want) <- "integer"
    dropped <- low$seeds[, "x"] == -1 & low$seeds[, "y"] == -1
    for (threads in c(1, 3)) {
      options(Morvatex.threads = threads)
      label <- sprintf("%s, %d threads", name, threads)
      x <- suppressWarnings(segment_cells(case$lines, case$seeds, fill_limit = 1000))
      expect_identical(x$labels, want, label = label)
      expect_identical(x$seeds$status == "dropped", dropped, label = label)
      expect_identical(x$seeds$row[!dropped], as.integer(low$seeds[!dropped, "x"]) + 1L,
                       label = label)
      expect_identical(x$seeds$col[!dropped], as.integer(low$seeds[!dropped, "y"]) + 1L,
                       label = label)
      expect_identical(c(x$solved, x$issues), c(low$solved, low$issues), label = label)
    }
  }
})

test_that("shared seeds are merged or resolved, with the cell each seed ended in", {
  # Each case: the lines, the seeds, and for each mode the status and cell
  # of every seed and the number of regions left with no cell.
  wide <- free_rectangle(5, 200)  # one region over four strips of columns
  cases <- list(
    "two seeds on one pixel" = list(
      lines = line_image(), seeds = iface_seeds(c(6, 6), c(4, 4)),
      resolve = list(status = c("dropped", "dropped"), cell = c(NA, NA), empty = 1),
      merge = list(status = c("kept", "merged"), cell = c(1L, 1L), empty = 0)),
    "three seeds in one square" = list(
      lines = free_square(18), seeds = iface_seeds(c(6, 11, 15), c(6, 11, 15)),
      resolve = list(status = c("dropped", "dropped", "kept"), cell = c(NA, NA, 3L),
                     empty = 0),
      merge = list(status = c("kept", "merged", "merged"), cell = c(1L, 1L, 1L),
                   empty = 0)),
    "a pair whose second seed moves across the line" = list(
      lines = line_image(), seeds = iface_seeds(c(6, 6), c(4, 6)),
      resolve = list(status = c("kept", "moved"), cell = c(1L, 2L), empty = 0),
      merge = list(status = c("kept", "merged"), cell = c(1L, 1L), empty = 0)),
    "the later seed comes first in the image" = list(
      lines = wide, seeds = iface_seeds(c(3, 3), c(190, 10)),
      resolve = list(status = c("dropped", "dropped"), cell = c(NA, NA), empty = 1),
      merge = list(status = c("kept", "merged"), cell = c(1L, 1L), empty = 0)),
    # Seed 2 sits on the line.  Resolved, the pair (3, 1) erases cell 1, so
    # seed 2 sees both regions free and is dropped; merged, cell 1 stands
    # and seed 2 moves into the free region on the right.
    "a seed on a line keeps the line rules" = list(
      lines = line_image(), seeds = iface_seeds(c(6, 6, 6), c(4, 7, 5)),
      resolve = list(status = c("kept", "dropped", "moved"), cell = c(1L, NA, 3L),
                     empty = 0),
      merge = list(status = c("kept", "moved", "merged"), cell = c(1L, 2L, 1L),
                   empty = 0)),
    # From seed 1 the fill stays within the limit and from seed 3 it does
    # not: resolved, the pair (2, 1) erases cell 1 and seed 3 loses its own
    # fill; merged, cell 1 stands.
    "a region that only its first seed can fill" = list(
      lines = free_square(46), seeds = iface_seeds(c(10, 23, 41), c(12, 23, 38)), limit = 1000,
      resolve = list(status = c("dropped", "dropped", "dropped"), cell = c(NA, NA, NA),
                     empty = 1),
      merge = list(status = c("kept", "merged", "merged"), cell = c(1L, 1L, 1L),
                   empty = 0)),
    # Seeds 2 and 3 share a pixel inside cell 1: both are kept, and cell 3
    # ends beside that pixel, which cell 2 holds.  A seed's cell is its own.
    "a kept seed whose pixel another cell holds" = list(
      lines = matrix(0, 3, 1), seeds = iface_seeds(c(2, 3, 3), c(1, 1, 1)),
      resolve = list(status = c("dropped", "kept", "kept"), cell = c(NA, 2L, 3L), empty = 0),
      merge = list(status = c("kept", "merged", "merged"), cell = c(1L, 1L, 1L), empty = 0)),
    "seeds of a region past the fill limit" = list(
      lines = free_square(60), seeds = iface_seeds(c(11, 31), c(13, 31)), limit = 1000,
      resolve = list(status = c("dropped", "dropped"), cell = c(NA, NA), empty = 1),
      merge = list(status = c("dropped", "dropped"), cell = c(NA, NA), empty = 1))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    for (shared in c("resolve", "merge")) {
      label <- paste(name, shared)
      want <- case[[shared]]
      limit <- if (is.null(case$limit)) Inf else case$limit
      x <- suppressWarnings(segment_cells(case$lines, case$seeds, fill_limit = limit,
                                          shared = shared))
      expect_identical(as.character(x$seeds$status), want$status, label = label)
      expect_identical(x$seeds$cell, as.integer(want$cell), label = label)
      expect_identical(x$empty_regions[["regions"]], want$empty, label = label)
      expect_identical(x$shared, shared, label = label)
      merged <- x$seeds$status == "merged"
      expect_identical(as.character(x$seeds$reason[merged]),
                       rep("shared_cell_merged", sum(merged)), label = label)
      # Merged seeds stay where they were given, in the cell they joined.
      expect_identical(x$seeds$row[merged], x$seeds$start_row[merged], label = label)
      expect_true(all(x$seeds$cell[!is.na(x$seeds$cell)] %in% x$labels), label = label)
      expect_identical(x$labels[cbind(x$seeds$row[merged], x$seeds$col[merged])],
                       x$seeds$cell[merged], label = label)
    }
  }
  # The cell column holds the caller's ids.
  x <- segment_cells(line_image(), iface_seeds(c(6, 6, 6), c(4, 4, 9), id = c(50, 7, 9)),
                     shared = "merge")
  expect_identical(x$seeds$cell, c(50L, 50L, 9L))
})

test_that("on a tissue whose shared regions end empty, the warning says so and merge fills them", {
  tissue <- synthetic_tissue(800, seed = 7)
  seeds <- iface_tissue_seeds(tissue)
  w <- list()
  x <- withCallingHandlers(segment_cells(tissue$image, seeds),
                           warning = function(c) {
                             w[[length(w) + 1L]] <<- c
                             invokeRestart("muffleWarning")
                           })
  expect_length(w, 1L)
  expect_s3_class(w[[1L]], "morvatex_empty_regions")
  expect_match(conditionMessage(w[[1L]]),
               "^29 regions of free pixels \\(20,320 pixels\\).*58 shared_cell_dropped.*shared = \"merge\"")
  expect_identical(x$empty_regions, c(regions = 29, pixels = 20320))
  expect_match(capture.output(print(x)), "no cell: 29 \\(20,320 pixels\\)", all = FALSE)
  expect_identical(summary(x)$empty_regions, c(regions = 29, pixels = 20320))

  merged <- expect_silent(segment_cells(tissue$image, seeds, shared = "merge"))
  expect_identical(merged$empty_regions, c(regions = 0, pixels = 0))
  # Every region that held a seed off the lines has exactly one cell, which
  # every such seed names: the first of the region's seeds in table order.
  s <- merged$seeds
  off_line <- tissue$image[cbind(s$start_row, s$start_col)] == 0
  expect_false(anyNA(s$cell[off_line]))
  first <- !duplicated(s$cell[off_line])
  expect_identical(as.character(s$status[off_line][first]), rep("kept", sum(first)))
  expect_true(all(s$status[off_line][!first] == "merged"))
  expect_identical(sort(unique(merged$labels[merged$labels > 0])),
                   sort(unique(s$cell[!is.na(s$cell)])))
  # A region is one cell: no cell touches a free pixel or another cell.
  expect_false(any(iface_open_edges(merged$labels)))
  # A seed off the lines that was kept and did not join a cell ends the
  # same in both modes.  (Seeds on lines may not: resolving erases cells
  # that merging keeps, which changes their free neighbours.)
  alone <- off_line & x$seeds$status == "kept" & s$status != "merged"
  expect_gt(sum(alone), 800L)
  expect_identical(s[alone, ], x$seeds[alone, ])
})

test_that("the fill limit warns about the seeds, and about their regions", {
  w <- list()
  withCallingHandlers(segment_cells(free_square(60), iface_seeds(c(11, 31), c(13, 31)),
                                    fill_limit = 1000),
                      warning = function(c) {
                        w[[length(w) + 1L]] <<- c
                        invokeRestart("muffleWarning")
                      })
  expect_identical(vapply(w, function(c) class(c)[1L], ""),
                   c("morvatex_fill_limit", "morvatex_empty_regions"))
  expect_match(conditionMessage(w[[2L]]),
               "^1 region of free pixels \\(3,600 pixels\\) that held a seed ends with no cell; their seeds: 2 fill_limit; a higher `fill_limit`")
})

test_that("shared must name one mode", {
  cases <- list(other = "join", two = c("merge", "resolve"), na = NA_character_,
                number = 1)
  for (name in names(cases))
    expect_error(segment_cells(line_image(), iface_seeds(6, 4), shared = cases[[name]]),
                 "`shared` must be \"resolve\" .* or \"merge\"", label = name)
})

test_that("the outcome codes' names come from the routine, as the factors show them", {
  codes <- .Call("_Morvatex_segment_cells", line_image(), matrix(0, 0, 3), 1000, FALSE,
                 PACKAGE = "Morvatex")$codes
  expect_identical(codes$status[1L], "kept")
  expect_true(is.na(codes$reason[1L]))
  expect_false(anyNA(codes$reason[-1L]))
  expect_setequal(codes$status, c("kept", "moved", "dropped", "merged"))
  x <- segment_cells(line_image(), iface_seeds(integer(), integer()))
  expect_identical(levels(x$seeds$reason), codes$reason[-1L])
})

test_that("a long call stops at an interrupt and leaves nothing behind", {
  # 20000 seeds whose fills each pass a fill limit of 50000 in one large
  # region: seconds of work without an interrupt.  setTimeLimit() is raised
  # at the first check for an interrupt after 0.5 s.
  lines <- free_square(1500)
  set.seed(3)
  seeds <- iface_seeds(sample(2:1501, 20000, TRUE), sample(2:1501, 20000, TRUE))
  for (threads in c(1, 3)) {
    old <- options(Morvatex.threads = threads)
    got <- NULL
    capture.output(type = "message", {
      setTimeLimit(elapsed = 0.5, transient = TRUE)
      got <- tryCatch(segment_cells(lines, seeds, fill_limit = 50000),
                      interrupt = function(c) "interrupt",
                      error = function(e) "error")
      setTimeLimit()
    })
    options(old)
    expect_true(is.character(got) && got %in% c("interrupt", "error"),
                label = paste(threads, "threads"))
    # The next call runs as usual.
    x <- suppressWarnings(segment_cells(lines, seeds[1:3, ], fill_limit = 1000))
    expect_identical(as.character(x$seeds$reason), rep("fill_limit", 3),
                     label = paste(threads, "threads, then"))
  }
})

test_that("the counts read in the singular for one", {
  one <- segment_cells(line_image(), iface_seeds(6, 4))
  expect_match(Morvatex:::cells_line(one), "^1 cell from 1 seed: 1 kept, 0 moved, 0 dropped;")
  two <- segment_cells(line_image(), iface_seeds(c(6, 6), c(4, 9)), shared = "merge")
  expect_match(Morvatex:::cells_line(two),
               "^2 cells from 2 seeds: 2 kept, 0 moved, 0 merged, 0 dropped;")
})
