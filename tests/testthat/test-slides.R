# segment_slide() against segment_cells() on the whole image in memory: the
# labels file, the seed table, the per-cell table and the counts must be
# those of the one call for every tile size, in both shared modes and with
# a finite fill limit.

skip_if_not_installed("terra")
skip_if_not_installed("future")
skip_if_not_installed("future.apply")

# A line image written as a GeoTIFF (16-bit, as a slide's lines would be).
slide_file <- function(m, layers = 1L) {
  f <- tempfile(fileext = ".tif")
  r <- terra::rast(m)
  if (layers > 1L) r <- c(r + 7, r)  # the lines in the second layer
  terra::writeRaster(r, f, datatype = "INT2S")
  f
}

read_labels <- function(file) unname(terra::as.matrix(terra::rast(file), wide = TRUE))

# The slide's result and the one call's, with the warnings each gave.
both_ways <- function(m, seeds, tile, shared = "resolve", fill_limit = Inf,
                      lines = slide_file(m)) {
  out <- tempfile(fileext = ".tif")
  catch <- function(expr) {
    warned <- character()
    value <- withCallingHandlers(expr, warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    list(value = value, warned = warned)
  }
  one <- catch(segment_cells(m, seeds, fill_limit = fill_limit, shared = shared))
  slide <- catch(segment_slide(lines, seeds, out, tile = tile, shared = shared,
                               fill_limit = fill_limit))
  list(one = one$value, slide = slide$value, labels = read_labels(out),
       warned = list(one = one$warned, slide = slide$warned), file = out)
}

expect_same_cells <- function(got, info) {
  one <- got$one
  slide <- got$slide
  expect_identical(got$labels, unname(one$labels) + 0, info = info)
  expect_identical(slide$seeds, one$seeds, info = info)
  expect_identical(slide$cells, cell_table(one), info = info)
  expect_identical(slide$solved, one$solved, info = info)
  expect_identical(slide$issues, one$issues, info = info)
  expect_identical(slide$empty_regions, one$empty_regions, info = info)
  expect_identical(got$warned$slide, got$warned$one, info = info)
}

tissue_200x300 <- synthetic_tissue(200, 300, seed = 1)

test_that("a tissue gives the one call's cells at every tile size", {
  f <- slide_file(tissue_200x300$image)
  cases <- expand.grid(tile = c(64, 97, 300, 1000), shared = c("resolve", "merge"),
                       fill_limit = c(Inf, 1000), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    got <- both_ways(tissue_200x300$image, tissue_200x300$seed_table, cs$tile,
                     cs$shared, cs$fill_limit, lines = f)
    expect_same_cells(got, paste(cs$tile, cs$shared, cs$fill_limit))
  }
})

# Hand-made slides, each with the tile sizes that put its cells across
# edges and corners.
square_across_corner <- function() {
  m <- matrix(-1, 20, 20)
  m[6:15, 6:15] <- 0
  m
}
# Seeds on a line along the edge between tiles of 10 columns.
line_on_edge <- function() {
  m <- matrix(-1, 12, 22)
  m[2:11, 2:21] <- 0
  m[, 11] <- -1
  m[7, 11] <- -1
  m[5, 12] <- -1
  m
}
# Two regions split by a line along a tile edge, for the probe rule.
pair_across_edge <- function() {
  m <- matrix(-1, 12, 24)
  m[2:11, 2:23] <- 0
  m[, 13] <- -1
  m
}
# The fill limit's own stack order: 6 x 334 is filled from its corner and
# 7 x 334 abandoned, whatever the tiles (both pass the size at which no
# order can reach the limit).
long_rectangles <- function() {
  m <- matrix(-1, 18, 336)
  m[2:7, 2:335] <- 0
  m[10:16, 2:335] <- 0
  m
}

test_that("hand-made slides give the one call's cells", {
  seeds <- function(...) {
    rc <- matrix(as.numeric(c(...)), ncol = 2, byrow = TRUE)
    data.frame(row = rc[, 1], col = rc[, 2])
  }
  cases <- list(
    list(name = "a cell across a tile corner, larger than a tile",
         m = square_across_corner(), seeds = seeds(7, 7), tiles = c(4, 10, 64)),
    list(name = "seeds on a line at a tile edge",
         m = line_on_edge(), seeds = seeds(7, 11, 3, 11, 5, 12, 9, 4),
         tiles = c(5, 10, 11, 64)),
    list(name = "seeds sharing a cell across a tile edge",
         m = pair_across_edge(), seeds = seeds(6, 9, 6, 12, 6, 11, 3, 18),
         tiles = c(6, 10, 11, 64)),
    list(name = "three seeds in one region across tiles",
         m = square_across_corner(), seeds = seeds(7, 7, 10, 10, 14, 14),
         tiles = c(4, 10)),
    list(name = "regions at the fill limit across tiles",
         m = long_rectangles(), seeds = seeds(2, 2, 10, 2, 3, 300),
         tiles = c(64, 100, 336)),
    list(name = "no seeds", m = pair_across_edge(), seeds = seeds()[0, ],
         tiles = 7))
  for (cs in cases) {
    for (tile in cs$tiles) {
      for (shared in c("resolve", "merge")) {
        for (fill_limit in c(Inf, 1000, 3)) {
          got <- both_ways(cs$m, cs$seeds, tile, shared, fill_limit)
          expect_same_cells(got, paste(cs$name, tile, shared, fill_limit))
        }
      }
    }
  }
})

test_that("the fill limit is decided by the fill's own order", {
  got <- both_ways(long_rectangles(), data.frame(row = c(2, 10), col = c(2, 2)),
                   tile = 64, fill_limit = 1000)
  expect_same_cells(got, "long rectangles")
  expect_identical(as.character(got$slide$seeds$reason), c(NA, "fill_limit"))
  # Both regions pass the sure size, so each fill read its bounding box.
  expect_identical(got$slide$pixels_reread, 6 * 334 + 7 * 334)
  # A region too large to read whole for the decision is refused.
  old <- options(Morvatex.slide_window_pixels = 500)
  on.exit(options(old))
  f <- slide_file(long_rectangles())
  out <- tempfile(fileext = ".tif")
  expect_error(segment_slide(f, data.frame(row = 2, col = 2), out, tile = 64,
                             fill_limit = 1000),
               "bounding box is 6 x 334.*`fill_limit` = Inf")
  expect_false(file.exists(out))
})

# Seed 1 on a line moves into the region that seeds 2 and 3 share; the
# pair's probe sums then keep seed 3 on a pixel of cell 1, a rule below
# regions.  The slide is then segmented whole in memory, within the budget.
kept_on_a_cell <- function() {
  m <- matrix(0, 5, 7)
  m[cbind(c(1, 4, 2, 3, 1, 2, 4), c(3, 3, 4, 4, 7, 6, 6))] <- -1
  list(m = m, seeds = data.frame(row = c(2, 5, 1), col = c(6, 6, 1)))
}

test_that("a pair kept in place on another cell's pixel is segmented whole", {
  fx <- kept_on_a_cell()
  for (tile in c(2, 4)) {
    got <- both_ways(fx$m, fx$seeds, tile)
    expect_same_cells(got, paste("tile", tile))
  }
  old <- options(Morvatex.slide_window_pixels = 20)
  on.exit(options(old))
  out <- tempfile(fileext = ".tif")
  expect_error(segment_slide(slide_file(fx$m), fx$seeds, out, tile = 4),
               "rule that tiles cannot follow")
  expect_false(file.exists(out))
})

test_that("ids, SpatRaster input and geometry follow the one call", {
  m <- tissue_200x300$image
  seeds <- tissue_200x300$seed_table
  seeds$id <- rev(seq_len(nrow(seeds))) * 1000L
  two <- slide_file(m, layers = 2L)
  r <- terra::rast(two)[[2]]
  got <- both_ways(m, seeds, 64, lines = r)
  expect_same_cells(got, "second layer of a two-layer file")
  expect_identical(as.vector(terra::ext(terra::rast(got$file))),
                   as.vector(terra::ext(r)))
  expect_identical(terra::datatype(terra::rast(got$file)), "INT4S")
})

test_that("workers give the serial result", {
  old <- future::plan(future::multisession, workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  for (shared in c("resolve", "merge")) {
    got <- both_ways(tissue_200x300$image, tissue_200x300$seed_table, 64,
                     shared, 1000)
    expect_same_cells(got, paste("two workers", shared))
  }
  # A failing worker names its tile, and nothing is left behind.
  m <- tissue_200x300$image
  m[150, 250] <- 5
  dir <- tempfile("slide-")
  dir.create(dir)
  expect_error(segment_slide(slide_file(m), tissue_200x300$seed_table,
                             file.path(dir, "cells.tif"), tile = 64),
               "tile 14 of 20 \\(rows 129 to 192, columns 193 to 256\\).*\\[150, 250\\] holds 5")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})

test_that("bad input is refused before anything is written", {
  m <- pair_across_edge()
  f <- slide_file(m)
  seeds <- data.frame(row = 6, col = 9)
  dir <- tempfile("slide-")
  dir.create(dir)
  out <- file.path(dir, "cells.tif")
  not_raster <- file.path(dir, "notes.tif")
  writeLines("not a raster", not_raster)
  cases <- list(
    list(call = quote(segment_slide(file.path(dir, "none.tif"), seeds, out)),
         error = "does not exist"),
    list(call = quote(segment_slide(not_raster, seeds, out)),
         error = "could not be read as a raster"),
    list(call = quote(segment_slide(slide_file(m, 2L), seeds, out)),
         error = "has 2 layers"),
    list(call = quote(segment_slide(terra::rast(m), seeds, out)),
         error = "held in memory"),
    list(call = quote(segment_slide(m, seeds, out)),
         error = "raster file name or a terra SpatRaster"),
    list(call = quote(segment_slide(f, data.frame(row = 13, col = 1), out)),
         error = "outside the 12 x 24 image"),
    list(call = quote(segment_slide(f, seeds, out, tile = 0)),
         error = "`tile` must be a whole number"),
    list(call = quote(segment_slide(f, seeds, out, fill_limit = 0)),
         error = "`fill_limit`"),
    list(call = quote(segment_slide(f, seeds, out, shared = "join")),
         error = "`shared`"),
    list(call = quote(segment_slide(f, seeds, dir)),
         error = "not a regular file"),
    list(call = quote(segment_slide(f, seeds, file.path(dir, "no", "x.tif"))),
         error = "does not exist"))
  for (cs in cases) {
    expect_error(eval(cs$call), cs$error, info = deparse(cs$call))
    expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                     "notes.tif", info = deparse(cs$call))
  }
  # An existing file is replaced only by a complete one.
  writeLines("old", out)
  expect_error(segment_slide(f, data.frame(row = 0, col = 1), out))
  expect_identical(readLines(out), "old")
  segment_slide(f, seeds, out)
  expect_identical(dim(read_labels(out)), dim(m))
})

test_that("more regions than 32-bit labels can number are refused", {
  expect_error(Morvatex:::check_region_count(2^31), "more than 2\\^31 - 1")
  expect_silent(Morvatex:::check_region_count(2^31 - 1))
})

test_that("a slide prints and summarises as a segmentation", {
  got <- both_ways(tissue_200x300$image, tissue_200x300$seed_table, 97)
  x <- got$slide
  expect_s3_class(x, "morvatex_slide")
  s <- summary(x)
  one <- summary(got$one)
  for (field in names(one)) expect_identical(s[[field]], one[[field]], info = field)
  expect_identical(x$pixels_reread, 0)
  printed <- capture.output(print(x))
  expect_identical(printed[1], "<morvatex_slide>")
  expect_match(printed[2], "tiles of 97 pixels", fixed = TRUE)
  expect_identical(printed[-(1:2)], capture.output(print(got$one))[-1])
  expect_message(suppressWarnings(
    segment_slide(slide_file(tissue_200x300$image), tissue_200x300$seed_table,
                  tempfile(fileext = ".tif"), quiet = FALSE)),
    Morvatex:::cells_line(got$one), fixed = TRUE)
})

test_that("progressr counts the tiles done", {
  skip_if_not_installed("progressr")
  steps <- NULL
  done <- 0
  counter <- progressr::make_progression_handler("counter", reporter = list(
    initiate = function(config, state, ...) steps <<- config$max_steps,
    update = function(config, state, progression, ...) done <<- state$step),
    enable = TRUE)
  f <- slide_file(tissue_200x300$image)
  progressr::with_progress(
    suppressWarnings(segment_slide(f, tissue_200x300$seed_table, tempfile(fileext = ".tif"),
                                   tile = 97)),
    handlers = counter, enable = TRUE)
  expect_identical(c(steps, done), c(12, 12))
})
