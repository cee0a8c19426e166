# Benchmark of the distance functions: cell_expand() against scikit-image's
# expand_labels (bench/peers-expand.py, run by /usr/bin/python3 on the same
# label image), cell_margin() as a disk and as a ring against growMarginC()
# at the same radius, and cell_seeds(); every result compared across thread
# counts.  Standalone:
#   Rscript bench/distance.R [--lib DIR] [--side 4096] [--threads 1,2,4,8]
#                            [--reps 5] [--no-python]
# It uses the Morvatex installed in DIR (default .Rlib of the working tree:
# build it first with tools/dev-install.sh .Rlib) and prints a table.
# Targets (reported, never gating): cell_expand by 10 pixels at most 0.5x
# expand_labels; the disk no slower than growMarginC at the same radius; the
# ring within 1.5x of growMarginC, both at one thread.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  i <- match(paste0("--", name), args)
  if (is.na(i)) default else args[i + 1L]
}
lib <- opt("lib", ".Rlib")
side <- as.integer(opt("side", "4096"))
threads <- as.integer(strsplit(opt("threads", "1,2,4,8"), ",")[[1L]])
reps <- as.integer(opt("reps", "5"))
python <- !"--no-python" %in% args
suppressPackageStartupMessages(library(Morvatex, lib.loc = lib))

median_time <- function(f, n = reps) {
  f()
  t <- vapply(seq_len(n), function(i) {
    gc(verbose = FALSE)
    system.time(f())[["elapsed"]]
  }, 0)
  stats::median(t)
}

cat(sprintf("side %d, %d repetitions, threads %s\n", side, reps,
            paste(threads, collapse = ",")))
tissue <- synthetic_tissue(side, seed = 1, extra_inside = 0, extra_line = 0)
seeds <- data.frame(row = tissue$seeds[, "x"] + 1, col = tissue$seeds[, "y"] + 1)
cells <- segment_cells(tissue$image, seeds, fill_limit = Inf)
labels <- cells$labels
# Nuclei: the pixels of each cell within 5 pixels of its seed, the rest 0.
kept <- cells$seeds[cells$seeds$status != "dropped", ]
near <- matrix(FALSE, side, side)
for (dr in -5:5) for (dc in -5:5) {
  if (dr^2 + dc^2 > 25) next
  r <- kept$row + dr
  c <- kept$col + dc
  ok <- r >= 1 & r <= side & c >= 1 & c <= side
  near[cbind(r[ok], c[ok])] <- TRUE
}
nuclei <- labels
nuclei[!near | nuclei < 0] <- 0L
cat(sprintf("%d cells, %d nuclei pixels\n", nrow(kept), sum(nuclei > 0)))

rows <- list()
add <- function(case, n, seconds, same) {
  rows[[length(rows) + 1L]] <<- data.frame(case = case, threads = n,
                                           ms = round(1000 * seconds, 1),
                                           same_as_1 = same)
}
at_counts <- function(case, f) {
  one <- NULL
  for (n in threads) {
    morvatex_threads(n)
    value <- f()
    if (is.null(one)) one <- value
    add(case, n, median_time(f), identical(value, one))
  }
  invisible(one)
}

expanded <- at_counts("cell_expand(nuclei, 10)", function() cell_expand(nuclei, 10))
at_counts("cell_expand(nuclei, Inf)", function() cell_expand(nuclei, Inf))
at_counts("cell_seeds(nuclei)", function() cell_seeds(nuclei))
at_counts("cell_seeds(nuclei > 0)", function() cell_seeds(nuclei > 0))

ids <- sort(unique(kept$id))
some <- ids[seq(1, length(ids), by = 10)]
chosen <- matrix(as.double(labels %in% some), side)
for (r in c(1L, 6L, 20L)) {
  at_counts(sprintf("growMarginC(chosen, %d)", r), function() growMarginC(chosen, r))
  at_counts(sprintf("cell_margin(%d cells, %d, ring)", length(some), r),
            function() cell_margin(labels, some, r, shape = "ring"))
  at_counts(sprintf("cell_margin(%d cells, %d, disk)", length(some), r),
            function() cell_margin(labels, some, r))
}
morvatex_threads(1)

if (python && file.exists("/usr/bin/python3")) {
  dir <- tempfile("peers-")
  dir.create(dir)
  path <- file.path(dir, "nuclei.i32")
  writeBin(as.vector(nuclei), path, size = 4L)
  script <- "bench/peers-expand.py"
  out <- system2("/usr/bin/python3", c(script, path, side, side, 10, reps),
                 stdout = TRUE)
  cat(out, sep = "\n")
  secs <- as.numeric(sub(".*seconds ", "", grep("^expand_labels", out, value = TRUE)))
  if (length(secs) == 1L) add("skimage expand_labels(nuclei, 10)", 1L, secs, NA)
  theirs <- readBin(file.path(dir, "nuclei.i32.expanded"), "integer", side * side, size = 4L)
  ours <- as.vector(expanded)
  cat(sprintf("pixels where expand_labels and cell_expand differ: %d (ties settled apart), labelled by one only: %d\n",
              sum(theirs != ours), sum((theirs == 0) != (ours == 0))))
  unlink(dir, recursive = TRUE)
}
table <- do.call(rbind, rows)
print(table, row.names = FALSE)

# Peak memory beyond the input and the result: a fresh R process reads the
# nuclei, and its peak resident size (VmHWM) is taken before and after one
# call; what the call added beyond its result is the working memory.
peak_memory <- function(call) {
  path <- tempfile(fileext = ".rds")
  saveRDS(nuclei, path, compress = FALSE)
  on.exit(unlink(path))
  code <- sprintf(paste0(
    "suppressPackageStartupMessages(library(Morvatex, lib.loc = '%s')); morvatex_threads(1); ",
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', ",
    "grep('VmHWM', readLines('/proc/self/status'), value = TRUE))) * 1024; ",
    "nuclei <- readRDS('%s'); mask <- nuclei > 0; invisible(gc()); before <- hwm(); ",
    "out <- %s; after <- hwm(); ",
    "cat((after - before - as.numeric(object.size(out))) / length(nuclei), '\\n')"),
    lib, path, call)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE))
}
if (file.exists("/proc/self/status")) {
  for (call in c("cell_expand(nuclei, 10)", "cell_expand(nuclei, Inf)", "cell_seeds(nuclei)",
                 "cell_seeds(mask)"))
    cat(sprintf("%s: %.2f bytes per pixel beyond the input and the result, at one thread\n",
                call, peak_memory(call)))
}
