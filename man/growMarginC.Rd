\name{growMarginC}
\alias{growMarginC}
\title{Grow a Margin Around the Objects of an Image}
\description{
  Returns a new image of the same size that holds 1 at every pixel from
  which a ring of the given radius touches at least one set pixel of
  \code{image}, and 0 everywhere else.  A pixel is set when its value is
  not 0.
}
\usage{
growMarginC(image, radius)
}
\arguments{
  \item{image}{a numeric matrix.  Logical, integer, complex and raw
    matrices are accepted and converted to double first; other types and
    objects without two dimensions are errors.  It is only read.}
  \item{radius}{a single number, converted to an integer by truncation
    toward zero (\code{2.9} is used as 2, \code{TRUE} as 1).}
}
\details{
  Pixels are addressed from 0: pixel \eqn{(x, y)} is row \eqn{x + 1} and
  column \eqn{y + 1} of the matrix.  The ring has \eqn{4 r} points for
  radius \eqn{r}; point \eqn{i} is
  \eqn{(dx, dy) = (\mathrm{trunc}(r \cos\theta), \mathrm{trunc}(r \sin\theta))}{(dx, dy) = (trunc(r * cos(theta)), trunc(r * sin(theta)))}
  with \eqn{\theta = 2 \pi i / (4 r)}{theta = 2 * pi * i / (4 * r)}, where \eqn{dx} is added to the row
  and \eqn{dy} to the column.  Because of the truncation every point lies
  on or inside the true circle, the ring of a single pixel has gaps from
  radius 2 on, and the ring need not be symmetric: for radius 6 it holds
  \eqn{(5, 2)} but not \eqn{(2, 5)}.

  Pixel \eqn{(x, y)} of the result is 1 exactly when some ring point puts
  \eqn{(x + dx, y + dy)} inside the image on a set pixel; points that fall
  outside the image are skipped.  The centre of the ring is never
  examined, so a lone set pixel does not mark itself: the margin is the
  set pixels spread along the ring, not a filled disc.

  A pixel is set when it differs from 0 as a double: \code{NA} and
  \code{NaN} count as set, \code{-0.0} does not.  Radius 0 gives an image
  of zeros, and so does any radius whose ring cannot land inside the
  image (\eqn{r^2 \ge nrow^2 + ncol^2}{r^2 >= nrow^2 + ncol^2}).
}
\value{
  A new double matrix with the dimensions of \code{image} whose elements
  are exactly 0 or 1.  Its only attribute is \code{dim}: names and other
  attributes of \code{image} are not carried over.

  A negative \code{radius} is an error with the message
  \code{"std::bad_alloc"}.  \code{NA} and radii of \eqn{2^{29}}{2^29} or more in
  magnitude are an error that names \code{radius} and the allowed range.
  A \code{radius} of other than one element, or of a type that cannot be
  converted, is an error before \code{image} is looked at.
}
\seealso{\code{\link{cell_margin}}, which grows the margin around chosen
  cells without changing anything; \code{\link{getInteractionsC}}}
\examples{
image <- matrix(0, 5, 5)
image[3, 3] <- 1
growMarginC(image, 1)   # the four neighbours, not the pixel itself

cells <- matrix(0, 9, 9)
cells[4:6, 4:6] <- 7
growMarginC(cells, 2)
}
