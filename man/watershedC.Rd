\name{watershedC}
\alias{watershedC}
\title{Seeded Watershed Segmentation of a Label Image}
\description{
  Grows one cell per seed by flood fill through the free pixels of a label
  image, inside boundary lines drawn by the caller.  Seeds that land on a
  line or inside a cell grown from an earlier seed are settled afterwards:
  filled where they stand, moved to a nearby free pixel, or dropped.  Both
  matrices are changed in place when they are double matrices.

  This is the low-level routine, with fixed rules for its in-place writes,
  its console line and its 0-based seed table.  \code{\link{segment_cells}}
  does the same segmentation without changing its arguments, with 1-based
  seeds, a fill limit of your choosing and the reason for every moved or
  dropped seed.
}
\usage{
watershedC(image, seeds)
}
\arguments{
  \item{image}{a numeric matrix, the label image.  A pixel holding exactly
    \code{0} (or \code{-0}) is free, a pixel holding exactly \code{-1} is a
    boundary pixel.  Every other value, \code{NA} and \code{NaN} included,
    blocks the fills like a pixel of another cell.  Cells are written into
    it as their ids.}
  \item{seeds}{a numeric matrix of at least three columns: id, x and y.  Row
    \eqn{k} holds the seed of id \eqn{k}, so the first column normally reads
    \code{1, 2, ..., nrow(seeds)}.  x and y are 0-based: x is the row and y
    the column, so the seed pixel is \code{image[x + 1, y + 1]}.  Values are
    truncated toward zero (4.99 addresses row 4).  Columns after the third
    are never read.}
}
\details{
  \subsection{The pass over the seeds}{
    The rows of \code{seeds} are read once, in order.
    \itemize{
      \item A seed on a free pixel grows its cell at once: the seed pixel
        and every free pixel 4-connected to it through free pixels (along
        rows and columns, not across corners) take the id.  The first seed
        of a free region therefore claims the whole region.
      \item A seed on a boundary pixel is contested alone.
      \item A seed on a pixel of cell \eqn{c} (a pixel holding exactly
        \eqn{c}, a whole number from 1 to \code{nrow(seeds)}) is contested
        together with \eqn{c}, and cell \eqn{c} is erased at once (all its
        pixels become 0).  The seed of \eqn{c} stays in its row.  A still
        later seed in the same region finds it free and fills it.
      \item A seed on any other value (\code{NA}, \code{NaN}, 0.5, -2, -1.5,
        an id above \code{nrow(seeds)}, ...) is contested alone, like a seed
        on a line.  Nothing is erased on its account.
      \item A row whose x and y both truncate to -1 is a dropped seed: it is
        skipped and left as it is.
    }
  }
  \subsection{Contested seeds}{
    After the pass the contested seeds are settled in the order in which
    they were met.  The \emph{probe positions} at distance \eqn{d} from
    (x, y) are (x - d, y), (x, y - d), (x + d, y) and (x, y + d), in that
    order; their \emph{probe sum} adds their four values, truncating toward
    zero after every addition: -0.5, -0.5, 0, 0 sum to 0, and four values of
    0.7 sum to 0 too.  A pixel of a cell adds its id.  A partial sum that is
    \code{NA}, \code{NaN}, infinite or beyond the 32-bit integer range
    becomes -2147483648 (\code{NA_integer_}), which counts as negative.
    \itemize{
      \item A seed contested alone is \emph{moved}: its cell is filled from
        the first free probe position at distance 1, which becomes its seed.
        The move fails, and the seed is dropped, when no probe position is
        free, when that one fill leaves a later probe position free (the
        seed touches two separate regions), or when the fill is abandoned.
      \item For a seed \eqn{a} contested with cell \eqn{b}, the probe sums
        \eqn{g} of \eqn{a} and \eqn{h} of \eqn{b} are taken at \eqn{d} = 1,
        2, 3 in turn.  The first distance at which one applies decides: if
        both are negative, both seeds are dropped; if \eqn{g = 0} and
        \eqn{h < 0}, cell \eqn{a} is filled where it stands and \eqn{b} is
        moved with probe positions at \eqn{d + 1}; if \eqn{h = 0} and
        \eqn{g < 0}, the same with the roles swapped.  If none applies up to
        \eqn{d = 3}, both seeds are dropped.  The seed filled where it
        stands overwrites its own pixel, whatever that holds.
    }
    A dropped seed holds -1 in columns 2 and 3 of its row (its id stays in
    column 1) and no pixel holds its id.  A moved seed holds its new
    position.  Later seeds see the image as earlier ones left it.
  }
  \subsection{Fill limit}{
    Each fill works depth first and claims a pixel when it puts it on its
    stack of pixels still to be examined.  A fill is abandoned as soon as
    1000 pixels wait on that stack: the cell is erased (every pixel holding
    its id becomes 0) and its seed is dropped.  In practice compact cells
    of more than about 2000 pixels are abandoned, while long narrow ones
    can be far larger (a corridor one pixel wide never holds more than two
    waiting pixels).  A seed dropped this way during the pass does not count
    in the console line.
  }
  \subsection{Console line}{
    Every call prints one line, \code{"S solved of I issues"}: \eqn{I}
    counts the contested seeds (1 for a seed contested alone, 2 for a seed
    contested with a cell) and \eqn{S} the successful fills made while
    settling them.  A call without contested seeds prints
    \code{"0 solved of 0 issues"}.  To keep it off the console, assign
    the result inside the capture:
    \code{invisible(capture.output(res <- watershedC(image, seeds)))}.
    Without the assignment, \code{capture.output} prints the whole result
    into a string as well, which takes far longer than the segmentation.
    \code{\link{segment_cells}} prints nothing and returns the counts.
  }
  \subsection{In-place modification}{
    A double matrix is used as it is, without a copy: after the call the
    caller's \code{image} holds the cells and the caller's \code{seeds} the
    dropped and moved seeds, through every variable bound to those objects,
    and the returned list holds those very objects.  Pass \code{image + 0}
    and \code{seeds + 0} to keep the originals.  An integer or logical
    matrix is first converted to a new double matrix, so the caller's object
    is left untouched and only the returned list shows the result.
  }
  \subsection{The image's edge}{
    Every pixel beyond the edge of the image counts as a boundary pixel
    (-1): it stops the fills, is never a free probe position, and adds -1 to
    a probe sum.  Seeds on the outermost rows and columns are therefore
    handled like any other, and a fill never continues from the last row of
    one column into the first row of the next.
  }
  \subsection{Errors}{
    The seed table is checked before anything is written, so a call that
    fails changes neither matrix.  The checks, in this order:
    \itemize{
      \item \code{image} and \code{seeds} must not be the same matrix:
        \code{"image and seeds must be two different matrices"};
      \item \code{seeds} must have at least three columns:
        \code{"seeds must have at least 3 columns (id, x, y), but it has 2"};
      \item then row by row, the id first: an id that does not truncate to a
        number from 1 to \code{nrow(seeds)} gives, for example,
        \code{"seeds[2, 1]: id 7 is outside 1..5 (row k of seeds holds the
        seed of id k)"}; a seed outside the image (other than a dropped
        seed) gives, for example, \code{"seeds[3, 2:3]: seed (12, 3) lies
        outside the 12 x 12 image (x is the row and y the column, counted
        from 0; (-1, -1) marks a dropped seed)"}.  Row numbers are R's,
        counted from 1; the values shown are those stored.
    }
    Arguments that are not matrices, or not of a numeric or logical type,
    are refused by the conversion with \code{"Not a matrix."} or a
    \code{"Not compatible with requested type"} message.
  }
  Ids may repeat within \code{1..nrow(seeds)}; every write about id
  \eqn{k} then goes to row \eqn{k}.
}
\seealso{\code{\link{segment_cells}}}
\value{
  An unnamed list of two matrices: the label image and the seed table,
  the same objects that were segmented (for double arguments, the caller's
  own).
}
\examples{
# A 12 x 12 image: a frame of -1 and a line down column 7 (y = 6)
# leave two free regions.
img <- matrix(0, 12, 12)
img[c(1, 12), ] <- -1
img[, c(1, 12)] <- -1
img[, 7] <- -1

# Seed 2 lands in the cell grown from seed 1; it is moved across the line.
seeds <- cbind(id = c(1, 2), x = c(5, 5), y = c(3, 5))
res <- watershedC(img + 0, seeds + 0)
res[[2]]
table(res[[1]])

# The console line is kept off the console by assigning inside
# capture.output().
invisible(capture.output(res <- watershedC(img + 0, seeds + 0)))

# Double matrices are changed in place.
invisible(watershedC(img, seeds))
img[6, 4]
seeds
}
\keyword{manip}
