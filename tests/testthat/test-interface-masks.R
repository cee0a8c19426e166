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
                   "1 fill stopped at the fill limit \\(1000 waiting pixels\\).*seed row 1;",
                   class = "morvatex_fill_limit"))
  expect_identical(out, character())
  capture.output(low <- fillMaskC(matrix(0, 48, 48), lines + 0,
                                  cbind(x = seeds$row - 1, y = seeds$col - 1)))
  expect_identical(m, low == 2)

  two <- free_rectangle(46, 94)
  two[, 48] <- -1
  with_ids <- iface_seeds(c(25, 25), c(25, 70), id = c(11, 12))
  expect_warning(cell_masks(two, with_ids), "2 fills stopped.*seeds id 11, id 12")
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
