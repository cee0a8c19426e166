\name{cell_expand}
\alias{cell_expand}
\title{Cells Grown into the Background by Their Nearest Pixel}
\description{
  Grows every cell of a label image into the background around it: each
  background pixel within a given distance of a cell takes the id of the
  nearest cell.  This is how cells are commonly approximated from nuclei,
  and, with \code{keep_cells = FALSE}, how the ring compartment around
  each nucleus is made.
}
\usage{
cell_expand(x, distance, keep_cells = TRUE, within = NULL)
}
\arguments{
  \item{x}{a result of \code{\link{segment_cells}}, or a label image: a
    numeric matrix in which positive whole numbers (up to
    \eqn{2^{53}}{2^53}) are cell ids, 0 is background, and negative values
    (lines) and \code{NA} are neither.  A logical matrix is one cell,
    \code{TRUE}.}
  \item{distance}{the largest distance, in pixels, at which a background
    pixel still joins a cell: a single number of at least 0, fractions
    allowed; \code{Inf} fills every background pixel of an image with at
    least one cell.}
  \item{keep_cells}{\code{FALSE} to clear the cells' own pixels, so that
    only the added band keeps its ids.}
  \item{within}{\code{NULL}, or cells that bound the expansion: a result
    of \code{\link{segment_cells}} or a label image of the size of
    \code{x}, whose ids are those of \code{x} (see Details).}
}
\details{
  Distances are exact Euclidean distances between pixel centres: a
  background pixel joins the cell of the nearest cell pixel when its
  squared distance \eqn{\Delta r^2 + \Delta c^2}{dr^2 + dc^2}, a whole
  number, is at most \code{distance^2}.  When several cells are equally
  near, the pixel takes the smallest of their ids, the same at every thread
  count.  Lines and other values do not block the way: a pixel behind a
  line joins the cell on its other side if that is the nearest.  Only
  pixels of exactly 0 (or -0) are filled; every other pixel keeps its
  value.

  With \code{within}, each expansion stays inside its own cell, so that a
  ring around a nucleus does not cross the membrane: a pixel of \code{x}
  that is 0 and joins the cell of id \eqn{k} by the rule above keeps
  \eqn{k} only when it holds \eqn{k} in \code{within}; otherwise it
  keeps its value in \code{x} (0 or -0).  The nearest cell is chosen first,
  among all of them; a pixel whose nearest nucleus lies in another cell is
  not given to the next nearest.  The pixels of \code{x}'s own cells are
  as without \code{within}.

  The work runs natively, split over the worker threads of
  \code{\link{morvatex_threads}} on large images, with the same result at
  every count.  Beyond the input and the result it needs 2 bytes per pixel
  for a distance below 65535 (4 above), and a column's worth per thread.
}
\value{
  A label image of the size, type and dimnames of \code{x}'s labels (an
  integer matrix for integer and logical input, double for double).
}
\seealso{\code{\link{cell_seeds}} to seed a segmentation from nuclei,
  \code{\link{cell_margin}} for a band as a logical matrix,
  \code{\link{cell_table}}}
\examples{
nuclei <- matrix(0L, 7, 9)
nuclei[2:3, 2:3] <- 1L
nuclei[5:6, 7] <- 2L
cell_expand(nuclei, 2)
# Column 5, row 4 is as near to both: it takes the smaller id.
cell_expand(nuclei, Inf)
# The ring around each nucleus.
cell_expand(nuclei, 1.5, keep_cells = FALSE)

# Rings kept within cells whose membrane runs down column 5.
cells <- matrix(1L, 7, 9)
cells[, 5] <- -1L
cells[, 6:9] <- 2L
cell_expand(nuclei, 3, keep_cells = FALSE, within = cells)
}
\keyword{manip}
