# How soon the R interface's routines answer an interrupt: each routine is
# timed whole, then run again under setTimeLimit(elapsed = L) with L a
# quarter of its time, and the delay from L to the return of R's error is
# reported, with a check that the call after it gives the first call's
# result (so no worker was left behind).  The image is a tile of synthetic
# tissues, `--tile` tissues of `--side` pixels a side along each edge.
#   Rscript bench/interrupt.R [--lib LIBDIR] [--side 2048] [--tile 4] [--threads 1,2,4,8]
args <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default) {
  at <- match(name, args)
  if (is.na(at)) default else args[at + 1L]
}
lib <- arg("--lib", ".Rlib")
side <- as.integer(arg("--side", "2048"))
tile <- as.integer(arg("--tile", "4"))
counts <- as.integer(strsplit(arg("--threads", "1,2,4,8"), ",")[[1]])
suppressPackageStartupMessages(library(Morvatex, lib.loc = c(lib, .libPaths())))

tissue <- synthetic_tissue(side, cell_size = 150, seed = 1)
lines <- do.call(cbind, rep(list(do.call(rbind, rep(list(tissue$image), tile))), tile))
rm(tissue)
tissue <- synthetic_tissue(side, cell_size = 150, seed = 1)
at <- expand.grid(i = seq_len(tile) - 1L, j = seq_len(tile) - 1L)
xy <- do.call(rbind, lapply(seq_len(nrow(at)), function(k) {
  cbind(tissue$seeds[, 2] + side * at$i[k], tissue$seeds[, 3] + side * at$j[k])
}))
seeds <- cbind(seq_len(nrow(xy)), xy) + 0
xy <- xy + 0

calls <- list(
  segment_cells = function() .Call("_Morvatex_segment_cells", lines, seeds, 1000, FALSE,
                                   PACKAGE = "Morvatex"),
  cell_masks = function() .Call("_Morvatex_cell_masks", lines, xy, 1000, FALSE,
                                PACKAGE = "Morvatex"),
  cell_outlines = function() .Call("_Morvatex_cell_masks", lines, xy, 1000, TRUE,
                                   PACKAGE = "Morvatex")
)

rows <- list()
for (n in counts) {
  options(Morvatex.threads = n)
  for (name in names(calls)) {
    f <- calls[[name]]
    t0 <- proc.time()[["elapsed"]]
    first <- f()
    whole <- proc.time()[["elapsed"]] - t0
    limit <- max(0.02, whole / 4)
    t0 <- proc.time()[["elapsed"]]
    err <- tryCatch({
      setTimeLimit(elapsed = limit, transient = TRUE)
      f()
      "completed"
    }, error = function(e) conditionMessage(e))
    setTimeLimit()
    delay <- proc.time()[["elapsed"]] - t0 - limit
    gc()
    rows[[length(rows) + 1L]] <- data.frame(
      routine = name, threads = n, whole_s = round(whole, 3), limit_s = round(limit, 3),
      answer_ms = round(delay * 1e3, 1), error = err, same_after = identical(f(), first))
    rm(first)
    gc()
  }
}
cat(sprintf("%d x %d pixels, %d seeds\n", nrow(lines), ncol(lines), nrow(seeds)))
options(width = 200)
print(do.call(rbind, rows), row.names = FALSE)
