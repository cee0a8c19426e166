#!/usr/bin/env Rscript
# Speed and sameness of the five routines on synthetic tissue.
#
#   Rscript bench/run.R [--sides 1024,2048,4096] [--quick] [--lib DIR]
#                       [--plain-all] [--csv FILE]
#
# By default the working tree is installed into a temporary library with
# tools/dev-install.sh, so the figures always belong to the code beside this
# script; --lib DIR uses a Morvatex already installed in DIR instead.
# Every routine is timed with bench::mark next to the unit, sum(image) on the
# same double matrix, and next to its plain form (bench/plain.cpp), whose
# results must be identical.  --quick runs small sides with few iterations;
# --plain-all also runs the plain watershed with contested seeds above
# 2048^2 (minutes per run: every contested seed costs a full image pass).
# Ends with a PASS/FAIL line per target; exits non-zero when one fails.

suppressPackageStartupMessages(library(bench))
options(width = 200)

# ------------------------------------------------------------------ options

parse_args <- function(args) {
  opt <- list(sides = NULL, quick = FALSE, lib = NULL, plain_all = FALSE, csv = NULL)
  i <- 1L
  while (i <= length(args)) {
    a <- args[[i]]
    value <- function() {
      if (i == length(args)) stop("option ", a, " needs a value", call. = FALSE)
      args[[i + 1L]]
    }
    if (a == "--sides") {
      opt$sides <- as.integer(strsplit(value(), ",", fixed = TRUE)[[1]])
      i <- i + 1L
    } else if (a == "--lib") {
      opt$lib <- value()
      i <- i + 1L
    } else if (a == "--csv") {
      opt$csv <- value()
      i <- i + 1L
    } else if (a == "--quick") {
      opt$quick <- TRUE
    } else if (a == "--plain-all") {
      opt$plain_all <- TRUE
    } else {
      stop("unknown option ", a, "\nusage: Rscript bench/run.R [--sides 1024,2048,4096] ",
           "[--quick] [--lib DIR] [--plain-all] [--csv FILE]", call. = FALSE)
    }
    i <- i + 1L
  }
  if (is.null(opt$sides)) opt$sides <- if (opt$quick) c(512L, 1024L) else c(1024L, 2048L, 4096L)
  if (anyNA(opt$sides) || any(opt$sides < 64L)) stop("--sides wants whole numbers of 64 or more",
                                                      call. = FALSE)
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

# Iteration counts: enough for a stable median, few enough to stay within a
# few minutes at 4096^2.  The plain forms run once or a few times.
iterations <- function(side, form) {
  if (opt$quick) return(switch(form, unit = 10L, fast = 3L, plain = 1L))
  switch(form,
         unit = 30L,
         fast = if (side <= 1024L) 30L else if (side <= 2048L) 20L else 7L,
         plain = if (side <= 1024L) 3L else 1L)
}

# ------------------------------------------------------------ the package

say <- function(...) {
  cat(sprintf(...), "\n", sep = "")
  utils::flush.console()
}

lib <- opt$lib
if (is.null(lib)) {
  lib <- file.path(tempdir(), "lib")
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
say("Morvatex %s from %s", utils::packageVersion("Morvatex", lib.loc = lib), lib)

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

# A routine still waiting for its implementation is left out of the timing
# and its targets are reported as NOT RUN.
built <- local({
  img <- matrix(c(rep(-1, 6), -1, 0, 0, 0, 0, -1, rep(-1, 6)), 6, 3)
  probes <- list(
    watershedC = function() watershedC(img + 0, cbind(1, 1, 1)),
    generate_maskC = function() generate_maskC(img * 0, img + 0, cbind(1, 1)),
    fillMaskC = function() fillMaskC(img * 0, img + 0, cbind(1, 1)),
    getInteractionsC = function() getInteractionsC(img),
    growMarginC = function() growMarginC(img, 1L))
  vapply(names(probes), function(n) {
    ok <- tryCatch({
      utils::capture.output(probes[[n]]())
      TRUE
    }, error = function(e) {
      if (!grepl("not built yet", conditionMessage(e), fixed = TRUE))
        say("note: %s fails on a tiny image: %s", n, conditionMessage(e))
      FALSE
    })
    ok
  }, logical(1))
})
say("routines built: %s", paste(names(built)[built], collapse = ", "))
if (!all(built)) say("routines not built (left out): %s", paste(names(built)[!built], collapse = ", "))

# ----------------------------------------------------------- measurement

# A private copy that shares nothing with `m`; routines that write in place
# get one per evaluation, made before the timing starts.
fresh <- function(m) {
  r <- m + 0
  attributes(r) <- attributes(m)
  r
}

mib <- function(bytes) bytes / 2^20

# Frees what is garbage now and waits a little.  On a virtual machine that
# reports freed pages back to its host, the reporting runs a few seconds
# after a large free and slows every page fault of the process for a while;
# letting it pass before the next timing keeps it out of the figures.
settle <- function() {
  invisible(gc(verbose = FALSE))
  Sys.sleep(3)
}

# Fresh memory right after a settle is dearer than in use.  Once the freed
# pages have been reported back to the host, the next few hundred MiB that
# the process touches must be backed by the host again, page by page: on
# this machine a fresh 4096^2 image costs about 190 ms right after ten such
# images were freed and 3 s went by, and about 22 ms once the process runs
# on memory it freed itself, with the same number of page faults either
# way.  Timed straight after a settle, a routine that returns a new image
# would pay for memory that the benchmark itself released, for as many
# calls as that memory lasts.  So before such a timing, fresh images of the
# same size are made and dropped, at least as many as the timing will make
# (`calls`, so that they go through the same collections), and on until
# three in a row cost at most twice what pages just given back by the kernel
# cost (mapped_pages_seconds), or until `limit` images have been made.
# Images that malloc serves from memory it kept cost less still, and count
# as backed.
reback <- function(side, calls, limit = 40L) {
  recycled <- min(vapply(1:3, function(i) mapped_pages_seconds(8 * side^2), numeric(1)))
  if (is.na(recycled)) return(invisible(numeric(0)))
  t <- numeric(0)
  repeat {
    t0 <- bench::hires_time()
    v <- new_image(side, side)
    t <- c(t, bench::hires_time() - t0)
    rm(v)
    n <- length(t)
    if (n >= limit || (n >= max(3L, calls) && all(t[(n - 2L):n] <= 2 * recycled))) break
  }
  if (length(t) > max(3L, calls))
    say("  fresh %d x %d images backed again: %d made, %.1f ms at first, %.1f ms at last (%.1f ms backed)",
        side, side, length(t), 1e3 * t[1], 1e3 * t[length(t)], 1e3 * recycled)
  invisible(t)
}

# Peak resident memory added by one call, from the kernel's high-water mark
# (reset through /proc/self/clear_refs).  This sees C++ heap buffers as well
# as R's allocations.  NA where the kernel offers no reset.
peak_extra <- function(run) {
  status <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) * 1024
  }
  gc(verbose = FALSE)
  release_free_memory()
  reset <- tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!reset) return(NA_real_)
  before <- status("VmRSS")
  run()
  status("VmHWM") - before
}

# Times `call(args)` with bench::mark over `n` iterations, after `warmup`
# untimed evaluations.  `make_args()` builds one argument list per evaluation
# up front (in-place routines), or once when `in_place` is FALSE.  A call
# that returns a new image of new_image_side^2 gets its memory backed first
# (reback).  The first evaluation's value, console lines and arguments are
# kept for the comparisons; with `memory`, bench adds one evaluation under
# Rprofmem.
time_call <- function(call, make_args, n, in_place, memory = TRUE, peak = FALSE, warmup = 0L,
                      new_image_side = NULL) {
  n_eval <- n + as.integer(memory) + warmup
  argv <- if (in_place) lapply(seq_len(n_eval), function(i) make_args()) else list(make_args())
  state <- new.env()
  state$k <- 0L
  run <- function() {
    state$k <- state$k + 1L
    a <- argv[[if (in_place) state$k else 1L]]
    value <- NULL
    console <- utils::capture.output(value <- call(a))
    if (state$k == 1L) state$first <- list(value = value, console = console, args = a)
    invisible(NULL)
  }
  if (!is.null(new_image_side)) reback(new_image_side, n_eval)
  for (i in seq_len(warmup)) run()
  bm <- bench::mark(run(), iterations = n, memory = memory, check = FALSE, filter_gc = FALSE)
  extra <- NA_real_
  if (peak) {
    a <- if (in_place) make_args() else argv[[1L]]
    rm(argv)
    extra <- peak_extra(function() {
      value <- NULL
      utils::capture.output(value <- call(a))
    })
  }
  list(median = as.numeric(bm$median), mem_alloc = if (memory) as.numeric(bm$mem_alloc) else NA_real_,
       n = n, peak = extra, first = state$first)
}

# The own work of a routine that returns a new image: each call is timed
# right after the allocation of an image of the same size, so that both meet
# the same state of malloc and of the kernel's free pages, and the median of
# the differences is taken.  On a virtual machine whose fresh pages are
# expensive, the allocation alone can cost several units and comes in bursts.
net_of_allocation <- function(call, a, n, side) {
  d <- numeric(n)
  for (i in seq_len(n)) {
    t0 <- bench::hires_time()
    v <- new_image(side, side)
    t1 <- bench::hires_time()
    rm(v)
    v <- call(a)
    t2 <- bench::hires_time()
    rm(v)
    d[i] <- (t2 - t1) - (t1 - t0)
  }
  stats::median(d)
}

results <- list()
verdicts <- list()

record <- function(side, routine, variant, form, t, unit, identical = NA, result_bytes = 0,
                   input_bytes = NA_real_, n_seeds = 0) {
  results[[length(results) + 1L]] <<- data.frame(
    side = side, routine = routine, variant = variant, form = form,
    median_ms = t$median * 1e3, units = t$median / unit,
    net_units = if (is.null(t$net)) NA_real_ else t$net / unit, mem_alloc_mib = mib(t$mem_alloc),
    peak_extra_mib = mib(t$peak), n = t$n, identical = identical,
    result_mib = mib(result_bytes), input_mib = mib(input_bytes), n_seeds = n_seeds,
    stringsAsFactors = FALSE)
}

verdict <- function(target, side, value, limit, pass, note = "") {
  verdicts[[length(verdicts) + 1L]] <<- data.frame(
    target = target, side = side, value = value, limit = limit,
    result = if (is.na(pass)) "NOT RUN" else if (pass) "PASS" else "FAIL",
    note = note, stringsAsFactors = FALSE)
}

# Compares the first evaluation of the fast and the plain form: every value
# that R can observe must be identical.
same_results <- function(fast, plain, what) {
  if (is.null(fast) || is.null(plain)) return(NA)
  all(vapply(what, function(w) isTRUE(identical(w(fast), w(plain))), logical(1)))
}

# ---------------------------------------------------------------- the run

radii_main <- c(1L, 5L, 10L, 20L)
radii_sweep <- 1:20
started <- Sys.time()

for (side in opt$sides) {
  say("")
  say("== %d x %d ==", side, side)
  t_gen <- system.time({
    tissue <- synthetic_tissue(side, seed = 1)
    single <- synthetic_tissue(side, extra_inside = 0, extra_line = 0, seed = 1)
  })[["elapsed"]]
  input_bytes <- 8 * side^2
  say("inputs: %d seeds with contested and line seeds, %d with one per cell (%.1f s)",
      nrow(tissue$seeds), nrow(single$seeds), t_gen)
  settle()

  unit_image <- tissue$image
  bm_unit <- bench::mark(sum(unit_image), iterations = iterations(side, "unit"),
                         check = FALSE, filter_gc = FALSE)
  unit <- as.numeric(bm_unit$median)
  record(side, "sum(image)", "unit", "unit",
         list(median = unit, mem_alloc = as.numeric(bm_unit$mem_alloc), n = iterations(side, "unit"),
              peak = NA_real_), unit)
  # What a fresh image costs to allocate on this machine: the floor under any
  # routine that returns a new image (growMarginC).
  alloc <- time_call(function(a) new_image(side, side), function() NULL, iterations(side, "fast"),
                     in_place = FALSE, warmup = 2L, new_image_side = side)
  record(side, "new image", "new image", "unit", alloc, unit)
  say("unit sum(image): %.2f ms; a new image: %.2f ms (%.2f units)", unit * 1e3, alloc$median * 1e3,
      alloc$median / unit)
  # One pass over the image that waits on memory: the floor under the growth
  # of any routine that reads its image.
  once <- time_call(function(a) read_once(unit_image), function() NULL, iterations(side, "fast"),
                    in_place = FALSE, memory = FALSE, warmup = 2L)
  record(side, "one read", "read once", "unit", once, unit)

  # Times the fast and the plain form of one routine variant and records
  # both, with the comparison of their first results.
  bench_pair <- function(routine, variant, fast_call, plain_call, make_args, in_place, what,
                         result_bytes = 0, run_plain = TRUE, n_seeds = 0) {
    plain <- NULL
    if (run_plain) {
      plain <- time_call(plain_call, make_args, iterations(side, "plain"), in_place,
                         memory = side <= 2048L)
      if (in_place) settle()
    }
    fast <- NULL
    if (built[[routine]]) {
      fast <- tryCatch({
        f <- time_call(fast_call, make_args, iterations(side, "fast"), in_place, peak = TRUE,
                       warmup = 2L, new_image_side = if (result_bytes > 0) side)
        if (result_bytes > 0)
          f$net <- net_of_allocation(fast_call, make_args(), iterations(side, "fast"), side)
        f
      }, error = function(e) {
        verdict(sprintf("%s (%s) runs on the benchmark input", routine, variant), side, NA, NA,
                FALSE, conditionMessage(e))
        NULL
      })
    }
    same <- same_results(fast$first, plain$first, what)
    if (!is.null(fast))
      record(side, routine, variant, "fast", fast, unit, same, result_bytes, input_bytes, n_seeds)
    if (!is.null(plain))
      record(side, routine, variant, "plain", plain, unit, NA, result_bytes, input_bytes, n_seeds)
    if (in_place) settle()
    say("%-16s %-22s fast %s  plain %s  identical %s", routine, variant,
        if (is.null(fast)) "not built" else sprintf("%9.2f ms", fast$median * 1e3),
        if (is.null(plain)) "  skipped" else sprintf("%9.2f ms", plain$median * 1e3),
        if (is.na(same)) "-" else same)
    list(fast = fast, plain = plain, same = same)
  }

  # In place: the first element of the result must be the image argument.
  ws_in_place <- function(r) {
    if (is.null(r$fast)) return(NA)
    f <- r$fast$first
    same_object(f$value[[1]], f$args$image) && same_object(f$value[[2]], f$args$seeds)
  }
  ws_what <- list(function(r) r$args$image, function(r) r$args$seeds, function(r) r$console)
  ws <- list()
  for (variant in c("contested", "one seed per cell")) {
    src <- if (variant == "contested") tissue else single
    slow <- variant == "contested" && side > 2048L && !opt$plain_all
    ws[[variant]] <- bench_pair(
      "watershedC", variant,
      function(a) watershedC(a$image, a$seeds),
      function(a) plain_watershedC(a$image, a$seeds),
      function() list(image = fresh(src$image), seeds = fresh(src$seeds)),
      in_place = TRUE, what = ws_what, run_plain = !slow, n_seeds = nrow(src$seeds))
    verdict(sprintf("watershedC (%s) returns its own arguments", variant), side, NA, NA,
            ws_in_place(ws[[variant]]))
    if (slow) say("  plain watershedC (contested) skipped above 2048^2; --plain-all runs it")
  }

  mask_seeds <- tissue$seeds[, c("x", "y")]
  mask_what <- list(function(r) r$args$mask, function(r) r$args$work, function(r) r$console)
  masks <- list()
  for (routine in c("generate_maskC", "fillMaskC")) {
    fast_fun <- get(routine)
    plain_fun <- get(paste0("plain_", routine))
    masks[[routine]] <- bench_pair(
      routine, "synthetic seeds",
      function(a) fast_fun(a$mask, a$work, a$seeds),
      function(a) plain_fun(a$mask, a$work, a$seeds),
      function() list(mask = matrix(0, side, side), work = fresh(tissue$image), seeds = mask_seeds),
      in_place = TRUE, what = mask_what, n_seeds = nrow(mask_seeds))
    f <- masks[[routine]]$fast
    verdict(sprintf("%s returns its own mask", routine), side, NA, NA,
            if (is.null(f)) NA else same_object(f$first$value, f$first$args$mask))
  }

  # The label image for contacts and margins: the segmentation of the
  # contested run (fast if built, else plain; they are compared above).
  seg_run <- ws[["contested"]]
  seg_from <- if (!is.null(seg_run$fast)) seg_run$fast$first else seg_run$plain$first
  if (is.null(seg_from)) {
    seg_from <- list(args = list(image = fresh(tissue$image), seeds = fresh(tissue$seeds)))
    utils::capture.output(plain_watershedC(seg_from$args$image, seg_from$args$seeds))
  }
  seg <- seg_from$args$image
  kept <- seg_from$args$seeds[, 2] >= 0
  seed_px <- cbind(seg_from$args$seeds[kept, 2] + 1, seg_from$args$seeds[kept, 3] + 1)
  sparse <- matrix(0, side, side)
  sparse[seed_px] <- seg[seed_px]
  rm(ws, masks, seg_run)
  settle()

  contacts <- bench_pair(
    "getInteractionsC", "segmented",
    function(a) getInteractionsC(a$image),
    function(a) plain_getInteractionsC(a$image),
    function() list(image = seg),
    in_place = FALSE, what = list(function(r) r$value))

  margin_what <- list(function(r) r$value)
  for (density in c("sparse", "dense")) {
    img <- if (density == "sparse") sparse else seg
    for (radius in radii_main) {
      bench_pair("growMarginC", sprintf("%s r=%d", density, radius),
                 function(a) growMarginC(a$image, radius),
                 function(a) plain_growMarginC(a$image, radius),
                 function() list(image = img),
                 in_place = FALSE, what = margin_what, result_bytes = input_bytes)
    }
  }

  # Every radius from 1 to 20, fast form only; compared with the plain form
  # on the smallest side, where the plain ring probe is cheap.
  if (built[["growMarginC"]]) {
    for (density in c("sparse", "dense")) {
      img <- if (density == "sparse") sparse else seg
      for (radius in setdiff(radii_sweep, radii_main)) {
        t <- time_call(function(a) growMarginC(a$image, radius), function() list(image = img),
                       iterations(side, "fast"), in_place = FALSE, warmup = 2L,
                       new_image_side = side)
        same <- NA
        if (side == min(opt$sides)) same <- identical(t$first$value, plain_growMarginC(img, radius))
        record(side, "growMarginC", sprintf("%s r=%d", density, radius), "sweep", t, unit, same,
               input_bytes, input_bytes)
      }
    }
  }
  rm(tissue, single, seg, sparse, unit_image, seg_from)
  invisible(gc(verbose = FALSE))
}

res <- do.call(rbind, results)

# ------------------------------------------------------------------ tables

fmt <- function(x, digits = 2) ifelse(is.na(x), "-", formatC(x, format = "f", digits = digits))

cat("\n")
say("RESULTS  (median of n runs; units = median / median of sum(image) on the same side;")
say("          net_units = own work of a routine returning a new image, its allocation taken off;")
say("          mem = R allocations reported by bench; peak = resident memory added by one call)")
main <- res[res$form != "sweep", ]
for (side in opt$sides) {
  s <- main[main$side == side, ]
  unit_ms <- s$median_ms[s$form == "unit" & s$variant == "unit"]
  alloc_ms <- s$median_ms[s$form == "unit" & s$variant == "new image"]
  once_ms <- s$median_ms[s$form == "unit" & s$variant == "read once"]
  rows <- unique(s[s$form != "unit", c("routine", "variant")])
  tab <- do.call(rbind, lapply(seq_len(nrow(rows)), function(i) {
    f <- s[s$routine == rows$routine[i] & s$variant == rows$variant[i] & s$form == "fast", ]
    p <- s[s$routine == rows$routine[i] & s$variant == rows$variant[i] & s$form == "plain", ]
    g <- function(d, col) if (nrow(d)) d[[col]] else NA
    data.frame(routine = rows$routine[i], variant = rows$variant[i],
               fast_ms = fmt(g(f, "median_ms")), units = fmt(g(f, "units")),
               net_units = fmt(g(f, "net_units")),
               mem_MiB = fmt(g(f, "mem_alloc_mib")), peak_MiB = fmt(g(f, "peak_extra_mib")),
               plain_ms = fmt(g(p, "median_ms"), 1), plain_mem_MiB = fmt(g(p, "mem_alloc_mib"), 1),
               speedup = fmt(g(p, "median_ms") / g(f, "median_ms"), 1),
               identical = ifelse(is.na(g(f, "identical")), "-", as.character(g(f, "identical"))),
               stringsAsFactors = FALSE)
  }))
  cat("\n")
  say("-- %d x %d  (unit sum(image) = %.2f ms; image = %.0f MiB; a new image costs %.2f ms = %.2f units;",
      side, side, unit_ms, mib(8 * side^2), alloc_ms, alloc_ms / unit_ms)
  say("                one read of the image %.2f ms = %.2f units)", once_ms, once_ms / unit_ms)
  print(tab, row.names = FALSE, right = FALSE)
}

sweep <- res[res$form %in% c("fast", "sweep") & res$routine == "growMarginC", ]
if (nrow(sweep)) {
  cat("\n")
  say("growMarginC, units for every radius (fast form)")
  sweep$density <- sub(" .*", "", sweep$variant)
  sweep$radius <- as.integer(sub(".*r=", "", sweep$variant))
  for (side in opt$sides) {
    s <- sweep[sweep$side == side, ]
    tab <- sapply(c("sparse", "dense"), function(d) {
      x <- s[s$density == d, ]
      fmt(x$units[match(radii_sweep, x$radius)])
    })
    tab <- data.frame(radius = radii_sweep, tab, stringsAsFactors = FALSE)
    say("-- %d x %d", side, side)
    print(t(tab), quote = FALSE)
  }
}

fast_rows <- res[res$form %in% c("fast", "unit"), ]
if (length(opt$sides) > 1L) {
  cat("\n")
  say("GROWTH of the median from each side to the next (pixels x%s; linear allows x%s)",
      paste(fmt((opt$sides[-1] / opt$sides[-length(opt$sides)])^2, 1), collapse = ", x"),
      paste(fmt(1.125 * (opt$sides[-1] / opt$sides[-length(opt$sides)])^2, 1), collapse = ", x"))
  keys <- unique(fast_rows[, c("routine", "variant")])
  growth <- do.call(rbind, lapply(seq_len(nrow(keys)), function(i) {
    x <- fast_rows[fast_rows$routine == keys$routine[i] & fast_rows$variant == keys$variant[i], ]
    m <- x$median_ms[match(opt$sides, x$side)]
    g <- m[-1] / m[-length(m)]
    out <- data.frame(routine = keys$routine[i], variant = keys$variant[i], stringsAsFactors = FALSE)
    for (j in seq_along(g)) out[[sprintf("%d->%d", opt$sides[j], opt$sides[j + 1])]] <- fmt(g[j])
    out
  }))
  print(growth, row.names = FALSE, right = FALSE)
}

# ----------------------------------------------------------------- targets

f <- res[res$form == "fast", ]
p <- res[res$form == "plain", ]
get_row <- function(d, side, routine, variant) d[d$side == side & d$routine == routine & d$variant == variant, ]

for (side in opt$sides) {
  for (r in c("contested", "one seed per cell")) {
    fr <- get_row(f, side, "watershedC", r)
    pr <- get_row(p, side, "watershedC", r)
    verdict(sprintf("watershedC (%s) identical to plain", r), side, NA, NA,
            if (nrow(fr) && nrow(pr)) fr$identical else NA)
  }
  fr <- get_row(f, side, "watershedC", "contested")
  pr <- get_row(p, side, "watershedC", "contested")
  if (side >= 2048L || !(2048L %in% opt$sides)) {
    sp <- if (nrow(fr) && nrow(pr)) pr$median_ms / fr$median_ms else NA
    verdict("watershedC (contested) speed-up over plain >= 20x", side, sp, 20,
            if (is.na(sp)) NA else sp >= 20,
            if (side != 2048L) "target is set at 2048^2" else "")
  }
  fr <- get_row(f, side, "watershedC", "one seed per cell")
  verdict("watershedC (one seed per cell) <= 6 units", side, if (nrow(fr)) fr$units else NA, 6,
          if (nrow(fr)) fr$units <= 6 else NA)
  for (routine in c("generate_maskC", "fillMaskC")) {
    fr <- get_row(f, side, routine, "synthetic seeds")
    verdict(sprintf("%s <= 6 units", routine), side, if (nrow(fr)) fr$units else NA, 6,
            if (nrow(fr)) fr$units <= 6 else NA)
    verdict(sprintf("%s identical to plain", routine), side, NA, NA,
            if (nrow(fr)) fr$identical else NA)
  }
  fr <- get_row(f, side, "getInteractionsC", "segmented")
  verdict("getInteractionsC <= 2 units", side, if (nrow(fr)) fr$units else NA, 2,
          if (nrow(fr)) fr$units <= 2 else NA)
  verdict("getInteractionsC identical to plain", side, NA, NA, if (nrow(fr)) fr$identical else NA)
  m <- res[res$side == side & res$routine == "growMarginC" & res$form %in% c("fast", "sweep"), ]
  worst <- if (nrow(m)) m[which.max(m$units), ] else NULL
  verdict("growMarginC <= 3 units, radius 1..20, sparse and dense", side,
          if (nrow(m)) max(m$units) else NA, 3, if (nrow(m)) all(m$units <= 3) else NA,
          if (nrow(m)) sprintf("worst: %s of %d cases", worst$variant, nrow(m)) else "")
  mn <- m[!is.na(m$net_units), ]
  verdict("growMarginC minus allocating its result <= 3 units", side,
          if (nrow(mn)) max(mn$net_units) else NA, 3, if (nrow(mn)) all(mn$net_units <= 3) else NA,
          if (nrow(mn)) sprintf("radius 1, 5, 10, 20, sparse and dense; worst: %s",
                                mn$variant[which.max(mn$net_units)]) else "")
  mm <- m[!is.na(m$identical), ]
  verdict("growMarginC identical to plain", side, NA, NA, if (nrow(mm)) all(mm$identical) else NA,
          if (nrow(mm)) sprintf("%d radius/density cases", nrow(mm)) else "")

  # Memory: no copy of a double input, and extra memory bounded by what a
  # walk needs (fills) or by a bit image (margins), besides the result.
  fs <- f[f$side == side, ]
  for (routine in unique(fs$routine)) {
    x <- fs[fs$routine == routine, ]
    copy <- x$mem_alloc_mib - x$result_mib
    w <- which.max(copy)
    verdict(sprintf("%s allocates no copy of its input", routine), side, copy[w], x$input_mib[w] / 4,
            all(copy <= x$input_mib / 4),
            sprintf("R allocations minus result, MiB; worst: %s", x$variant[w]))
    bound <- switch(routine,
                    growMarginC = x$result_mib + 2 * mib(ceiling(side / 64) * 8 * side) + 4,
                    getInteractionsC = x$input_mib / 4,
                    4 + mib(32 * x$n_seeds))
    w <- which.max(x$peak_extra_mib - bound)
    verdict(sprintf("%s extra peak memory bounded", routine), side, x$peak_extra_mib[w], bound[w],
            if (anyNA(x$peak_extra_mib)) NA else all(x$peak_extra_mib <= bound),
            sprintf("resident MiB added by one call; worst: %s", x$variant[w]))
  }
}

if (length(opt$sides) > 1L) {
  # The growth of one read of the image in the same run, for the note of
  # each growth target: what the memory alone did between the two sides.
  once <- res[res$form == "unit" & res$variant == "read once", ]
  once_growth <- function(j) {
    m <- once$median_ms[match(opt$sides[c(j, j + 1L)], once$side)]
    if (anyNA(m)) "" else sprintf("; one read grew %.2f", m[2] / m[1])
  }
  keys <- unique(f[, c("routine", "variant")])
  for (i in seq_len(nrow(keys))) {
    x <- f[f$routine == keys$routine[i] & f$variant == keys$variant[i], ]
    for (j in seq_len(length(opt$sides) - 1L)) {
      a <- x[x$side == opt$sides[j], ]
      b <- x[x$side == opt$sides[j + 1L], ]
      limit <- 1.125 * (opt$sides[j + 1L] / opt$sides[j])^2
      g <- if (nrow(a) && nrow(b)) b$median_ms / a$median_ms else NA
      verdict(sprintf("linear: %s (%s) growth", keys$routine[i], keys$variant[i]), opt$sides[j + 1L],
              g, limit, if (is.na(g)) NA else g <= limit,
              sprintf("from %d%s", opt$sides[j], once_growth(j)))
    }
  }
}

v <- do.call(rbind, verdicts)
v <- v[order(v$side, v$target), ]
cat("\n")
say("TARGETS")
for (i in seq_len(nrow(v))) {
  x <- v[i, ]
  val <- if (is.na(x$value)) "" else sprintf("%8.2f", x$value)
  lim <- if (is.na(x$limit)) "" else sprintf("(limit %.2f)", x$limit)
  say("%-7s %4d  %-62s %8s %-16s %s", x$result, x$side, x$target, val, lim, x$note)
}
counts <- table(factor(v$result, levels = c("PASS", "FAIL", "NOT RUN")))
cat("\n")
say("%d PASS, %d FAIL, %d NOT RUN  (%.1f min)", counts[["PASS"]], counts[["FAIL"]],
    counts[["NOT RUN"]], as.numeric(difftime(Sys.time(), started, units = "mins")))

if (!is.null(opt$csv)) {
  utils::write.csv(res, opt$csv, row.names = FALSE)
  say("results written to %s", opt$csv)
}
if (counts[["FAIL"]] > 0L) quit(status = 1L)
