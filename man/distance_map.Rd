\name{distance_map}
\alias{distance_map}
\title{Distances to the Outside of a Mask}
\description{
  The exact Euclidean distance of every pixel of a mask to the nearest
  pixel outside it.  On a mask of nuclei its maxima lie at their centres,
  which \code{\link{find_maxima}} turns into markers that split nuclei
  that touch.
}
\usage{
distance_map(mask)
}
\arguments{
  \item{mask}{a logical matrix, \code{TRUE} inside; no \code{NA}.}
}
\details{
  The distance is \eqn{\sqrt{\Delta r^2 + \Delta c^2}}{sqrt(dr^2 + dc^2)}
  between pixel centres to the nearest \code{FALSE} pixel, the square root
  of an exact whole number, correctly rounded; so it equals scipy's
  \code{distance_transform_edt} bit for bit.  Pixels outside the mask are
  0.  Beyond the image's edge there is nothing: the edge is no outside.
  When the mask has no \code{FALSE} pixel at all, every pixel is
  \code{Inf}, as there is no pixel outside it to be near (scipy instead
  measures to a point just outside the image beside the first pixel).

  It is the transform of \code{\link{cell_expand}}: separable, in whole
  numbers, natively on the worker threads of \code{\link{morvatex_threads}}
  by blocks of columns, with the same result at every count.  Beyond the
  input and the result it needs two integers per row for each block (1 MiB
  at 4096 rows on 8 threads).
}
\value{A double matrix of the size and dimnames of \code{mask}.}
\seealso{\code{\link{find_maxima}}, \code{\link{cell_expand}}}
\examples{
mask <- matrix(TRUE, 7, 9)
mask[1, ] <- FALSE
mask[, 9] <- FALSE
round(distance_map(mask), 2)
}
\keyword{manip}
