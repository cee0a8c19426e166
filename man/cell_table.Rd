\name{cell_table}
\alias{cell_table}
\title{One Row per Cell: Area, Centroid and Extent}
\description{
  Summarises every cell of a label image in one pass over the image: its
  area, its centroid and the rows and columns it spans.
}
\usage{
cell_table(x)
}
\arguments{
  \item{x}{a result of \code{\link{segment_cells}}, or a label image: a
    numeric matrix in which every pixel of cell \eqn{k} holds \eqn{k}.
    Values of 0 and below, and \code{NA}, are pixels of no cell.  Ids may
    be sparse and large (up to \eqn{2^{53}}{2^53}), but a positive value that is
    not a whole number is an error.  A logical matrix is one cell,
    \code{TRUE}.}
}
\value{
  A data frame with one row per cell, ids ascending: \code{id};
  \code{area}, the number of pixels; \code{row} and \code{col}, the
  centroid (the mean row and column of the cell's pixels, 1-based);
  \code{row_min}, \code{row_max}, \code{col_min} and \code{col_max}, the
  bounding box.  \code{id} and \code{area} are integers where they fit.
  An image without cells gives a data frame with no rows.
}
\seealso{\code{\link{segment_cells}}, \code{\link{cell_contacts}}}
\examples{
labels <- matrix(c(0, 5, 5,
                   0, 5, 0,
                   9, 9, 0), 3, byrow = TRUE)
cell_table(labels)

tissue <- synthetic_tissue(200, seed = 7)
cells <- segment_cells(tissue$image, tissue$seed_table)
tab <- cell_table(cells)
head(tab)
summary(tab$area)
}
\keyword{manip}
