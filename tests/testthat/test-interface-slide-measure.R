# Measuring a slide tile by tile from its labels file: every function the
# same as the in-memory one on the labels read whole, for tiles that cut
# cells at edges and corners, cells larger than a tile and tile sizes that
# do not divide the slide.

skip_slide <- function(sf = FALSE) {
  skip_if_not_installed("terra")
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  if (sf) skip_if_not_installed("sf")
}

# A matrix written as a one-band GeoTIFF, pixel [i, j] at row i, column j.
slide_file <- function(m, type = "INT4S") {
  f <- tempfile(fileext = ".tif")
  r <- terra::rast(nrows = nrow(m), ncols = ncol(m),
                   ext = c(0, ncol(m), 0, nrow(m)))
  terra::values(r) <- as.vector(t(m))
  terra::writeRaster(r, f, datatype = type)
  f
}

with_plan <- function(strategy, code, ...) {
  old <- future::plan(strategy, ...)
  on.exit(future::plan(old), add = TRUE)
  code
}

slide_tissue <- local({
  made <- NULL
  function() {
    if (is.null(made)) {
      tis <- synthetic_tissue(150, 230, seed = 3)
      cells <- suppressWarnings(segment_cells(tis$image, tis$seed_table))
      made <<- list(labels = cells$labels, stains = tis$stains,
                    molecules = tis$molecules)
    }
    made
  }
})

# Hand-made labels on tiles of 32: cell 1 covers many tiles, cell 2 the
# corner of four tiles, cell 3 a one-pixel strip along a tile edge, cell 4
# lies in two pieces far apart, cells 5 and 6 touch across a tile edge two
# pixels apart, cells 7 and 8 lie three apart across an edge (no contact),
# cells 9 and 10 lie two apart along row 32 (the last of a tile) at
# columns 2 and 4, where the scan visits only the pixel of 10, a large id
# (2^31 - 1) sits on the last pixel, and lines are -1.
hand_labels <- function() {
  m <- matrix(0, 100, 130)
  m[10:90, 40:60] <- 1
  m[30:35, 30:35] <- 2
  m[64, 70:120] <- 3
  m[5:8, 5:8] <- 4
  m[95:98, 125:128] <- 4
  m[40:45, 94:95] <- 5
  m[40:45, 97:98] <- 6
  m[70:80, 62:63] <- 7
  m[70:80, 66:67] <- 8
  m[32, 2] <- 9
  m[32, 4] <- 10
  m[, 36] <- -1
  m[100, 130] <- 2^31 - 1
  m
}

slide_cases <- function() {
  list(tissue = slide_tissue()$labels, hand = hand_labels())
}

test_that("slide_table and slide_contacts are the one call's at every tile size", {
  skip_slide()
  with_plan(future::sequential, {
    for (name in names(slide_cases())) {
      m <- slide_cases()[[name]]
      f <- slide_file(m)
      for (tile in c(32, 47, 64, 500)) {
        info <- paste(name, "tile", tile)
        expect_identical(slide_table(f, tile = tile), cell_table(m), info = info)
        expect_identical(slide_contacts(f, tile = tile), cell_contacts(m),
                         info = info)
      }
    }
  })
})

test_that("the hand-made contacts include the pair two apart across an edge", {
  # Guards the fixture: tiles read with a margin of one pixel lose 9-10.
  skip_slide()
  got <- with_plan(future::sequential,
                   slide_contacts(slide_file(hand_labels()), tile = 32))
  expect_true(any(got$cell == 5 & got$neighbour == 6))
  expect_true(any(got$cell == 9 & got$neighbour == 10))
  expect_false(any(got$cell == 7 & got$neighbour == 8))
})

test_that("slide_intensities gives each statistic as one call does", {
  skip_slide()
  stats <- c("mean", "sum", "sd", "min", "max", "median")
  exact <- c("min", "max", "median")
  tis <- slide_tissue()
  a <- tis$stains[, , 1]
  b <- tis$stains[, , 2]
  # NA values on a cell that crosses tiles and inside one tile.
  b[c(40, 41), c(60, 61)] <- NA
  b[100, 100] <- NA
  hand <- hand_labels()
  h <- matrix(seq_along(hand) %% 17 + 0.25, nrow(hand))
  cases <- list(
    list(name = "tissue", labels = tis$labels, images = list(a = a, b = b)),
    list(name = "hand", labels = hand, images = list(h = h, k = sqrt(h))))
  with_plan(future::sequential, {
    for (case in cases) {
      f <- slide_file(case$labels)
      files <- vapply(case$images, slide_file, "", type = "FLT8S")
      for (na_rm in c(FALSE, TRUE)) {
        want <- suppressWarnings(cell_intensities(case$labels, case$images,
                                                  stats = stats, na_rm = na_rm))
        for (tile in c(32, 47, 500)) {
          info <- paste(case$name, "tile", tile, "na_rm", na_rm)
          got <- suppressWarnings(slide_intensities(f, files, stats = stats,
                                                    na_rm = na_rm, tile = tile))
          expect_equal(got, want, tolerance = 1e-12, info = info)
          cols <- grepl(paste0("_(", paste(exact, collapse = "|"), ")$"),
                        names(want))
          expect_identical(got[cols], want[cols], info = info)
          expect_identical(got$id, want$id, info = info)
        }
      }
    }
  })
})

test_that("slide_intensities takes a multi-band SpatRaster and names its bands", {
  skip_slide()
  m <- hand_labels()
  ch <- list(u = matrix(as.double(seq_along(m)), nrow(m)),
             v = matrix(as.double(rev(seq_along(m))), nrow(m)))
  f <- tempfile(fileext = ".tif")
  r <- terra::rast(nrows = nrow(m), ncols = ncol(m), nlyrs = 2,
                   ext = c(0, ncol(m), 0, nrow(m)))
  terra::values(r) <- cbind(as.vector(t(ch$u)), as.vector(t(ch$v)))
  names(r) <- c("u", "v")
  terra::writeRaster(r, f, datatype = "FLT8S")
  got <- with_plan(future::sequential,
                   slide_intensities(slide_file(m), terra::rast(f),
                                     stats = c("mean", "median"), tile = 40))
  expect_equal(got, cell_intensities(m, ch, stats = c("mean", "median")),
               tolerance = 1e-12)
})

test_that("slide_counts splits the molecules by tile and counts as one call", {
  skip_slide()
  tis <- slide_tissue()
  mol <- tis$molecules
  mol$gene <- as.character(mol$gene)
  # Points on both sides of tile edges (32.5 goes to row 33), outside the
  # slide, NA coordinates and NA features.
  extra <- data.frame(row = c(32.5, 32.4999, 64.5, 0.4, 151, NA, 20),
                      col = c(100, 100, 95, 10, 10, 5, 120),
                      gene = c(as.character(mol$gene[1:6]), NA))
  mol <- rbind(mol[names(extra)], extra)
  f <- slide_file(tis$labels)
  with_plan(future::sequential, {
    for (feature in list("gene", NULL)) {
      want_msg <- testthat::capture_messages(
        want <- cell_counts(tis$labels, mol, feature = feature))
      for (tile in c(32, 47, 500)) {
        info <- paste("tile", tile, "feature", is.null(feature))
        got_msg <- testthat::capture_messages(
          got <- slide_counts(f, mol, feature = feature, tile = tile))
        expect_identical(got, want, info = info)
        expect_identical(got_msg, want_msg, info = info)
      }
    }
  })
})

test_that("write_slide_polygons writes one feature per cell, as cell_polygons", {
  skip_slide(sf = TRUE)
  with_plan(future::sequential, {
    for (name in names(slide_cases())) {
      m <- slide_cases()[[name]]
      f <- slide_file(m)
      want <- cell_polygons(m)
      # window_pixels = 30: cells crossing tiles with larger boxes are
      # joined from their pieces; Inf: every one traced on its box.
      for (case in list(list(tile = 32, window = 30, ext = "gpkg"),
                        list(tile = 47, window = Inf, ext = "geojson"))) {
        info <- paste(name, case$tile, case$ext)
        out <- tempfile(fileext = paste0(".", case$ext))
        write_slide_polygons(f, out, tile = case$tile,
                             window_pixels = case$window)
        got <- sf::st_read(out, quiet = TRUE)
        expect_setequal(got$id, want$id)
        expect_false(anyDuplicated(got$id) > 0, info = info)
        got <- got[match(want$id, got$id), ]
        g <- sf::st_geometry(got)
        sf::st_crs(g) <- sf::NA_crs_
        same <- vapply(seq_along(g), function(k)
          isTRUE(sf::st_equals(g[k], sf::st_geometry(want)[k],
                               sparse = FALSE)[1, 1]), logical(1))
        expect_true(all(same), info = info)
        if (is.infinite(case$window)) {
          # Traced on windows, the rings are the one call's, corner by corner.
          co <- function(x) unname(sf::st_coordinates(sf::st_cast(x, "MULTIPOLYGON")))
          expect_identical(co(g), co(sf::st_geometry(want)), info = info)
        }
      }
    }
  })
})

test_that("the results are the same on two multisession workers", {
  skip_slide(sf = TRUE)
  skip_on_cran()
  m <- hand_labels()
  h <- matrix(seq_along(m) %% 13 + 0.5, nrow(m))
  f <- slide_file(m)
  hf <- slide_file(h, "FLT8S")
  run <- function() {
    out <- tempfile(fileext = ".gpkg")
    write_slide_polygons(f, out, tile = 32)
    list(table = slide_table(f, tile = 32),
         means = slide_intensities(f, hf, stats = c("mean", "median"),
                                   tile = 32),
         contacts = slide_contacts(f, tile = 32),
         polygons = sf::st_read(out, quiet = TRUE)$id)
  }
  serial <- with_plan(future::sequential, run())
  parallel <- with_plan(future::multisession, run(), workers = 2)
  expect_identical(parallel, serial)
  expect_identical(serial$table, cell_table(m))
})

test_that("a segment_slide result is measured through its labels file", {
  skip_slide()
  m <- hand_labels()
  slide <- structure(list(labels_file = slide_file(m)), class = "morvatex_slide")
  expect_identical(with_plan(future::sequential, slide_table(slide, tile = 50)),
                   cell_table(m))
  expect_identical(with_plan(future::sequential,
                             slide_table(terra::rast(slide$labels_file), 50)),
                   cell_table(m))
})

test_that("a failing tile's error names the tile and writes no file", {
  skip_slide(sf = TRUE)
  m <- hand_labels()
  m[70, 100] <- 2.5
  f <- slide_file(m, "FLT8S")
  out <- file.path(tempdir(), "slide-failed.gpkg")
  unlink(out)
  with_plan(future::sequential, {
    expect_error(slide_table(f, tile = 32),
                 "tile 14 of 20 \\(rows 65 to 96, columns 97 to 128;.*2\\.5 at \\[6, 4\\]",
                 class = "morvatex_slide_tile_error")
    expect_error(write_slide_polygons(f, out, tile = 32), "tile 14 of 20")
  })
  expect_false(file.exists(out))
  expect_length(list.files(tempdir(), pattern = "^\\.slide-failed"), 0L)
})

test_that("bad input is refused before anything is read or written", {
  skip_slide(sf = TRUE)
  f <- slide_file(hand_labels())
  two <- tempfile(fileext = ".tif")
  terra::writeRaster(c(terra::rast(f), terra::rast(f)), two)
  small <- slide_file(matrix(1, 5, 5), "FLT8S")
  cases <- list(
    list(quote(slide_table(file.path(tempdir(), "no-such.tif"))), "does not exist"),
    list(quote(slide_table(two)), "has 2 layers"),
    list(quote(slide_table(terra::rast(matrix(1, 3, 3)))), "held in memory"),
    list(quote(slide_table(matrix(1, 3, 3))), "must be a raster file name"),
    list(quote(slide_table(f, tile = 0)), "`tile` must be a whole number"),
    list(quote(slide_intensities(f, small)), "is 5 x 5, and the labels are 100 x 130"),
    list(quote(slide_intensities(f, list())), "`images` must be raster file names"),
    list(quote(slide_intensities(f, c(a = f, a = f))), "names the channel \"a\" twice"),
    list(quote(slide_intensities(f, f, stats = "mode")), "`stats` holds \"mode\""),
    list(quote(slide_counts(f, data.frame(row = 1, col = 1))), "no column `gene`"),
    list(quote(write_slide_polygons(f, tempdir())), "must end in .gpkg"),
    list(quote(write_slide_polygons(f, file.path(tempdir(), "x.shp"))), "must end in .gpkg"),
    list(quote(write_slide_polygons(f, file.path(tempdir(), "none", "x.gpkg"))), "does not exist"))
  dir_target <- file.path(tempdir(), "a-dir.gpkg")
  dir.create(dir_target, showWarnings = FALSE)
  cases[[length(cases) + 1L]] <- list(quote(write_slide_polygons(f, dir_target)),
                                      "it is a directory")
  with_plan(future::sequential, {
    for (case in cases)
      expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  })
  expect_true(dir.exists(dir_target))
})

test_that("write_slide_polygons writes through a link and leaves it a link", {
  skip_slide(sf = TRUE)
  skip_on_os("windows")
  dir <- tempfile("slide-link-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  real <- file.path(dir, "real.gpkg")
  writeLines("old", real)
  link <- file.path(dir, "link.gpkg")
  file.symlink(real, link)
  m <- hand_labels()
  with_plan(future::sequential, write_slide_polygons(slide_file(m), link, tile = 64))
  expect_identical(Sys.readlink(link), real)
  expect_setequal(sf::st_read(real, quiet = TRUE)$id, cell_table(m)$id)
  expect_setequal(list.files(dir), c("real.gpkg", "link.gpkg"))
})
