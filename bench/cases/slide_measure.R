# Measuring a slide: slide_table(), slide_intensities() (means of two
# channels) and slide_contacts() on the labels of the side's tissue written
# as a tiled, compressed GeoTIFF (outside the timing), in tiles of 2048,
# under the run's future plan (sequential: the tiles run in the calling
# process), with the calling process's peak memory.  Each is compared with
# the in-memory function on the labels once, in the check.
# bench/slide_measure.R measures 1 to 8 workers and every worker's peak.
slide_measure_available <- function() {
  all_available(has_function("slide_table"), has_package("terra"),
                has_package("future.apply"))
}

slide_measure_tile <- 2048L

slide_measure_files <- function(ctx) {
  if (is.null(ctx$slide_measure_files)) {
    dir <- scratch(ctx)
    write <- function(m, name, type) {
      f <- file.path(dir, name)
      terra::writeRaster(terra::rast(m), f, datatype = type, overwrite = TRUE,
                         gdal = c("TILED=YES", "COMPRESS=DEFLATE", "ZLEVEL=1"))
      f
    }
    set.seed(3)
    noise <- function() matrix(stats::rnorm(ctx$side^2, 100, 10), ctx$side)
    ctx$slide_measure_files <- list(
      labels = write(labels(ctx), "slide-labels.tif", "INT4S"),
      channels = c(a = write(noise(), "slide-a.tif", "FLT8S"),
                   b = write(noise(), "slide-b.tif", "FLT8S")))
  }
  ctx$slide_measure_files
}

slide_measure_case <- function(routine, variant, call, model) {
  bench_case(routine, variant,
             setup = function(ctx) c(slide_measure_files(ctx), list(ctx = ctx)),
             call = call,
             check = function(value, a) model(value, a),
             available = slide_measure_available, sides = c(4096L, 8192L),
             threads = 1L, growth = FALSE, baseline = FALSE, memory = TRUE,
             calls = 2L)
}

slide_channels_read <- function(a) {
  lapply(a$channels, function(f) terra::as.matrix(terra::rast(f), wide = TRUE))
}

list(
  slide_measure_case("slide_table", "GeoTIFF, tiles of 2048",
                     function(a) slide_table(a$labels, tile = slide_measure_tile),
                     function(value, a) identical(value, cell_table(labels(a$ctx)))),
  slide_measure_case("slide_intensities", "means of 2 channels, tiles of 2048",
                     function(a) slide_intensities(a$labels, a$channels,
                                                   tile = slide_measure_tile),
                     function(value, a) isTRUE(all.equal(
                       value, cell_intensities(labels(a$ctx), slide_channels_read(a)),
                       tolerance = 1e-12))),
  slide_measure_case("slide_contacts", "GeoTIFF, tiles of 2048",
                     function(a) slide_contacts(a$labels, tile = slide_measure_tile),
                     function(value, a) identical(value, cell_contacts(labels(a$ctx)))))
