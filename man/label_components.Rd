\name{label_components}
\alias{label_components}
\title{Connected Components of a Mask}
\description{
  Numbers the connected regions of a logical mask, such as the nuclei
  above a threshold, dropping those smaller than a minimum area.
}
\usage{
label_components(mask, connectivity = 4L, min_area = 1L)
}
\arguments{
  \item{mask}{a logical matrix, \code{TRUE} on the pixels to label; no
    \code{NA}.}
  \item{connectivity}{4 to join pixels that share an edge, 8 to join those
    that share a corner too.}
  \item{min_area}{a whole number of at least 0: components of fewer pixels
    are dropped (become 0).}
}
\details{
  Components are numbered 1, 2, \dots in the order of their first pixel in
  R's storage order (down the first column, then the next); after the
  small ones are dropped, those left are numbered again 1, 2, \dots in the
  same order.  The ids are those of scipy's \code{ndimage.label} on the
  transposed mask.

  The work runs natively on the worker threads of
  \code{\link{morvatex_threads}} (union-find over blocks of columns, then
  a join across the blocks' edges), with the same result at every count.
  The union-find's parents live in the result itself, so beyond the input
  and the result it needs only 4 bytes per component (and, with a minimum
  area above 1, a count per component).
}
\value{
  An integer matrix of the size and dimnames of \code{mask}: component ids
  on the labelled pixels, 0 elsewhere.  It serves as the label image that
  \code{\link{cell_table}} and the other functions take.
}
\seealso{\code{\link{threshold_otsu}}, \code{\link{cell_seeds}} for one
  seed per nucleus, \code{\link{find_maxima}} for the markers that split
  touching nuclei}
\examples{
mask <- matrix(c(TRUE, TRUE, FALSE, FALSE,
                 FALSE, FALSE, TRUE, FALSE,
                 TRUE, FALSE, FALSE, TRUE), 4)
label_components(mask)
label_components(mask, connectivity = 8)
label_components(mask, min_area = 2)
}
\keyword{manip}
