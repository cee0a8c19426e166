\name{synthetic_tissue}
\alias{synthetic_tissue}
\title{Synthetic tissue image with boundary lines and seeds}
\description{
Makes a test image for \code{\link{segment_cells}}, \code{\link{watershedC}}
and the other routines: a patchwork of polygonal cells separated by one-pixel
boundary lines, inside a frame, together with a seed table that has one seed
per cell plus a few extra seeds inside cells and on lines.  To measure cells,
it also draws stain channels, a nucleus around each cell's seed, and
molecules whose genes differ between kinds of cell.
}
\usage{
synthetic_tissue(nrow, ncol = nrow, cell_size = 700, extra_inside = 0.05,
                 extra_line = 0.02, frame = 4L, seed = NULL, extras = TRUE)
}
\arguments{
  \item{nrow, ncol}{size of the image in pixels: rows and columns. Whole
    numbers of at least \code{2 * frame + 3}.}
  \item{cell_size}{mean area of a cell in pixels (lines included), at least
    4.}
  \item{extra_inside}{number of extra seeds placed on free pixels, as a
    fraction of the number of cells. Such seeds land inside cells that
    already have a seed, so \code{watershedC} has to settle them.}
  \item{extra_line}{number of extra seeds placed on boundary-line pixels,
    as a fraction of the number of cells.}
  \item{frame}{width in pixels of the frame of \code{-1} around the image
    (0 for none; free pixels then reach the edge of the image, which the
    fills do not expect).}
  \item{seed}{\code{NULL}, or a number passed to \code{\link{set.seed}} so
    that the same arguments always give the same tissue. The random number
    stream of the session is restored afterwards.}
  \item{extras}{\code{FALSE} to leave out \code{stains}, \code{nuclei} and
    \code{molecules}, which add 28 bytes per pixel to the result (2.3 GiB
    instead of 0.5 GiB at 8192 x 8192) and about twice the time.
    The image and the seeds are the same either way.}
}
\details{
Cell centres sit on a square grid of spacing \code{sqrt(cell_size)}, each
moved at random by up to 35\% of the spacing along each axis; every pixel
belongs to its nearest centre. A pixel becomes a line pixel (\code{-1}) when
the pixel below it or to its right belongs to another cell, so every cell's
free pixels are closed off from every other cell's: no free pixel of one cell
is a direct neighbour of a free pixel of another. Along most of a line the
cells on its two sides lie two pixels apart, which is the distance at which
\code{\link{getInteractionsC}} looks for contacts. The outermost
\code{frame} rows and columns are \code{-1} as well, which keeps every free
pixel off the image's edge, as the fills of \code{watershedC},
\code{generate_maskC} and \code{fillMaskC} require.

With the default \code{cell_size} of 700, cells have about 600 free pixels
and rarely more than 1000. That is well inside the fill limit of
\code{watershedC}, which gives up compact cells of more than about 2000
pixels; from a \code{cell_size} of about 1300 on, some cells pass it and
their seeds are dropped.

The main seed of a cell is its free pixel nearest to the cell's centre.
Extra seeds inside cells are drawn from all free pixels; extra seeds on lines
are drawn from the line pixels that are at least \code{frame + 1} pixels away
from the edge of the image. All seeds are then shuffled, so main and extra
seeds come in random order, and numbered 1, 2, \ldots in that order.

The extras are drawn after the image and the seeds, so these stay the same
whether or not the extras are made.  With \code{seed = NULL} they come from
a stream of their own, seeded from the session's stream, which moves on
exactly as far as for the image and the seeds.

The stains look like a stained picture.  Each cell that has a main seed
gets a nucleus: an ellipse around its main seed, of semi-axes from 0.75 to
1.35 times a fifth of the grid spacing and an aspect of 0.6 to 1, at any
angle, labelled with that seed's id over the free pixels of the seed's own
cell.  Extra seeds have no nucleus.  In the \code{nucleus} channel each
nucleus has its own intensity, from 0.45 to 0.9, and a soft edge that
reaches past its label and across lines, so that nuclei close to a shared
boundary touch.  In the \code{membrane} channel every boundary between two
cells has its own strength (one in six weak, the others from 0.35 to 0.85),
which fades out along stretches of the line where a smooth random field is
low, leaving weak and missing pieces; free pixels beside a line catch a
little of it.  About a third of the cells express the \code{marker}, each at
its own level from 0.4 to 0.8 over its free pixels.  Every channel has a
background of 0.06 to 0.08 and noise of up to 0.04, and lies in [0, 1].  The
noise is a function of the pixel, so \code{\link{synthetic_slide}} can draw
it strip by strip.

Molecules lie uniformly over the image, about 30 in the area of one cell,
each at a uniform offset of less than half a pixel from its pixel's centre.
There are twelve genes: in cells that express the marker, genes 1 to 3 are
eight times as frequent as the others; in the other cells, genes 4 to 6;
molecules on lines draw every gene alike.
}
\value{
A list of:
\item{image}{an \code{nrow} by \code{ncol} matrix of \code{0} (free pixels)
  and \code{-1} (lines and frame), ready to be the label image of
  \code{\link{watershedC}} or the work image of \code{\link{generate_maskC}}
  and \code{\link{fillMaskC}}.}
\item{seeds}{a watershed seed table: one row per seed, columns \code{id},
  \code{x}, \code{y}. Row \code{k} holds id \code{k}; \code{x} is the row and
  \code{y} the column of the seed pixel, both counted from 0: the form the
  low-level routines take.}
\item{seed_table}{the same seeds as a data frame of integer \code{id},
  \code{row} and \code{col}, 1-based: ready for \code{\link{segment_cells}}.}
\item{stains}{(with \code{extras}) a double array of \code{nrow} x
  \code{ncol} x 3, values in [0, 1], with channels named \code{membrane}
  (bright on lines), \code{nucleus} (bright in the nuclei) and \code{marker}
  (expressed by a subset of cells).}
\item{nuclei}{(with \code{extras}) an integer label image of the nuclei:
  an ellipse around the main seed of each cell, holding the seed's id; 0
  elsewhere.}
\item{molecules}{(with \code{extras}) a data frame of molecules: \code{row}
  and \code{col}, fractional and 1-based (pixel centres at whole numbers),
  and \code{gene}, a factor of twelve levels \code{gene01} to
  \code{gene12}.}
}
\seealso{
\code{\link{synthetic_slide}} for slides of any size on disk,
\code{\link{watershedC}}, and the package overview \code{\link{Morvatex}}.
}
\examples{
tissue <- synthetic_tissue(60, 80, cell_size = 300, seed = 1)
dim(tissue$image)
table(tissue$image)
head(tissue$seed_table)
cells <- segment_cells(tissue$image, tissue$seed_table)

# The low-level seeds are 0-based: seed k lies at element [x + 1, y + 1].
s <- tissue$seeds
tissue$image[cbind(s[, "x"] + 1, s[, "y"] + 1)]

dimnames(tissue$stains)[[3]]
table(tissue$molecules$gene)

# Draw the lines with row 1 at the top, as the matrix prints.
image(t(tissue$image[nrow(tissue$image):1, ]), col = c("black", "white"),
      axes = FALSE, asp = nrow(tissue$image) / ncol(tissue$image))
}
