\name{segment_slide}
\alias{segment_slide}
\alias{morvatex_slide}
\alias{print.morvatex_slide}
\alias{summary.morvatex_slide}
\alias{print.summary.morvatex_slide}
\title{Segment Cells on a Slide Held in a Raster File, Tile by Tile}
\description{
  \code{\link{segment_cells}} for images too large for memory: the line
  image is read from a raster file (a GeoTIFF, a tiled TIFF or anything
  GDAL reads) in windows of one tile, the tiles are processed on future's
  workers, and the labels are written to a tiled, compressed GeoTIFF of
  32-bit integers.  The labels, the seed table and the per-cell table are
  those of \code{segment_cells} on the whole image read into memory, for
  any tile size and any number of workers.
}
\usage{
segment_slide(lines, seeds, labels_file, tile = 4096,
              shared = c("resolve", "merge"), fill_limit = Inf,
              quiet = TRUE)

\method{print}{morvatex_slide}(x, ...)
\method{summary}{morvatex_slide}(object, ...)
}
\arguments{
  \item{lines}{the boundary lines, one layer holding only \code{0} (free)
    and \code{-1} (line): a raster file name, or a \pkg{terra}
    \code{SpatRaster} of one layer read from a file (for example
    \code{terra::rast(file)[[2]]}).  A \code{SpatRaster} held in memory is
    refused, since the workers read the file themselves.}
  \item{seeds}{the seeds, as \code{\link{segment_cells}} takes them: columns
    \code{row} and \code{col}, 1-based, and an optional \code{id}.}
  \item{labels_file}{the GeoTIFF to write.  It is written under a temporary
    name in the same directory and renamed when complete, so a call that
    fails or is interrupted leaves no half-written file under this name; an
    existing regular file is replaced, anything else is refused.}
  \item{tile}{the side of the square tiles in pixels (tiles at the right and
    bottom edges may be smaller).  A worker holds one tile at a time, about
    14 bytes a pixel.}
  \item{shared, fill_limit, quiet}{as in \code{\link{segment_cells}}.}
  \item{x, object}{a result of \code{segment_slide}.}
  \item{...}{ignored.}
}
\details{
  \strong{Coordinates.}  Row \code{r} and column \code{c} of a slide are
  terra's row \code{r}, counted from the top, and column \code{c}, from the
  left: cell \code{(r - 1) * ncol + c} of the raster, and the pixel
  \code{[r, c]} of \code{terra::as.matrix(raster, wide = TRUE)}.  The
  labels file has the geometry (extent and coordinate reference) of
  \code{lines}.

  \strong{How the tiles join.}  Every rule of \code{segment_cells} acts on
  regions, the 4-connected components of free pixels.  Each tile labels its
  regions; regions that meet across a tile edge are joined; then the
  seeds are taken in table order over the regions, and the contested seeds
  settled from the few pixels around them, exactly as the one call does.
  A finite \code{fill_limit} depends on the order in which the fill visits
  a region, not only on its size: a region small enough that no order
  reaches the limit is never dropped, and any other is decided by the same
  fill on the window of its bounding box.  Such a window, and the whole
  image in the rare case below, may hold at most
  \code{getOption("Morvatex.slide_window_pixels")} pixels, by default
  \code{max(4 * tile^2, 2^24)}; beyond it the call stops with an error that
  says so (\code{fill_limit = Inf}, the default, never needs one).  One
  rule reaches below regions: when the probe rule keeps a seed of a pair
  where it stands on a pixel that another seed's cell has taken meanwhile,
  the new cell is that one pixel; the slide is then segmented whole in
  memory.

  \strong{Workers.}  The tiles run through
  \code{future.apply::future_lapply}, so \code{future::plan()} chooses
  where: \code{plan(multisession)} on local cores, or
  \code{future.batchtools} on a cluster (the labels file's directory must
  then be one that the workers share: each writes its tile's regions
  there, in a temporary directory removed at the end).  A worker's error
  is raised with the tile it came from.  With \pkg{progressr}, wrap the
  call in \code{progressr::with_progress()} to see the tiles done.

  Cell ids are 32-bit integers, so a slide with more than \eqn{2^{31} - 1}
  regions of free pixels is refused.
}
\value{
  An object of class \code{morvatex_slide}: a list with
  \item{labels_file}{the path of the labels written: each pixel holds its
    cell's id, \code{0} free pixels of no cell and \code{-1} the lines, as
    the labels of \code{segment_cells}.}
  \item{dim}{rows and columns of the slide.}
  \item{tile}{the tile side used.}
  \item{seeds}{the seed table, as in \code{\link{segment_cells}}.}
  \item{cells}{the per-cell table, as \code{\link{cell_table}} gives it.}
  \item{solved, issues, fill_limit, shared, empty_regions}{as in
    \code{\link{segment_cells}}.}
  \item{pixels_reread}{how many pixels of \code{lines} were read again
    after each tile had been read once: the windows read to decide the
    fill limit, or the whole image.}
  It prints and summarises as a result of \code{segment_cells}.
}
\seealso{\code{\link{segment_cells}}, \code{\link{cell_table}}.}
\examples{
if (requireNamespace("terra", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE)) {
  tissue <- synthetic_tissue(200, 300, seed = 1)
  lines <- tempfile(fileext = ".tif")
  terra::writeRaster(terra::rast(tissue$image), lines, datatype = "INT2S")
  out <- tempfile(fileext = ".tif")
  slide <- segment_slide(lines, tissue$seed_table, out, tile = 64)
  slide
  head(slide$cells)
  # The same cells as one call on the image in memory.
  one <- suppressWarnings(segment_cells(tissue$image, tissue$seed_table,
                                        fill_limit = Inf))
  identical(slide$seeds, one$seeds)
  labels <- terra::as.matrix(terra::rast(out), wide = TRUE)
  all(labels == one$labels)
}
}
