\name{cell_contacts}
\alias{cell_contacts}
\title{Which Cells Touch Which: an Edge List}
\description{
  Lists every pair of touching cells once, as a data frame.
}
\usage{
cell_contacts(x)
}
\arguments{
  \item{x}{a result of \code{\link{segment_cells}}, or a label image (a
    numeric matrix of cell ids; 0 and negative values, and \code{NA}, are
    pixels of no cell).  Positive values must be whole numbers up to
    \code{.Machine$integer.max}.}
}
\details{
  The touching rule is \code{\link{getInteractionsC}}'s: two cells touch
  when a pixel of one lies exactly two pixels from a pixel of the other
  along a row or a column, looking from every pixel at least two rows and
  columns inside the image.  So cells on the two sides of a one-pixel line
  touch.  The lists under the keys of lines (\code{-1}) and of background
  (\code{0}) are left out, and a pair seen from one side only (a cell on
  the image's two-pixel rim is never looked from) is listed too.
}
\value{
  A data frame with integer columns \code{cell} and \code{neighbour}, one
  row per touching pair with \code{cell < neighbour}, sorted by
  \code{cell} and then \code{neighbour}.
}
\seealso{\code{\link{getInteractionsC}}, \code{\link{cell_margin}}}
\examples{
labels <- matrix(rep(c(1, 1, 1, -1, 2, 2, 2), each = 6), 6)
labels
cell_contacts(labels)

tissue <- synthetic_tissue(200, seed = 7)
cells <- segment_cells(tissue$image, tissue$seed_table)
edges <- cell_contacts(cells)
head(edges)
# Number of neighbours per cell.
table(table(c(edges$cell, edges$neighbour)))
}
\keyword{manip}
