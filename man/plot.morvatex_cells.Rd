\name{plot.morvatex_cells}
\alias{plot.morvatex_cells}
\title{Draw a Segmentation: Cells, Lines and Seeds}
\description{
  Draws the result of \code{\link{segment_cells}} with base graphics: the
  cells in colours chosen so that touching cells differ, the lines in
  black, optional masks over them, and the seeds by what happened to them.
  Row 1 of the image is at the top, as the matrix prints.
}
\usage{
\method{plot}{morvatex_cells}(x, seeds = TRUE, overlay = NULL, overlay_col = NULL,
     legend = TRUE, main = NULL, ...)
}
\arguments{
  \item{x}{a result of \code{segment_cells}.}
  \item{seeds}{\code{FALSE} to leave the seeds out.  Kept seeds are dots,
    moved seeds a triangle where they ended with a segment from where they
    started, dropped seeds a red cross where they were given.}
  \item{overlay}{\code{NULL}, a logical matrix of the image's size, or a
    named list of them, such as \code{\link{cell_outlines}},
    \code{\link{cell_masks}} and \code{\link{cell_margin}} return: each is
    painted over the cells in its colour, in list order, and named in the
    legend.}
  \item{overlay_col}{one colour per overlay; by default a fixed set.}
  \item{legend}{\code{FALSE} to draw no legend below the image.}
  \item{main}{the title; by default the number of cells and seeds.  Use
    \code{""} for none.}
  \item{...}{ignored.}
}
\details{
  The colours come from a greedy colouring over \code{\link{cell_contacts}}:
  in id order, each cell takes the first of eight colours that none of its
  coloured neighbours has.  Free pixels that no cell took are white.  The
  plot has an aspect ratio of 1; the margins are set for the picture and
  restored afterwards, so the method works in \code{layout()} and
  \code{par(mfrow = ...)} panels.
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{segment_cells}}}
\examples{
tissue <- synthetic_tissue(150, 200, cell_size = 500, extra_line = 0.1,
                           seed = 3)
seeds <- data.frame(row = tissue$seeds[, "x"] + 1,
                    col = tissue$seeds[, "y"] + 1)
cells <- segment_cells(tissue$image, seeds)
plot(cells)

kept <- cells$seeds[cells$seeds$status != "dropped", ]
plot(cells, seeds = FALSE, main = "outlines and a margin",
     overlay = list(outline = cell_outlines(tissue$image, kept),
                    margin = cell_margin(cells, kept$id[1:3], 4)))
}
\keyword{hplot}
