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
  \item{file}{the name of the file to write, in a directory that exists;
    a file of that name is replaced.}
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

  The file is written under a temporary name in the same directory and
  renamed once it is complete, so a call that fails or is interrupted
  never leaves a half-written file under the name \code{file}.
}
\value{
  \code{file}, invisibly.
}
\seealso{\code{\link{cell_polygons}}, \code{\link{cell_table}}}
\examples{
tissue <- synthetic_tissue(200, seed = 7)
cells <- segment_cells(tissue$image,
                       data.frame(row = tissue$seeds[, "x"] + 1,
                                  col = tissue$seeds[, "y"] + 1))
file <- tempfile(fileext = ".geojson")
write_cells_geojson(cells, file, table = cell_table(cells))
substr(readLines(file, n = 2L)[2L], 1, 120)
if (requireNamespace("sf", quietly = TRUE))
  head(sf::st_read(file, quiet = TRUE))
unlink(file)
}
\keyword{file}
\keyword{spatial}
