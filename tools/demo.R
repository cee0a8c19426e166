# Segments a synthetic tissue image and draws what the package did into one
# PNG, with the package's own plot() method.
# Usage: Rscript tools/demo.R [OUTPUT.png]
# Needs only the installed package and base R graphics.

suppressPackageStartupMessages(library(Morvatex))

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1L) args[[1L]] else "morvatex-demo.png"

tissue <- synthetic_tissue(nrow = 300, ncol = 420, cell_size = 600,
                           extra_inside = 0.08, extra_line = 0.10, seed = 11)
lines <- tissue$image

# Real seed detection misses cells: leave every eighth seed out, so some
# cells have no seed of their own and seeds that fell on a line next to
# them can be moved there.
seeds <- data.frame(row = tissue$seeds[, "x"] + 1,
                    col = tissue$seeds[, "y"] + 1)
seeds <- seeds[seq_len(nrow(seeds)) %% 8L != 0L, ]

# Seeds that share a region settle by watershedC's rule here, which leaves
# some regions with no cell; the last line counts them instead of the
# warning that says so.
cells <- withCallingHandlers(segment_cells(lines, seeds), morvatex_empty_regions = function(w)
  invokeRestart("muffleWarning"))

# Outlines of every surviving cell, a handful of cells painted whole, and a
# margin of radius 5 around those.
alive <- cells$seeds[cells$seeds$status != "dropped", ]
outline <- cell_outlines(lines, alive)
tab <- cell_table(cells)
chosen <- tab$id[seq(3L, nrow(tab), by = 9L)]
filled <- cell_masks(lines, alive[alive$id %in% chosen, ])
margin <- cell_margin(cells, chosen, radius = 5)
contacts <- cell_contacts(cells)

grDevices::png(out, width = 1400, height = 600, res = 110)
graphics::par(mfrow = c(1, 2))
plot(cells, main = sprintf("segment_cells: %d cells grown from %d seeds",
                           nrow(tab), nrow(seeds)))
plot(cells, seeds = FALSE,
     main = "cell_outlines, cell_masks and cell_margin",
     overlay = list(outline = outline, `margin, radius 5` = margin,
                    `filled cell` = filled),
     overlay_col = c("#1F4E79", "#F4B183", "#7F7F7F"))
invisible(grDevices::dev.off())

status <- table(cells$seeds$status)
cat(sprintf("Picture written to %s\n", normalizePath(out)))
cat(sprintf(paste0("%d cells filled, %d seeds moved, %d dropped, %d regions left with no ",
                   "cell; %d contacts between touching cells\n"),
            nrow(tab), status[["moved"]], status[["dropped"]],
            as.integer(cells$empty_regions[["regions"]]), nrow(contacts)))
