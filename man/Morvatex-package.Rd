\name{Morvatex-package}
\alias{Morvatex-package}
\alias{Morvatex}
\docType{package}
\title{Seeded cell segmentation, masks, contacts and margins on raster images}
\description{
Morvatex segments cells on raster images held as ordinary R matrices, fast
enough for images of millions of pixels and tens of thousands of cells.
You draw the boundary lines (for instance from a membrane stain), give one
seed pixel per cell (for instance nucleus centres), and the package grows
each cell from its seed, settles seeds that fell on a line or into another
cell, and then tabulates the cells, lists touching cells, grows margins and
draws masks.

The functions for everyday use change none of their arguments, take
coordinates as R does (1-based row and column, as
\code{which(m, arr.ind = TRUE)} gives them), read seed tables by column
name from a data frame or a matrix, and print nothing: what you should
know arrives as a message or a warning.
\describe{
  \item{\code{\link{segment_cells}}}{grows one cell per seed and returns
    the labels with a table that says, for every seed, whether it was
    kept, moved or dropped, and why; \code{print}, \code{summary} and
    \code{\link[=plot.morvatex_cells]{plot}} methods.}
  \item{\code{\link{cell_table}}}{one row per cell: area, centroid and
    bounding box.}
  \item{\code{\link{cell_contacts}}}{an edge list of touching cells.}
  \item{\code{\link{cell_intensities}}, \code{\link{cell_counts}},
    \code{\link{cell_assign}}}{per-cell statistics of every channel of an
    image, for the cell or any compartment with the same ids; the cell under
    every molecule, and a sparse cell x gene matrix of counts.}
  \item{\code{\link{cell_polygons}}, \code{\link{write_cells_geojson}},
    \code{\link{read_cells_geojson}}}{every cell's exact outline as sf
    polygons or a table of corners, and as GeoJSON for whole-slide viewers,
    written and read back.}
  \item{\code{\link{cell_margin}}}{a band of a given radius around chosen
    cells.}
  \item{\code{\link{cell_expand}}}{cells grown into the background, each
    pixel to its nearest cell: cells from nuclei, and rings around them.}
  \item{\code{\link{cell_seeds}}}{one seed deep inside every nucleus of a
    label image or mask, ready for \code{segment_cells}.}
  \item{\code{\link{cell_outlines}}, \code{\link{cell_masks}}}{outline and
    filled masks of the regions around seed points.}
  \item{\code{\link{as_single_cell_experiment}}, \code{\link{cell_graph}}}{the
    cells as a SingleCellExperiment (with counts, intensities and
    centroids) and as an igraph graph of touching cells.}
  \item{\code{\link{synthetic_tissue}}}{makes a test image with lines and
    seeds, and stains, nuclei and molecules to measure, used by the
    examples and the vignettes.}
}

Beneath them are the five low-level routines, with fixed rules for their
in-place writes, their console lines and their 0-based seed tables:
\describe{
  \item{\code{\link{watershedC}}}{grows one cell per seed by flood fill
    inside the boundary lines of a label image, settles contested seeds
    (fills them in place, moves them to a free neighbouring pixel, or drops
    them) and returns the segmented image and the updated seed table.}
  \item{\code{\link{generate_maskC}}}{draws cell outlines into a mask: the
    pixels of each seed's region that touch a boundary line.}
  \item{\code{\link{fillMaskC}}}{paints whole cells into a mask.}
  \item{\code{\link{getInteractionsC}}}{lists, for every value in a label
    image, the cells found two pixels away along a row or a column: which
    cells touch which.}
  \item{\code{\link{growMarginC}}}{returns a new 0/1 image that marks a
    margin of a given radius around the objects of an image.}
}

Three vignettes, with pictures, go through the work: from boundaries to
contacts and margins, \code{vignette("morvatex", package = "Morvatex")};
from lines and nuclei to per-cell intensities and counts,
\code{vignette("measuring", package = "Morvatex")}; and handing cells on to
single-cell containers, graphs and cohorts on a cluster,
\code{vignette("handing-on", package = "Morvatex")}.
}
\section{Conventions of the low-level routines}{
\describe{
  \item{Coordinates}{Pixel \eqn{(x, y)} is row \eqn{x} and column \eqn{y},
    both counted from 0: R's element \code{m[x + 1, y + 1]}. Seed tables
    store x first, then y. Stored coordinates are truncated toward zero, so
    4.99 means row 4.}
  \item{Pixel values}{Compared exactly, with no tolerance. Exactly 0 is a
    free pixel (background), exactly \code{-1} a boundary pixel, a whole
    number \eqn{k \ge 1} a pixel of cell \eqn{k}. Anything else (0.5,
    \code{-1.5}, \code{NA}) is neither free nor a boundary: it blocks every
    fill. Free regions are expected to be closed by non-zero pixels off the
    outermost rows and columns of the image, for example by a frame of
    \code{-1}.}
  \item{Seed tables}{The seed table of \code{watershedC} has the columns
    id, x and y, and row \eqn{k} holds id \eqn{k}. After the call, a
    dropped seed reads \code{-1} in both x and y, and a moved seed holds its
    new pixel. The seed table of the mask routines has the columns x and y;
    rows whose x is below 1 (after truncation) are skipped, which passes
    over dropped seeds but also over seeds on row 0.}
  \item{Changes in place}{A double matrix is not copied:
    \code{watershedC} writes into its \code{image} and \code{seeds}, and
    \code{generate_maskC} and \code{fillMaskC} write into their
    \code{mask} and \code{work}. The change shows through every name bound
    to that matrix, because \code{y <- x} does not copy it. Keep a copy
    first when you need the original, with \code{x + 0} or
    \code{matrix(as.double(x), nrow(x))}. An integer or logical matrix is
    converted to a new double matrix instead: the caller's matrix stays as
    it was and only the returned value holds the result.}
  \item{Fill limits}{\code{watershedC} gives up a cell whose fill has 1000
    pixels waiting at once: compact cells of more than about 2000 pixels
    (long narrow ones can be much larger). The cell is erased and its seed
    dropped. \code{fillMaskC} stops a fill once more than 1000 pixels are
    waiting, leaves that cell painted in part, and prints two console lines,
    \samp{STACK issue that shouldn't exist!} and \samp{x: 24 y: 24} with the
    seed's coordinates. \code{generate_maskC} traces regions of any size.}
  \item{Console}{Every call of \code{watershedC} prints one line,
    \samp{N solved of M issues}: M counts the contested seeds (one for a
    seed on a line, two for a pair of seeds in one cell) and N the fills
    that succeeded while settling them. To keep the console quiet, assign
    inside the capture,
    \code{invisible(capture.output(res <- watershedC(image, seeds)))}:
    without the assignment the whole result is printed into a string too.}
  \item{Errors}{Every matrix argument must be a matrix of type logical,
    integer, double, complex or raw; it is converted to double (a complex
    matrix keeps its real parts, with R's warning that the imaginary parts
    were discarded).  A plain vector fails with \samp{Not a matrix.}, and a
    character matrix or a list with \samp{Not compatible with requested
    type: ...}.  Input that does not fit, such as a watershed seed outside
    the image, is refused as each function's page says.  Errors are raised
    before any matrix is written, so a failed call changes nothing.}
}
}
\seealso{
\code{\link{segment_cells}}, \code{\link{cell_table}},
\code{\link{cell_contacts}}, \code{\link{cell_margin}},
\code{\link{cell_masks}}, \code{\link{synthetic_tissue}}; the low-level
\code{\link{watershedC}}, \code{\link{generate_maskC}},
\code{\link{fillMaskC}}, \code{\link{getInteractionsC}} and
\code{\link{growMarginC}}; and the vignettes
\code{vignette("morvatex", package = "Morvatex")},
\code{vignette("measuring", package = "Morvatex")} and
\code{vignette("handing-on", package = "Morvatex")}.
}
\examples{
tissue <- synthetic_tissue(80, 100, cell_size = 300, seed = 2)
seeds <- tissue$seed_table            # id, row and col, 1-based
cells <- segment_cells(tissue$image, seeds)
cells
table(cells$seeds$status, cells$seeds$reason, useNA = "ifany")
head(cell_table(cells), 3)
head(cell_contacts(cells), 3)
plot(cells)

# The same segmentation through the low-level routine, which writes into
# its double arguments and prints a console line.
image <- tissue$image + 0
invisible(capture.output(res <- watershedC(image, tissue$seeds + 0)))
identical(res[[1]], image)          # the caller's matrix holds the labels
all(res[[1]] == cells$labels)
}
\keyword{package}
