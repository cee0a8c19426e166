# The R interface beside the kernels that it calls: cell_contacts() against
# getInteractionsC() on one thread, and cell_table() at 1 and 8 threads, on
# synthetic tissue, each result compared with its reference.
#   Rscript bench/interface.R [--lib DIR] [--contacts-side N] [--table-side N] [--times N]
# --lib: a library holding Morvatex (default .Rlib, as tools/dev-install.sh
# builds it); sides default to 4096 (contacts) and 8192 (table); --times is
# the number of timed calls of each case (default 7), whose median is shown.
# Exits non-zero when a result differs from its reference.

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(name, args)
  if (is.na(at) || at == length(args)) default else args[[at + 1L]]
}
lib <- option("--lib", ".Rlib")
contacts_side <- as.integer(option("--contacts-side", "4096"))
table_side <- as.integer(option("--table-side", "8192"))
times <- as.integer(option("--times", "7"))

suppressPackageStartupMessages(library(Morvatex, lib.loc = lib))

# Median wall time of `times` calls in milliseconds, after one untimed call;
# the heap is collected before each call so that no call pays for another's
# garbage.
median_ms <- function(f) {
  f()
  ms <- vapply(seq_len(times), function(i) {
    gc(FALSE)
    unname(system.time(f())[["elapsed"]]) * 1000
  }, numeric(1))
  stats::median(ms)
}

tissue_labels <- function(side) {
  tissue <- synthetic_tissue(side, seed = 1)
  seeds <- data.frame(row = tissue$seeds[, 2] + 1, col = tissue$seeds[, 3] + 1)
  segment_cells(tissue$image, seeds)$labels
}

# The pairs of cell_contacts() as the plain reading of getInteractionsC()'s
# lists gives them, for the identity check.
pairs_of_lists <- function(lists) {
  keys <- suppressWarnings(as.integer(names(lists)))
  keep <- !is.na(keys) & keys > 0L
  cell <- rep(keys[keep], lengths(lists[keep]))
  neighbour <- unlist(lists[keep], use.names = FALSE)
  a <- pmin(cell, neighbour)
  b <- pmax(cell, neighbour)
  pairs <- unique(data.frame(cell = a, neighbour = b)[a != b, ])
  pairs <- pairs[order(pairs$cell, pairs$neighbour), ]
  rownames(pairs) <- NULL
  pairs
}

failed <- FALSE
rows <- list()
add_row <- function(case, side, threads, ms, reference_ms, same) {
  rows[[length(rows) + 1L]] <<- data.frame(
    case = case, side = side, threads = threads, ms = round(ms, 1),
    ratio = if (is.na(reference_ms)) NA else round(ms / reference_ms, 2),
    same = same)
  if (!same) failed <<- TRUE
}

old <- options(Morvatex.threads = 1)
labels <- tissue_labels(contacts_side)
for (type in c("double", "integer")) {
  image <- if (type == "double") labels + 0 else labels
  low_ms <- median_ms(function() getInteractionsC(image))
  ours_ms <- median_ms(function() cell_contacts(image))
  same <- identical(cell_contacts(image), pairs_of_lists(getInteractionsC(image)[[1L]]))
  add_row(sprintf("getInteractionsC (%s labels)", type), contacts_side, 1L, low_ms, NA, TRUE)
  add_row(sprintf("cell_contacts (%s labels)", type), contacts_side, 1L, ours_ms, low_ms, same)
}
rm(labels, image)
invisible(gc(FALSE))

labels <- tissue_labels(table_side)
reference <- cell_table(labels)
one_ms <- NA
for (threads in c(1L, 8L)) {
  options(Morvatex.threads = threads)
  ms <- median_ms(function() cell_table(labels))
  same <- identical(cell_table(labels), reference)
  add_row("cell_table (integer labels)", table_side, threads, ms,
          if (threads == 1L) NA else one_ms, same)
  if (threads == 1L) one_ms <- ms
}
options(old)

table <- do.call(rbind, rows)
cat(sprintf("Morvatex %s, %d cores; ratio: to getInteractionsC on the same input, or to 1 thread\n",
            utils::packageVersion("Morvatex"), parallel::detectCores()))
print(table, row.names = FALSE)
if (failed) {
  cat("a result differs from its reference\n")
  quit(status = 1L)
}
