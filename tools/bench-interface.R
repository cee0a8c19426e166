# Times segment_cells() and cell_table() against watershedC() on the same
# synthetic tissue, with bench::mark.  cell_table() is meant to take at most
# twice the time of the segmentation.
#   Rscript tools/bench-interface.R [SIZE]      (default 4096)
suppressPackageStartupMessages({
  library(Morvatex)
  library(bench)
})
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(args[[1L]]) else 4096L

tissue <- synthetic_tissue(n, seed = 1)
lines <- tissue$image
table0 <- tissue$seeds
seeds <- data.frame(row = table0[, "x"] + 1, col = table0[, "y"] + 1)
cells <- segment_cells(lines, seeds)
labels_int <- cells$labels
labels_dbl <- labels_int + 0

# watershedC writes into its arguments, so each run gets fresh copies; the
# copies are timed on their own as well, to be taken off.
res <- bench::mark(
  copies = list(lines + 0, table0 + 0),
  watershedC = invisible(capture.output(
    w <- watershedC(lines + 0, table0 + 0))),
  segment_cells = segment_cells(lines, seeds),
  cell_table = cell_table(cells),
  cell_table_double = cell_table(labels_dbl),
  cell_contacts = cell_contacts(cells),
  min_iterations = 10, check = FALSE, memory = FALSE, filter_gc = FALSE
)
cat(sprintf("%d x %d tissue, %d seeds, %d cells\n", n, n, nrow(seeds),
            nrow(cell_table(cells))))
print(res[, c("expression", "min", "median", "itr/sec", "n_itr")])
med <- stats::setNames(as.numeric(res$median), as.character(res$expression))
ws <- med[["watershedC"]] - med[["copies"]]
cat(sprintf("watershedC without the copies: %.1f ms\n", 1000 * ws))
cat(sprintf("cell_table / watershedC: %.2f (target <= 2)\n",
            med[["cell_table"]] / ws))
cat(sprintf("segment_cells / watershedC: %.2f\n", med[["segment_cells"]] / ws))
