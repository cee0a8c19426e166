# Finds the cells of a synthetic stained picture from its stains alone and
# draws the stains, the cells found on them and a measurement into one PNG.
# Usage: Rscript tools/demo.R [OUTPUT.png]
# Needs only the installed package and base R graphics.

suppressPackageStartupMessages(library(Morvatex))

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1L) args[[1L]] else "morvatex-demo.png"

tissue <- synthetic_tissue(nrow = 180, ncol = 240, cell_size = 400, seed = 11)
stains <- tissue$stains

# The nuclei: the nuclear stain smoothed and thresholded, touching nuclei
# split at the maxima of their distance map; then the cells, flooded from
# the nuclei over the membrane stain within 15 pixels of a nucleus.
smooth <- smooth_image(stains, sigma = 1)
nucleus <- smooth[, , "nucleus"]
in_nucleus <- nucleus > threshold_otsu(nucleus)
depth <- distance_map(in_nucleus)
markers <- find_maxima(depth, h = 1, mask = in_nucleus)
nuclei <- watershed_cells(-depth, markers, mask = in_nucleus)
cells <- watershed_cells(smooth[, , "membrane"], nuclei,
                         mask = distance_map(!in_nucleus) <= 15)
means <- cell_intensities(cells, stains)

# The truth that synthetic_tissue() drew: its lines filled from the seeds
# of its nuclei. A found cell matches a true one when they share more than
# half of the pixels of the two together.
truth <- segment_cells(tissue$image,
                       tissue$seed_table[tissue$seed_table$id %in% tissue$nuclei, ])
pair <- table(truth$labels, cells$labels)
union <- outer(rowSums(pair), colSums(pair), "+") - pair
is_cell <- function(ids) as.numeric(ids) > 0
matched <- sum((pair / union)[is_cell(rownames(pair)), is_cell(colnames(pair))] > 0.5)

# Every pixel of a cell painted by its cell's mean membrane stain, on the
# scale of the ramp below the panel.
labels <- cells$labels
value <- means$membrane_mean[match(labels, means$id)]
range_m <- range(means$membrane_mean)
ramp <- grDevices::hcl.colors(64, "viridis")
slot <- 1L + floor(63 * (value - range_m[1L]) / diff(range_m))
painted <- matrix(ifelse(is.na(slot), "#000000", ramp[slot]), nrow(labels))
painted[cell_outlines(cells)] <- "#FFFFFF"

# A picture of colours drawn pixel for pixel, row 1 at the top, as plot()
# draws the cells.
panel <- function(colours, main) {
  graphics::plot.new()
  graphics::plot.window(c(0.5, ncol(colours) + 0.5), c(nrow(colours) + 0.5, 0.5),
                        asp = 1, xaxs = "i", yaxs = "i")
  graphics::rasterImage(grDevices::as.raster(colours), 0.5, nrow(colours) + 0.5,
                        ncol(colours) + 0.5, 0.5, interpolate = FALSE)
  graphics::title(main = main, font.main = 1)
}

# Each panel shows a pixel as 2 x 2. The stains are drawn at 64 levels a
# channel, which keeps the file small; their noise shows all the same.
grDevices::png(out, width = 1464, height = 420, res = 100)
graphics::par(mfrow = c(1, 3), mar = c(2.6, 0.1, 2, 0.1), omi = c(0, 0.05, 0, 0.05))
shown <- round(stains * 63) / 63
panel(matrix(grDevices::rgb(shown[, , 1], shown[, , 2], shown[, , 3]), nrow(labels)),
      "the stains: membrane, nuclei, marker")
plot(cells, seeds = FALSE, legend = FALSE, overlay = cell_outlines(nuclei),
     overlay_col = "#404040",
     main = sprintf("%d cells found on them, and their nuclei", nrow(means)))
panel(painted, "mean membrane stain per cell")
at <- seq(0.5, ncol(labels) + 0.5, length.out = 65L)
graphics::rect(at[-65L], nrow(labels) + 3, at[-1L], nrow(labels) + 8,
               col = ramp, border = NA, xpd = NA)
graphics::text(0.5, nrow(labels) + 9, sprintf("%.2f", range_m[1L]), adj = c(0, 1), xpd = NA)
graphics::text(ncol(labels) + 0.5, nrow(labels) + 9, sprintf("%.2f", range_m[2L]),
               adj = c(1, 1), xpd = NA)
invisible(grDevices::dev.off())

cat(sprintf("Picture written to %s\n", normalizePath(out)))
cat(sprintf(paste0("%d cells grown from %d nuclei found on the stains; %d of the %d drawn ",
                   "cells matched; mean membrane stain per cell %.2f to %.2f\n"),
            nrow(means), nrow(nuclei$seeds), matched, nrow(cell_table(truth)),
            range_m[1L], range_m[2L]))
