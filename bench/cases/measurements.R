# The measurements per cell against their peers, in one run on the same
# inputs: the 4096^2 label image (about 23,000 cells), 10 float64 channels
# of noise around 100 and 10 M molecules of 300 genes spread uniformly (as
# many per pixel at the side of a quick run).
# Targets at one thread: cell_intensities' mean of 10 channels within 1.5x
# of a plain sum() of the same 10 channels (the floor: one read of every
# value, which no per-cell statistic can go below on one thread; the plain
# sum in C++ beside the package, and numpy's where numpy is there, with
# numpy's bincount), and at least 4x faster at 8 threads than at one; the
# median of one channel at most 0.1x scipy.ndimage.median; cell_counts at
# most 0.3x R's own pixel lookup and Matrix::sparseMatrix.  R's rowsum()
# and split() + median(), and scipy.ndimage.mean, are reported beside them.  Every peer's result is
# checked against ours on the same inputs (means within 1e-12 of their
# size, medians and counts exactly).  The mean's peak memory beyond input
# and result must stay O(cells x channels), far below one image.

n_channels <- 10L
# 10 M molecules at 4096^2, as many per pixel at other sides (a quick run's).
n_molecules <- function(side) max(1e5, round(1e7 * min(1, (side / 4096)^2)))
n_genes <- 300L
has_measurements <- function() has_function("cell_intensities")
has_matrix <- function() all_available(has_measurements(), has_package("Matrix"))

channels <- function(ctx) {
  if (is.null(ctx$channels)) {
    set.seed(1)
    ctx$channels <- array(stats::rnorm(ctx$side^2 * n_channels, 100, 10),
                          c(ctx$side, ctx$side, n_channels))
  }
  ctx$channels
}

first_channel <- function(ctx) {
  if (is.null(ctx$first_channel)) ctx$first_channel <- channels(ctx)[, , 1L]
  ctx$first_channel
}

molecules <- function(ctx) {
  if (is.null(ctx$molecules)) {
    set.seed(2)
    s <- ctx$side
    n <- n_molecules(s)
    ctx$molecules <- data.frame(row = stats::runif(n, 0.5, s + 0.5),
                                col = stats::runif(n, 0.5, s + 0.5),
                                gene = factor(sample(sprintf("g%03d", seq_len(n_genes)), n, TRUE)))
  }
  ctx$molecules
}

# The labels (lines as 0: bincount takes no negative label) and the
# channels, for the Python peers; written once per side.
peer_files <- function(ctx) {
  dir <- scratch(ctx)
  if (!file.exists(file.path(dir, "channels.f64"))) {
    write_raw(pmax(labels(ctx), 0), file.path(dir, "labels.i32"), "integer")
    write_raw(channels(ctx), file.path(dir, "channels.f64"), "double")
  }
  dir
}

# Our results at one thread, made once, for the peers' checks.
ours <- function(ctx, what) {
  key <- paste0("ours_", what)
  if (is.null(ctx[[key]])) {
    old <- morvatex_threads(1L)
    on.exit(morvatex_threads(old), add = TRUE)
    ctx[[key]] <- switch(what,
      mean = cell_intensities(labels(ctx), channels(ctx), "mean"),
      median = cell_intensities(labels(ctx), first_channel(ctx), "median"),
      counts = suppressMessages(cell_counts(labels(ctx), molecules(ctx))))
  }
  ctx[[key]]
}

# Per-cell values agree with ours: ids the same, values within `tol` of
# their size.
same_values <- function(got, want, tol) {
  got <- as.matrix(got)
  want <- as.matrix(want)
  identical(dim(got), dim(want)) && max(abs(got - want) / pmax(abs(want), 1)) <= tol
}

# R's own per-cell mean of every channel: rowsum() over the pixels as one
# pixels x channels matrix (made outside the timing), the background too.
# A Python peer of the 10-channel mean, timed by itself in a child process
# on the files of peer_files(), its result checked against ours.
python_mean_case <- function(peer, variant, job, module, reps) {
  bench_case(peer, variant,
             setup = function(ctx) list(dir = peer_files(ctx), side = ctx$side,
                                        reps = reps(ctx$calls), ours = ours(ctx, "mean")),
             call = function(a) {
               p <- python_peer(job, a$dir, a$side, a$side, a$reps, n_channels)
               n <- nrow(a$ours)
               list(seconds = p$seconds,
                    value = matrix(readBin(p$out, "double", n * n_channels), n))
             },
             check = function(value, a) same_values(value, a$ours[, -1L], 1e-12),
             available = function() all_available(has_measurements(), python_has(module)),
             self_timed = TRUE, sides = measure_sides, threads = 1L, growth = FALSE)
}

rowsum_means <- function(a) {
  s <- rowsum(a$flat, a$group)
  n <- rowsum(rep.int(1, length(a$group)), a$group)
  keep <- as.numeric(rownames(s)) > 0
  s[keep, , drop = FALSE] / n[keep]
}

# R's pixel lookup of each molecule (the nearest pixel centre) and a sparse
# cells x genes matrix of counts.
lookup_counts <- function(a) {
  m <- a$molecules
  id <- a$labels[cbind(floor(m$row + 0.5), floor(m$col + 0.5))]
  keep <- id > 0
  Matrix::sparseMatrix(i = match(id[keep], a$ids), j = as.integer(m$gene[keep]), x = 1,
                       dims = c(length(a$ids), nlevels(m$gene)))
}

same_counts <- function(got, want) {
  identical(dim(got), dim(want)) && isTRUE(all(got == want))
}

measure_sides <- 4096L

list(
  bench_case("cell_intensities", "mean, 10 channels",
             setup = function(ctx) list(x = labels(ctx), images = channels(ctx)),
             call = function(a) cell_intensities(a$x, a$images, "mean"),
             available = has_measurements, sides = measure_sides, growth = FALSE,
             speedup = 4, speedup_sides = measure_sides, memory = TRUE,
             memory_limit = function(a, ctx) list(
               mib = 8 + 64 * length(cell_ids(ctx)) * n_channels / 2^20,
               what = "O(cells x channels): 8 MiB and 64 bytes a cell and channel"),
             ratio = list(to = "C++/plain sum, 10 channels (floor)", limit = 1.5,
                          sides = measure_sides)),
  bench_case("C++", "plain sum, 10 channels (floor)",
             setup = function(ctx) list(images = channels(ctx)),
             call = function(a) plain_sum(a$images),
             available = has_measurements, sides = measure_sides, threads = 1L, growth = FALSE),
  bench_case("numpy", "plain sum, 10 channels (floor)",
             setup = function(ctx) list(dir = peer_files(ctx), side = ctx$side,
                                        reps = ctx$calls,
                                        want = vapply(seq_len(n_channels),
                                                      function(k) sum(channels(ctx)[, , k]), 1)),
             call = function(a) {
               p <- python_peer("plain_sum", a$dir, a$side, a$side, a$reps, n_channels)
               list(seconds = p$seconds, value = readBin(p$out, "double", n_channels))
             },
             check = function(value, a) max(abs(value - a$want) / abs(a$want)) <= 1e-12,
             available = function() all_available(has_measurements(), python_has("numpy")),
             self_timed = TRUE, sides = measure_sides, threads = 1L, growth = FALSE),
  python_mean_case("numpy", "bincount mean, 10 channels", "bincount_mean", "numpy",
                   function(calls) calls),
  python_mean_case("scipy", "ndimage.mean, 10 channels", "ndimage_mean", "scipy.ndimage",
                   function(calls) min(calls, 3L)),
  bench_case("R", "rowsum mean, 10 channels",
             setup = function(ctx) {
               flat <- channels(ctx)
               dim(flat) <- c(ctx$side^2, n_channels)
               list(flat = flat, group = as.vector(labels(ctx)), ours = ours(ctx, "mean"))
             },
             call = rowsum_means,
             check = function(value, a) same_values(value, a$ours[, -1L], 1e-12),
             available = has_measurements, sides = measure_sides, threads = 1L, calls = 2L,
             warmup = 0L, growth = FALSE),
  bench_case("cell_intensities", "median, 1 channel",
             setup = function(ctx) list(x = labels(ctx), images = first_channel(ctx)),
             call = function(a) cell_intensities(a$x, a$images, "median"),
             available = has_measurements, sides = measure_sides, growth = FALSE, memory = TRUE,
             ratio = list(to = "scipy/ndimage.median, 1 channel", limit = 0.1,
                          sides = measure_sides)),
  bench_case("scipy", "ndimage.median, 1 channel",
             setup = function(ctx) list(dir = peer_files(ctx), side = ctx$side,
                                        ours = ours(ctx, "median")),
             call = function(a) {
               p <- python_peer("ndimage_median", a$dir, a$side, a$side, 2L)
               list(seconds = p$seconds, value = readBin(p$out, "double", nrow(a$ours)))
             },
             check = function(value, a) same_values(value, a$ours[, -1L], 0),
             available = function() all_available(has_measurements(),
                                                  python_has("scipy.ndimage")),
             self_timed = TRUE, sides = measure_sides, threads = 1L, growth = FALSE),
  bench_case("R", "split + median, 1 channel",
             setup = function(ctx) {
               group <- as.vector(labels(ctx))
               inside <- group > 0
               list(values = first_channel(ctx)[inside], group = group[inside],
                    ours = ours(ctx, "median"))
             },
             call = function(a) vapply(split(a$values, a$group), stats::median, 1),
             check = function(value, a) same_values(unname(value), a$ours[, -1L], 0),
             available = has_measurements, sides = measure_sides, threads = 1L, calls = 1L,
             warmup = 0L, growth = FALSE),
  bench_case("cell_counts", "10 M molecules, 300 genes",
             setup = function(ctx) list(x = labels(ctx), points = molecules(ctx)),
             call = function(a) cell_counts(a$x, a$points),
             figures = function(value, a) c(molecules = nrow(a$points), in_cells = sum(value)),
             available = has_matrix, sides = measure_sides, growth = FALSE, memory = TRUE,
             ratio = list(to = "R/lookup + sparseMatrix", limit = 0.3, sides = measure_sides)),
  bench_case("R", "lookup + sparseMatrix",
             setup = function(ctx) list(labels = labels(ctx), molecules = molecules(ctx),
                                        ids = cell_ids(ctx), ours = ours(ctx, "counts")),
             call = lookup_counts,
             check = function(value, a) same_counts(value, a$ours),
             available = has_matrix, sides = measure_sides, threads = 1L, calls = 3L,
             warmup = 0L, growth = FALSE)
)
