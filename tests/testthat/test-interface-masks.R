test_that("cell_outlines() and cell_masks() draw what generate_maskC() and fillMaskC() draw", {
  cases <- list(
    tissue = synthetic_tissue(200, 150, seed = 5),
    crowded = synthetic_tissue(120, cell_size = 300, extra_inside = 0.3,
                               extra_line = 0.2, seed = 12)
  )
  for (name in names(cases)) {
    tissue <- cases[[name]]
    seeds <- iface_tissue_seeds(tissue)
    # The low-level routines skip seeds on row 1 (x = 0); the frame keeps
    # every tissue seed off it.
    xy <- cbind(x = seeds$row - 1, y = seeds$col - 1)
    blank <- matrix(0, nrow(tissue$image), ncol(tissue$image))
    outline <- generate_maskC(blank + 0, tissue$image + 0, xy)
    capture.output(filled <- fillMaskC(blank + 0, tissue$image + 0, xy))
    expect_identical(cell_outlines(tissue$image, seeds), outline == 1,
                     info = name)
    expect_identical(cell_masks(tissue$image, seeds), filled == 2, info = name)
  }
})

test_that("a stopped fill is a warning that names its seeds, and nothing is printed", {
  lines <- free_square(46)
  seeds <- iface_seeds(c(25, 3), c(25, 3))
  out <- capture.output(
    expect_warning(m <- cell_masks(lines, seeds, fill_limit = 1000),
                   "1 fill stopped at the fill limit \\(1000 waiting pixels\\).*: row 1 of `seeds`;",
                   class = "morvatex_fill_limit"))
  expect_identical(out, character())
  capture.output(low <- fillMaskC(matrix(0, 48, 48), lines + 0,
                                  cbind(x = seeds$row - 1, y = seeds$col - 1)))
  expect_identical(m, low == 2)

  two <- free_rectangle(46, 94)
  two[, 48] <- -1
  with_ids <- iface_seeds(c(25, 25), c(25, 70), id = c(11, 12))
  # The warning names seeds by id, or by their row of `seeds`, which must not
  # read as a row of the image.
  names <- list(
    one_row = list(iface_seeds(25, 70), "1 fill stopped.*: row 1 of `seeds`;"),
    two_rows = list(iface_seeds(c(25, 25), c(25, 70)), "2 fills stopped.*: row 1, row 2 of `seeds`;"),
    one_id = list(iface_seeds(25, 70, id = 12), "1 fill stopped.*: seed id 12;"),
    two_ids = list(with_ids, "2 fills stopped.*: seeds id 11, id 12;")
  )
  for (name in names(names))
    expect_warning(cell_masks(two, names[[name]][[1L]], fill_limit = 1000), names[[name]][[2L]],
                   class = "morvatex_fill_limit", info = name)
  # The default has no limit.
  full <- expect_silent(cell_masks(lines, seeds))
  expect_identical(full, lines == 0)
  expect_identical(cell_outlines(lines, seeds)[2:47, 2:47],
                   { o <- matrix(FALSE, 46, 46); o[c(1, 46), ] <- TRUE
                     o[, c(1, 46)] <- TRUE; o })
})

test_that("every seed is used, the first row too", {
  lines <- free_square(4)
  lines[1, 3] <- 0
  m <- cell_masks(lines, iface_seeds(1, 3))
  expect_true(m[1, 3])
  expect_true(all(m[2:5, 2:5]))
})

test_that("a result of segment_cells() gives the mask functions its lines and its kept seeds where they ended", {
  tissue <- synthetic_tissue(160, 140, extra_inside = 0.3, extra_line = 0.2, seed = 21)
  seeds <- iface_tissue_seeds(tissue)
  x <- suppressWarnings(segment_cells(tissue$image, seeds))
  # The fixture must hold moved and dropped seeds, or the choice of seeds is
  # not seen.
  expect_true(all(c("kept", "moved", "dropped") %in% x$seeds$status))
  kept <- x$seeds[x$seeds$status != "dropped", c("id", "row", "col")]
  expect_identical(x$labels < 0, tissue$image == -1)
  expect_identical(cell_outlines(x, kept), cell_outlines(tissue$image, kept))
  expect_identical(cell_masks(x), cell_masks(tissue$image, kept))
  expect_identical(suppressWarnings(cell_masks(x, fill_limit = 5)),
                   suppressWarnings(cell_masks(tissue$image, kept, fill_limit = 5)))
  # A stopped fill is named by the seed's id.
  big <- segment_cells(free_square(46), iface_seeds(25, 25, id = 7))
  expect_warning(cell_masks(big, fill_limit = 1000), "seed id 7;", class = "morvatex_fill_limit")
  # Seeds given with a result replace its own.
  mine <- iface_seeds(seeds$row[1:3], seeds$col[1:3])
  expect_identical(cell_masks(x, mine), cell_masks(tissue$image, mine))
  expect_identical(cell_outlines(x, mine), cell_outlines(tissue$image, mine))
  # A line pixel of the labels is any value below 0; NA is a free pixel.
  edited <- x
  edited$labels[edited$labels < 0] <- -3L
  edited$labels[x$labels == 0][1:5] <- NA
  expect_identical(cell_masks(edited), cell_masks(x))
  none <- x
  none$seeds <- none$seeds[0, ]
  expect_false(any(cell_masks(none)))
  errors <- list(
    no_seeds = list(quote(cell_masks(tissue$image)), "`seeds` is missing.*result of segment_cells\\(\\)"),
    no_seeds_outlines = list(quote(cell_outlines(tissue$image)), "`seeds` is missing"),
    bad_table = list(quote(cell_masks(structure(list(labels = x$labels, seeds = 1),
                                                 class = "morvatex_cells"))),
                     "`lines\\$seeds` must be the seed table"),
    bad_labels = list(quote(cell_outlines(structure(list(labels = "a", seeds = x$seeds),
                                                     class = "morvatex_cells"))),
                      "`lines\\$labels` must be"),
    bad_limit = list(quote(cell_masks(x, fill_limit = -1)), "`fill_limit` must be")
  )
  for (name in names(errors))
    expect_error(eval(errors[[name]][[1L]]), errors[[name]][[2L]], info = name)
})

test_that("without seeds, cell_outlines() gives the cells' own outlines by 4-neighbours", {
  mixed <- matrix(c(1, 1, 1, 0, 2, 2,
                    1, 1, 1, -1, 2, 2,
                    1, 1, 1, 0, 2, 2,
                    3, 3, 0, 0, NA, 2,
                    3, 3, 4, -0, 5, 0), 5, 6, byrow = TRUE)
  # Cells 6 and 7 meet only at a corner, and the corner pixels still have
  # a direct neighbour of another value.
  diagonal <- matrix(c(6, 6, 6, 0,
                       6, 6, 6, 0,
                       6, 6, 6, 7,
                       0, 0, 7, 7), 4, 4, byrow = TRUE)
  tissue <- synthetic_tissue(60, 50, seed = 8)
  x <- segment_cells(tissue$image, tissue$seed_table)
  cases <- list(
    mixed_double = list(mixed, mixed),
    mixed_integer = list(replace(mixed, is.na(mixed), 0) + 0L,
                         replace(mixed, is.na(mixed), 0)),
    large_ids = list(mixed * 2^40, mixed),
    diagonal = list(diagonal, diagonal),
    one_cell = list(matrix(c(0, 0, 0, 0, 1, 0), 2), matrix(c(0, 0, 0, 0, 1, 0), 2)),
    a_row = list(matrix(c(1, 1, 2, 2, 2), 1), matrix(c(1, 1, 2, 2, 2), 1)),
    a_column = list(matrix(c(3, 3, 3, 0, 4), 5), matrix(c(3, 3, 3, 0, 4), 5)),
    no_cells = list(matrix(0, 3, 4), matrix(0, 3, 4)),
    result = list(x, x$labels),
    result_labels = list(x$labels, x$labels)
  )
  for (name in names(cases)) {
    got <- cell_outlines(cases[[name]][[1L]])
    expect_identical(got, plain_cell_outline(cases[[name]][[2L]]), info = name)
  }
  # Every cell pixel of the 3 x 3 cell but its middle; the ring of cell 2
  # runs along the image's edge.
  out <- cell_outlines(mixed)
  expect_identical(which(mixed > 0 & !out), 7L)
  # The measuring vignette's hand-made outline of cells grown from nuclei.
  grown <- cell_expand(tissue$nuclei, 3)
  g <- rbind(0L, cbind(0L, grown, 0L), 0L)
  n <- nrow(grown); m <- ncol(grown)
  core <- g[2:(n + 1), 2:(m + 1)]
  edge <- core > 0 & (core != g[1:n, 2:(m + 1)] | core != g[3:(n + 2), 2:(m + 1)] |
                      core != g[2:(n + 1), 1:m] | core != g[2:(n + 1), 3:(m + 2)])
  expect_identical(cell_outlines(grown), edge)

  edited <- x
  edited$labels <- edited$labels / 2
  errors <- list(
    lines = list(quote(cell_outlines(tissue$image)), "`seeds` is missing"),
    logical = list(quote(cell_outlines(tissue$image == -1)), "`seeds` is missing"),
    fraction = list(quote(cell_outlines(replace(mixed, 7, 2.5))),
                    "`lines` holds 2.5 at \\[2, 2\\]; cell ids must be whole"),
    too_large = list(quote(cell_outlines(replace(mixed, 7, 2^54))), "`lines` holds"),
    result_fraction = list(quote(cell_outlines(edited)), "`lines\\$labels` holds 0.5"),
    text = list(quote(cell_outlines(matrix("1", 2, 2))), "`lines` must be")
  )
  for (name in names(errors))
    expect_error(eval(errors[[name]][[1L]]), errors[[name]][[2L]], info = name)
})
