\name{cell_margin}
\alias{cell_margin}
\title{A Band Around Chosen Cells}
\description{
  Returns a logical matrix that marks the margin of a given radius around
  some cells, as \code{\link{growMarginC}} grows it, without the cells
  themselves unless asked.
}
\usage{
cell_margin(x, cells, radius, include_cells = FALSE)
}
\arguments{
  \item{x}{a result of \code{\link{segment_cells}}, or a label image (a
    numeric matrix of cell ids).}
  \item{cells}{the ids of the cells to grow the margin around; each must
    occur in the image.}
  \item{radius}{the radius in pixels: a single whole number from 0 to
    \eqn{2^{29} - 1}{2^29 - 1}.}
  \item{include_cells}{\code{TRUE} to include the cells' own pixels.}
}
\details{
  The margin is \code{growMarginC} applied to a 0/1 image of the chosen
  cells: a pixel is in it when the ring of \code{4 * radius} points at
  that radius around it touches a pixel of one of the cells (see
  \code{\link{growMarginC}} for the ring).  Lines and other cells do not
  stop it; intersect the result with \code{x$labels > 0} or
  \code{x$labels == 0} for the part of interest.
}
\value{
  A logical matrix of the image's size.
}
\seealso{\code{\link{growMarginC}}, \code{\link{cell_contacts}}}
\examples{
labels <- matrix(0, 9, 9)
labels[4:6, 4:6] <- 7
cell_margin(labels, 7, 2) + 0

tissue <- synthetic_tissue(200, seed = 7)
cells <- segment_cells(tissue$image, tissue$seed_table)
band <- cell_margin(cells, c(5, 9), radius = 6)
sum(band)
# The other cells that reach into the band.
sort(unique(cells$labels[band & cells$labels > 0]))
}
\keyword{manip}
