\name{watershed_cells}
\alias{watershed_cells}
\title{Cells Flooded from Markers over an Image}
\description{
  The marker-controlled watershed: cells grow from their markers (nuclei,
  or one seed each) over the values of an image, such as a membrane stain,
  its gradient, or minus a distance map, low values first, within a mask.
  The result is a \code{morvatex_cells} result, as
  \code{\link{segment_cells}} gives, that \code{\link{cell_table}},
  \code{\link{cell_intensities}}, \code{\link{cell_polygons}} and the other
  cell functions take as it stands.
}
\usage{
watershed_cells(image, seeds, mask = NULL, connectivity = 4,
                compactness = 0, lines = FALSE)
}
\arguments{
  \item{image}{a numeric matrix of the values to flood.  \code{NA} and
    \code{NaN} pixels are never flooded (as if outside the mask);
    \code{-Inf} and \code{Inf} are values like any other, and -0 equals 0.}
  \item{seeds}{the markers: a seed table as \code{\link{segment_cells}}
    takes it (a data frame or a matrix with columns \code{row} and
    \code{col}, 1-based, and optionally \code{id}), whose every seed is a
    marker pixel of its own cell; or a label image of the image's size (a
    numeric matrix of marker ids, positive whole numbers of R's integer
    range; 0, negative values and \code{NA} are no marker), whose every
    id is one marker, all its pixels together; or a \code{morvatex_cells}
    result, whose labels are then the markers.}
  \item{mask}{\code{NULL} to flood every pixel, or a logical matrix of the
    image's size, without \code{NA}: cells grow only where it is
    \code{TRUE}.  Pixels outside it stay in no cell.}
  \item{connectivity}{4 (edge neighbours) or 8 (edge and corner
    neighbours).}
  \item{compactness}{0 for the plain watershed; above 0, the compact
    watershed (see Details).}
  \item{lines}{\code{TRUE} to separate the cells by lines one pixel wide.}
}
\details{
  The rule:
  \itemize{
    \item Cells flood from their markers in order of the image's value. A
      pixel joins the cell of the neighbour that reaches it first: when a
      pixel is flooded, each of its neighbours that can be flooded and is
      in no cell yet joins its cell and is queued.
    \item The markers' own values play no part: they are flooded first, in
      R's storage order.
    \item A pixel lower than the level being flooded is queued at that
      level, and flooded before the level moves on.
    \item Among equal values (or levels), the pixel that was queued earlier
      comes first.
    \item Neighbours are visited in a fixed order, that of their position
      in R's storage (column-major): the column to the left first, each
      column from the top.
  }
  So the result is a function of the input alone, and every pixel that a
  marker can reach within the mask ends in the cell of a marker whose
  minimax path cost to it (the highest value on the way, the lowest over
  the ways) is the lowest of all the markers'.  On an image whose values
  are all distinct and whose markers are at least 3 pixels apart and lower
  than every other pixel, the result is that of scikit-image's
  \code{watershed(image, markers, connectivity, mask)}; the two differ
  where a pixel lower than the level is reached, which scikit-image floods
  at its own value.

  With \code{lines = TRUE}, a pixel that, when it is flooded, has a
  neighbour in another cell becomes a line (-1, as in
  \code{\link{segment_cells}}' labels) and floods no further.  Pixels that
  lines enclose and no cell reaches stay in no cell (0).  The lines are
  those that \code{\link{cell_outlines}} and \code{\link{cell_masks}} take.
  Markers that touch have no line between them.

  With \code{compactness} \eqn{c > 0}, a pixel is queued from each
  neighbour that is flooded before it, at \eqn{v + c\,d}{v + c d} (but not
  below the level), where \eqn{v} is its value and \eqn{d} its Euclidean
  distance, in pixels, to the marker pixel that the flood came from; it
  joins the cell of the first of these to be flooded.  This is the compact
  watershed of Neubert and Protzel, which scikit-image also offers.

  Speed: the plain watershed runs in linear time.  An image of whole
  numbers spanning at most 65536 levels (8- and 16-bit stains) floods with
  one queue per level; any other image is ranked once, by a radix sort of
  its values, and its ranks flood the same way.  The compact watershed uses
  a binary heap.  The flood runs on the calling thread, and can be
  interrupted; the ranking sorts on the worker threads of
  \code{\link{morvatex_threads}}, with the same result at every count.
  Beyond the input and the result it needs about 6 bytes a pixel for whole
  numbers (4 where the markers' ids and the levels do not fit 16 bits), and
  4 to 8 for other values (8 where some values tie).
}
\value{
  A \code{morvatex_cells} result: a list with
  \item{labels}{an integer matrix of the image's size and dimnames: cell
    ids (the seed table's ids, or its row numbers, or the marker image's
    values), -1 on lines, 0 on pixels in no cell.}
  \item{seeds}{a data frame with one row per seed (in the table's order)
    or per marker (ids ascending): \code{id}; \code{row} and \code{col},
    the seed's pixel, or a marker's first pixel within the mask in storage
    order (\code{NA} when it was dropped); \code{start_row} and
    \code{start_col}, the seed's pixel, or the marker's first pixel;
    \code{status}, a factor: \code{"kept"}, \code{"dropped"} (reason
    \code{"outside_mask"}: the seed lies outside the mask or on an
    \code{NA} pixel, or no pixel of the marker is left within it) or
    \code{"merged"} (reason \code{"same_pixel"}: a second seed on a pixel
    that an earlier seed holds, which joins that seed's cell);
    \code{reason}, a factor, \code{NA} for kept seeds; and \code{cell},
    the id of the cell the seed is in.}
  and \code{solved}, \code{issues}, \code{fill_limit}, \code{shared} and
  \code{empty_regions} as in \code{\link{segment_cells}} (0 issues, no
  fill limit, no empty regions), and \code{flood}, the connectivity,
  compactness and lines in words, which \code{print()} and
  \code{summary()} show.
}
\seealso{\code{\link{segment_cells}} for cells within drawn lines,
  \code{\link{cell_expand}} to grow cells by distance,
  \code{\link{cell_table}}}
\examples{
# Two nuclei on a membrane stain that is bright between them.
stain <- outer(1:12, 1:16, function(r, c) exp(-(c - 8.5)^2 / 4) + r / 100)
nuclei <- matrix(0L, 12, 16)
nuclei[5:7, 3:4] <- 1L
nuclei[6:8, 12:13] <- 2L
cells <- watershed_cells(stain, nuclei)
cells
cell_table(cells)

# Lines between the cells (-1).
watershed_cells(stain, nuclei, lines = TRUE)$labels[4:8, 6:11]
# Within a mask: the bright membrane is in no cell.
watershed_cells(stain, nuclei, mask = stain < 0.6)$labels[4:8, 6:11]

# From a seed table, one seed landing where another already is.
seeds <- data.frame(row = c(6, 7, 6), col = c(3, 13, 3), id = c(10, 20, 30))
watershed_cells(stain, seeds, connectivity = 8)$seeds
}
\keyword{manip}
