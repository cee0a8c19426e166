# Polygons of the cells.  The checks below use only the table of corners
# and plain R, so they run without sf; sf, terra and jsonlite add their own
# readings of the same results where they are installed.

# Random label images, drawn without touching the session's generator.
poly_random_labels <- function(seed, nrow, ncol, values) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  matrix(sample(values, nrow * ncol, replace = TRUE), nrow, ncol)
}

# A fresh directory of its own for each test, inside the session's
# temporary directory (which R removes at the end of the session).
poly_local_dir <- function() {
  dir <- tempfile("polygons-")
  dir.create(dir)
  dir
}

poly_fixtures <- function() {
  tissue <- synthetic_tissue(90, 110, seed = 4)
  cells <- segment_cells(tissue$image, iface_tissue_seeds(tissue))
  rows <- function(...) do.call(rbind, list(...))
  list(
    one_pixel = matrix(7, 1, 1),
    one_pixel_inside = rows(c(0, 0, 0), c(0, 3, 0), c(0, 0, 0)),
    row_image = matrix(c(1, 1, 0, 2, 2, 2, 1), 1),
    column_image = matrix(c(1, 1, 0, 2, 2, 2, 1), ncol = 1),
    whole_image = matrix(4L, 5, 6),
    on_every_edge = rows(c(1, 1, 1, 1), c(1, 0, 0, 1), c(1, 0, 0, 1),
                         c(1, 1, 1, 1)),
    # Two ids on a diagonal, and one id whose two parts meet at a corner.
    diagonal_ids = matrix(c(1, 2, 2, 1), 2),
    diagonal_parts = matrix(c(5, 0, 0, 5), 2),
    # Parts of one id touching at two corners around a gap.
    parts_closing_gap = rows(c(0, 1, 1, 0), c(1, 0, 0, 1), c(1, 0, 0, 1),
                             c(0, 1, 1, 0)),
    # One 4-connected cell closing a loop through a corner: the hole touches
    # the shell there.
    hole_touching_shell = rows(c(1, 1, 1, 1), c(1, 1, 0, 1), c(1, 0, 1, 1),
                               c(1, 0, 1, 1)),
    holes_touching = rows(c(1, 1, 1, 1), c(1, 1, 0, 1), c(1, 0, 1, 1),
                          c(1, 1, 1, 1)),
    cell_in_hole = rows(c(1, 1, 1, 1, 1), c(1, 0, 0, 0, 1),
                        c(1, 0, 2, 0, 1), c(1, 0, 0, 0, 1), c(1, 1, 1, 1, 1)),
    cell_filling_hole = rows(c(1, 1, 1), c(1, 2, 1), c(1, 1, 1)),
    part_in_own_hole = rows(c(1, 1, 1, 1, 1), c(1, 0, 0, 0, 1),
                            c(1, 0, 1, 0, 1), c(1, 0, 0, 0, 1),
                            c(1, 1, 1, 1, 1)),
    # A part inside a hole of a part of the same id that itself has a hole.
    nested_parts = rows(c(1, 1, 1, 1, 1, 1, 1), c(1, 0, 0, 0, 0, 0, 1),
                        c(1, 0, 1, 1, 1, 0, 1), c(1, 0, 1, 0, 1, 0, 1),
                        c(1, 0, 1, 1, 1, 0, 1), c(1, 0, 0, 0, 0, 0, 1),
                        c(1, 1, 1, 1, 1, 1, 1)),
    checkerboard = outer(1:6, 1:7, function(i, j) (i + j) %% 2 + 1),
    not_cells = matrix(c(NA, -1, 0, 2, NaN, 2, -0, 2, -Inf), 3),
    integer_na = matrix(c(NA, 3L, 3L, 0L, 3L, NA), 2),
    logical = matrix(c(TRUE, FALSE, TRUE, TRUE), 2),
    sparse_ids = matrix(c(2e9, 2e9, 5, 1e15, 0, 1e15), 2),
    random_dense = poly_random_labels(1, 13, 11, c(0, 1, 2, 3)),
    random_sparse = poly_random_labels(2, 12, 15, c(0, 0, 0, 1, 2)),
    random_one_id = poly_random_labels(3, 14, 14, c(0, 9)),
    tissue = cells
  )
}

poly_labels <- function(x) {
  if (inherits(x, "morvatex_cells")) x <- x$labels
  out <- matrix(0, nrow(x), ncol(x))
  keep <- !is.na(x) & x > 0
  out[keep] <- x[keep]
  out
}

# The corners of sf polygons and multipolygons, ring after ring, as a
# two-column matrix.
poly_sf_corners <- function(p) {
  rings <- lapply(sf::st_geometry(p), function(g)
    if (inherits(g, "MULTIPOLYGON")) unlist(unclass(g), recursive = FALSE)
    else unclass(g))
  m <- do.call(rbind, unlist(rings, recursive = FALSE))
  if (is.null(m)) matrix(0, 0, 2) else unname(m)
}

# The signed area of each closed ring (x, y), grouped by `ring`.
poly_ring_areas <- function(x, y, ring) {
  vapply(split(seq_along(x), ring), function(k) {
    n <- length(k)
    sum(x[k[-n]] * y[k[-1L]] - x[k[-1L]] * y[k[-n]]) / 2
  }, numeric(1L))
}

# The label image that the polygons cover, by the crossings of a ray from
# each pixel's centre (c - 0.5, r - 0.5) towards larger x: a vertical edge
# at x from y0 to y1 is crossed from rows y0 + 1 .. y1 at columns 1 .. x.
poly_rasterize <- function(tab, nrow, ncol) {
  out <- matrix(0, nrow, ncol)
  for (id in unique(tab$id)) {
    inside <- matrix(FALSE, nrow, ncol)
    rings <- tab[tab$id == id, ]
    key <- paste(rings$part, rings$ring)
    for (k in split(seq_len(nrow(rings)), factor(key, unique(key)))) {
      x <- rings$x[k]
      y <- rings$y[k]
      for (e in seq_len(length(k) - 1L)) {
        if (x[e] != x[e + 1L] || x[e] == 0) next
        r <- (min(y[e], y[e + 1L]) + 1):max(y[e], y[e + 1L])
        inside[r, seq_len(x[e])] <- !inside[r, seq_len(x[e])]
      }
    }
    if (any(out[inside] != 0)) stop("two cells cover one pixel")
    out[inside] <- id
  }
  out
}

# The checks of one label image that need no other package.
poly_expect_exact <- function(x, name) {
  labels <- poly_labels(x)
  tab <- cell_polygons(x, format = "table")
  expect_identical(names(tab), c("id", "part", "ring", "hole", "x", "y"),
                   label = name)
  expect_identical(vapply(tab, typeof, ""),
                   c(id = typeof(cell_table(x)$id), part = "integer",
                     ring = "integer", hole = "logical", x = "integer",
                     y = "integer"), label = name)
  # Rasterized, the polygons give the label image back.
  expect_identical(poly_rasterize(tab, nrow(labels), ncol(labels)), labels,
                   label = name)

  key <- paste(tab$id, tab$part, tab$ring)
  ring <- factor(key, unique(key))
  first <- !duplicated(ring)
  last <- !duplicated(ring, fromLast = TRUE)
  # Rings are closed, and keep only the corners: consecutive corners
  # differ in x or in y, never both, and no corner lies in a straight run.
  expect_identical(tab$x[first], tab$x[last], label = name)
  expect_identical(tab$y[first], tab$y[last], label = name)
  dx <- diff(tab$x)[!last[-nrow(tab)]]
  dy <- diff(tab$y)[!last[-nrow(tab)]]
  expect_true(all(xor(dx == 0, dy == 0)), label = name)
  turns <- vapply(split(seq_len(nrow(tab)), ring), function(k) {
    k <- k[-length(k)]
    n <- length(k)
    dx <- tab$x[k[c(2:n, 1L)]] - tab$x[k]
    dy <- tab$y[k[c(2:n, 1L)]] - tab$y[k]
    # Each edge turns from the one before it.
    all((dx == 0) != (dx[c(n, 1:(n - 1L))] == 0)) && n >= 4L &&
      !anyDuplicated(paste(tab$x[k], tab$y[k]))
  }, logical(1L))
  expect_true(all(turns), label = paste(name, "corners only, no ring touches itself"))

  # Shells run counter-clockwise in (x, y) and come first in their part;
  # holes run clockwise; the areas are the pixel counts.
  areas <- poly_ring_areas(tab$x, tab$y, ring)
  hole <- tab$hole[first]
  expect_identical(tab$ring[first] == 1L, !hole, label = name)
  expect_true(all(areas[!hole] > 0) && all(areas[hole] < 0), label = name)
  by_id <- tapply(areas, tab$id[first], sum)
  cells <- cell_table(x)
  expect_equal(as.vector(by_id), as.double(cells$area), label = name)
  expect_identical(unique(tab$id), cells$id, label = name)
  # Parts are numbered from 1 within each cell.
  parts <- tapply(tab$part, tab$id, function(p) identical(unique(p), seq_len(max(p))))
  expect_true(all(parts), label = name)
}

test_that("cell_polygons() traces every cell exactly, along pixel edges", {
  fixtures <- poly_fixtures()
  for (name in names(fixtures)) poly_expect_exact(fixtures[[name]], name)
})

test_that("cell_polygons() is exact and valid on many random label images", {
  # Few values on small images give corners where parts and holes meet,
  # rings that pass several such corners, and parts inside holes.
  for (k in 1:40) {
    x <- poly_random_labels(100 + k, 5 + k %% 7, 4 + k %% 9,
                            c(0, 1, 1, 2, if (k %% 2) 3))
    name <- sprintf("random image %d", k)
    poly_expect_exact(x, name)
    if (requireNamespace("sf", quietly = TRUE))
      expect_true(all(sf::st_is_valid(cell_polygons(x))), label = name)
  }
})

test_that("cell_polygons() keeps a cell's parts apart and its holes in their part", {
  fixtures <- poly_fixtures()
  want <- list(
    # parts of each id, and holes of each part, in order
    diagonal_ids = list(`1` = c(0, 0), `2` = c(0, 0)),
    diagonal_parts = list(`5` = c(0, 0)),
    parts_closing_gap = list(`1` = c(0, 0, 0, 0)),
    hole_touching_shell = list(`1` = 1),
    holes_touching = list(`1` = 2),
    on_every_edge = list(`1` = 1),
    cell_in_hole = list(`1` = 1, `2` = 0),
    cell_filling_hole = list(`1` = 1, `2` = 0),
    part_in_own_hole = list(`1` = c(1, 0)),
    nested_parts = list(`1` = c(1, 1))
  )
  for (name in names(want)) {
    tab <- cell_polygons(fixtures[[name]], format = "table")
    first <- !duplicated(paste(tab$id, tab$part, tab$ring))
    got <- lapply(split(tab[first, ], tab$id[first]), function(t)
      as.vector(tapply(t$hole, t$part, sum)))
    expect_equal(got, want[[name]], label = name)
  }
  # The part inside a hole is the second part, and lies within that hole.
  tab <- cell_polygons(fixtures$nested_parts, format = "table")
  expect_identical(range(tab$x[tab$part == 2L & !tab$hole]), c(2L, 5L))
  expect_identical(range(tab$x[tab$part == 1L & tab$hole]), c(1L, 6L))
})

test_that("cell_polygons() gives the corners of a worked example", {
  # Pixel (row r, column c) is the square x in [c - 1, c], y in [r - 1, r].
  x <- rbind(c(0, 2, 2), c(0, 2, 0))
  tab <- cell_polygons(x, format = "table")
  expect_identical(tab$x, c(1L, 3L, 3L, 2L, 2L, 1L, 1L))
  expect_identical(tab$y, c(0L, 0L, 1L, 1L, 2L, 2L, 0L))
  expect_identical(unique(tab$id), 2L)
})

test_that("cell_polygons() gives valid sf geometries with the table's corners", {
  skip_if_not_installed("sf")
  fixtures <- poly_fixtures()
  for (name in names(fixtures)) {
    x <- fixtures[[name]]
    p <- cell_polygons(x)
    tab <- cell_polygons(x, format = "table")
    expect_s3_class(p, "sf")
    expect_identical(names(p), c("id", "geometry"), label = name)
    expect_identical(p$id, unique(tab$id), label = name)
    expect_true(all(sf::st_is_valid(p)), label = name)
    expect_equal(as.numeric(sf::st_area(p)), as.double(cell_table(x)$area),
                 label = name)
    parts <- tapply(tab$part, tab$id, max)
    type <- as.character(sf::st_geometry_type(p))
    expect_identical(type, ifelse(parts > 1, "MULTIPOLYGON", "POLYGON"),
                     ignore_attr = TRUE, label = name)
    xy <- poly_sf_corners(p)
    expect_equal(xy, cbind(tab$x, tab$y), label = name)
  }
  # The centroid of a polygon is cell_table()'s centroid less half a pixel.
  cells <- fixtures$tissue
  p <- cell_polygons(cells)
  centre <- sf::st_coordinates(sf::st_centroid(sf::st_geometry(p)))
  tab <- cell_table(cells)
  expect_equal(unname(centre[, "X"]), tab$col - 0.5)
  expect_equal(unname(centre[, "Y"]), tab$row - 0.5)
})

test_that("terra rasterizes the polygons back to the label image", {
  skip_if_not_installed("sf")
  skip_if_not_installed("terra")
  fixtures <- poly_fixtures()
  for (name in c("tissue", "random_dense", "nested_parts", "checkerboard",
                 "hole_touching_shell")) {
    labels <- poly_labels(fixtures[[name]])
    p <- cell_polygons(fixtures[[name]])
    # terra's first row lies at the top of its extent, where y is largest,
    # so rows come out in reverse.
    template <- terra::rast(nrows = nrow(labels), ncols = ncol(labels),
                            xmin = 0, xmax = ncol(labels), ymin = 0,
                            ymax = nrow(labels), crs = "")
    r <- terra::rasterize(terra::vect(p), template, field = "id",
                          background = 0)
    got <- terra::as.matrix(r, wide = TRUE)[nrow(labels):1, , drop = FALSE]
    expect_equal(got, labels, ignore_attr = TRUE, label = name)
  }
})

test_that("cell_polygons() of an image without cells is empty", {
  for (x in list(matrix(0, 3, 4), matrix(-1L, 2, 2), matrix(0, 0, 5))) {
    tab <- cell_polygons(x, format = "table")
    expect_identical(nrow(tab), 0L)
    expect_identical(names(tab), c("id", "part", "ring", "hole", "x", "y"))
    if (requireNamespace("sf", quietly = TRUE)) {
      p <- cell_polygons(x)
      expect_s3_class(p, "sf")
      expect_identical(nrow(p), 0L)
    }
  }
})

test_that("cell_polygons() refuses what is not a label image", {
  cases <- list(
    fraction = list(quote(cell_polygons(matrix(c(0, 2.5, 1, 1), 2), "table")),
                    "`x` holds 2.5 at \\[2, 1\\]; cell ids must be whole"),
    too_large = list(quote(cell_polygons(matrix(c(1, 2^54), 1), "table")),
                     "holds 18014398509481984 at \\[1, 2\\]"),
    result_edited = list(quote(cell_polygons(structure(list(labels = matrix(0.5)),
                                                       class = "morvatex_cells"),
                                             "table")),
                         "`x\\$labels` holds 0.5"),
    type = list(quote(cell_polygons(list(1))),
                "result of segment_cells\\(\\) or a numeric matrix"),
    format = list(quote(cell_polygons(matrix(1), "wkt")),
                  "`format` must be one of \"sf\" or \"table\"; got \"wkt\""),
    format_two = list(quote(cell_polygons(matrix(1), c("table", "sf"))),
                      "got 2 values")
  )
  for (name in names(cases))
    expect_error(eval(cases[[name]][[1L]]), cases[[name]][[2L]], label = name)
  # The same message as cell_table() for the same image.
  bad <- matrix(c(0, 1, 3.25, 1), 2)
  expect_identical(tryCatch(cell_polygons(bad, "table"), error = conditionMessage),
                   tryCatch(cell_table(bad), error = conditionMessage))
})

test_that("write_cells_geojson() writes one Feature per cell, read back by jsonlite", {
  skip_if_not_installed("jsonlite")
  fixtures <- poly_fixtures()
  dir <- poly_local_dir()
  for (name in c("tissue", "nested_parts", "diagonal_parts", "sparse_ids")) {
    x <- fixtures[[name]]
    file <- file.path(dir, paste0(name, ".geojson"))
    table <- cell_table(x)
    table$label <- paste0("c", table$id)
    expect_identical(withVisible(write_cells_geojson(x, file, table)),
                     list(value = file, visible = FALSE), label = name)
    json <- jsonlite::fromJSON(file, simplifyVector = FALSE)
    expect_identical(json$type, "FeatureCollection", label = name)
    expect_length(json$features, nrow(table))
    tab <- cell_polygons(x, format = "table")
    for (k in seq_along(json$features)) {
      f <- json$features[[k]]
      id <- table$id[k]
      expect_identical(f$properties$objectType, "cell")
      expect_identical(f$properties$name, sprintf("%.0f", id))
      m <- f$properties$measurements
      expect_identical(names(m), setdiff(names(table), c("id", "label")))
      expect_equal(unlist(m), unlist(table[k, names(m)]), ignore_attr = TRUE)
      mine <- tab[tab$id == id, ]
      coords <- if (f$geometry$type == "Polygon") list(f$geometry$coordinates)
                else f$geometry$coordinates
      expect_identical(f$geometry$type,
                       if (max(mine$part) > 1) "MultiPolygon" else "Polygon")
      xy <- matrix(unlist(coords), ncol = 2, byrow = TRUE)
      expect_equal(xy, cbind(mine$x, mine$y), ignore_attr = TRUE)
    }
  }
  # Whole coordinates are written without decimals.
  text <- readLines(file.path(dir, "tissue.geojson"))
  coords <- regmatches(text, regexpr("\"coordinates\":[^}]*", text))
  expect_false(any(grepl(".", coords, fixed = TRUE)))
})

test_that("write_cells_geojson() reads back with sf to the same polygons", {
  skip_if_not_installed("sf")
  fixtures <- poly_fixtures()
  dir <- poly_local_dir()
  for (name in c("tissue", "nested_parts", "parts_closing_gap",
                 "hole_touching_shell", "random_dense")) {
    x <- fixtures[[name]]
    file <- file.path(dir, paste0(name, ".geojson"))
    write_cells_geojson(x, file, object_type = "detection")
    back <- sf::st_read(file, quiet = TRUE, promote_to_multi = FALSE)
    mine <- cell_polygons(x)
    expect_identical(back$name, sprintf("%.0f", mine$id), label = name)
    expect_identical(back$objectType, rep("detection", nrow(mine)), label = name)
    expect_identical(as.character(sf::st_geometry_type(back)),
                     as.character(sf::st_geometry_type(mine)), label = name)
    expect_identical(poly_sf_corners(back), poly_sf_corners(mine), label = name)
    expect_true(all(sf::st_is_valid(back)), label = name)
  }
})

test_that("write_cells_geojson() matches the table by id and leaves out what JSON cannot hold", {
  skip_if_not_installed("jsonlite")
  dir <- poly_local_dir()
  x <- matrix(c(3, 3, 0, 8, 8, 1), 2)
  table <- data.frame(mean = c(0.1, NA, 2.5e-300, 7), count = c(4L, 2L, NA, 1L),
                      id = c(8, 3, 1, 99), flag = c(TRUE, FALSE, TRUE, TRUE),
                      ratio = c(1 / 3, Inf, -2, 0))
  file <- file.path(dir, "cells.geojson")
  write_cells_geojson(x, file, table)
  json <- jsonlite::fromJSON(file, simplifyVector = FALSE)
  m <- lapply(json$features, function(f) f$properties$measurements)
  names(m) <- vapply(json$features, function(f) f$properties$name, "")
  expect_identical(names(m), c("1", "3", "8"))
  expect_equal(m[["1"]], list(mean = 2.5e-300, ratio = -2))
  expect_identical(m[["3"]], list(count = 2L))
  expect_identical(m[["8"]], list(mean = 0.1, count = 4L, ratio = 1 / 3))
  # Column names are escaped as JSON strings and kept in UTF-8.
  odd <- data.frame(id = c(1, 3, 8), x = 1:3)
  names(odd)[2] <- "say \"hi\"\\ caf\u00e9\t"
  write_cells_geojson(x, file, odd)
  json <- jsonlite::fromJSON(file, simplifyVector = FALSE)
  expect_identical(names(json$features[[3L]]$properties$measurements),
                   enc2utf8(names(odd)[2]))
  # A cell missing from the table has an empty measurements object.
  write_cells_geojson(x, file, table[table$id != 3, ])
  json <- jsonlite::fromJSON(file, simplifyVector = FALSE)
  expect_length(json$features[[2L]]$properties$measurements, 0L)
  expect_match(paste(readLines(file), collapse = ""), "\"measurements\":\\{\\}")
})

test_that("write_cells_geojson() of an image without cells is an empty collection", {
  skip_if_not_installed("jsonlite")
  dir <- poly_local_dir()
  file <- file.path(dir, "empty.geojson")
  write_cells_geojson(matrix(0, 4, 4), file, data.frame(id = 1, a = 2))
  json <- jsonlite::fromJSON(file, simplifyVector = FALSE)
  expect_identical(json$type, "FeatureCollection")
  expect_length(json$features, 0L)
})

test_that("write_cells_geojson() refuses bad arguments and keeps the file it would replace", {
  dir <- poly_local_dir()
  file <- file.path(dir, "kept.geojson")
  writeLines("before", file)
  x <- matrix(c(1, 1, 2, 0), 2)
  cases <- list(
    bad_id = list(quote(write_cells_geojson(matrix(c(1, 1.5), 1), file)),
                  "`x` holds 1.5 at \\[1, 2\\]; cell ids must be whole"),
    not_labels = list(quote(write_cells_geojson("x", file)),
                      "`x` must be a result of segment_cells\\(\\)"),
    file_type = list(quote(write_cells_geojson(x, 3)),
                     "`file` must be one file name; got 3"),
    file_two = list(quote(write_cells_geojson(x, c(file, file))),
                    "`file` must be one file name; got 2 values"),
    no_dir = list(quote(write_cells_geojson(x, file.path(dir, "no", "f.json"))),
                  "its directory '.*/no' does not exist \\(No such file or directory\\)"),
    is_dir = list(quote(write_cells_geojson(x, dir)),
                  "it is a directory; give a file name instead"),
    table_type = list(quote(write_cells_geojson(x, file, list(id = 1))),
                      "`table` must be NULL or a data frame"),
    table_no_id = list(quote(write_cells_geojson(x, file, data.frame(cell = 1))),
                       "`table` needs a column `id`"),
    table_na_id = list(quote(write_cells_geojson(x, file, data.frame(id = c(1, NA)))),
                       "`table\\$id` must hold numeric cell ids without NA"),
    table_dup = list(quote(write_cells_geojson(x, file, data.frame(id = c(2, 1, 2)))),
                     "but 2 appears in rows 1 and 3"),
    table_matrix = list(quote(write_cells_geojson(x, file, local({
                          d <- data.frame(id = 1); d$m <- matrix(1, 1, 2); d }))),
                        "`table` has a matrix column, `m`"),
    object_type = list(quote(write_cells_geojson(x, file, object_type = "nucleus")),
                       "`object_type` must be one of \"cell\" or \"detection\"")
  )
  for (name in names(cases)) {
    expect_error(eval(cases[[name]][[1L]]), cases[[name]][[2L]], label = name)
    expect_identical(readLines(file), "before", label = name)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE),
                     "kept.geojson", label = name)
  }
  write_cells_geojson(x, file)
  expect_match(readLines(file, 1L), "FeatureCollection")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "kept.geojson")
})

# What stands at a path, as the shell's test sees it: a link is "link"
# whatever it points to.
poly_file_kind <- function(path) {
  system2("sh", c("-c", shQuote(paste(
    "if [ -L \"$1\" ]; then echo link; elif [ -c \"$1\" ]; then echo char;",
    "elif [ -p \"$1\" ]; then echo fifo; elif [ -d \"$1\" ]; then echo dir;",
    "elif [ -f \"$1\" ]; then echo file; else echo none; fi")), "sh", shQuote(path)),
    stdout = TRUE)
}

poly_dir_files <- function(dir) sort(list.files(dir, all.files = TRUE, no.. = TRUE))

test_that("write_cells_geojson() writes through symbolic links, replacing their target whole", {
  skip_on_os("windows")
  x <- matrix(c(1, 1, 2, 0), 2)
  # Each case makes a link in `dir` (and maybe a target in `other`), writes
  # through it and names the file that must then hold the cells.
  cases <- list(
    relative = function(dir, other) {
      writeLines("old", file.path(dir, "cells.geojson"))
      file.symlink("cells.geojson", file.path(dir, "link.geojson"))
      file.path(dir, "cells.geojson")
    },
    other_directory = function(dir, other) {
      writeLines("old", file.path(other, "cells.geojson"))
      file.symlink(file.path(other, "cells.geojson"), file.path(dir, "link.geojson"))
      file.path(other, "cells.geojson")
    },
    chain = function(dir, other) {
      writeLines("old", file.path(other, "cells.geojson"))
      file.symlink(file.path(other, "cells.geojson"), file.path(other, "hop"))
      file.symlink(file.path("..", basename(other), "hop"), file.path(dir, "link.geojson"))
      file.path(other, "cells.geojson")
    },
    # A link that ends nowhere names the file to make.
    dangling = function(dir, other) {
      file.symlink(file.path(other, "new.geojson"), file.path(dir, "link.geojson"))
      file.path(other, "new.geojson")
    }
  )
  for (name in names(cases)) {
    root <- poly_local_dir()
    dir <- file.path(root, "a"); other <- file.path(root, "b")
    dir.create(dir); dir.create(other)
    target <- cases[[name]](dir, other)
    link <- file.path(dir, "link.geojson")
    before <- Sys.readlink(link)
    # Afterwards the directories hold what they held and the target.
    files_after <- lapply(list(dir, other), function(d)
      sort(union(poly_dir_files(d), if (d == dirname(target)) basename(target))))
    expect_identical(write_cells_geojson(x, link), link, label = name)
    expect_identical(poly_file_kind(link), "link", label = name)
    expect_identical(Sys.readlink(link), before, label = name)
    expect_identical(poly_file_kind(target), "file", label = name)
    expect_match(readLines(target, 1L), "FeatureCollection", label = name)
    expect_identical(readLines(link), readLines(target), label = name)
    # No file left beside the link or the target.
    expect_identical(list(poly_dir_files(dir), poly_dir_files(other)), files_after,
                     label = name)
  }
})

test_that("write_cells_geojson() writes a file whose name is as long as a name may be", {
  dir <- poly_local_dir()
  # 250 bytes: the temporary name beside it must not grow past the limit.
  file <- file.path(dir, paste0(strrep("n", 242), ".geojson"))
  write_cells_geojson(matrix(1, 2, 2), file)
  expect_match(readLines(file, 1L), "FeatureCollection")
  expect_identical(poly_dir_files(dir), basename(file))
})

test_that("write_cells_geojson() keeps the permissions of the file it replaces", {
  skip_on_os("windows")
  dir <- poly_local_dir()
  file <- file.path(dir, "cells.geojson")
  writeLines("old", file)
  Sys.chmod(file, "640", use_umask = FALSE)
  write_cells_geojson(matrix(1, 2, 2), file)
  expect_identical(format(file.mode(file)), "640")
  expect_match(readLines(file, 1L), "FeatureCollection")
})

test_that("write_cells_geojson() refuses what is no regular file, and leaves it as it was", {
  skip_on_os("windows")
  x <- matrix(c(1, 1, 2, 0), 2)
  has_mkfifo <- nzchar(Sys.which("mkfifo"))
  # Each case sets up `dir` and gives the path to write, what must stand
  # there afterwards and the error.
  cases <- list(
    # As root, a rename onto the node would replace it (see device_node()).
    null_device = function(dir) list(path = device_node(dir, "null"), kind = "char",
      error = "null': it is a character device, and only a regular file is ever replaced; name a regular file instead"),
    full_device = function(dir) list(path = device_node(dir, "full"), kind = "char",
      error = "full': it is a character device"),
    link_to_device = function(dir) {
      file.symlink(device_node(dir, "null"), file.path(dir, "out.geojson"))
      list(path = file.path(dir, "out.geojson"), kind = "link",
           error = "out.geojson' \\(a symbolic link to '.*null'\\): it is a character device")
    },
    fifo = function(dir) {
      if (!has_mkfifo) return(NULL)
      system2("mkfifo", shQuote(file.path(dir, "pipe")))
      list(path = file.path(dir, "pipe"), kind = "fifo", error = "pipe': it is a FIFO \\(named pipe\\)")
    },
    link_to_directory = function(dir) {
      dir.create(file.path(dir, "sub"))
      file.symlink("sub", file.path(dir, "out.geojson"))
      list(path = file.path(dir, "out.geojson"), kind = "link",
           error = "\\(a symbolic link to '.*/sub'\\): it is a directory")
    },
    loop = function(dir) {
      file.symlink("b", file.path(dir, "a"))
      file.symlink("a", file.path(dir, "b"))
      list(path = file.path(dir, "a"), kind = "link",
           error = "too many symbolic links \\(Too many levels of symbolic links\\)")
    },
    through_a_file = function(dir) {
      writeLines("old", file.path(dir, "plain"))
      list(path = file.path(dir, "plain", "out.geojson"), kind = "none",
           error = "plain/out.geojson': it cannot be looked up \\(Not a directory\\)")
    },
    missing_directory = function(dir) list(path = file.path(dir, "no", "out.geojson"), kind = "none",
      error = "its directory '.*/no' does not exist \\(No such file or directory\\); create it first")
  )
  for (name in names(cases)) {
    dir <- poly_local_dir()
    case <- cases[[name]](dir)
    if (is.null(case)) next
    before <- poly_dir_files(dir)
    err <- expect_error(write_cells_geojson(x, case$path),
                        paste0("^could not write `file` '.*", case$error), label = name)
    # R's own error, not the native layer's condition.
    expect_false(inherits(err, "C++Error"), label = name)
    expect_identical(poly_file_kind(case$path), case$kind, label = name)
    expect_identical(poly_dir_files(dir), before, label = name)
  }
  expect_identical(poly_file_kind("/dev/full"), "char")
  expect_identical(poly_file_kind("/dev/null"), "char")
})

test_that("write_cells_geojson() names the file and the reason when its directory is closed to it", {
  skip_on_os("windows")
  skip_if(identical(unname(Sys.info()[["effective_user"]]), "root"),
          "root writes into a read-only directory")
  dir <- poly_local_dir()
  writeLines("old", file.path(dir, "cells.geojson"))
  Sys.chmod(dir, "555", use_umask = FALSE)
  on.exit(Sys.chmod(dir, "755", use_umask = FALSE))
  expect_error(write_cells_geojson(matrix(1), file.path(dir, "cells.geojson")),
               "cells.geojson': no new file can be made in its directory '.*' \\(Permission denied\\)")
  expect_identical(readLines(file.path(dir, "cells.geojson")), "old")
  expect_identical(poly_dir_files(dir), "cells.geojson")
})

test_that("a write that fails halfway leaves the old file and nothing beside it", {
  skip_on_os("windows")
  rscript <- shQuote(file.path(R.home("bin"), "Rscript"))
  child <- function(limit, script) {
    suppressWarnings(system2("sh", c("-c", shQuote(sprintf(
      "trap '' XFSZ; ulimit -f %s; exec %s --vanilla %s", limit, rscript, script))),
      stdout = TRUE, stderr = TRUE, timeout = 120))
  }
  # Under ThreadSanitizer R starts no shell, hence no child either.
  skip_if(!identical(child("unlimited", "-e 'cat(1)'"), "1"), "cannot start a child R here")
  dir <- poly_local_dir()
  file <- file.path(dir, "cells.geojson")
  writeLines("old", file)
  # A child whose files may grow to 8 blocks of 512 bytes at most, with
  # the signal of a file grown too large ignored: the write then fails with
  # EFBIG, as a full disk fails with ENOSPC.
  script <- file.path(dir, "..", paste0(basename(dir), "-child.R"))
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "x <- Morvatex::synthetic_tissue(120, seed = 3)",
    "cells <- Morvatex::segment_cells(x$image, x$seed_table)",
    sprintf("r <- tryCatch(Morvatex::write_cells_geojson(cells, %s, Morvatex::cell_table(cells)),",
            deparse(file)),
    "              error = conditionMessage)",
    "cat(r)"), script)
  out <- child(8, shQuote(script))
  expect_match(paste(out, collapse = "\n"),
               sprintf("could not write `file` '%s': writing failed \\(File too large\\)",
                       file), fixed = FALSE)
  expect_identical(readLines(file), "old")
  expect_identical(poly_dir_files(dir), "cells.geojson")
})

test_that("read_cells_geojson() gives back cell_polygons()' polygons, the ids and the measurements", {
  skip_if_not_installed("sf")
  skip_if_not_installed("jsonlite")
  fixtures <- poly_fixtures()
  dir <- poly_local_dir()
  for (name in c("tissue", "nested_parts", "diagonal_parts", "parts_closing_gap",
                 "hole_touching_shell", "sparse_ids", "one_pixel")) {
    x <- fixtures[[name]]
    file <- file.path(dir, paste0(name, ".geojson"))
    table <- cell_table(x)
    table$ratio <- table$row / table$col
    table$label <- paste0("c", table$id)
    write_cells_geojson(x, file, table, object_type = "detection")
    back <- read_cells_geojson(file)
    mine <- cell_polygons(x)
    expect_s3_class(back, "sf")
    expect_identical(names(back), c("id", "object_type", setdiff(names(table), c("id", "label")),
                                    "geometry"), label = name)
    expect_identical(back$id, mine$id, label = name)
    expect_identical(sf::st_geometry(back), sf::st_geometry(mine), label = name)
    expect_true(is.na(sf::st_crs(back)), label = name)
    expect_identical(back$object_type, rep("detection", nrow(mine)), label = name)
    # Areas in pixels, as the cell table counts them.
    expect_identical(as.numeric(sf::st_area(back)), as.numeric(table$area), label = name)
    for (column in c("area", "row", "col", "ratio"))
      expect_identical(back[[column]], as.double(table[[column]]), label = paste(name, column))
  }
  # Values that JSON cannot hold come back as NA; a cell without a row of
  # the table has NA throughout.
  x <- matrix(c(3, 3, 0, 8, 8, 1), 2)
  file <- file.path(dir, "odd.geojson")
  write_cells_geojson(x, file, data.frame(id = c(8, 3), a = c(NaN, 2), b = c(-Inf, 0.5)))
  back <- read_cells_geojson(file)
  expect_identical(as.data.frame(back)[c("id", "a", "b")],
                   data.frame(id = c(1L, 3L, 8L), a = c(NA, 2, NA), b = c(NA, 0.5, NA)))
  # No cells: an empty sf data frame like cell_polygons()'.
  write_cells_geojson(matrix(0, 3, 3), file)
  back <- read_cells_geojson(file)
  expect_identical(nrow(back), 0L)
  expect_identical(sf::st_geometry(back), sf::st_geometry(cell_polygons(matrix(0, 3, 3))))
})

test_that("read_cells_geojson() reads the cells of whole-slide viewers, measurements in either form", {
  skip_if_not_installed("sf")
  skip_if_not_installed("jsonlite")
  fixture <- function(name) test_path("fixtures", name)
  expect_warning(
    obj <- read_cells_geojson(fixture("slide-cells-object.geojson")),
    "skipped 1 of 4 Features .* no Polygon or MultiPolygon, the first of them Feature 4",
    class = "morvatex_geojson_skipped")
  lst <- read_cells_geojson(fixture("slide-cells-list.geojson"))
  # Without names that are ids, the Features are numbered in their order.
  expect_identical(names(obj), c("id", "name", "object_type", "classification", "Cell: Area",
                                 "Hematoxylin: Mean", "Nucleus: Area", "Eosin: Max", "geometry"))
  expect_identical(obj$id, 1:3)
  expect_identical(obj$name, rep(NA_character_, 3))
  expect_identical(obj$object_type, c("cell", "cell", "detection"))
  expect_identical(obj$classification, c("Tumor", "Stroma", NA))
  expect_identical(obj[["Cell: Area"]], c(26, 32, 3))
  expect_identical(obj[["Hematoxylin: Mean"]], c(0.31, NA, NA))
  expect_identical(obj[["Eosin: Max"]], c(NA, NaN, NA))
  expect_identical(as.character(sf::st_geometry_type(obj)), c("POLYGON", "POLYGON", "MULTIPOLYGON"))
  expect_true(is.na(sf::st_crs(obj)))
  expect_identical(as.numeric(sf::st_area(obj)), c(26, 32, 3))
  expect_identical(unclass(sf::st_geometry(obj)[[2]])[[2]],
                   cbind(c(2, 2, 4, 4, 2), c(2, 4, 4, 2, 2)))
  # The list of {name, value} gives the same table.
  expect_identical(names(lst), c("id", "name", "object_type", "Cell: Area", "Hematoxylin: Mean",
                                 "Nucleus: Area", "Eosin: Max", "geometry"))
  expect_identical(lst[["Cell: Area"]], obj[["Cell: Area"]][1:2])
  expect_identical(lst[["Eosin: Max"]], c(NA, NaN))
  expect_identical(sf::st_geometry(lst), sf::st_geometry(obj)[1:2])
})

test_that("read_cells_geojson() refuses what is no GeoJSON of cells, naming the file and the Feature", {
  skip_if_not_installed("sf")
  skip_if_not_installed("jsonlite")
  dir <- poly_local_dir()
  square <- '{"type": "Polygon", "coordinates": [[[0,0],[1,0],[1,1],[0,1],[0,0]]]}'
  feature <- function(geometry = square, properties = '{}')
    sprintf('{"type": "Feature", "geometry": %s, "properties": %s}', geometry, properties)
  collection <- function(...) sprintf('{"type": "FeatureCollection", "features": [%s]}',
                                      paste(c(...), collapse = ","))
  cases <- list(
    not_json = list("{\"type\": ", "it is no valid JSON"),
    no_features = list('{"type": "Topology"}', "it holds no FeatureCollection, Feature or array of Features"),
    not_a_feature = list(collection(feature(), '{"type": "Polygon"}'),
                         "item 2 of its features is no Feature"),
    short_ring = list(collection(feature('{"type": "Polygon", "coordinates": [[[0,0],[1,0],[0,0]]]}')),
                      "Feature 1, has a Polygon whose coordinates are not rings of at least 4 finite \\[x, y\\] positions"),
    text_coordinates = list(collection(feature(), feature(
      '{"type": "MultiPolygon", "coordinates": [[[["0",0],[1,0],[1,1],[0,1],["0",0]]]]}')),
      "Feature 2, has a MultiPolygon whose coordinates"),
    three_numbers = list(collection(feature('{"type": "Polygon", "coordinates": [[[0,0,1],[1,0,1],[1,1,1],[0,0,1]]]}')),
                         "Feature 1, has a Polygon whose coordinates"),
    open_ring = list(collection(feature('{"type": "Polygon", "coordinates": [[[0,0],[1,0],[1,1],[0,1]]]}')),
                     "Feature 1, has a ring whose last position is not its first"),
    text_measure = list(collection(feature(properties = '{"measurements": {"a": "high"}}')),
                        "Feature 1, has measurements that are not an object of name: number"),
    bad_pairs = list(collection(feature(properties = '{"measurements": [{"value": 1}]}')),
                     "Feature 1, has measurements"),
    measure_number = list(collection(feature(properties = '{"measurements": 3}')),
                          "Feature 1, has measurements")
  )
  for (name in names(cases)) {
    file <- file.path(dir, paste0(name, ".geojson"))
    writeLines(cases[[name]][[1L]], file)
    expect_error(read_cells_geojson(file),
                 paste0("`file` '", file, "'.*", cases[[name]][[2L]]), label = name)
  }
  expect_error(read_cells_geojson(file.path(dir, "none.geojson")),
               "cannot read `file` '.*none.geojson': it does not exist")
  expect_error(read_cells_geojson(dir), "it is a directory")
  expect_error(read_cells_geojson(c("a", "b")), "`file` must be one file name; got 2 values")
})

test_that("the polygon functions change no argument", {
  x <- poly_fixtures()$tissue
  labels <- x$labels + 0
  table <- cell_table(x)
  kept <- iface_deep_copy(list(x, labels, table))
  invisible(cell_polygons(x, "table"))
  invisible(cell_polygons(labels, "table"))
  file <- tempfile(fileext = ".geojson")
  on.exit(unlink(file))
  write_cells_geojson(labels, file, table)
  expect_identical(list(x, labels, table), kept)
})
