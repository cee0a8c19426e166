\name{generate_maskC}
\alias{generate_maskC}
\title{Draw Cell Outlines Into a Mask}
\description{
  From each seed point, walks the region of free pixels around it in a
  work image and writes 1 into the mask at every pixel of that region that
  touches a boundary pixel (\code{-1}), diagonals included.
}
\usage{
generate_maskC(mask, work, seeds)
}
\arguments{
  \item{mask}{a numeric matrix with at least as many rows and columns as
    \code{work}.  Only outline pixels are written, with 1; every other
    pixel keeps its value.  It is addressed with its own row count, so
    pixel \eqn{(x, y)} is \code{mask[x + 1, y + 1]} also when the mask is
    larger than the work image.}
  \item{work}{a numeric matrix: 0 marks a free pixel and \code{-1} a
    boundary pixel.  Every other value, \code{NA} and \code{NaN} included,
    blocks the walk without being a boundary.  The walks write 1 into
    every pixel they reach, so this matrix is changed.}
  \item{seeds}{a numeric matrix of seed points, one per row: \eqn{x} in
    the first column, \eqn{y} in the second.  Further columns are not
    read.}
}
\details{
  Pixels are addressed from 0: pixel \eqn{(x, y)} is row \eqn{x + 1} and
  column \eqn{y + 1} of the matrix, so \eqn{x} is the row.  Seed
  coordinates are truncated toward zero; \code{NA}, \code{NaN}, infinite
  values and values beyond the 32-bit integer range become
  \code{NA_integer_}.  Rows whose \eqn{x} comes out as 0 or less (0,
  \code{0.9}, \code{-3}, \code{NA}) are skipped without looking at
  \eqn{y}; in particular seeds on the first image row are skipped.

  The rows are used in order, and each walk sees the marks of the earlier
  ones.  A walk sets its seed pixel to 1 in \code{work}, whatever it held,
  and then spreads depth first to the four direct neighbours that hold
  exactly 0, marking each with 1 as it is reached; so a region is walked
  once however many seeds lie in it, and a seed on a boundary pixel turns
  it into 1, after which it counts as a boundary for no walk.  A reached
  pixel is an outline pixel when one of its eight neighbours holds exactly
  \code{-1}; the 1s left by walks never count.  Free pixels that touch a
  region only at a corner are not part of it.

  Pixels beyond the edge of the image block the walk and are not boundary
  pixels, so a region that touches the edge is not outlined along it, and
  a walk never wraps from the last row of a column into the next column.
  Regions of any size are traced whole.

  \code{mask} and \code{work} are changed in place when they are double
  matrices: the caller's objects show the result afterwards, and the
  returned mask is \code{mask} itself.  To keep your work image, pass a
  copy, for example \code{work + 0}.  Integer and logical matrices are
  accepted and converted to private double copies; the caller's objects
  are then left as they were, and only the returned mask shows the
  outlines.
}
\value{
  The mask, with the outlines added.
}
\section{Errors}{
  All checks come before anything is written, so a call that fails
  changes nothing.  They run in this order:
  \itemize{
    \item a seed table of fewer than two columns:
      \code{"seeds must have at least 2 columns (x, y), not 1"};
    \item a mask with fewer rows or columns than the work image:
      \code{"mask must have at least as many rows and columns as work:
      mask is 4 x 5, work is 5 x 5"};
    \item then the seed rows in order, skipped rows excepted: an \eqn{x}
      of \code{nrow(work)} or more, or a \eqn{y} outside
      \code{0 .. ncol(work) - 1}, for example
      \code{"seeds row 2: x = 5 lies outside work (nrow 5)"} or
      \code{"seeds row 1: y = NA lies outside work (ncol 5)"}.  The row
      number counts from 1 and the value is the one stored.
  }
  Arguments that are not matrices, or of a type that cannot be converted
  to double, are errors before any of these; \code{seeds} is looked at
  first, then \code{work}, then \code{mask}.
}
\seealso{\code{\link{fillMaskC}} paints whole regions instead;
  \code{\link{cell_outlines}} draws outlines without changing its arguments.}
\examples{
work <- matrix(-1, 5, 5)
work[2:4, 2:4] <- 0                  # a free 3 x 3 square in a frame of -1
mask <- matrix(0, 5, 5)
generate_maskC(mask, work, cbind(x = 2, y = 2))
mask                                 # 1 around the centre, 0 at the centre
work                                 # the square now holds 1

# Keep the work image by passing a copy.
work <- matrix(-1, 5, 5)
work[2:4, 2:4] <- 0
outline <- generate_maskC(matrix(0, 5, 5), work + 0, cbind(2, 2))
}
