test_that("cell_table() gives each cell's area, centroid and extent", {
  tissue <- synthetic_tissue(150, 170, seed = 8)
  x <- iface_segment(tissue$image, iface_tissue_seeds(tissue))
  sparse <- x$labels
  sparse[sparse > 0] <- sparse[sparse > 0] * 7919L + 100000L
  huge <- x$labels + 0
  huge[huge > 0] <- huge[huge > 0] * 1e12
  blocks <- matrix(c(0, 5, 5, -3, NA, 5, 2, 2, 0), 3)
  cases <- list(
    cells = list(x, x$labels),
    double = list(x$labels + 0, x$labels),
    sparse_ids = list(sparse, sparse),
    ids_beyond_integers = list(huge, huge),
    small = list(blocks, blocks),
    no_cells = list(matrix(c(0, -1, NA, -2.5), 2), matrix(0, 2, 2)),
    empty = list(matrix(0, 0, 3), matrix(0, 0, 3))
  )
  for (name in names(cases)) {
    got <- cell_table(cases[[name]][[1L]])
    want <- plain_cell_table(cases[[name]][[2L]])
    expect_identical(names(got), c("id", "area", "row", "col", "row_min",
                                   "row_max", "col_min", "col_max"),
                     info = name)
    expect_equal(got, want, ignore_attr = TRUE, info = name)
    expect_true(is.integer(got$area), info = name)
  }
  expect_true(is.integer(cell_table(sparse)$id))
  expect_true(is.double(cell_table(huge)$id))
})

test_that("cell_table() counts one row per cell of a segmentation", {
  tissue <- synthetic_tissue(200, seed = 1)
  x <- iface_segment(tissue$image, iface_tissue_seeds(tissue))
  tab <- cell_table(x)
  kept <- x$seeds[x$seeds$status != "dropped", ]
  expect_identical(tab$id, sort(kept$id))
  expect_identical(sum(tab$area), sum(x$labels > 0L))
})

test_that("cell_contacts() lists each touching pair once, by getInteractionsC()'s rule", {
  tissue <- synthetic_tissue(160, seed = 6)
  x <- iface_segment(tissue$image, iface_tissue_seeds(tissue))
  rim <- matrix(0, 5, 5)
  rim[1, ] <- 5
  rim[3, 3] <- 6
  touching <- matrix(rep(c(1, 1, 1, 2, 2, 2), each = 6), 6)
  gap <- matrix(rep(c(1, 1, 1, 0, 2, 2, 2), each = 6), 6)
  cases <- list(
    tissue = list(x, x$labels),
    rim_only_seen_from_one_side = list(rim, rim),
    touching = list(touching, touching),
    across_background = list(gap, gap),
    no_cells = list(matrix(0, 6, 6), matrix(0, 6, 6))
  )
  for (name in names(cases)) {
    got <- cell_contacts(cases[[name]][[1L]])
    expect_equal(got, plain_cell_contacts(cases[[name]][[2L]]),
                 ignore_attr = TRUE, info = name)
    expect_true(all(got$cell < got$neighbour), info = name)
    expect_false(is.unsorted(got$cell * 1e6 + got$neighbour), info = name)
  }
  expect_identical(cell_contacts(rim), data.frame(cell = 5L, neighbour = 6L))
  expect_gt(nrow(cell_contacts(x)), nrow(x$seeds))
})

test_that("cell_margin() is growMarginC()'s margin without the cells unless asked", {
  tissue <- synthetic_tissue(140, seed = 2)
  x <- iface_segment(tissue$image, iface_tissue_seeds(tissue))
  ids <- cell_table(x)$id[c(3, 10, 20)]
  chosen <- (x$labels %in% ids) + 0
  dim(chosen) <- dim(x$labels)
  for (radius in c(0, 1, 4, 9)) {
    margin <- growMarginC(chosen, radius) == 1
    expect_identical(cell_margin(x, ids, radius), margin & chosen == 0,
                     info = paste("radius", radius))
    expect_identical(cell_margin(x$labels, ids, radius, include_cells = TRUE),
                     margin | chosen == 1, info = paste("radius", radius))
  }
  one <- matrix(0, 5, 5)
  one[3, 3] <- 4
  ring <- cell_margin(one, 4, 1)
  expect_identical(which(ring), c(8L, 12L, 14L, 18L))
  expect_false(any(cell_margin(one, 4, 10)))
})

test_that("cell ids are refused where the plain rule refuses them, the first in storage order", {
  # Values on both sides of each bound of the rule.  Each is put at a pixel
  # of a 7 x 7 image of 1s, the bad ones also behind a later bad pixel, so
  # that the first in storage order is named.  Seven rows put the pixel at
  # the end of a column, in the scalar tail of the two-lane test.
  values <- list(
    fraction = list(2.5, "holds 2.5 at"), small_fraction = list(1e-300, "holds 1e-300 at"),
    int_max = list(2^31 - 1, NA), above_int_max = list(2^31, "holds the id 2147483648 at"),
    just_below_int_max = list(2^31 - 1.5, "holds 2147483646.5 at"),
    huge = list(1e300, "holds the id 1e\\+300 at"), inf = list(Inf, "holds the id Inf at"),
    neg_inf = list(-Inf, NA), nan = list(NaN, NA), na = list(NA_real_, NA),
    negative_fraction = list(-0.5, NA), below_int_min = list(-2^40, NA),
    neg_zero = list(-0, NA), one = list(1, NA)
  )
  for (at in c(1, 7, 8, 24, 49)) {
    for (name in names(values)) {
      v <- values[[name]][[1L]]
      want <- values[[name]][[2L]]
      labels <- matrix(1, 7, 7)
      labels[at] <- v
      if (at < 49) labels[49] <- 0.25
      where <- plain_first_bad_id(labels)
      label <- sprintf("%s at %d", name, at)
      if (is.na(want)) {
        expect_identical(where, if (at < 49) 49L else NA_integer_, info = label)
        want <- "holds 0.25 at \\[7, 7\\]"
      } else {
        expect_identical(where, as.integer(at), info = label)
        rc <- arrayInd(at, dim(labels))
        want <- sprintf("%s \\[%d, %d\\]", want, rc[1], rc[2])
      }
      if (is.na(where)) {
        expect_identical(cell_contacts(labels), plain_cell_contacts(labels), info = label)
        expect_silent(Morvatex:::check_label_values(labels))
      } else {
        expect_error(cell_contacts(labels), want, info = label)
        expect_error(Morvatex:::check_label_values(labels), want, info = label)
      }
    }
  }
})

test_that("images too small for the contact scan still have their ids checked", {
  # No pixel lies two rows and columns inside these, so the scan reads none.
  cases <- list(
    two_by_two = list(matrix(c(1, 0.5, 2^31, 1), 2), "holds 0.5 at \\[2, 1\\]"),
    large_first = list(matrix(c(1, 1, 2^31, 0.5), 2), "holds the id 2147483648 at \\[1, 2\\]"),
    four_rows = list(matrix(c(rep(1, 27), 7.25), 4), "holds 7.25 at \\[4, 7\\]")
  )
  for (name in names(cases))
    expect_error(cell_contacts(cases[[name]][[1L]]), cases[[name]][[2L]], info = name)
  expect_identical(cell_contacts(matrix(c(1, 2, 2^31 - 1, 1), 2)),
                   data.frame(cell = integer(), neighbour = integer()))
})

test_that("the label check finds the first bad id when the image is split over threads", {
  # A scan by blocks of columns (cell_contacts) and by parts of the pixels
  # (check_label_values): bad ids in several blocks, the first of them in a
  # later column than the image's first visited one, and one in the two-pixel
  # rim that the contact scan does not visit.
  tissue <- synthetic_tissue(300, seed = 4)
  labels <- segment_cells(tissue$image, iface_tissue_seeds(tissue))$labels + 0
  old <- options(Morvatex.min_pixels_per_thread = 1000)
  on.exit(options(old))
  cases <- list(
    inner = c(150 + 299 * 300, 40000, 89000),
    rim_first = c(2 + 1 * 300, 40000),
    last_column = c(300 * 300 - 150, 300 * 300),
    last_pixel = 300 * 300
  )
  for (threads in c(1, 2, 3, 7)) {
    options(Morvatex.threads = threads)
    for (name in names(cases)) {
      m <- labels
      m[cases[[name]]] <- 0.5
      first <- min(cases[[name]])
      rc <- arrayInd(first, dim(m))
      want <- sprintf("holds 0.5 at \\[%d, %d\\]", rc[1], rc[2])
      label <- sprintf("%s, %d threads", name, threads)
      expect_error(cell_contacts(m), want, info = label)
      expect_error(Morvatex:::check_label_values(m), want, info = label)
    }
  }
})

test_that("cell_contacts() gives the same pairs for integer and double images at every thread count", {
  tissue <- synthetic_tissue(260, 240, seed = 5)
  x <- iface_segment(tissue$image, iface_tissue_seeds(tissue))
  want <- plain_cell_contacts(x$labels)
  with_na <- replace(x$labels, c(1, 5000, 30000), NA)
  small <- matrix(c(1, 2, 0, 3, 3, 2, 1, 4, 4), 3)   # no pixel with probes inside
  narrow <- matrix(rep(1:4, each = 5), 5)             # one visited column
  old <- options(Morvatex.min_pixels_per_thread = 1000)
  on.exit(options(old))
  for (threads in c(1, 2, 3, 7)) {
    options(Morvatex.threads = threads)
    cases <- list(
      integer = list(x$labels, want),
      double = list(x$labels + 0, want),
      result = list(x, want),
      integer_na = list(with_na, plain_cell_contacts(with_na)),
      double_na = list(with_na + 0, plain_cell_contacts(with_na)),
      logical = list(tissue$image == 0, plain_cell_contacts(tissue$image == 0)),
      small = list(small, plain_cell_contacts(small)),
      narrow = list(narrow, plain_cell_contacts(narrow)),
      empty = list(matrix(0L, 0, 4), plain_cell_contacts(matrix(0, 0, 4)))
    )
    for (name in names(cases)) {
      got <- cell_contacts(cases[[name]][[1L]])
      label <- sprintf("%s, %d threads", name, threads)
      expect_identical(got$cell, as.integer(cases[[name]][[2L]]$cell), info = label)
      expect_identical(got$neighbour, as.integer(cases[[name]][[2L]]$neighbour), info = label)
    }
  }
})

test_that("cell_table() is the same at every thread count, and names the first bad id", {
  tissue <- synthetic_tissue(300, 280, seed = 9)
  x <- iface_segment(tissue$image, iface_tissue_seeds(tissue))
  sparse <- x$labels
  sparse[sparse > 0] <- sparse[sparse > 0] * 7919L + 100000L
  # A cell split over many column blocks, with a hole, and ids beyond the
  # dense part of a block's table.
  wide <- x$labels + 0
  wide[100:110, ] <- 5e6
  wide[105, 140] <- 0
  old <- options(Morvatex.min_pixels_per_thread = 1000)
  on.exit(options(old))
  options(Morvatex.threads = 1)
  want <- lapply(list(x$labels, sparse, wide), cell_table)
  bad <- replace(x$labels + 0, c(280 * 300, 150 * 300 + 7, 200 * 300 + 1), 1.5)
  for (threads in c(2, 3, 7)) {
    options(Morvatex.threads = threads)
    got <- lapply(list(x$labels, sparse, wide), cell_table)
    expect_identical(got, want, info = paste(threads, "threads"))
    expect_error(cell_table(bad), "holds 1.5 at \\[7, 151\\]", info = paste(threads, "threads"))
  }
  expect_equal(want[[3L]], plain_cell_table(wide), ignore_attr = TRUE)
})
