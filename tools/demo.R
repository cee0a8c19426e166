# Segments a synthetic tissue image and draws what every routine did into
# one PNG.  Usage: Rscript tools/demo.R [OUTPUT.png]
# Needs only the installed package and base R graphics.

suppressPackageStartupMessages(library(Morvatex))

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1L) args[[1L]] else "morvatex-demo.png"

tissue <- synthetic_tissue(nrow = 300, ncol = 420, cell_size = 600,
                           extra_inside = 0.08, extra_line = 0.10, seed = 11)

# Real seed detection misses cells: leave every eighth seed out, so some
# cells have no seed of their own and seeds that fell on a line next to
# them can be moved there.  Ids must stay 1, 2, ... in row order.
seeds <- tissue$seeds[seq_len(nrow(tissue$seeds)) %% 8L != 0L, , drop = FALSE]
seeds[, "id"] <- seq_len(nrow(seeds))

# watershedC writes into its double arguments in place, so keep copies of
# what the pictures need from before the call.  `+ 0` makes a new matrix;
# a plain `lines <- tissue$image` would show the labels afterwards too.
lines <- tissue$image + 0
seeds_before <- seeds + 0

segmented <- watershedC(tissue$image, seeds)
labels <- segmented[[1L]]
seeds_after <- segmented[[2L]]

dropped <- seeds_after[, "x"] == -1 & seeds_after[, "y"] == -1
moved <- !dropped & (seeds_after[, "x"] != seeds_before[, "x"] |
                       seeds_after[, "y"] != seeds_before[, "y"])
cell_ids <- sort(unique(labels[labels > 0]))

# Outlines of every surviving cell, walked over a fresh copy of the lines
# (the walk marks the pixels it reaches in its work image).
kept_xy <- seeds_after[!dropped, c("x", "y"), drop = FALSE]
outline <- generate_maskC(matrix(0, nrow(lines), ncol(lines)), lines + 0, kept_xy)

# A handful of cells painted whole, with a margin grown around them.
chosen <- cell_ids[seq(3L, length(cell_ids), by = 9L)]
chosen_xy <- seeds_after[chosen, c("x", "y"), drop = FALSE]
filled <- fillMaskC(matrix(0, nrow(lines), ncol(lines)), lines + 0, chosen_xy)
margin <- growMarginC(filled, 5L)
band <- margin == 1 & filled == 0

# Contacts between cells: only positive keys are cells, and each pair of
# touching cells appears under both of its ids.
contacts <- getInteractionsC(labels)[[1L]]
keys <- as.integer(names(contacts))
is_cell <- !is.na(keys) & keys > 0
n_contacts <- sum(mapply(function(a, b) sum(b > a), keys[is_cell],
                         contacts[is_cell]))

# Colours ---------------------------------------------------------------

palette8 <- c("#8DD3C7", "#FFED6F", "#BEBADA", "#FB8072", "#80B1D3",
              "#FDB462", "#B3DE69", "#FCCDE5")
outline8 <- c("#2E8B7A", "#A68F00", "#5E558F", "#B8281A", "#2A6592",
              "#B86A0E", "#5C8A1F", "#B5487F")

# Greedy colouring over the contact lists, so that touching cells never
# share a colour while the eight colours last.
colour_index <- function(ids, contacts) {
  index <- integer(max(c(0, ids)))
  for (id in ids) {
    near <- contacts[[as.character(id)]]
    used <- index[near]
    free <- setdiff(seq_along(palette8), used)
    index[id] <- if (length(free)) free[1L] else 1L + id %% length(palette8)
  }
  index
}

segmentation_picture <- function(labels, lines, index) {
  col <- rep("white", length(labels))
  inside <- labels > 0
  col[inside] <- palette8[index[labels[inside]]]
  col[lines == -1] <- "grey15"
  matrix(col, nrow(labels), ncol(labels))
}

mask_picture <- function(labels, outline, filled, band, index) {
  col <- rep("white", length(labels))
  on_outline <- outline == 1
  col[on_outline] <- outline8[index[labels[on_outline]]]
  col[band] <- "#F4B183"
  col[filled == 2] <- "#7F7F7F"
  matrix(col, nrow(labels), ncol(labels))
}

# Drawing -----------------------------------------------------------------

# Pixel (x, y) is row x and column y, counted from 0.  The raster is drawn
# with row 0 at the top, so pixel (x, y) has its centre at plot position
# (y + 0.5, nrow - x - 0.5).
draw_raster <- function(col, title) {
  nr <- nrow(col)
  nc <- ncol(col)
  graphics::plot.new()
  graphics::plot.window(c(0, nc), c(0, nr), asp = 1, xaxs = "i", yaxs = "i")
  graphics::rasterImage(grDevices::as.raster(col), 0, 0, nc, nr,
                        interpolate = FALSE)
  graphics::title(title, cex.main = 1.25, font.main = 1, line = 0.6)
}

at <- function(xy, nr) list(x = xy[, 2L] + 0.5, y = nr - xy[, 1L] - 0.5)

draw_seeds <- function(before, after, dropped, moved, nr) {
  stay <- !dropped & !moved
  p <- at(before[stay, c("x", "y"), drop = FALSE], nr)
  graphics::points(p$x, p$y, pch = 16, cex = 0.55, col = "grey10")
  if (any(moved)) {
    from <- at(before[moved, c("x", "y"), drop = FALSE], nr)
    to <- at(after[moved, c("x", "y"), drop = FALSE], nr)
    graphics::segments(from$x, from$y, to$x, to$y, col = "#1F4E9E", lwd = 2)
    graphics::points(to$x, to$y, pch = 24, cex = 1.7, lwd = 1.5,
                     col = "white", bg = "#1F4E9E")
  }
  p <- at(before[dropped, c("x", "y"), drop = FALSE], nr)
  graphics::points(p$x, p$y, pch = 4, cex = 1.5, lwd = 4.5, col = "white")
  graphics::points(p$x, p$y, pch = 4, cex = 1.5, lwd = 2.6, col = "#C00000")
}

grDevices::png(out, width = 1400, height = 600, res = 110)
graphics::layout(matrix(c(1, 2, 3, 3), 2, byrow = TRUE), heights = c(5.4, 0.9))
graphics::par(mar = c(0.4, 0.4, 2.2, 0.4))

index <- colour_index(cell_ids, contacts)

draw_raster(segmentation_picture(labels, lines, index),
            sprintf("watershedC: %d cells grown from %d seeds",
                    length(cell_ids), nrow(seeds_before)))
draw_seeds(seeds_before, seeds_after, dropped, moved, nrow(lines))

draw_raster(mask_picture(labels, outline, filled, band, index),
            "generate_maskC outlines, fillMaskC cells, growMarginC margin")

graphics::par(mar = c(0, 0, 0, 0))
graphics::plot.new()
graphics::legend("center", ncol = 4, bty = "n", cex = 1.05, x.intersp = 0.8,
                 legend = c("seed kept in place",
                            sprintf("seed moved (%d)", sum(moved)),
                            sprintf("seed dropped (%d)", sum(dropped)),
                            "boundary line (-1)",
                            "cell outline", "filled cell", "margin, radius 5",
                            "left unfilled (0)"),
                 pch = c(16, 24, 4, 15, 15, 15, 15, 0),
                 pt.cex = c(0.9, 1.5, 1.4, 1.8, 1.8, 1.8, 1.8, 1.8),
                 pt.lwd = c(1, 1, 2.6, 1, 1, 1, 1, 1),
                 pt.bg = c(NA, "#1F4E9E", NA, NA, NA, NA, NA, NA),
                 col = c("grey10", "#1F4E9E", "#C00000", "grey15",
                         outline8[5], "#7F7F7F", "#F4B183", "grey60"))
invisible(grDevices::dev.off())

cat(sprintf("Picture written to %s\n", normalizePath(out)))
cat(sprintf("%d cells filled, %d seeds moved, %d dropped; %d contacts between touching cells\n",
            length(cell_ids), sum(moved), sum(dropped), n_contacts))
