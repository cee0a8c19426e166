test_that("cell_table() gives each cell's area, centroid and extent", {
  tissue <- synthetic_tissue(150, 170, seed = 8)
  x <- segment_cells(tissue$image, iface_tissue_seeds(tissue))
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
  x <- segment_cells(tissue$image, iface_tissue_seeds(tissue))
  tab <- cell_table(x)
  kept <- x$seeds[x$seeds$status != "dropped", ]
  expect_identical(tab$id, sort(kept$id))
  expect_identical(sum(tab$area), sum(x$labels > 0L))
})

test_that("cell_contacts() lists each touching pair once, by getInteractionsC()'s rule", {
  tissue <- synthetic_tissue(160, seed = 6)
  x <- segment_cells(tissue$image, iface_tissue_seeds(tissue))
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

test_that("cell_margin(shape = \"ring\") is growMarginC()'s margin without the cells unless asked", {
  tissue <- synthetic_tissue(140, seed = 2)
  x <- segment_cells(tissue$image, iface_tissue_seeds(tissue))
  ids <- cell_table(x)$id[c(3, 10, 20)]
  chosen <- (x$labels %in% ids) + 0
  dim(chosen) <- dim(x$labels)
  for (radius in c(0, 1, 4, 9)) {
    margin <- growMarginC(chosen, radius) == 1
    expect_identical(cell_margin(x, ids, radius, shape = "ring"), margin & chosen == 0,
                     info = paste("radius", radius))
    expect_identical(cell_margin(x$labels, ids, radius, include_cells = TRUE, shape = "ring"),
                     margin | chosen == 1, info = paste("radius", radius))
  }
  one <- matrix(0, 5, 5)
  one[3, 3] <- 4
  ring <- cell_margin(one, 4, 1, shape = "ring")
  expect_identical(which(ring), c(8L, 12L, 14L, 18L))
  expect_false(any(cell_margin(one, 4, 10, shape = "ring")))
  # The default is the disk: at radius 1 the same four pixels, at 10 the
  # whole image but the cell, where the ring is out of reach.
  expect_identical(cell_margin(one, 4, 1), ring)
  expect_identical(which(!cell_margin(one, 4, 10)), 13L)
})
