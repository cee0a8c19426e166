\name{threshold_otsu}
\alias{threshold_otsu}
\title{Otsu's Threshold of an Image}
\description{
  The threshold that best splits an image's values into two classes, by
  Otsu's method over a histogram: nuclei are the pixels above it on a
  nuclear stain.
}
\usage{
threshold_otsu(x, bins = 256L)
}
\arguments{
  \item{x}{a numeric matrix or vector.  \code{NA} and \code{NaN} are left
    out; infinite values are refused.}
  \item{bins}{the number of bins of the histogram: a single whole number
    from 2 to \eqn{2^{24}}{2^24}.}
}
\details{
  The bins are of equal width from the lowest value to the highest; a bin
  holds its lower edge and the values above it up to its upper edge, which
  the last bin holds too (edge \eqn{k} is \code{k * step + min}, \code{step}
  the range over \code{bins}).  For every bin \eqn{k} but the last, the
  between-class variance of bins 1 to \eqn{k} against the rest is
  \eqn{w_1 w_2 (m_1 - m_2)^2}{w1 w2 (m1 - m2)^2}, with \eqn{w} the counts
  and \eqn{m} the mean bin centres of the two classes, and the threshold
  is the centre of the bin with the highest, the first of several equal
  ones.  This is how scikit-image's \code{threshold_otsu} computes it for
  an image of floating-point values; foreground is what lies above the
  threshold.  When every value is the same, that value is returned.
}
\value{A single number.}
\seealso{\code{\link{smooth_image}} before it, \code{\link{label_components}}
  after it}
\examples{
set.seed(1)
x <- c(rnorm(500, 10), rnorm(300, 20))
threshold_otsu(x)
tissue <- synthetic_tissue(60, seed = 1)
stain <- smooth_image(tissue$stains[, , "nucleus"], 1)
mean(stain > threshold_otsu(stain))
}
\keyword{manip}
