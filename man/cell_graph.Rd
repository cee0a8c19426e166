\name{cell_graph}
\alias{cell_graph}
\title{Cells and their Contacts as a Graph}
\description{
  An undirected igraph graph with one vertex per cell and one edge per pair
  of touching cells.
}
\usage{
cell_graph(x)
}
\arguments{
  \item{x}{a result of \code{\link{segment_cells}}, or a label image (a
    numeric matrix of cell ids), as \code{\link{cell_contacts}} takes it.}
}
\details{
  Needs the package igraph (\code{install.packages("igraph")}); without it
  the function stops and says so.

  Vertices come in the order of \code{\link{cell_table}} and are named by
  the ids; every column of \code{cell_table()} is a vertex attribute.  The
  edges are the rows of \code{\link{cell_contacts}}, in its order, so two
  cells touch under its rule (pixels exactly two apart along a row or
  column).  Cells that touch no other cell are isolated vertices: every
  cell is in the graph.
}
\value{An undirected \code{igraph} object.}
\seealso{\code{\link{cell_contacts}}, \code{\link{as_single_cell_experiment}}}
\examples{
tissue <- synthetic_tissue(150, seed = 2)
cells <- segment_cells(tissue$image, tissue$seed_table)
if (requireNamespace("igraph", quietly = TRUE)) {
  g <- cell_graph(cells)
  print(g)
  print(table(degree = igraph::degree(g)))
  # The neighbours of the first cell, by id.
  names(igraph::neighbors(g, "1"))
}
}
\keyword{manip}
