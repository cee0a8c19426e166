\name{cell_masks}
\alias{cell_masks}
\alias{cell_outlines}
\title{Outline and Filled Masks of Cells}
\description{
  \code{cell_outlines} marks, for the free region around each seed, the
  pixels that touch a line; \code{cell_masks} marks every pixel of those
  regions.  They draw what \code{\link{generate_maskC}} and
  \code{\link{fillMaskC}} draw, without changing any argument, and with a
  warning instead of console lines when a fill stops.  Given cells
  without seeds (a result of \code{\link{segment_cells}} or a label
  image), \code{cell_outlines} marks the outline of every cell.
}
\usage{
cell_outlines(lines, seeds)
cell_masks(lines, seeds, fill_limit = Inf)
}
\arguments{
  \item{lines}{the boundary lines, as for \code{\link{segment_cells}}: a
    numeric matrix of only \code{0} and \code{-1}, or a logical matrix with
    \code{TRUE} on lines.  Or a result of \code{\link{segment_cells}},
    whose lines and seeds are used (see Details).  For
    \code{cell_outlines} without \code{seeds}: cells, a result of
    \code{segment_cells} or a label image (a numeric matrix in which
    positive whole numbers up to \eqn{2^{53}}{2^53} are cell ids; see Cell
    outlines).}
  \item{seeds}{a data frame, or a matrix with column names, with 1-based
    columns \code{row} and \code{col}, and optionally \code{id} (used only
    to name seeds in the warning).  Every row is used, seeds on the first
    row and column too.  May be left out when \code{lines} is a result
    (for \code{cell_masks}) or cells (for \code{cell_outlines}); \code{NULL}
    is the same as leaving it out.}
  \item{fill_limit}{the number of waiting pixels above which a fill stops:
    a whole number of 0 or more, or \code{Inf} for no limit, the default,
    which fills every cell whole.  \code{fillMaskC}'s limit is 1000.}
}
\details{
  Each seed's walk spreads through free pixels along rows and columns.
  An outline pixel is a visited pixel with a line pixel among its eight
  neighbours.  A pixel reached by one seed's walk is not walked again, so
  several seeds in one region draw it once.  The outline walk has no
  limit.  A fill that passes \code{fill_limit} stops and leaves its cell
  painted in part, exactly as \code{fillMaskC} does; one warning (of class
  \code{morvatex_fill_limit}) names the seeds whose fill stopped, by id
  when \code{seeds} has an \code{id} column and by their row of
  \code{seeds} otherwise.

  A result of \code{segment_cells} holds no copy of the lines: its labels
  imply them.  The watershed writes only into free pixels, so every line
  pixel of the image it was given is still \code{-1} in \code{labels},
  and every pixel below 0 there is taken as a line (\code{NA} as a free
  pixel, should the labels have been edited).  For \code{cell_masks},
  unless \code{seeds} is given, the seeds are those of the result's seed
  table that were kept or moved, at the pixels where they ended, and the
  warning names them by id: the filled mask of a result is that of its
  lines and of those seeds.  \code{cell_outlines} of a result walks its
  lines only from seeds given; without them it outlines the result's cells
  (see Cell outlines).
}
\section{Cell outlines}{
  \code{cell_outlines(cells)}, without \code{seeds}, takes a result of
  \code{segment_cells} (its labels) or a label image, and marks pixel
  \code{[r, c]} when it holds a cell (a value above 0) and at least one of
  its four direct neighbours \code{[r - 1, c]}, \code{[r + 1, c]},
  \code{[r, c - 1]} and \code{[r, c + 1]} holds another value (another
  cell, 0, a line, \code{NA}) or lies outside the image.  These are the
  outlines that \code{plot(cells = "outline")} draws, and the pixels along
  which \code{\link{cell_polygons}} runs; touching cells each get their
  own outline.  A numeric matrix of nothing but 0 and -1 (with at least one
  -1) or a logical matrix is taken as lines, which need seeds.
}
\value{
  A logical matrix of the size of \code{lines}.
}
\seealso{\code{\link{generate_maskC}}, \code{\link{fillMaskC}},
  \code{\link{segment_cells}}}
\examples{
lines <- matrix(0, 8, 10)
lines[c(1, 8), ] <- -1
lines[, c(1, 10)] <- -1
lines[, 5] <- -1
seeds <- data.frame(row = 4, col = 3)
cell_outlines(lines, seeds) + 0
cell_masks(lines, seeds) + 0

tissue <- synthetic_tissue(200, seed = 7)
seeds <- tissue$seed_table
sum(cell_outlines(tissue$image, seeds))
sum(cell_masks(tissue$image, seeds))

# From a segmentation: its lines and the seeds it kept, where they ended.
cells <- segment_cells(tissue$image, seeds)
identical(cell_masks(cells),
          cell_masks(tissue$image,
                     cells$seeds[cells$seeds$status != "dropped", ]))

# The outline of every cell, from the cells alone.
sum(cell_outlines(cells))

# A region too large for a limit of 1000.
square <- matrix(-1, 48, 48)
square[2:47, 2:47] <- 0
part <- tryCatch(cell_masks(square, data.frame(row = 25, col = 25),
                            fill_limit = 1000),
                 warning = conditionMessage)
part
sum(cell_masks(square, data.frame(row = 25, col = 25)))
}
\keyword{manip}
