\name{cell_seeds}
\alias{cell_seeds}
\title{One Seed Deep Inside Every Nucleus}
\description{
  Gives one seed per nucleus of a label image or of a logical mask, placed
  on the nucleus's pixel that lies farthest from its edge, so that the
  seed lies inside the nucleus even when the nucleus is concave (C- or
  ring-shaped).  The result is ready for \code{\link{segment_cells}}.
}
\usage{
cell_seeds(nuclei)
}
\arguments{
  \item{nuclei}{a label image (a numeric matrix in which every pixel of
    nucleus \eqn{k} holds \eqn{k}; 0, negative values and \code{NA} are no
    nucleus; ids are whole numbers up to \eqn{2^{53}}{2^53}), a result of
    \code{\link{segment_cells}}, or a logical mask with \code{TRUE} on
    nucleus pixels, whose 4-connected components are the nuclei.  A mask
    must not hold \code{NA}.}
}
\details{
  The depth of a pixel is its exact Euclidean distance to the nearest
  pixel outside its nucleus: any pixel of another value, and any position
  beyond the image's edge (the image's outside counts as outside, so a
  nucleus cut by the edge gets its seed away from the edge).  Each nucleus
  gets its deepest pixel; among equally deep pixels, the first in
  column-major order (the smallest column, then the smallest row).  A
  nucleus id that occurs in several separate pieces gets one seed, in the
  deepest of them.

  The components of a mask are numbered 1, 2, ... in the order of their
  first pixel in column-major order.  Touching nuclei of a label image are
  told apart by their ids; in a mask, pixels that touch along a side are
  one nucleus.  The work runs natively on the worker threads of
  \code{\link{morvatex_threads}}, with the same result at every count.
}
\value{
  A data frame with one row per nucleus, ids ascending: \code{id} (the
  nucleus's id, an integer where it fits), \code{row} and \code{col}
  (1-based).  Passed to \code{\link{segment_cells}}, the cells keep the
  nuclei's ids.
}
\seealso{\code{\link{segment_cells}}, \code{\link{cell_expand}}}
\examples{
# A C-shaped nucleus: its centroid lies in the gap, the seed does not.
nucleus <- matrix(FALSE, 9, 9)
nucleus[2:8, 2:3] <- TRUE
nucleus[c(2:3, 7:8), 2:8] <- TRUE
cell_seeds(nucleus)

tissue <- synthetic_tissue(200, seed = 7)
cells <- segment_cells(tissue$image, tissue$seed_table)
# Nuclei: the cells shrunk to their deepest part; seeds from them.
nuclei <- cells$labels
nuclei[nuclei < 0] <- 0L
seeds <- cell_seeds(nuclei)
head(seeds)
again <- segment_cells(tissue$image, seeds)
}
\keyword{manip}
