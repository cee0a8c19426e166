\name{cell_margin}
\alias{cell_margin}
\title{A Band Around Chosen Cells}
\description{
  Returns a logical matrix that marks the band of a given radius around
  some cells, without the cells themselves unless asked: by default every
  pixel within the radius, or the ring that \code{\link{growMarginC}}
  grows.
}
\usage{
cell_margin(x, cells, radius, include_cells = FALSE,
            shape = c("disk", "ring"))
}
\arguments{
  \item{x}{a result of \code{\link{segment_cells}}, or a label image (a
    numeric matrix of cell ids).}
  \item{cells}{the ids of the cells to grow the margin around; each must
    occur in the image.}
  \item{radius}{the radius in pixels: a single whole number from 0 to
    \eqn{2^{29} - 1}{2^29 - 1}.}
  \item{include_cells}{\code{TRUE} to include the cells' own pixels.}
  \item{shape}{\code{"disk"} (the default) or \code{"ring"}.}
}
\details{
  With \code{shape = "disk"} the band holds every pixel within
  \code{radius} of a pixel of the chosen cells, by exact Euclidean
  distance between pixel centres: squared distances
  \eqn{\Delta r^2 + \Delta c^2}{dr^2 + dc^2} of at most
  \code{radius^2}.

  With \code{shape = "ring"} it is \code{growMarginC} applied to a 0/1
  image of the chosen cells: a pixel is in it when the ring of
  \code{4 * radius} points at that radius around it touches a pixel of one
  of the cells (see \code{\link{growMarginC}} for the ring).  From radius
  2 on that ring has gaps, so the band is hollow, with a gap next to the
  cells.  Earlier versions had only this shape.

  Lines and other cells stop neither; intersect the result with
  \code{x$labels > 0} or \code{x$labels == 0} for the part of interest,
  or see \code{\link{cell_expand}} for bands that other cells share out.
  The chosen ids are looked up, the band grown and the logical result
  written natively, on the worker threads of
  \code{\link{morvatex_threads}} for large images.
}
\value{
  A logical matrix of the image's size.
}
\seealso{\code{\link{growMarginC}}, \code{\link{cell_expand}},
  \code{\link{cell_contacts}}}
\examples{
labels <- matrix(0, 9, 9)
labels[4:6, 4:6] <- 7
cell_margin(labels, 7, 2) + 0
cell_margin(labels, 7, 2, shape = "ring") + 0

tissue <- synthetic_tissue(200, seed = 7)
cells <- segment_cells(tissue$image, tissue$seed_table)
band <- cell_margin(cells, c(5, 9), radius = 6)
sum(band)
# The other cells that reach into the band.
sort(unique(cells$labels[band & cells$labels > 0]))
}
\keyword{manip}
