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
    expect_warning(m <- cell_masks(lines, seeds),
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
    expect_warning(cell_masks(two, names[[name]][[1L]]), names[[name]][[2L]],
                   class = "morvatex_fill_limit", info = name)
  full <- expect_silent(cell_masks(lines, seeds, fill_limit = Inf))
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
  expect_identical(cell_outlines(x), cell_outlines(tissue$image, kept))
  expect_identical(cell_masks(x), cell_masks(tissue$image, kept))
  expect_identical(suppressWarnings(cell_masks(x, fill_limit = 5)),
                   suppressWarnings(cell_masks(tissue$image, kept, fill_limit = 5)))
  # A stopped fill is named by the seed's id.
  big <- segment_cells(free_square(46), iface_seeds(25, 25, id = 7), fill_limit = Inf)
  expect_warning(cell_masks(big), "seed id 7;", class = "morvatex_fill_limit")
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
