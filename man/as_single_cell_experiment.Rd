\name{as_single_cell_experiment}
\alias{as_single_cell_experiment}
\title{Cells as a SingleCellExperiment}
\description{
  Puts the cells of a segmentation, with their molecule counts and
  intensities, into Bioconductor's \code{SingleCellExperiment} container:
  one column per cell.
}
\usage{
as_single_cell_experiment(x, counts = NULL, intensities = NULL)
}
\arguments{
  \item{x}{a result of \code{\link{segment_cells}}, or a label image (a
    numeric matrix of cell ids), as \code{\link{cell_table}} takes it.}
  \item{counts}{\code{NULL}, or a cell x gene matrix of counts: a numeric
    matrix or a \code{Matrix} object such as a sparse \code{dgCMatrix},
    with the cell ids as row names and, usually, the genes as column
    names.  Rows are matched to the cells by id, in any order; a cell
    without a row gets zero counts.}
  \item{intensities}{\code{NULL}, or a per-cell table: a data frame with a
    column \code{id} and one numeric column per channel (and statistic),
    such as a table of mean intensities.  Rows are matched to the cells by
    \code{id}; a cell without a row gets \code{NA}.}
}
\details{
  Needs the Bioconductor packages SingleCellExperiment and
  SummarizedExperiment (\code{BiocManager::install("SingleCellExperiment")}
  installs both); without them the function stops and says so.

  The columns come in the order of \code{cell_table(x)}, by increasing id,
  and are named by the ids.  Ids of \code{counts} and \code{intensities}
  that are not cells of \code{x}, or that appear twice, are errors: they
  would otherwise be dropped without a word.
}
\value{
  A \code{SingleCellExperiment} with one column per cell:
  \item{colData}{the columns of \code{\link{cell_table}}: \code{id},
    \code{area}, the centroid \code{row} and \code{col}, and the bounding
    box.}
  \item{assay \code{"counts"}}{(when \code{counts} is given) genes x cells,
    the transpose of \code{counts}, sparse when \code{counts} is.}
  \item{altExp \code{"intensities"}}{(when \code{intensities} is given) an
    alternative experiment whose assay \code{"intensities"} is channels x
    cells, so that the channels need not share rows with the genes.}
  \item{reducedDim \code{"spatial"}}{the centroids, with \code{x} the
    column and \code{y} the row (1-based, pixel centres at whole numbers).}
}
\seealso{\code{\link{cell_table}}, \code{\link{cell_graph}}}
\examples{
tissue <- synthetic_tissue(150, seed = 2)
cells <- segment_cells(tissue$image, tissue$seed_table)

# Molecules into cells, and the mean stains per cell.
counts <- cell_counts(cells, tissue$molecules, feature = "gene")
intensities <- cell_intensities(cells, tissue$stains, stats = "mean")

if (requireNamespace("SingleCellExperiment", quietly = TRUE) &&
    requireNamespace("SummarizedExperiment", quietly = TRUE)) {
  sce <- as_single_cell_experiment(cells, counts, intensities)
  print(sce)
  print(head(SingleCellExperiment::reducedDim(sce, "spatial")))
}
}
\keyword{manip}
