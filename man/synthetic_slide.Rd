\name{synthetic_slide}
\alias{synthetic_slide}
\title{Synthetic whole slide written to disk strip by strip}
\description{
Writes a test slide of any size into a directory: the boundary lines, three
stain channels and the nuclei as tiled, compressed GeoTIFFs, and a seed
table and a molecule table as CSV files, like those of
\code{\link{synthetic_tissue}}.  The slide is drawn and written a strip of
rows at a time through terra, so the memory it takes is that of a strip
(about 100 bytes a pixel of it) and of a few numbers per cell, never that
of the slide.
}
\usage{
synthetic_slide(path, nrow, ncol = nrow, seed = 1, cell_size = 700,
                frame = 4L, tile = 256L, strip = 256L, overwrite = FALSE)
}
\arguments{
  \item{path}{the directory to write into; created if it does not exist.}
  \item{nrow, ncol}{size of the slide in pixels: rows and columns, whole
    numbers of at least \code{2 * frame + 3} and below \eqn{2^{31}}.}
  \item{seed}{a number: the slide is a function of its arguments and this
    seed. The session's random number stream is restored afterwards.}
  \item{cell_size, frame}{as for \code{\link{synthetic_tissue}}: the mean
    area of a cell in pixels, and the width of the frame of lines.}
  \item{tile}{the side in pixels of the GeoTIFF tiles, a multiple of 16.}
  \item{strip}{how many rows are drawn and written at a time, a multiple of
    16. It changes the memory taken, never the slide.}
  \item{overwrite}{\code{TRUE} to replace the slide's files where
    \code{path} already holds them.}
}
\details{
The lines are exactly those of
\code{synthetic_tissue(nrow, ncol, cell_size, extra_inside = 0,
extra_line = 0, frame = frame, seed = seed)$image}, and the seeds are its
main seeds, one per cell, on free pixels: the free pixel of each cell
nearest its centre.  Their ids are the cells' numbers on the grid of
centres (so not \code{1:n}), and the table's rows come in a random order.
Each seed has a nucleus of its own id around it.

Nothing of the slide depends on \code{strip} or \code{tile}: every value of
a pixel is a function of the pixel and of the draws made per cell before
the strips, so cells cross strips with no seam.  The stains are those that
\code{synthetic_tissue} draws (membranes of varying strength with weak and
missing pieces, uneven nuclei, a marker in some cells, noise), stored as
8-bit levels: \code{round(255 * v)} of the values in [0, 1].  Molecules are
drawn per band of 16 rows, about 30 in the area of a cell.

\strong{Pixels and terra's coordinates.}  Pixel (row, col), 1-based, is
element \code{[row, col]} of the matrix read whole, as
\code{terra::as.matrix(terra::rast(file), wide = TRUE)} gives it, and the
same pixel as in \code{synthetic_tissue}'s matrices.  The rasters have the
extent 0 to \code{ncol} in x and 0 to \code{nrow} in y, one unit a pixel,
with row 1 at the top: the centre of pixel (row, col) is at
\code{x = col - 0.5}, \code{y = nrow - row + 0.5}.  They have a local
Cartesian coordinate system, not a geographic one.

\strong{Files.}  Each file is written under a temporary name in
\code{path} and renamed once all of them are complete, so a failure or an
interrupt leaves the files that were there before, or none.  Only regular
files are replaced: a link, directory or device in place of one of them is
an error, raised before anything is written, as is a file of the slide when
\code{overwrite} is \code{FALSE}.  terra is needed (it is suggested, not
required).
}
\value{
A list of:
\item{lines}{the path of \code{lines.tif}: 16-bit integers, 0 for free
  pixels and -1 for lines and the frame.}
\item{stains}{the path of \code{stains.tif}: three 8-bit layers named
  \code{membrane}, \code{nucleus} and \code{marker}.}
\item{nuclei}{the path of \code{nuclei.tif}: 32-bit integer labels of the
  nuclei, each the id of its seed, 0 elsewhere.}
\item{seeds}{the path of \code{seeds.csv}: the seed table.}
\item{molecules}{the path of \code{molecules.csv}: columns \code{row},
  \code{col} (fractional, 1-based, pixel centres at whole numbers) and
  \code{gene}.}
\item{seed_table}{the seed table as a data frame of integer \code{id},
  \code{row} and \code{col}, ready for \code{\link{segment_cells}}.}
\item{nrow, ncol}{the size of the slide.}
}
\seealso{
\code{\link{synthetic_tissue}}, which draws the same lines in memory.
}
\examples{
if (requireNamespace("terra", quietly = TRUE)) {
  dir <- file.path(tempdir(), "slide")
  slide <- synthetic_slide(dir, 300, 200, seed = 3, strip = 64, tile = 64)
  lines <- terra::as.matrix(terra::rast(slide$lines), wide = TRUE)
  dim(lines)
  head(slide$seed_table)
  cells <- segment_cells(lines, slide$seed_table)
  terra::rast(slide$stains)
  unlink(dir, recursive = TRUE)
}
}
