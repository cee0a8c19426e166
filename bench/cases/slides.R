# Whole slides: segment_slide() on the tissue written as a tiled, compressed
# GeoTIFF (outside the timing), at the default tile of 4096, against
# segment_cells() on the image in memory (target at most 1.5x at one
# thread), with the peak memory of the calling process.  The workers are
# future's plan of the run (sequential: the tiles run in the calling
# process); bench/slides.R measures 1 and 8 workers, each worker's peak and
# the pixels read twice.
slide_available <- function() {
  all_available(has_function("segment_slide"), has_package("terra"),
                has_package("future.apply"))
}

slide_lines_file <- function(ctx) {
  if (is.null(ctx$slide_file)) {
    ctx$slide_file <- file.path(scratch(ctx), "lines.tif")
    terra::writeRaster(terra::rast(ctx$image), ctx$slide_file, datatype = "INT2S",
                       gdal = c("TILED=YES", "COMPRESS=DEFLATE"), overwrite = TRUE)
  }
  ctx$slide_file
}

list(
  bench_case("segment_slide", "GeoTIFF, tiles of 4096",
             setup = function(ctx) list(lines = slide_lines_file(ctx), seeds = ctx$row_col_seeds,
                                        labels_file = file.path(scratch(ctx), "labels.tif")),
             call = function(a) {
               x <- suppressWarnings(segment_slide(a$lines, a$seeds, a$labels_file))
               x$labels_file <- basename(x$labels_file)
               x
             },
             available = slide_available, sides = c(4096L, 8192L), threads = 1L,
             growth = FALSE, baseline = FALSE, memory = TRUE, calls = 3L,
             ratio = list(to = "segment_cells/contested and line seeds", limit = 1.5,
                          sides = 8192L)))
