\name{plot.morvatex_cells}
\alias{plot.morvatex_cells}
\title{Draw a Segmentation: Cells, Lines and Seeds}
\description{
  Draws the result of \code{\link{segment_cells}} with base graphics: the
  cells in colours chosen so that touching cells differ, the lines in
  black, optional masks over them, and the seeds by what happened to them,
  optionally over a picture such as a stain, with the cell ids, and zoomed
  in on part of the image.  Row 1 of the image is at the top, as the matrix
  prints.
}
\usage{
\method{plot}{morvatex_cells}(x, seeds = TRUE, overlay = NULL, overlay_col = NULL,
     legend = TRUE, main = NULL, image = NULL, cells = c("fill", "outline"),
     ids = FALSE, xlim = NULL, ylim = NULL, outline_col = NULL, ...)
}
\arguments{
  \item{x}{a result of \code{segment_cells}.}
  \item{seeds}{\code{FALSE} to leave the seeds out.  Kept seeds are dots,
    moved seeds a triangle where they ended with a segment from where they
    started, dropped seeds a red cross where they were given, and seeds
    merged into an earlier seed's cell (see \code{shared} in
    \code{\link{segment_cells}}) an open circle; the legend names merged
    seeds when the result was made with \code{shared = "merge"} or holds
    any.}
  \item{overlay}{\code{NULL}, a logical matrix of the image's size, or a
    named list of them, such as \code{\link{cell_outlines}},
    \code{\link{cell_masks}} and \code{\link{cell_margin}} return: each is
    painted over the cells in its colour, in list order, and named in the
    legend.}
  \item{overlay_col}{one colour per overlay; by default a fixed set.}
  \item{legend}{\code{FALSE} to draw no legend below the image.}
  \item{main}{the title; by default the number of cells and seeds (a
    merged seed adds no cell).  Use
    \code{""} for none.}
  \item{image}{\code{NULL}, or a picture of the labels' size to draw under
    the cells: a numeric matrix of grey values, or an array of rows x
    columns x 3 of red, green and blue, with values in [0, 1] (no
    \code{NA}).  The \code{stains} of \code{\link{synthetic_tissue}} are
    such an array; scale a raw stain first.}
  \item{cells}{\code{"fill"} (the default) paints each cell in its colour,
    tinted over \code{image} when one is given, with the lines half dark.
    \code{"outline"} draws only the pixels of each cell that have a
    neighbour outside it, in full colour; over \code{image} the lines are
    then left out, so that the picture shows between the outlines.}
  \item{ids}{\code{TRUE} to write each cell's id at its centroid (see
    \code{\link{cell_table}}), in a size that fits a typical cell in view.}
  \item{xlim, ylim}{\code{NULL}, or the first and last column
    (\code{xlim}) or row (\code{ylim}) to show, 1-based; fractions are
    widened to whole pixels.  Row \code{ylim[1]} is at the top.  Only that
    window is drawn, and cells keep the colours they have in the whole
    picture: the window is exactly that part of the unzoomed picture.  The
    picture, the overlays and the outlines are cut to the window before
    they are coloured, so a small window of a large image draws fast; the
    values of \code{image} are checked only there.}
  \item{outline_col}{\code{NULL}, or one colour in which to draw every
    cell's outline (the pixels of \code{\link{cell_outlines}} of the
    cells), over the fill or, with \code{cells = "outline"}, in place of
    the cells' own colours: for example \code{"black"} or \code{"#FFFF00"},
    which stay visible on a bright-field stain where the light colours of
    the cells do not.}
  \item{...}{ignored.}
}
\details{
  The colours come from a greedy colouring over \code{\link{cell_contacts}}:
  in id order, each cell takes the first of eight colours that none of its
  coloured neighbours has.  Free pixels that no cell took are white.  The
  plot has an aspect ratio of 1; the margins are set for the picture and
  restored afterwards, so the method works in \code{layout()} and
  \code{par(mfrow = ...)} panels.

  The legend lies below the picture, in as many rows (up to three) as it
  needs for its text to keep its size in the panel, so that it stays
  readable at \code{png()}'s default 480 x 480 pixels; only where even three
  rows do not fit is it shrunk.  Its counts are those of the whole seed
  table, also when zoomed.

  In plot coordinates, pixel [row, col] is the unit square centred on
  \code{(col - 0.5, nrow - row + 0.5)}, so that points and text can be added
  to the plot afterwards.
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{segment_cells}}}
\examples{
tissue <- synthetic_tissue(150, 200, cell_size = 500, extra_line = 0.1,
                           seed = 3)
cells <- segment_cells(tissue$image, tissue$seed_table)
plot(cells)

# Over the stains (membrane red, nucleus green, marker blue), zoomed in.
plot(cells, image = tissue$stains, cells = "outline", ids = TRUE,
     xlim = c(1, 100), ylim = c(50, 150))
plot(cells, image = tissue$stains[, , "nucleus"], seeds = FALSE)
# On a light picture, such as a bright-field stain, in one dark colour.
plot(cells, image = 1 - tissue$stains[, , "membrane"], cells = "outline",
     outline_col = "black", seeds = FALSE)

kept <- cells$seeds[cells$seeds$status != "dropped", ]
plot(cells, seeds = FALSE, main = "outlines and a margin",
     overlay = list(outline = cell_outlines(tissue$image, kept),
                    margin = cell_margin(cells, kept$id[1:3], 4)))
}
\keyword{hplot}
