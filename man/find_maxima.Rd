\name{find_maxima}
\alias{find_maxima}
\title{Maxima of an Image That Stand Out by a Height}
\description{
  The regional maxima of an image that stand at least \code{h} above the
  way to any higher pixel (its h-maxima), as marker regions.  On the
  distance map of a mask of nuclei they mark one centre per nucleus, also
  where two nuclei touch.
}
\usage{
find_maxima(x, h, mask = NULL, connectivity = 8L)
}
\arguments{
  \item{x}{a numeric matrix.  \code{NA} and \code{NaN} pixels take no
    part, as if outside the mask.}
  \item{h}{the least height: a single finite number above 0.}
  \item{mask}{\code{NULL}, or a logical matrix of the size of \code{x}
    (no \code{NA}): only its \code{TRUE} pixels take part.}
  \item{connectivity}{8 (the default, as in scikit-image) for neighbours
    along the edges and at the corners, or 4 for the edges only.}
}
\details{
  A pixel \eqn{p} is kept when every path from it to a pixel higher than
  it (through pixels that take part, from neighbour to neighbour) passes
  through a pixel of at most \eqn{f(p) - h}, and \code{h} is at most the
  span of the image (its highest less its lowest value, over the pixels
  that take part): what is left where \eqn{f} less the reconstruction by
  dilation of \eqn{f - h} under \eqn{f} is at least \eqn{h}.  Kept pixels
  are plateaus of equal values, each one maximum, labelled 1, 2, \dots in
  the order of their first pixel in R's storage order.

  The differences are taken exactly.  On whole-number values this is
  scikit-image's \code{h_maxima} on an integer image, including a
  fractional \code{h}, which works as the next whole number.  On other
  values scikit-image lets a maximum fall short of \code{h} by about
  \eqn{2 \cdot 10^{-15}}{2e-15} times its value; this does not.

  The work runs natively: a radix sort of the values, then one pass from
  the highest value down joining pixels (union-find).  Beyond the input
  and the result it needs about 28 bytes per pixel.
}
\value{
  An integer matrix of the size and dimnames of \code{x}: marker ids on
  the kept pixels, 0 elsewhere.  It serves as the markers of a watershed.
}
\seealso{\code{\link{distance_map}}, \code{\link{label_components}}}
\examples{
# Two overlapping discs: one mask, two centres.
mask <- outer(1:21, 1:31, function(r, c) (r - 11)^2 + (c - 10)^2 <= 64 |
                (r - 11)^2 + (c - 21)^2 <= 64)
d <- distance_map(mask)
markers <- find_maxima(d, 1)
max(markers)
find_maxima(matrix(c(0, 5, 1, 9, 2, 3, 0), 1), 2)
}
\keyword{manip}
