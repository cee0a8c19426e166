\name{write_cells_geojson}
\alias{write_cells_geojson}
\title{Write the Cells as GeoJSON for Whole-Slide Viewers}
\description{
  Writes every cell's polygon, as \code{\link{cell_polygons}} traces it,
  with its measurements, to a GeoJSON FeatureCollection: the form in
  which viewers and annotation tools for whole slides import cells.
}
\usage{
write_cells_geojson(x, file, table = NULL,
                    object_type = c("cell", "detection"))
}
\arguments{
  \item{x}{a result of \code{\link{segment_cells}}, or a label image, as
    \code{\link{cell_table}} takes it.}
  \item{file}{the name of the file to write, in a directory that exists.
    A regular file of that name is replaced; a symbolic link is written
    through (see Details); anything else is refused.}
  \item{table}{\code{NULL}, or a data frame with one row per cell and a
    column \code{id}, such as the result of \code{\link{cell_table}} or a
    table of intensities per cell.  Its rows are matched to the cells by
    \code{id}; its numeric columns other than \code{id} are the
    measurements.}
  \item{object_type}{\code{"cell"} (the default) or \code{"detection"},
    written as each Feature's \code{objectType}.}
}
\details{
  The file holds one Feature per cell, ids ascending.  Its geometry is a
  Polygon, or a MultiPolygon for a cell of several parts, in the
  coordinates of \code{\link{cell_polygons}}: pixel (row \eqn{r}, column
  \eqn{c}) is the square from \eqn{(c - 1, r - 1)} to \eqn{(c, r)}, with
  \eqn{y} running down the rows as in image viewers.  Coordinates are
  whole numbers and are written without decimals.  Outer rings run
  counter-clockwise and holes clockwise in the coordinates as written, as
  GeoJSON (RFC 7946) asks; with \eqn{y} running down they appear the
  other way round on the screen.  No coordinate reference system is
  written.

  Its properties are \code{objectType}; \code{name}, the cell's id as a
  string; and \code{measurements}, an object with the cell's values in the
  numeric columns of \code{table}.  A value that JSON cannot hold
  (\code{NA}, \code{NaN}, infinite) is left out, and a cell without a row
  in \code{table} has an empty \code{measurements} object.

  The file is written whole or not at all.  It is written under a
  temporary name in the directory of the file it replaces and renamed
  onto that file once it is complete and on disk, so a call that fails or
  is interrupted leaves the old file as it was, no half-written file under
  the name \code{file}, and no temporary file.  A file replaced keeps its
  permissions.

  Only a regular file is ever replaced.  A symbolic link is followed, as
  far as it leads, to the file it ends at (which may not exist yet): that
  file is replaced whole, and the link stays as it was.  A directory, a
  device (such as \file{/dev/null}), a pipe (FIFO) or a socket, named or
  reached through a link, is refused with an error, and left as it is:
  none of them could be replaced whole, and a pipe without a reader would
  hold the call.  To send the cells into a pipe or a device, write a file
  and copy it.

  An error that stops the writing names the file (and the file a link
  leads to) and, where the system refused, its reason: for example a
  directory that does not exist, one in which no file may be made, or a
  disk that is full.
}
\value{
  \code{file}, invisibly.
}
\seealso{\code{\link{read_cells_geojson}} to read the file back,
  \code{\link{cell_polygons}}, \code{\link{cell_table}}}
\examples{
tissue <- synthetic_tissue(200, seed = 7)
cells <- segment_cells(tissue$image, tissue$seed_table)
file <- tempfile(fileext = ".geojson")
write_cells_geojson(cells, file, table = cell_table(cells))
substr(readLines(file, n = 2L)[2L], 1, 120)
if (requireNamespace("sf", quietly = TRUE) &&
    requireNamespace("jsonlite", quietly = TRUE))
  head(read_cells_geojson(file))
unlink(file)
}
\keyword{file}
\keyword{spatial}
