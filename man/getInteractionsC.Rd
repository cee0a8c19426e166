\name{getInteractionsC}
\alias{getInteractionsC}
\title{List Which Cells of a Label Image Lie Next to Which}
\description{
  Scans a label image once and lists, for each value met, the distinct
  positive ids found two pixels away along a row or a column.
}
\usage{
getInteractionsC(image)
}
\arguments{
  \item{image}{a label image: a numeric matrix of object ids, usually with
    0 for background and -1 for boundary lines.  Logical, integer, complex
    and raw matrices are accepted and converted to double first; other
    types and objects without two dimensions are errors.  It is only
    read.}
}
\details{
  Pixels are addressed from 0: pixel \eqn{(x, y)} is row \eqn{x + 1} and
  column \eqn{y + 1} of the matrix.  Every pixel with at least two rows and
  two columns of image on each side is visited, that is rows 3 to
  \eqn{nrow - 2} and columns 3 to \eqn{ncol - 2}.  Its probes are the four
  pixels \eqn{(x - 2, y)}, \eqn{(x, y - 2)}, \eqn{(x + 2, y)} and
  \eqn{(x, y + 2)}.  A probe counts when its value is greater than 0 and
  differs from the visited pixel's value; both tests are made on the
  doubles, so an \code{NA} probe never counts and an \code{NA} centre
  differs from every probe.  The probe's value is then recorded under the
  centre's value.  Any centre can give a key, 0 and -1 included, but only
  positive values enter the lists, and ids that occur only in the outer
  two rows and columns get no key of their own.

  Values become integers by truncation toward zero (3.7 gives 3, 0.5
  gives 0).  \code{NA}, \code{NaN}, infinities and values outside the
  32-bit range become \code{NA_integer_}.
}
\value{
  A list of length 1, without names.  Its element is a named list with one
  integer vector per key, keys in ascending order with the \code{NA} key
  first, then negative keys, 0 and positive keys.  Each name is the key in
  decimal (\code{"-1"}, \code{"0"}, \code{"12"}); the \code{NA} key's name
  is \code{NA_character_}.  Each vector holds the key's contacts in
  ascending order, every value once, \code{NA} first, and has no
  attributes.

  An image with at most 4 rows or 4 columns, or without any counting
  probe, gives a list of length 1 holding an empty list whose names
  attribute is \code{character(0)}.
}
\seealso{\code{\link{cell_contacts}} for an edge list of touching cells;
  \code{\link{growMarginC}}}
\examples{
# Two cells separated by a background column.
image <- matrix(c(1, 1, 1, 0, 2, 2, 2), 6, 7, byrow = TRUE)
getInteractionsC(image)[[1]]

# Cells 3 and 5 split by a line of -1; id 3 lies only in the outer two
# rows, so it gets no key of its own.
labels <- matrix(c(3, 3, -1, 5, 5, 5), 6, 6)
getInteractionsC(labels)
}
