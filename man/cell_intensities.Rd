\name{cell_intensities}
\alias{cell_intensities}
\title{Intensities of Every Channel in Every Cell}
\description{
  Summarises the pixels of every cell in every channel of an image: their
  mean, sum, standard deviation, minimum, maximum or median.  One row per
  cell, one column per channel and statistic, ready to be merged with
  \code{\link{cell_table}} by \code{id}.
}
\usage{
cell_intensities(x, images, stats = "mean", na_rm = FALSE, ids = NULL)
}
\arguments{
  \item{x}{a result of \code{\link{segment_cells}}, or a label image: a
    numeric matrix in which every pixel of cell \eqn{k} holds \eqn{k}, as
    \code{\link{cell_table}} takes it.  Values of 0 and below, \code{NA}
    and \code{NaN} are pixels of no cell; ids may be sparse and large (up
    to \eqn{2^{53}}{2^53}).}
  \item{images}{the channels, each of the label image's size, double or
    integer: one matrix, a list of matrices, or an array of rows x
    columns x channels (which is read in place, never copied).}
  \item{stats}{the statistics, any of \code{"mean"}, \code{"sum"},
    \code{"sd"}, \code{"min"}, \code{"max"} and \code{"median"}, each
    once, in the order of the columns.}
  \item{na_rm}{\code{TRUE} to leave \code{NA} and \code{NaN} pixels out of
    every statistic, as \code{na.rm = TRUE} does in R's functions.}
  \item{ids}{\code{NULL} for one row per cell of \code{x}, ids ascending;
    or the ids of the rows wanted, in their order (see Compartments).}
}
\details{
  Each statistic is that of R's own function on the cell's pixels:
  \code{mean}, \code{sum} and \code{sd} agree with \code{mean()},
  \code{sum()} and \code{sd()} to within \eqn{10^{-12}}{1e-12} of the
  cell's mean absolute value (of the sum of its absolute values for
  \code{sum}); \code{min}, \code{max} and \code{median} are exactly
  \code{min()}, \code{max()} and \code{median()}, the median of an even
  count being R's \code{mean()} of the two middle values.  \code{sd} uses
  \eqn{n - 1} and is \code{NA} for a cell of one pixel.

  Sums accumulate in long double, as \code{sum()} does: a cell's pixels
  are added in column-major order within blocks of about \eqn{2^{16}}{2^16}
  pixels of whole columns, and the blocks' sums in block order.  A cell
  that lies within one block therefore has exactly \code{sum()}, and where
  long double has 64 bits (x86) a sum is exact, as \code{sum()} is,
  whenever all values are multiples of one power of two
  \eqn{2^e}{2^e} whose magnitudes add up to less than
  \eqn{2^{64 + e}}{2^(64 + e)}: \code{c(1e16, rep(1, 1000), -1e16)} sums
  to 1000.  The result does not depend on the number of threads.

  Without \code{na_rm}, missing values reach the statistics as they reach
  R's functions: \code{sum}, \code{mean}, \code{min} and \code{max} are
  \code{NA} when a pixel of the cell is \code{NA}, otherwise \code{NaN}
  when one is \code{NaN}; \code{sd} and \code{median} are \code{NA} in
  both cases.  With \code{na_rm = TRUE}, a cell whose pixels are all
  missing in a channel has sum 0, mean \code{NaN}, sd and median
  \code{NA}, and minimum \code{Inf} and maximum \code{-Inf}, as R gives
  them for no values, with one warning.  Results are doubles for integer
  channels too (so sums do not overflow).

  The work is spread over worker threads (see \code{\link{morvatex_threads}})
  and the results are identical at every thread count.  Beyond its input
  and result, a call holds memory in proportion to cells x channels; a
  median holds the pixels of one channel in addition (8 bytes each).
}
\section{Compartments}{
  Measuring a compartment, such as the nucleus of each cell from a label
  image of nuclei or the ring around it from \code{cell_expand(...,
  keep_cells = FALSE)}, takes a label image whose ids are those of the
  cells.  Pass \code{ids = cell_table(cells)$id} to get the rows of every
  cell in the same order for the cell and for each compartment, so that
  the tables line up row by row; a cell that has no pixel in the
  compartment gets the statistics of no values (above), with a warning
  (of class \code{morvatex_absent_ids}) that says how many of the
  \code{ids} have no pixel and names the first five, since a mistyped id
  would otherwise pass unnoticed.  Without \code{ids}, merge the tables by
  \code{id}.
}
\value{
  A data frame: \code{id} (integer where the ids fit), then for every
  channel one column per statistic, named \code{<channel>_<stat>}.
  Channels are named after the list's names or \code{dimnames(images)[[3]]},
  and \code{ch1}, \code{ch2}, \dots where these are missing or empty.  An
  image without cells gives a data frame with no rows.
}
\seealso{\code{\link{cell_table}}, \code{\link{cell_counts}}}
\examples{
labels <- matrix(c(1, 1, 2,
                   1, 0, 2,
                   3, 3, 2), 3, byrow = TRUE)
dapi <- matrix(c(5, 7, 1,
                 6, 0, 2,
                 9, NA, 3), 3, byrow = TRUE)
cell_intensities(labels, list(dapi = dapi), c("mean", "median", "max"))
cell_intensities(labels, list(dapi = dapi), "mean", na_rm = TRUE)

tissue <- synthetic_tissue(200, seed = 7)
cells <- segment_cells(tissue$image, tissue$seed_table)
stain <- array(runif(200 * 200 * 2), c(200, 200, 2),
               dimnames = list(NULL, NULL, c("cd3", "cd8")))
tab <- merge(cell_table(cells), cell_intensities(cells, stain, c("mean", "sd")))
head(tab)

# The same cells, measured on their inner part (each cell less its rim):
# with `ids`, the rows line up with those of the whole cells.
inner <- cells$labels
inner[cell_outlines(cells)] <- 0
ids <- cell_table(cells)$id
head(cell_intensities(inner, stain, ids = ids))
}
\keyword{manip}
