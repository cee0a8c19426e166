\name{Morvatex-package}
\alias{Morvatex-package}
\alias{Morvatex}
\docType{package}
\title{Seeded cell segmentation, masks, contacts and margins on raster images}
\description{
Morvatex segments cells on raster images held as ordinary R numeric
matrices, fast enough for images of millions of pixels and tens of thousands
of cells. You draw the boundary lines (for instance from a membrane stain),
give one seed pixel per cell (for instance nucleus centres), and the package
grows each cell from its seed, settles seeds that fell on a line or into
another cell, and then draws masks, lists touching cells and grows margins.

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
  \item{\code{\link{synthetic_tissue}}}{makes a test image with lines and
    seeds, used by the examples and the vignette.}
}

A worked example from boundaries to contacts and margins, with pictures, is
in the vignette: \code{vignette("morvatex", package = "Morvatex")}.
}
\section{Conventions}{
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
    that succeeded while settling them. Wrap the call in
    \code{\link{capture.output}} to keep the console quiet.}
  \item{Errors}{Every matrix argument must be a numeric, integer or
    logical matrix; anything else is an R error (\samp{Not a matrix.} for a
    plain vector, \samp{Not compatible with requested type: ...} for a
    character matrix). Input that does not fit, such as a watershed seed
    outside the image, is refused in the same way; each function's page
    says what it checks. Errors are raised before any matrix is written, so
    a failed call changes nothing.}
}
}
\seealso{
\code{\link{watershedC}}, \code{\link{generate_maskC}},
\code{\link{fillMaskC}}, \code{\link{getInteractionsC}},
\code{\link{growMarginC}}, \code{\link{synthetic_tissue}}, and
\code{vignette("morvatex", package = "Morvatex")}.
}
\examples{
tissue <- synthetic_tissue(80, 100, cell_size = 300, seed = 2)
lines <- tissue$image + 0           # keep the lines: watershedC works in place
res <- watershedC(tissue$image, tissue$seeds)
labels <- res[[1]]
seeds <- res[[2]]
sum(seeds[, "x"] == -1)             # dropped seeds
length(unique(labels[labels > 0]))  # cells grown
identical(labels, tissue$image)     # the caller's matrix holds the labels

kept <- seeds[seeds[, "x"] != -1, c("x", "y"), drop = FALSE]
outline <- generate_maskC(matrix(0, nrow(lines), ncol(lines)), lines + 0, kept)
sum(outline == 1)                   # outline pixels

contacts <- getInteractionsC(labels)[[1]]
keys <- as.integer(names(contacts))
head(contacts[which(keys > 0)], 3)  # cells touching cells 1, 2 and 3
}
\keyword{package}
