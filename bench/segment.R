# segment_cells() against watershedC() at one thread: time (elapsed and
# system), and the memory each call takes beyond its input and its result.
#
#   Rscript bench/segment.R [--lib DIR] [--sides 4096,16384] [--reps 3]
#
# Side 16384 is four synthetic_tissue(8192, seed = i) images side by side
# (cbind), their seeds shifted to their own columns; any other side is
# synthetic_tissue(side, seed = 1).  watershedC() runs on a fresh copy of
# the lines and of its seed table, made outside the timing, as a caller who
# keeps the input would; segment_cells() makes its own.  Memory is the
# peak resident size during the call (VmHWM, reset before it through
# /proc/self/clear_refs) less the resident size before it and less the
# result, so it is what the call needs besides its input and its result.
# Linux only for the memory column; elsewhere it reads NA.  It reads low
# when the call can reuse memory that the process freed earlier and still
# holds: at 16384^2, after drawing four 8192^2 tissues, it gave 0 for the
# build with a double working copy too, where 8192^2 alone gives 523 MiB.
# Needs about 7 GiB at 16384^2.  Prints one table; writes nothing.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[[at + 1L]]
}
lib <- opt("lib", NA)
if (!is.na(lib)) .libPaths(c(lib, .libPaths()))
sides <- as.integer(strsplit(opt("sides", "4096,16384"), ",")[[1L]])
reps <- as.integer(opt("reps", "3"))

suppressPackageStartupMessages(library(Morvatex))
invisible(morvatex_threads(1))

status_kib <- function(field) {
  if (!file.exists("/proc/self/status")) return(NA_real_)
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

reset_peak <- function() {
  if (file.exists("/proc/self/clear_refs"))
    try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
}

# One timed call: elapsed and system seconds, and MiB beyond input and
# result.  `result_bytes` gives the size of what the call returns.
measure <- function(call, result_bytes) {
  gc(full = TRUE)
  before <- status_kib("VmRSS")
  reset_peak()
  t <- system.time(res <- call())
  peak <- status_kib("VmHWM")
  extra <- (peak - before) * 1024 - result_bytes(res)
  rm(res)
  gc(full = TRUE)
  c(elapsed = t[["elapsed"]], system = t[["sys.self"]],
    mib = max(extra, 0) / 2^20)
}

inputs <- function(side) {
  if (side == 16384L) {
    parts <- lapply(1:4, function(i) synthetic_tissue(8192, seed = i))
    lines <- do.call(cbind, lapply(parts, `[[`, "image"))
    seeds <- do.call(rbind, lapply(seq_along(parts), function(i) {
      s <- parts[[i]]$seeds
      data.frame(row = s[, "x"] + 1, col = s[, "y"] + 1 + (i - 1) * 8192)
    }))
    rm(parts)
  } else {
    t <- synthetic_tissue(side, seed = 1)
    lines <- t$image
    seeds <- data.frame(row = t$seeds[, "x"] + 1, col = t$seeds[, "y"] + 1)
  }
  gc(full = TRUE)
  list(lines = lines, seeds = seeds)
}

rows <- list()
for (side in sides) {
  inp <- inputs(side)
  lines <- inp$lines
  seeds <- inp$seeds
  rm(inp)
  n <- nrow(seeds)
  table <- cbind(id = seq_len(n), x = seeds$row - 1, y = seeds$col - 1)
  label <- if (side == 16384L) "4 x 8192^2" else sprintf("%d^2", side)
  low <- high <- NULL
  for (r in seq_len(reps)) {
    image <- lines * 1
    tab <- table * 1
    low <- rbind(low, measure(function() {
      invisible(capture.output(res <- watershedC(image, tab)))
      res
    }, function(res) 0))  # in place: the result is the input
    rm(image, tab)
    high <- rbind(high, measure(
      function() suppressWarnings(segment_cells(lines, seeds)),
      function(res) as.numeric(object.size(res))))
  }
  best <- function(m) m[which.min(m[, "elapsed"]), ]
  lo <- best(low)
  hi <- best(high)
  rows[[length(rows) + 1L]] <- data.frame(
    image = label, seeds = n,
    watershedC_s = lo[["elapsed"]], watershedC_sys = lo[["system"]],
    watershedC_MiB = round(lo[["mib"]]),
    segment_cells_s = hi[["elapsed"]], segment_cells_sys = hi[["system"]],
    segment_cells_MiB = round(hi[["mib"]]),
    ratio = round(hi[["elapsed"]] / lo[["elapsed"]], 2))
  rm(lines, seeds, table)
  gc(full = TRUE)
}
cat(sprintf("segment_cells against watershedC, one thread, best of %d\n",
            reps))
print(do.call(rbind, rows), row.names = FALSE)
