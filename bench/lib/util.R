# Small helpers of the benchmark's scripts.

say <- function(...) {
  cat(sprintf(...), "\n", sep = "")
  utils::flush.console()
}

# The directory of the script that Rscript runs (bench/ for bench/*.R).
script_dir <- function() {
  file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  if (length(file_arg) == 0L) return(normalizePath("bench"))
  dirname(normalizePath(sub("^--file=", "", file_arg[[1]])))
}

git <- function(root, ...) {
  out <- suppressWarnings(system2("git", c("-C", shQuote(root), ...), stdout = TRUE, stderr = FALSE))
  if (!is.null(attr(out, "status"))) return(NA_character_)
  out
}

# A private copy that shares nothing with `m`.
fresh <- function(m) {
  r <- m + 0
  attributes(r) <- attributes(m)
  r
}

fmt <- function(x, digits = 2) ifelse(is.na(x), "-", formatC(x, format = "f", digits = digits))

# Resident memory now and at its highest, in bytes, from the kernel; NA
# where there is no /proc.
proc_memory <- function() {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character(0),
                     warning = function(w) character(0))
  kib <- function(key) {
    line <- grep(paste0("^", key, ":"), status, value = TRUE)
    if (length(line)) as.numeric(gsub("[^0-9]", "", line)) * 1024 else NA_real_
  }
  c(rss = kib("VmRSS"), hwm = kib("VmHWM"))
}
