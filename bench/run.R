#!/usr/bin/env Rscript
# Speed of the routines at 1, 2, 4 and 8 worker threads, and sameness of
# every result with the one-thread result.
#
#   Rscript bench/run.R [--sides 2048,4096,8192] [--threads 1,2,4,8] [--quick]
#                       [--lib DIR] [--baseline REF|none] [--plain-max SIDE]
#                       [--out DIR]
#
# By default the working tree is installed into a temporary library with
# tools/dev-install.sh, so the figures belong to the code beside this script;
# --lib DIR uses a Morvatex already installed in DIR instead.  Thread counts
# above parallel::detectCores() are dropped.  --baseline REF (a git commit)
# is built into a second library and timed at one thread in the same run, for
# the target "one thread no slower than before"; its results must be
# identical too.  The plain forms (bench/plain.cpp) run at sides up to
# --plain-max (2048).  --quick is a smoke run of about a minute (sides 512 and
# 1024, few iterations) that writes its files to the system's temporary
# directory.
#
# The results go into <out>/<date>-<cores>cores.md and .csv.  Targets are
# reported as met or not met and never decide the exit status, which is
# non-zero only when a result differs from the one-thread result, or when a
# case fails with an error.

started <- Sys.time()
suppressPackageStartupMessages(library(bench))
options(width = 200)

# ------------------------------------------------------------------ options

# The code the one-thread target compares with: the last commit before
# worker threads.
default_baseline <- "94ac27c"

usage <- paste("usage: Rscript bench/run.R [--sides 2048,4096,8192] [--threads 1,2,4,8]",
               "[--quick] [--lib DIR] [--baseline REF|none] [--plain-max SIDE] [--out DIR]")

parse_args <- function(args) {
  opt <- list(sides = NULL, threads = c(1L, 2L, 4L, 8L), quick = FALSE, lib = NULL,
              baseline = default_baseline, plain_max = 2048L, out = NULL)
  whole_list <- function(a, v) {
    x <- suppressWarnings(as.integer(strsplit(v, ",", fixed = TRUE)[[1]]))
    if (!length(x) || anyNA(x) || any(x < 1L))
      stop(a, " wants whole numbers separated by commas, such as 1,2,4,8", call. = FALSE)
    x
  }
  i <- 1L
  while (i <= length(args)) {
    a <- args[[i]]
    if (a == "--quick") {
      opt$quick <- TRUE
      i <- i + 1L
      next
    }
    if (!a %in% c("--sides", "--threads", "--lib", "--baseline", "--plain-max", "--out"))
      stop("unknown option ", a, "\n", usage, call. = FALSE)
    if (i == length(args)) stop("option ", a, " needs a value\n", usage, call. = FALSE)
    v <- args[[i + 1L]]
    switch(a,
           "--sides" = opt$sides <- whole_list(a, v),
           "--threads" = opt$threads <- whole_list(a, v),
           "--lib" = opt$lib <- v,
           "--baseline" = opt$baseline <- if (v == "none") NULL else v,
           "--plain-max" = opt$plain_max <- whole_list(a, v)[[1]],
           "--out" = opt$out <- v)
    i <- i + 2L
  }
  if (is.null(opt$sides)) opt$sides <- if (opt$quick) c(512L, 1024L) else c(2048L, 4096L, 8192L)
  if (any(opt$sides < 64L)) stop("--sides wants sides of 64 or more", call. = FALSE)
  opt$sides <- sort(unique(opt$sides))
  opt
}

script_dir <- function() {
  file_arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  if (length(file_arg) == 0L) return(normalizePath("bench"))
  dirname(normalizePath(sub("^--file=", "", file_arg[[1]])))
}

opt <- parse_args(commandArgs(trailingOnly = TRUE))
bench_dir <- script_dir()
root <- dirname(bench_dir)
cores <- parallel::detectCores()
if (is.na(cores) || cores < 1L) cores <- 1L
threads <- sort(unique(c(1L, opt$threads[opt$threads <= cores])))
if (is.null(opt$out)) opt$out <- if (opt$quick) dirname(tempdir()) else file.path(bench_dir, "results")

# Timed calls per thread count, in two passes, each after one warm-up
# call.  Enough for a stable median at 8192^2 well within twenty minutes.
iterations <- function(side) {
  if (opt$quick) return(4L)
  if (side <= 1024L) 16L else if (side <= 2048L) 12L else if (side <= 4096L) 10L else 8L
}

say <- function(...) {
  cat(sprintf(...), "\n", sep = "")
  utils::flush.console()
}

git <- function(...) {
  out <- suppressWarnings(system2("git", c("-C", shQuote(root), ...), stdout = TRUE, stderr = FALSE))
  if (!is.null(attr(out, "status"))) return(NA_character_)
  out
}

# ------------------------------------------------------------ the package

install_tree <- function(tree, lib, what) {
  log <- tempfile("install-", fileext = ".log")
  say("installing %s into a temporary library ...", what)
  status <- system2("R", c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(tree)),
                    stdout = log, stderr = log)
  if (status != 0L) {
    cat(readLines(log), sep = "\n")
    stop("installing ", what, " failed", call. = FALSE)
  }
}

lib <- opt$lib
measured <- if (is.null(lib)) {
  head <- git("rev-parse", "--short", "HEAD")[1]
  # Earlier result files are no part of the code measured.
  dirty <- length(git("status", "--porcelain", "--untracked-files=no", "--", ".",
                      shQuote(":(exclude)bench/results"))) > 0L
  paste0(head, if (isTRUE(dirty)) " with uncommitted changes" else "")
} else {
  paste("the Morvatex installed in", lib)
}
if (is.null(lib)) {
  lib <- file.path(tempdir(), "lib")
  dir.create(lib)
  log <- file.path(tempdir(), "install.log")
  say("installing %s into a temporary library ...", root)
  status <- system2("bash", c(shQuote(file.path(root, "tools", "dev-install.sh")), shQuote(lib)),
                    stdout = log, stderr = log)
  if (status != 0L) {
    cat(readLines(log), sep = "\n")
    stop("installing the package failed", call. = FALSE)
  }
}
suppressPackageStartupMessages(library(Morvatex, lib.loc = lib))
say("Morvatex %s from %s (%s)", utils::packageVersion("Morvatex", lib.loc = lib), lib, measured)

# The thread count is set through morvatex_threads(); a build without it
# runs on one thread only.
has_threads <- exists("morvatex_threads", mode = "function")
if (!has_threads) {
  say("note: no morvatex_threads() in this build: one thread only")
  threads <- 1L
}
t_max <- max(threads)
set_threads <- function(n) {
  if (!has_threads) return(invisible(NULL))
  morvatex_threads(n)
  now <- morvatex_threads()
  if (!identical(as.integer(now), as.integer(n)))
    stop(sprintf("morvatex_threads(%d) left the count at %s", n, format(now)), call. = FALSE)
  invisible(NULL)
}
threads_before <- if (has_threads) morvatex_threads() else NA
say("threads: %s of %d cores", paste(threads, collapse = ", "), cores)

say("compiling the plain forms (bench/plain.cpp) ...")
Rcpp::sourceCpp(file.path(bench_dir, "plain.cpp"), cacheDir = file.path(tempdir(), "plain"))

# Seconds to write `bytes` of pages just mapped, asking for huge pages as
# new_image() does, but always from the kernel (malloc may hand out memory it
# kept): after the first call these are the pages the last call gave back,
# so this is what fresh memory costs when the host need not back it again.
# NA where there is no mmap.
Rcpp::sourceCpp(code = '
#include <Rcpp.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif
// [[Rcpp::export]]
double mapped_pages_seconds(double bytes) {
#if defined(MAP_ANONYMOUS)
    const std::size_t n = static_cast<std::size_t>(bytes) / sizeof(double) * sizeof(double);
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return NA_REAL;
#if defined(MADV_HUGEPAGE)
    const std::uintptr_t huge = std::uintptr_t(1) << 21;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    double* d = static_cast<double*>(p);
    const auto t0 = std::chrono::steady_clock::now();
    std::fill(d, d + n / sizeof(double), 0.0);
    const auto t1 = std::chrono::steady_clock::now();
    munmap(p, n);
    return std::chrono::duration<double>(t1 - t0).count();
#else
    return NA_REAL;
#endif
}', cacheDir = file.path(tempdir(), "mapped"))

# The code before worker threads, for the one-thread target.  Both builds
# are called Morvatex, so the baseline's shared library is loaded under
# another name and its entry points are called by symbol; its R wrappers
# are rebuilt here with the same names as the package's.
routine_names <- c("watershedC", "generate_maskC", "fillMaskC", "getInteractionsC", "growMarginC")
baseline <- NULL
if (!is.null(opt$baseline)) {
  sha <- git("rev-parse", "--short", paste0(opt$baseline, "^{commit}"))[1]
  if (is.na(sha)) stop("--baseline ", opt$baseline, " is no commit of ", root,
                       "; give a commit, or --baseline none", call. = FALSE)
  tree <- file.path(tempdir(), "baseline", "Morvatex")
  dir.create(tree, recursive = TRUE)
  status <- system(sprintf("git -C %s archive %s | tar -x -C %s", shQuote(root), sha, shQuote(tree)))
  if (status != 0L) stop("could not unpack commit ", sha, call. = FALSE)
  base_lib <- file.path(tempdir(), "baseline-lib")
  dir.create(base_lib)
  install_tree(tree, base_lib, sprintf("the baseline %s", sha))
  ext <- .Platform$dynlib.ext
  so <- file.path(tempdir(), paste0("MorvatexBaseline", ext))
  file.copy(file.path(base_lib, "Morvatex", "libs", paste0("Morvatex", ext)), so)
  dll <- dyn.load(so)
  baseline <- new.env()
  for (name in routine_names) {
    local({
      symbol <- getNativeSymbolInfo(paste0("_Morvatex_", name), dll)$address
      wrapper <- get(name, envir = asNamespace("Morvatex"))
      body(wrapper) <- as.call(c(quote(.Call), symbol, lapply(names(formals(wrapper)), as.name)))
      environment(wrapper) <- baseenv()
      assign(name, wrapper, envir = baseline)
    })
  }
  baseline_sha <- sha
  say("baseline %s loaded from %s", sha, so)
}

# A case's call run against the baseline: the same function, with the five
# routines' names bound to the baseline's wrappers.
with_baseline <- function(f) {
  environment(f) <- list2env(as.list(baseline), parent = environment(f))
  f
}

# ------------------------------------------------------------------ cases

# One row of the benchmark.  `setup(ctx)` gives the named arguments, built
# from the inputs of one side (see make_inputs()); the arguments named in
# `in_place` are changed by the call, so each evaluation gets them put back
# first.  `call(args)` is the call timed at every thread count; `baseline`
# says whether the same call can run against the baseline build (only the
# five routines exist there), `plain` is its plain form, if any, and
# `check(value, args)` an extra test of each result (TRUE when right).
# Everything the call makes observable is compared with the one-thread
# result: the value, every argument named in `in_place`, the console lines,
# the messages and warnings in order, and the error.  `speedup` is the
# targeted speed-up at 8 threads (NA for none); `growth` says whether the
# growth target applies.
bench_case <- function(routine, variant, setup, call, in_place = character(0), plain = NULL,
                       baseline = routine %in% routine_names, check = NULL, speedup = NA_real_,
                       growth = TRUE, new_image = FALSE) {
  list(routine = routine, variant = variant, setup = setup, call = call, in_place = in_place,
       plain = plain, baseline = baseline, check = check, speedup = speedup, growth = growth,
       new_image = new_image)
}

returns_arguments <- function(names) {
  function(value, args) {
    if (length(names) == 1L) return(same_object(value, args[[names]]))
    is.list(value) && length(value) == length(names) &&
      all(vapply(seq_along(names), function(i) same_object(value[[i]], args[[names[i]]]), TRUE))
  }
}

cases <- list(
  bench_case("watershedC", "one seed per cell",
             setup = function(ctx) list(image = ctx$image, seeds = ctx$single_seeds),
             call = function(a) watershedC(a$image, a$seeds),
             plain = function(a) plain_watershedC(a$image, a$seeds),
             in_place = c("image", "seeds"), check = returns_arguments(c("image", "seeds")),
             speedup = 2.5),
  bench_case("watershedC", "contested and line seeds",
             setup = function(ctx) list(image = ctx$image, seeds = ctx$seeds),
             call = function(a) watershedC(a$image, a$seeds),
             plain = function(a) plain_watershedC(a$image, a$seeds),
             in_place = c("image", "seeds"), check = returns_arguments(c("image", "seeds")),
             speedup = 2.5),
  bench_case("generate_maskC", "tissue seeds",
             setup = function(ctx) list(mask = zeros(ctx), work = ctx$image, seeds = ctx$mask_seeds),
             call = function(a) generate_maskC(a$mask, a$work, a$seeds),
             plain = function(a) plain_generate_maskC(a$mask, a$work, a$seeds),
             in_place = c("mask", "work"), check = returns_arguments("mask"), speedup = 2.5),
  bench_case("fillMaskC", "tissue seeds",
             setup = function(ctx) list(mask = zeros(ctx), work = ctx$image, seeds = ctx$mask_seeds),
             call = function(a) fillMaskC(a$mask, a$work, a$seeds),
             plain = function(a) plain_fillMaskC(a$mask, a$work, a$seeds),
             in_place = c("mask", "work"), check = returns_arguments("mask"), speedup = 2.5),
  bench_case("getInteractionsC", "labels",
             setup = function(ctx) list(image = labels(ctx)),
             call = function(a) getInteractionsC(a$image),
             plain = function(a) plain_getInteractionsC(a$image),
             speedup = 4),
  bench_case("growMarginC", "labels r=1",
             setup = function(ctx) list(image = labels(ctx)),
             call = function(a) growMarginC(a$image, 1L),
             plain = function(a) plain_growMarginC(a$image, 1L),
             speedup = 4, new_image = TRUE),
  bench_case("growMarginC", "labels r=20",
             setup = function(ctx) list(image = labels(ctx)),
             call = function(a) growMarginC(a$image, 20L),
             plain = function(a) plain_growMarginC(a$image, 20L),
             speedup = 4, new_image = TRUE),
  # The R interface's own functions, on the same tissue: copies, the line
  # check and the conversions come on top of the routines they share.
  bench_case("segment_cells", "contested and line seeds",
             setup = function(ctx) list(lines = ctx$image, seeds = ctx$row_col_seeds),
             call = function(a) segment_cells(a$lines, a$seeds), growth = FALSE),
  bench_case("cell_table", "labels",
             setup = function(ctx) list(x = labels(ctx)),
             call = function(a) cell_table(a$x), growth = FALSE),
  bench_case("cell_masks", "tissue seeds",
             setup = function(ctx) list(lines = ctx$image, seeds = ctx$row_col_seeds),
             call = function(a) cell_masks(a$lines, a$seeds), growth = FALSE)
)

# --------------------------------------------------------------- the inputs

# The inputs of one side, shared by the cases: the tissue image with its
# seeds (contested and line seeds among them), the seeds of the same tissue
# with one per cell (synthetic_tissue() draws the image before the extra
# seeds, so the image is the same), the seed pixels for the masks, the
# tissue's seeds as 1-based rows and columns (for the R interface), and,
# made on first use, the label image that watershedC makes of the tissue at
# one thread.
make_inputs <- function(side) {
  ctx <- new.env()
  ctx$side <- side
  # synthetic_tissue() takes about twelve images' worth of memory while it
  # works; the one-seed draw goes first so that only its image is alive
  # during the second.
  single <- synthetic_tissue(side, extra_inside = 0, extra_line = 0, seed = 1)
  invisible(gc(verbose = FALSE))
  tissue <- synthetic_tissue(side, seed = 1)
  if (!identical(single$image, tissue$image))
    stop("synthetic_tissue() drew another image without extra seeds", call. = FALSE)
  ctx$image <- tissue$image
  ctx$seeds <- tissue$seeds
  ctx$single_seeds <- single$seeds
  ctx$mask_seeds <- tissue$seeds[, c("x", "y")]
  ctx$row_col_seeds <- cbind(row = tissue$seeds[, "x"] + 1, col = tissue$seeds[, "y"] + 1)
  ctx
}

labels <- function(ctx) {
  if (is.null(ctx$labels)) {
    set_threads(1L)
    image <- fresh(ctx$image)
    utils::capture.output(invisible(watershedC(image, fresh(ctx$seeds))))
    ctx$labels <- image
  }
  ctx$labels
}

zeros <- function(ctx) matrix(0, ctx$side, ctx$side)

# ------------------------------------------------------------ measurement

# A private copy that shares nothing with `m`.
fresh <- function(m) {
  r <- m + 0
  attributes(r) <- attributes(m)
  r
}

# Frees what is garbage now and waits a little.  On a virtual machine that
# reports freed pages back to its host, the reporting runs a few seconds
# after a large free and slows every page fault of the process for a while;
# letting it pass before the next case keeps it out of the figures.  Small
# images free too little for it to matter.
settle <- function(side) {
  invisible(gc(verbose = FALSE))
  if (side >= 2048L) Sys.sleep(3)
}

# Fresh memory right after a settle is dearer than in use: once the freed
# pages have been reported back to the host, the next few hundred MiB that
# the process touches must be backed by the host again, page by page (on
# this machine a fresh 4096^2 image cost about 190 ms right after ten such
# images were freed and 3 s went by, and about 22 ms once the process ran on
# memory it freed itself).  A routine that returns a new image would pay for
# memory that the benchmark itself released.  So before it is timed, fresh
# images of the same size are made and dropped, at least as many as the
# timing will make, and on until three in a row cost at most twice what
# pages just given back by the kernel cost, or until `limit` were made.
reback <- function(side, calls, limit = 40L) {
  recycled <- min(vapply(1:3, function(i) mapped_pages_seconds(8 * side^2), numeric(1)))
  if (is.na(recycled)) return(invisible(NULL))
  t <- numeric(0)
  repeat {
    t0 <- bench::hires_time()
    v <- new_image(side, side)
    t <- c(t, bench::hires_time() - t0)
    rm(v)
    n <- length(t)
    if (n >= limit || (n >= max(3L, calls) && all(t[(n - 2L):n] <= 2 * recycled))) break
  }
  invisible(NULL)
}

# Runs `f(args)` once and keeps what R can observe of it.
observe <- function(f, args, in_place) {
  conditions <- character(0)
  error <- NULL
  value <- NULL
  console <- utils::capture.output(value <- tryCatch(
    withCallingHandlers(f(args),
                        message = function(m) {
                          conditions <<- c(conditions, paste("message:", conditionMessage(m)))
                          invokeRestart("muffleMessage")
                        },
                        warning = function(w) {
                          conditions <<- c(conditions, paste("warning:", conditionMessage(w)))
                          invokeRestart("muffleWarning")
                        }),
    error = function(e) {
      error <<- conditionMessage(e)
      NULL
    }))
  list(value = value, written = args[in_place], console = console, conditions = conditions,
       error = error)
}

# The parts of an observation that differ from the reference, by name;
# empty when every part is identical.
differences <- function(ref, obs) {
  parts <- c("value", "written", "console", "conditions", "error")
  parts[!vapply(parts, function(p) identical(ref[[p]], obs[[p]]), TRUE)]
}

# Seconds of `n` timed calls of `f(args)` after `warmup` untimed ones.
# Arguments changed in place are put back before each call, outside the
# timing, so one call is timed per bench::mark; other calls are timed n at a
# time.  Console lines are captured in every call, messages and warnings
# muffled.
time_calls <- function(f, args, orig, in_place, n, warmup, new_image_side = NULL) {
  run <- function() {
    utils::capture.output(invisible(suppressWarnings(suppressMessages(f(args)))))
    invisible(NULL)
  }
  restore <- function() for (k in in_place) copy_into(args[[k]], orig[[k]])
  if (!is.null(new_image_side)) reback(new_image_side, n + warmup)
  for (i in seq_len(warmup)) {
    restore()
    run()
  }
  if (length(in_place)) {
    vapply(seq_len(n), function(i) {
      restore()
      as.numeric(bench::mark(run(), iterations = 1L, memory = FALSE, check = FALSE,
                             filter_gc = FALSE)$time[[1]])
    }, numeric(1))
  } else {
    as.numeric(bench::mark(run(), iterations = n, memory = FALSE, check = FALSE,
                           filter_gc = FALSE)$time[[1]])
  }
}

rows <- list()
problems <- list()

record <- function(side, case, form, threads, times, unit, identical = NA, differs = "") {
  rows[[length(rows) + 1L]] <<- data.frame(
    side = side, routine = case$routine, variant = case$variant, form = form, threads = threads,
    median_ms = stats::median(times) * 1e3, min_ms = min(times) * 1e3,
    units = stats::median(times) / unit, n = length(times), identical = identical,
    differs = differs, stringsAsFactors = FALSE)
}

problem <- function(side, case, what) {
  problems[[length(problems) + 1L]] <<- data.frame(
    side = side, routine = case$routine, variant = case$variant, problem = what,
    stringsAsFactors = FALSE)
  say("  PROBLEM at %d^2, %s (%s): %s", side, case$routine, case$variant, what)
}

# Compares one observation with the reference and, for the package's own
# calls, with the case's check; records what differs.
compare <- function(side, case, label, ref, obs, args, check = TRUE) {
  d <- differences(ref, obs)
  if (check && !is.null(case$check) && is.null(obs$error) && !isTRUE(case$check(obs$value, args)))
    d <- c(d, "check")
  if (length(d)) problem(side, case, sprintf("%s differs from one thread in: %s", label,
                                             paste(d, collapse = ", ")))
  paste(d, collapse = " ")
}

run_case <- function(ctx, case, unit) {
  side <- ctx$side
  n <- iterations(side)
  orig <- case$setup(ctx)
  in_place <- case$in_place
  working <- function() {
    a <- orig
    for (k in in_place) a[[k]] <- fresh(orig[[k]])
    a
  }
  put_back <- function(a) for (k in in_place) copy_into(a[[k]], orig[[k]])

  set_threads(1L)
  ref_args <- working()
  ref <- observe(case$call, ref_args, in_place)
  if (!is.null(ref$error)) {
    problem(side, case, paste("fails at one thread:", ref$error))
    return(invisible(NULL))
  }
  if (!is.null(case$check) && !isTRUE(case$check(ref$value, ref_args)))
    problem(side, case, "the one-thread result fails the case's check")
  args <- working()
  new_side <- if (case$new_image) side

  # The forms timed: the package at each thread count and the baseline at
  # one.  They are timed in two passes, the second in reverse order, with
  # half the calls each, so that a slow spell of the machine or of its
  # memory does not fall on one form alone.
  forms <- lapply(threads, function(t) list(form = "threads", threads = t, f = case$call,
                                            label = sprintf("%d threads", t)))
  if (!is.null(baseline) && isTRUE(case$baseline))
    forms[[length(forms) + 1L]] <- list(form = "baseline", threads = 1L,
                                        f = with_baseline(case$call),
                                        label = sprintf("the baseline %s", baseline_sha))
  times <- vector("list", length(forms))
  differs <- rep("", length(forms))
  calls <- c(ceiling(n / 2), floor(n / 2))
  for (pass in 1:2) {
    for (i in if (pass == 1L) seq_along(forms) else rev(seq_along(forms))) {
      fm <- forms[[i]]
      set_threads(fm$threads)
      if (pass == 1L && (fm$form != "threads" || fm$threads > 1L)) {
        put_back(args)
        differs[i] <- compare(side, case, fm$label, ref, observe(fm$f, args, in_place), args)
      }
      if (calls[pass] > 0)
        times[[i]] <- c(times[[i]], time_calls(fm$f, args, orig, in_place, calls[pass],
                                               warmup = 1L, new_image_side = new_side))
    }
  }
  set_threads(1L)
  line <- sprintf("%-16s %-26s", case$routine, case$variant)
  for (i in seq_along(forms)) {
    fm <- forms[[i]]
    compared <- fm$form != "threads" || fm$threads > 1L
    record(side, case, fm$form, fm$threads, times[[i]], unit,
           if (compared) differs[i] == "" else NA, differs[i])
    line <- paste0(line, sprintf(" %s:%8.2f", if (fm$form == "threads") fm$threads else "base",
                                 stats::median(times[[i]]) * 1e3))
  }

  if (!is.null(case$plain) && side <= opt$plain_max) {
    put_back(args)
    obs <- NULL
    bm <- bench::mark(obs <- observe(case$plain, args, in_place), iterations = 1L, memory = FALSE,
                      check = FALSE, filter_gc = FALSE)
    differs <- compare(side, case, "the plain form", ref, obs, args, check = FALSE)
    record(side, case, "plain", 1L, as.numeric(bm$time[[1]]), unit, differs == "", differs)
    line <- paste0(line, sprintf("  plain:%9.1f", as.numeric(bm$median) * 1e3))
  }
  say("%s", line)
  invisible(NULL)
}

# ---------------------------------------------------------------- the run

say("cases: %d; sides: %s; %s timed calls per thread count", length(cases),
    paste(opt$sides, collapse = ", "), paste(vapply(opt$sides, iterations, 1L), collapse = "/"))
for (side in opt$sides) {
  say("")
  say("== %d x %d ==  (ms at each thread count)", side, side)
  t_gen <- system.time(ctx <- make_inputs(side))[["elapsed"]]
  say("inputs: %d seeds with contested and line seeds, %d with one per cell (%.1f s)",
      nrow(ctx$seeds), nrow(ctx$single_seeds), t_gen)
  settle(side)

  # The unit, and one read of the image: the floor under the growth of any
  # routine that reads its image (both on the calling thread alone).
  floor_case <- function(name) list(routine = name, variant = "")
  unit_t <- as.numeric(bench::mark(sum(ctx$image), iterations = 3L * iterations(side),
                                   memory = FALSE, check = FALSE, filter_gc = FALSE)$time[[1]])
  unit <- stats::median(unit_t)
  record(side, floor_case("sum(image)"), "floor", 1L, unit_t, unit)
  image <- ctx$image
  once_t <- time_calls(function(a) read_once(a), image, NULL, character(0), 3L * iterations(side),
                       warmup = 2L)
  record(side, floor_case("one read"), "floor", 1L, once_t, unit)
  say("unit sum(image) %.2f ms; one read of the image %.2f ms", unit * 1e3,
      stats::median(once_t) * 1e3)

  for (case in cases) {
    tryCatch(run_case(ctx, case, unit), error = function(e) {
      problem(side, case, paste("error:", conditionMessage(e)))
    })
    settle(side)
  }
  rm(ctx, image)
  settle(side)
}
if (has_threads) morvatex_threads(threads_before)
res <- do.call(rbind, rows)
minutes <- as.numeric(difftime(Sys.time(), started, units = "mins"))
# The most resident memory the run took, from the kernel; NA elsewhere.
peak_gib <- tryCatch({
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024 / 2^30
}, error = function(e) NA_real_, warning = function(w) NA_real_)

# ------------------------------------------------------------------ tables

fmt <- function(x, digits = 2) ifelse(is.na(x), "-", formatC(x, format = "f", digits = digits))
case_keys <- unique(res[res$form != "floor", c("routine", "variant")])
pick <- function(side, routine, variant, form, t = 1L) {
  x <- res[res$side == side & res$routine == routine & res$variant == variant & res$form == form &
             res$threads == t, ]
  if (nrow(x)) x$median_ms[1] else NA_real_
}
same_text <- function(side, routine, variant) {
  x <- res[res$side == side & res$routine == routine & res$variant == variant & res$form != "floor", ]
  p <- do.call(rbind, problems)
  bad <- !is.null(p) && any(p$side == side & p$routine == routine & p$variant == variant)
  if (bad || any(!x$identical, na.rm = TRUE)) "NO" else "yes"
}

speed_tables <- lapply(opt$sides, function(side) {
  tab <- data.frame(routine = case_keys$routine, variant = case_keys$variant,
                    stringsAsFactors = FALSE)
  for (t in threads)
    tab[[sprintf("ms_%d", t)]] <- fmt(mapply(pick, side, case_keys$routine, case_keys$variant,
                                             "threads", t))
  t1 <- mapply(pick, side, case_keys$routine, case_keys$variant, "threads", 1L)
  tt <- mapply(pick, side, case_keys$routine, case_keys$variant, "threads", t_max)
  base <- mapply(pick, side, case_keys$routine, case_keys$variant, "baseline", 1L)
  plain <- mapply(pick, side, case_keys$routine, case_keys$variant, "plain", 1L)
  unit <- pick(side, "sum(image)", "", "floor")
  tab$units_1 <- fmt(t1 / unit)
  tab[[sprintf("speedup_%d", t_max)]] <- fmt(t1 / tt)
  tab$base_ms <- fmt(base)
  tab$vs_base <- fmt(t1 / base)
  tab$plain_ms <- fmt(plain, 1)
  tab$identical <- mapply(same_text, side, case_keys$routine, case_keys$variant)
  tab
})
names(speed_tables) <- opt$sides

growth_table <- NULL
if (length(opt$sides) > 1L) {
  keys <- rbind(data.frame(routine = c("one read", "sum(image)"), variant = "", stringsAsFactors = FALSE),
                case_keys)
  growth_table <- keys
  for (j in seq_len(length(opt$sides) - 1L)) {
    a <- opt$sides[j]
    b <- opt$sides[j + 1L]
    for (t in unique(c(1L, t_max))) {
      g <- mapply(function(r, v) {
        form <- if (r %in% c("one read", "sum(image)")) "floor" else "threads"
        tt <- if (form == "floor") 1L else t
        pick(b, r, v, form, tt) / pick(a, r, v, form, tt)
      }, keys$routine, keys$variant)
      growth_table[[sprintf("%d->%d_T%d", a, b, t)]] <- fmt(g)
    }
  }
}

# ----------------------------------------------------------------- targets

verdicts <- list()
verdict <- function(target, side, value, limit, met, note = "") {
  verdicts[[length(verdicts) + 1L]] <<- data.frame(
    target = target, side = side, value = fmt(value, 3), limit = fmt(limit),
    result = if (is.na(met)) "not run" else if (met) "met" else "NOT MET", note = note,
    stringsAsFactors = FALSE)
}

target_side <- max(opt$sides)
side_note <- if (target_side != 8192L) sprintf("set at 8192^2; measured at %d^2", target_side) else ""
scale <- min(t_max, 8L) / 8
notes <- function(...) {
  x <- c(...)
  paste(x[nzchar(x)], collapse = "; ")
}
for (case in cases) {
  label <- sprintf("%s (%s)", case$routine, case$variant)
  if (!is.na(case$speedup)) {
    t1 <- pick(target_side, case$routine, case$variant, "threads", 1L)
    tt <- pick(target_side, case$routine, case$variant, "threads", t_max)
    limit <- case$speedup * scale
    note <- notes(side_note, if (t_max < 8L) sprintf("%.1fx scaled by %d/8", case$speedup, t_max))
    verdict(sprintf("%s speed-up at %d threads", label, t_max), target_side, t1 / tt, limit,
            if (is.na(tt) || t_max == 1L) NA else t1 / tt >= limit, note)
  }
  if (isTRUE(case$baseline) && !is.null(baseline)) {
    t1 <- pick(target_side, case$routine, case$variant, "threads", 1L)
    b <- pick(target_side, case$routine, case$variant, "baseline", 1L)
    verdict(sprintf("%s one thread / baseline %s", label, baseline_sha), target_side, t1 / b, 1.05,
            if (is.na(b)) NA else t1 / b <= 1.05,
            notes(side_note, "5% allowed for noise between two builds"))
  }
  if (case$growth && length(opt$sides) > 1L) {
    for (j in seq_len(length(opt$sides) - 1L)) {
      a <- opt$sides[j]
      b <- opt$sides[j + 1L]
      limit <- 4.5 * (b / a)^2 / 4
      once <- pick(b, "one read", "", "floor") / pick(a, "one read", "", "floor")
      for (t in unique(c(1L, t_max))) {
        g <- pick(b, case$routine, case$variant, "threads", t) /
          pick(a, case$routine, case$variant, "threads", t)
        verdict(sprintf("%s growth %d->%d at %d thread%s", label, a, b, t, if (t > 1L) "s" else ""),
                b, g, limit, if (is.na(g)) NA else g <= limit, sprintf("one read grew %.2f", once))
      }
    }
  }
}
targets <- do.call(rbind, verdicts)

# ----------------------------------------------------------------- report

md_table <- function(d) {
  d[] <- lapply(d, as.character)
  c(paste0("| ", paste(names(d), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(d)), collapse = "|"), "|"),
    apply(d, 1L, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}

problem_table <- do.call(rbind, problems)
comparisons <- sum(!is.na(res$identical))
identity_line <- if (is.null(problem_table)) {
  sprintf("Identity: all %d comparisons identical to the one-thread result.", comparisons)
} else {
  sprintf("Identity: %d PROBLEM(S) (see Problems); %d comparisons made.", nrow(problem_table),
          comparisons)
}
counts <- table(factor(targets$result, levels = c("met", "NOT MET", "not run")))
target_line <- sprintf("Targets: %d met, %d not met, %d not run (reported, not gated).",
                       counts[["met"]], counts[["NOT MET"]], counts[["not run"]])
host <- Sys.info()[["nodename"]]
header <- c(
  sprintf("# Morvatex benchmark, %s", format(started, "%Y-%m-%d %H:%M %Z", tz = "UTC")),
  "",
  sprintf("- command: `Rscript bench/run.R %s`", paste(commandArgs(trailingOnly = TRUE), collapse = " ")),
  sprintf("- measured: %s; baseline: %s", measured,
          if (is.null(baseline)) "none" else baseline_sha),
  sprintf("- machine: %s, %d cores (parallel::detectCores()), %s", host, cores, R.version.string),
  sprintf("- sides: %s; threads: %s; timed calls per thread count: %s",
          paste(opt$sides, collapse = ", "), paste(threads, collapse = ", "),
          paste(vapply(opt$sides, iterations, 1L), collapse = " / ")),
  sprintf("- total run time: %.1f min; peak resident memory %s GiB", minutes, fmt(peak_gib, 1)),
  "",
  identity_line,
  target_line)

body <- header
for (side in opt$sides) {
  unit <- pick(side, "sum(image)", "", "floor")
  once <- pick(side, "one read", "", "floor")
  body <- c(body, "", sprintf("## %d x %d", side, side), "",
            sprintf("Unit sum(image) %.2f ms; one read of the image %.2f ms (%.0f MiB).",
                    unit, once, 8 * side^2 / 2^20), "",
            md_table(speed_tables[[as.character(side)]]))
}
if (!is.null(growth_table))
  body <- c(body, "", "## Growth per 4x pixels", "",
            "Median at the larger side over the median at the smaller, at 1 and at the most threads.",
            "", md_table(growth_table))
body <- c(body, "", "## Targets", "", md_table(targets))
if (!is.null(problem_table)) body <- c(body, "", "## Problems", "", md_table(problem_table))

dir.create(opt$out, recursive = TRUE, showWarnings = FALSE)
stem <- file.path(opt$out, sprintf("%s-%dcores%s", format(started, "%Y-%m-%d", tz = "UTC"), cores,
                                   if (opt$quick) "-quick" else ""))
k <- 1L
base_stem <- stem
while (file.exists(paste0(stem, ".md")) || file.exists(paste0(stem, ".csv"))) {
  k <- k + 1L
  stem <- sprintf("%s-%d", base_stem, k)
}
writeLines(body, paste0(stem, ".md"))
res$commit <- measured
utils::write.csv(res, paste0(stem, ".csv"), row.names = FALSE)

cat("\n")
cat(body, sep = "\n")
cat("\n")
say("results written to %s.md and .csv", stem)
if (!is.null(problem_table)) quit(status = 1L)
