\name{cell_polygons}
\alias{cell_polygons}
\title{Exact Cell Outlines as Polygons}
\description{
  Traces the outline of every cell of a label image along the edges of
  its pixels, holes included, in one pass over the image, and returns the
  polygons as an \pkg{sf} data frame or as a plain table of corners.
}
\usage{
cell_polygons(x, format = c("sf", "table"))
}
\arguments{
  \item{x}{a result of \code{\link{segment_cells}}, or a label image, as
    \code{\link{cell_table}} takes it: a numeric matrix in which every
    pixel of cell \eqn{k} holds \eqn{k} (positive whole numbers up to
    \eqn{2^{53}}; 0, negative values and \code{NA} are pixels of no
    cell), or a logical matrix with one cell, \code{TRUE}.}
  \item{format}{\code{"sf"} (the default) for an \pkg{sf} data frame, which
    needs the package \pkg{sf}; \code{"table"} for a data frame of corners,
    which needs no other package.}
}
\details{
  Pixel (row \eqn{r}, column \eqn{c}) is the square
  \eqn{c - 1 \le x \le c}{c - 1 <= x <= c},
  \eqn{r - 1 \le y \le r}{r - 1 <= y <= r}: \eqn{x} runs across the
  columns and \eqn{y} down the rows, as image viewers count, so that every
  corner is a whole number and a polygon's area is its cell's pixel count
  exactly.  \code{\link{cell_table}} puts pixel centres at whole numbers
  instead, so a polygon's centroid is at
  \eqn{(col - 0.5, row - 0.5)}{(col - 0.5, row - 0.5)}, where \code{row}
  and \code{col} are the cell's centroid in \code{cell_table()}.

  A cell's part is a set of its pixels connected through shared edges;
  pixels of one id that meet only at a corner are separate parts, and a
  cell of several parts gives a multipolygon (a cell that
  \code{segment_cells} grows is always one part; several come only from
  label images made elsewhere).  Only the corners of each ring are kept:
  a straight run of edges gives no points between its ends.  Every ring
  is closed (its first corner repeated at its end); outer rings run
  counter-clockwise in \eqn{(x, y)} as written, holes clockwise, which is
  the winding of GeoJSON.  Because \eqn{y} runs down, outer rings appear
  clockwise on the screen.

  Every geometry is valid by the rules of \pkg{sf} (simple features): a
  ring never touches itself; a hole may touch its outer ring, and two
  parts may touch each other, at single corners.  That covers cells that
  touch only at a corner, holes that meet the outline at a corner, cells
  inside the holes of other cells and of their own id, one-pixel cells
  and cells on the image's edge.
}
\value{
  For \code{format = "sf"}, an \pkg{sf} data frame with one row per cell,
  ids ascending: \code{id} and \code{geometry}, a POLYGON, or a
  MULTIPOLYGON for a cell of several parts, without a coordinate
  reference system.

  For \code{format = "table"}, a data frame with one row per corner:
  \code{id}; \code{part}, the part within the cell (1, 2, \ldots, in the
  order of their first pixel down the columns); \code{ring}, the ring
  within the part (1 is the outer ring, then its holes); \code{hole},
  \code{TRUE} on holes; \code{x} and \code{y}, integers.  Rows come by
  \code{id}, \code{part}, \code{ring}, then along the ring.

  \code{id} is an integer where every id fits.  An image without cells
  gives a result with no rows.
}
\seealso{\code{\link{write_cells_geojson}} for the same polygons as
  GeoJSON, \code{\link{cell_table}}}
\examples{
labels <- matrix(c(1, 1, 1, 0,
                   1, 0, 1, 0,
                   1, 1, 1, 2), 3, byrow = TRUE)
cell_polygons(labels, format = "table")

tissue <- synthetic_tissue(200, seed = 7)
cells <- segment_cells(tissue$image, tissue$seed_table)
corners <- cell_polygons(cells, format = "table")
head(corners)
if (requireNamespace("sf", quietly = TRUE)) {
  polygons <- cell_polygons(cells)
  all(sf::st_is_valid(polygons))
  # The areas are the pixel counts.
  all(sf::st_area(polygons) == cell_table(cells)$area)
}
}
\keyword{manip}
\keyword{spatial}
