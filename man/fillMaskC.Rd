\name{fillMaskC}
\alias{fillMaskC}
\title{Paint Whole Cells Into a Mask}
\description{
  From each seed point, walks the region of free pixels around it in a
  work image and writes 2 into the mask at every pixel that it visits.  A
  walk whose stack passes a fixed bound stops early with two lines on the
  console.
}
\usage{
fillMaskC(mask, work, seeds)
}
\arguments{
  \item{mask}{a numeric matrix with at least as many rows and columns as
    \code{work}.  Only visited pixels are written, with 2; every other
    pixel keeps its value.  It is addressed with its own row count, so
    pixel \eqn{(x, y)} is \code{mask[x + 1, y + 1]} also when the mask is
    larger than the work image.}
  \item{work}{a numeric matrix in which 0 marks a free pixel.  Every other
    value (\code{-1}, 1, \code{NA}, \code{NaN}, \dots) blocks the walk.
    The walks write 1 into every pixel they reach, so this matrix is
    changed.}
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
  and keeps a last-in, first-out stack of pixels waiting to be visited.
  Each step takes the top pixel, writes 2 at it in the mask, and pushes
  each of its direct neighbours that holds exactly 0, in the order
  \eqn{(x-1, y)}, \eqn{(x, y-1)}, \eqn{(x+1, y)}, \eqn{(x, y+1)}, marking
  it with 1 as it is pushed.  A region is therefore filled once however
  many seeds lie in it, and free pixels that touch it only at a corner
  are not part of it.

  \strong{Fill bound.}  When more than 1000 pixels wait after a step, the
  walk stops and prints
  \preformatted{STACK issue that shouldn't exist!
x: 24 y: 24}
  with the seed's converted \eqn{x} and \eqn{y}.  Nothing is undone: the
  pixels visited so far hold 2 in the mask, the pixels still waiting hold
  1 in \code{work} but no mark in the mask, and the rest of the region is
  untouched.  The pass goes on with the next seed.  Compact regions of
  more than about 2000 pixels reach the bound: a free square of side 45
  is filled whole, one of side 46 seeded at its centre stops after 1065
  pixels.

  Pixels beyond the edge of the image block the walk, so a walk never
  wraps from the last row of a column into the next column.

  \code{mask} and \code{work} are changed in place when they are double
  matrices: the caller's objects show the result afterwards, and the
  returned mask is \code{mask} itself.  To keep your work image, pass a
  copy, for example \code{work + 0}.  Integer and logical matrices are
  accepted and converted to private double copies; the caller's objects
  are then left as they were, and only the returned mask shows the
  filled cells.
}
\value{
  The mask, with the filled cells added.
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
  first, then \code{work}, then \code{mask}.  Reaching the fill bound is
  not an error.
}
\seealso{\code{\link{generate_maskC}} draws outlines instead;
  \code{\link{cell_masks}} fills without changing its arguments.}
\examples{
work <- matrix(-1, 5, 5)
work[2:4, 2:4] <- 0                  # a free 3 x 3 square in a frame of -1
mask <- matrix(0, 5, 5)
fillMaskC(mask, work, cbind(x = 2, y = 2))
mask                                 # 2 on the whole square

# A large region stops at the fill bound; pass a copy to keep the image.
big <- matrix(-1, 48, 48)
big[2:47, 2:47] <- 0
filled <- fillMaskC(matrix(0, 48, 48), big + 0, cbind(24, 24))
sum(filled == 2)                     # 1065
}
