\name{cell_counts}
\alias{cell_counts}
\alias{cell_assign}
\title{Molecules into Cells: the Cell of Every Point, and Counts per Cell}
\description{
  \code{cell_assign} gives the cell under every point of a table such as
  the molecules (transcripts) of spatial transcriptomics.
  \code{cell_counts} counts the points of every cell by feature (gene),
  as a sparse cell x feature matrix.
}
\usage{
cell_assign(x, points)
cell_counts(x, points, feature = "gene")
}
\arguments{
  \item{x}{a result of \code{\link{segment_cells}}, or a label image as
    \code{\link{cell_table}} takes it.}
  \item{points}{a data frame with numeric columns \code{row} and
    \code{col}, 1-based, which may be fractional.}
  \item{feature}{the name of the column of \code{points} that holds the
    feature, a factor or a character vector; or \code{NULL} to count all
    points in one column.}
}
\details{
  A point belongs to the pixel whose centre is nearest; pixel centres sit
  at whole numbers, as in \code{image()}.  A point exactly between two
  pixels goes to the higher one: the pixel is
  \code{floor(row + 0.5)}, \code{floor(col + 0.5)}, so the image covers
  rows from 0.5 (included) to \code{nrow + 0.5} (excluded), and likewise
  columns.  Points with \code{NA} or infinite coordinates are outside the
  image.

  Both functions spread their work over worker threads (see
  \code{\link{morvatex_threads}}) and give the same result at every thread
  count.  \code{cell_counts} stores only the counts that are not zero.
}
\value{
  \code{cell_assign}: the cell id of every point, in the order of
  \code{points}; 0 for a point on a pixel of no cell, \code{NA} for a
  point outside the image.  Integer, unless an id is beyond R's integers.

  \code{cell_counts}: a \code{\link[Matrix:dgCMatrix-class]{dgCMatrix}}
  with one row per cell of \code{x}, in the order of \code{cell_table()}
  (row names are the ids), and one column per level of the feature (a
  factor's levels, unused ones included, or the sorted distinct values of
  a character column), or one column \code{count} with \code{feature =
  NULL}.  A message says how many points fell in no cell, and of them how
  many lie outside the image (\code{NA} included) and how many on a pixel
  of no cell; points in a cell
  whose feature is \code{NA} are not counted, which a second message says.
}
\seealso{\code{\link{cell_intensities}}, \code{\link{cell_table}}}
\examples{
labels <- matrix(c(1, 1, 0,
                   1, 0, 2,
                   0, 2, 2), 3, byrow = TRUE)
molecules <- data.frame(row = c(1.2, 2.5, 2.5, 3.4, 0.2),
                        col = c(1.0, 1.0, 3.0, 2.6, 1.0),
                        gene = c("CD3E", "CD3E", "MS4A1", "MS4A1", "CD3E"))
cell_assign(labels, molecules)
cell_counts(labels, molecules)

tissue <- synthetic_tissue(200, seed = 7)
cells <- segment_cells(tissue$image, tissue$seed_table)
n <- 5000
molecules <- data.frame(row = runif(n, 0.5, 200.5), col = runif(n, 0.5, 200.5),
                        gene = factor(sample(c("a", "b", "c"), n, TRUE)))
molecules$cell <- cell_assign(cells, molecules)
counts <- cell_counts(cells, molecules)
head(as.matrix(counts))
}
\keyword{manip}
