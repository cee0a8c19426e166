\name{slide_table}
\alias{slide_table}
\alias{slide_intensities}
\alias{slide_counts}
\alias{slide_contacts}
\alias{write_slide_polygons}
\title{Measure the Cells of a Slide Tile by Tile}
\description{
  The per-cell table, channel intensities, molecule counts, contacts and
  polygons of a label image held in a raster file too large to read into
  memory.  Each reads the labels (and channels) in windows of
  \code{tile} x \code{tile} pixels on future's workers, and gives the
  result of \code{\link{cell_table}}, \code{\link{cell_intensities}},
  \code{\link{cell_counts}}, \code{\link{cell_contacts}} or
  \code{\link{cell_polygons}} on the labels read whole, for any tile size,
  number of workers and plan.
}
\usage{
slide_table(x, tile = 4096)
slide_intensities(x, images, stats = "mean", na_rm = FALSE, tile = 4096)
slide_counts(x, points, feature = "gene", tile = 4096)
slide_contacts(x, tile = 4096)
write_slide_polygons(x, file, tile = 4096, window_pixels = NULL)
}
\arguments{
  \item{x}{the labels: the name of a one-band raster file that GDAL reads
    (such as the GeoTIFF written by \code{segment_slide()}), a terra
    \code{SpatRaster} of one layer read from a file, or a result of
    \code{segment_slide()}, whose \code{labels_file} is read.  Values are
    as in a label image of \code{\link{cell_table}}: a positive whole
    number is a cell, 0 and below (and \code{NA}) no cell.}
  \item{tile}{the side of the square tiles, in pixels (1 to 46340).  The
    last row and column of tiles may be smaller.  The result does not
    depend on it.}
  \item{images}{the channels: raster file names (a character vector) or
    \code{SpatRaster}s read from files, alone or in a list; every band is
    a channel, of the labels' size.  Columns are named as in
    \code{\link{cell_intensities}}: by the names of the vector or list
    (with the band names after them for a file of several bands), else a
    \code{SpatRaster}'s band names, else \code{ch1}, \code{ch2}, \ldots}
  \item{stats, na_rm}{as in \code{\link{cell_intensities}}.}
  \item{points, feature}{as in \code{\link{cell_counts}}: a data frame of
    molecules with \code{row} and \code{col}; it is split by tile in this
    process, and each worker gets its tile's points only.}
  \item{file}{the file to write: a name ending in \code{.gpkg} (a
    GeoPackage) or \code{.geojson}.  It is written under a temporary name
    beside it and renamed into place when complete; a name that is not a
    regular file is refused.}
  \item{window_pixels}{the largest bounding box, in pixels, of a cell that
    crosses tiles and is traced on a window of its box; larger cells are
    traced piece by piece and their pieces joined.  \code{NULL}: four
    tiles' pixels.}
}
\details{
  A pixel (row, col) of a slide is row \code{row} from the top and column
  \code{col} from the left of the raster, 1-based, as in
  \code{terra::as.matrix(r, wide = TRUE)}; terra's cell coordinates (x,
  y) do not enter.

  The tiles run through \code{future.apply::future_lapply()} under the
  plan set with \code{future::plan()}, with a \pkg{progressr} progress bar
  of the tiles done when \pkg{progressr} is installed and its handlers are
  on (\code{progressr::with_progress()}).  The workers get file names and
  read their own windows (\code{terra::readValues()} over rows and
  columns); no process reads the whole slide.  An error in a tile reaches
  the caller as an error of class \code{morvatex_slide_tile_error} that
  names the tile; positions within it count from the tile's window.

  How each result is joined:
  \describe{
    \item{\code{slide_table}}{sums of areas and of row and column indices,
      whole numbers, summed exactly over tiles; the same doubles as one
      call.}
    \item{\code{slide_intensities}}{a cell whose bounding box lies in one
      tile is measured there; the values of the cells whose boxes cross
      tiles are collected and measured together in this process, which
      therefore holds every value of those cells.  Minima, maxima and
      medians are exact, means, sums and standard deviations within
      rounding (\eqn{10^{-12}}{1e-12} of their size).  The boxes come from a
      first pass over the tiles, or from the \code{cells} table of a
      \code{segment_slide()} result.}
    \item{\code{slide_counts}}{each point goes to the tile of its pixel,
      by \code{\link{cell_assign}}'s rule; the counts are summed.  The
      messages are those of \code{\link{cell_counts}}.}
    \item{\code{slide_contacts}}{each tile reads a margin of two pixels,
      so that every pixel that the contact scan of the whole image visits
      is visited, with its probes, in the window of its tile; the pairs
      are the union of the tiles' pairs.}
    \item{\code{write_slide_polygons}}{one feature per cell, with its
      \code{id}, written in tile order as the workers finish.  A cell
      within one tile is traced on that tile; a cell that crosses tiles
      on a window of its bounding box when that has at most
      \code{window_pixels} pixels, giving the rings of
      \code{\link{cell_polygons}} moved to the slide; a larger one piece
      by piece on every tile it meets, the pieces joined with
      \code{sf::st_union()} on their whole-number corners: the same
      region, though its rings may start at another corner.  Every
      geometry is written as a MULTIPOLYGON, so that the layer has one
      type.}
  }
}
\value{
  As the in-memory function: \code{slide_table} a data frame as
  \code{\link{cell_table}}, \code{slide_intensities} one as
  \code{\link{cell_intensities}}, \code{slide_counts} a sparse matrix as
  \code{\link{cell_counts}}, \code{slide_contacts} a data frame as
  \code{\link{cell_contacts}}; \code{write_slide_polygons} returns
  \code{file}, invisibly.
}
\seealso{\code{\link{cell_table}}, \code{\link{cell_intensities}},
  \code{\link{cell_counts}}, \code{\link{cell_contacts}},
  \code{\link{cell_polygons}}}
\examples{
if (requireNamespace("terra", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE)) {
  tissue <- synthetic_tissue(120, 160, seed = 2)
  cells <- suppressWarnings(segment_cells(tissue$image, tissue$seed_table))
  as_file <- function(m) {
    f <- tempfile(fileext = ".tif")
    r <- terra::rast(nrows = nrow(m), ncols = ncol(m),
                     ext = c(0, ncol(m), 0, nrow(m)))
    terra::values(r) <- as.vector(t(m))
    terra::writeRaster(r, f, datatype = "FLT8S")
    f
  }
  labels <- as_file(cells$labels)
  stain <- as_file(tissue$stains[, , 1])

  tab <- slide_table(labels, tile = 64)
  identical(tab, cell_table(cells))
  head(slide_intensities(labels, c(stain = stain), tile = 64))
  head(slide_contacts(labels, tile = 64))
  counts <- slide_counts(labels, tissue$molecules, tile = 64)
  dim(counts)

  if (requireNamespace("sf", quietly = TRUE)) {
    out <- tempfile(fileext = ".gpkg")
    write_slide_polygons(labels, out, tile = 64)
    nrow(sf::st_read(out, quiet = TRUE))
  }
}
}
\keyword{manip}
