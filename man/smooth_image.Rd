\name{smooth_image}
\alias{smooth_image}
\title{Gaussian Smoothing of a Stain}
\description{
  Smooths an image, or each channel of a stack, with a Gaussian of a given
  standard deviation: the first step before a threshold finds nuclei on a
  noisy stain.
}
\usage{
smooth_image(x, sigma = 1)
}
\arguments{
  \item{x}{a numeric matrix; a numeric array of channels (rows x columns
    x channels), each smoothed on its own; or a list of numeric matrices.}
  \item{sigma}{the standard deviation in pixels: a single finite number of
    at least 0, whose kernel (below) is at most \eqn{2^{20}}{2^20} pixels
    long on each side.}
}
\details{
  The kernel is \eqn{e^{-k^2 / (2\sigma^2)}}{exp(-k^2 / (2 sigma^2))} for
  whole offsets \eqn{|k| \le r}{|k| <= r}, \eqn{r = \lfloor 4\sigma +
  0.5\rfloor}{r = floor(4 sigma + 0.5)} (4 standard deviations, to the
  nearest pixel), divided by its sum.  It is applied down the columns and
  then along the rows, and pixels beyond an edge take the value of the
  nearest edge pixel.  These are scikit-image's and scipy's defaults
  (\code{truncate = 4}, mode \code{"nearest"}), whose result this equals
  to rounding (within \eqn{10^{-12}}{1e-12} relative).  With \code{sigma}
  below \eqn{10^{-15}}{1e-15} the image is returned as it is, as doubles.

  \code{NA}, \code{NaN} and infinite values spread, as arithmetic has them,
  to every pixel whose kernel square (side \eqn{2r + 1}) covers them; which
  of \code{NA} and \code{NaN} results is not defined.

  The work runs natively on the worker threads of
  \code{\link{morvatex_threads}}, with the same bits at every count.
  Beyond the input and the result it needs \eqn{2r + 1} columns of doubles
  per thread.
}
\value{
  The smoothed image as doubles, of the shape and with the attributes
  (dimnames, names) of \code{x}.
}
\seealso{\code{\link{threshold_otsu}} for the threshold that follows}
\examples{
tissue <- synthetic_tissue(60, seed = 1)
nucleus <- smooth_image(tissue$stains[, , "nucleus"], 1.5)
range(nucleus)
# Every channel of the stack, each on its own.
dim(smooth_image(tissue$stains, 2))
}
\keyword{manip}
