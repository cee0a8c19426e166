# The cells as polygons, at one thread (the tracing has no worker threads):
# the corner table against terra's route from a label raster to polygons,
# at most 0.1 of its time at 4096^2 (about 23,000 cells), and its growth to
# 8192^2; the sf object, reported by its cost over the table; and the
# GeoJSON with its file size.  terra takes seconds a call, so it runs once,
# at 4096^2 only.  Every result is checked: each cell's rings enclose its
# pixel count, and terra's polygons have the same areas.

# The area each cell's rings enclose (outer rings one way round, holes the
# other), by the shoelace sum over consecutive corners of each ring.
ring_areas <- function(corners) {
  n <- nrow(corners)
  if (n < 2L) return(setNames(numeric(0), character(0)))
  a <- seq_len(n - 1L)
  b <- a + 1L
  same <- corners$id[a] == corners$id[b] & corners$part[a] == corners$part[b] &
    corners$ring[a] == corners$ring[b]
  term <- as.double(corners$x[a]) * corners$y[b] - as.double(corners$x[b]) * corners$y[a]
  s <- rowsum(ifelse(same, term, 0), corners$id[a], reorder = TRUE)
  stats::setNames(s[, 1] / 2, rownames(s))
}

same_areas <- function(got, cells) {
  got <- got[match(as.character(cells$id), names(got))]
  isTRUE(all.equal(unname(abs(got)), as.double(cells$area)))
}

polygon_args <- function(ctx) list(x = labels(ctx), cells = cells_of(ctx))
sides <- c(4096L, 8192L)

list(
  bench_case("cell_polygons", "table",
             setup = polygon_args,
             call = function(a) cell_polygons(a$x, format = "table"),
             check = function(value, a) same_areas(ring_areas(value), a$cells),
             figures = function(value, a) c(cells = nrow(a$cells), corners = nrow(value)),
             available = function() has_function("cell_polygons"), sides = sides, threads = 1L,
             ratio = list(to = "terra::as.polygons/rast(labels)", limit = 0.1, sides = 4096L)),
  bench_case("cell_polygons", "sf",
             setup = polygon_args,
             call = function(a) cell_polygons(a$x, format = "sf"),
             check = function(value, a) nrow(value) == nrow(a$cells) &&
               identical(as.numeric(value$id), as.numeric(a$cells$id)),
             available = function() all_available(has_function("cell_polygons"),
                                                  has_package("sf")),
             sides = sides, threads = 1L, over = "cell_polygons/table"),
  bench_case("terra::as.polygons", "rast(labels)",
             setup = polygon_args,
             call = function(a) terra::as.polygons(terra::rast(a$x)),
             check = function(value, a) {
               area <- suppressWarnings(terra::expanse(value, transform = FALSE))
               ids <- terra::values(value)[[1L]]
               keep <- ids > 0
               same_areas(stats::setNames(area[keep], ids[keep]), a$cells)
             },
             available = function() all_available(has_function("cell_polygons"),
                                                  has_package("terra")),
             sides = 4096L, threads = 1L, calls = 1L, warmup = 0L, growth = FALSE),
  bench_case("write_cells_geojson", "with cell_table()",
             setup = function(ctx) c(polygon_args(ctx),
                                     file = file.path(scratch(ctx), "cells.geojson")),
             call = function(a) write_cells_geojson(a$x, a$file, a$cells),
             check = function(value, a) identical(value, a$file) &&
               identical(readChar(a$file, 9L), "{\"type\":\""),
             figures = function(value, a) c(file_mb = file.size(a$file) / 1e6),
             available = function() has_function("write_cells_geojson"), sides = sides,
             threads = 1L)
)
