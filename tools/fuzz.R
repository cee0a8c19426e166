# Property and fuzz harness for the five native routines and the R
# interface built beside them (segment_cells() and the cell_* functions).
#
#   Rscript tools/fuzz.R [--cases N] [--seed S] [--case I] [--only ROUTINE]
#                        [--max-side K] [--threads T] [--min-pixels P]
#                        [--out DIR] [--trace] [--dump]
#
# Every case is built from its own seed, derived from S and its number, so
# `--seed S --case I` rebuilds and reruns case I alone (with --dump it also
# prints the arguments).  Each case calls one routine, through .Call or the
# exported R function, with random or adversarial arguments, and checks what
# the call promises.  For the five routines: either an R error that leaves
# every argument exactly as it was, or a result whose values are only those
# the routine may write, where it may write them.  For the R interface:
# either a plain R error that names the argument at fault, or a result that
# holds its documented invariants; no argument ever changes.  Small cases
# are also compared with the plain R models that the test suite uses
# (tests/testthat/helper-plain-*.R).
#
# Every case also draws the number of threads its call runs at, and how
# many pixels a thread must get (the option Morvatex.min_pixels_per_thread;
# 1 splits every image), so the reproduction command brings back the same
# split.  When the call can split, it is made again at one thread on fresh
# copies of the arguments, and everything R can see must be the same: the
# result, every value written in place, console lines in order, warnings,
# messages and errors.  --threads T and --min-pixels P fix both for every
# case instead; so do MORVATEX_NUM_THREADS and an option
# Morvatex.min_pixels_per_thread set before this file runs (tools/tsan.sh
# sets both).
#
# Prints "fuzz: N cases, F findings" last and exits with status 1 on any
# finding; each finding comes with the command that reproduces it.  With
# --trace every case announces itself on stderr first, so that a crash
# (or a sanitizer abort) can be tied to its case.

suppressPackageStartupMessages(library(Morvatex))

# The plain models and the fixtures are the test suite's own, so that the
# harness and the tests check against one reading of each rule.  This file
# is run by Rscript or source()d by a script of its own (tools/valgrind.sh);
# either way it finds the tests beside it.  A source() call names this file
# itself, whereas --file may name the script that sources it, so that comes
# first.
harness_dir <- function() {
  for (k in rev(seq_len(sys.nframe()))) {
    of <- sys.frame(k)$ofile
    if (is.character(of)) return(dirname(normalizePath(of)))
  }
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) return(dirname(normalizePath(file[1])))
  stop("fuzz: cannot tell where tools/fuzz.R lies; run it with Rscript", call. = FALSE)
}
local({
  helpers <- file.path(harness_dir(), "..", "tests", "testthat")
  models <- Sys.glob(file.path(helpers, "helper-plain-*.R"))
  if (!length(models)) stop("fuzz: no plain models in ", helpers, call. = FALSE)
  for (f in c(models, file.path(helpers, "helper-fixtures.R")))
    sys.source(f, envir = globalenv())
})

# How many calls (first calls and follow-ups) were also compared with a
# plain model, per routine.
compared <- new.env()
# How many calls were also made at one thread on fresh copies, per routine.
compared_threads <- new.env()
note_compared <- function(routine) {
  compared[[routine]] <- (if (is.null(compared[[routine]])) 0 else compared[[routine]]) + 1
}

# ---------------------------------------------------------------------------
# Options

parse_options <- function(argv) {
  opt <- list(cases = 1000, seed = 1, case = NA, only = NA_character_,
              max_side = 300, threads = NA, min_pixels = NA,
              out = file.path(dirname(tempdir()), "morvatex-fuzz-findings"),
              trace = FALSE, dump = FALSE)
  i <- 1L
  while (i <= length(argv)) {
    a <- argv[i]
    value <- function() {
      if (i + 1L > length(argv)) stop("missing value after ", a, call. = FALSE)
      argv[i + 1L]
    }
    switch(a,
      "--cases" = { opt$cases <- as.numeric(value()); i <- i + 1L },
      "--seed" = { opt$seed <- as.numeric(value()); i <- i + 1L },
      "--case" = { opt$case <- as.numeric(value()); i <- i + 1L },
      "--only" = { opt$only <- value(); i <- i + 1L },
      "--max-side" = { opt$max_side <- as.numeric(value()); i <- i + 1L },
      "--threads" = { opt$threads <- as.numeric(value()); i <- i + 1L },
      "--min-pixels" = { opt$min_pixels <- as.numeric(value()); i <- i + 1L },
      "--out" = { opt$out <- value(); i <- i + 1L },
      "--trace" = opt$trace <- TRUE,
      "--dump" = opt$dump <- TRUE,
      stop("unknown option ", a, call. = FALSE))
    i <- i + 1L
  }
  if (!is.na(opt$only) && !opt$only %in% c(routine_names, interface_names))
    stop("--only takes one of ", paste(c(routine_names, interface_names), collapse = ", "),
         call. = FALSE)
  # A count or a split that the caller's environment fixes holds for every
  # case, and goes into the reproduction command.
  if (is.na(opt$threads)) {
    env <- suppressWarnings(as.numeric(Sys.getenv("MORVATEX_NUM_THREADS")))
    if (!is.na(env) && env >= 1 && env <= 1024 && env == trunc(env)) opt$threads <- env
  }
  preset <- getOption("Morvatex.min_pixels_per_thread")
  if (is.na(opt$min_pixels) && is.numeric(preset) && length(preset) == 1L) opt$min_pixels <- preset
  for (o in c("threads", "min_pixels")) {
    v <- opt[[o]]
    if (!is.na(v) && !(v >= 1 && v == trunc(v) && (o != "threads" || v <= 1024)))
      stop("--", sub("_", "-", o), " takes a whole number from 1", call. = FALSE)
  }
  opt
}

# ---------------------------------------------------------------------------
# Value rules shared by the routines

# What the entry frame hands the routine: the object itself when double, a
# coerced copy with the same attributes otherwise.
as_double_like <- function(x) {
  if (is.double(x)) return(x)
  suppressWarnings(storage.mode(x) <- "double")
  x
}

accepted_types <- c("logical", "integer", "double", "complex", "raw")

deep_copy <- function(x) {
  if (is.atomic(x) || is.list(x)) unserialize(serialize(x, NULL)) else x
}

# Bit-level equality for doubles: -0 differs from 0 and NA from NaN.
same <- function(a, b) identical(a, b, num.eq = FALSE)

# Elementwise "holds another value", treating all NaN alike and 0 as -0.
changed <- function(a, b) {
  eq <- (a == b) %in% TRUE
  nas <- is.na(a) & is.na(b) & (is.nan(a) == is.nan(b))
  !(eq | nas)
}

whole_in <- function(v, lo, hi) {
  !is.na(v) & v == trunc(v) & v >= lo & v <= hi
}

address <- function(x) {
  sub("^@([0-9a-f]+).*", "\\1", utils::capture.output(.Internal(inspect(x, 0L)))[1L])
}

# ---------------------------------------------------------------------------
# Generators

pick <- function(x, n = 1L) x[sample.int(length(x), n, replace = TRUE)]
pick1 <- function(x) x[[sample.int(length(x), 1L)]]
chance <- function(p) stats::runif(1) < p

special_values <- c(0, -0, -1, 1, 2, 3, 7, NaN, NA, Inf, -Inf, 0.5, -0.5, -1.5,
                    -1.7, 1.9, 4.99, 1e300, -1e300, 2^31, -2^31, 2^31 - 1,
                    -2^31 - 1, 5e-324, 3.7, -2)

side <- function(opt, big = FALSE) {
  top <- if (big) opt$max_side else min(opt$max_side, 40)
  r <- stats::runif(1)
  if (r < 0.12) return(sample(0:3, 1))
  if (r < 0.75) return(sample(4:min(top, 24), 1))
  sample(4:top, 1)
}

sprinkle <- function(img, p, values = special_values) {
  if (length(img) == 0L || p <= 0) return(img)
  hit <- stats::runif(length(img)) < p
  img[hit] <- pick(values, sum(hit))
  img
}

framed_image <- function(nr, nc, width = 1L) {
  img <- matrix(0, nr, nc)
  if (nr == 0L || nc == 0L) return(img)
  w <- min(width, nr, nc)
  if (w > 0) {
    img[c(seq_len(w), nr - seq_len(w) + 1L), ] <- -1
    img[, c(seq_len(w), nc - seq_len(w) + 1L)] <- -1
  }
  img
}

add_lines <- function(img, k) {
  nr <- nrow(img); nc <- ncol(img)
  if (nr == 0L || nc == 0L) return(img)
  for (i in seq_len(k)) {
    if (chance(0.5)) {
      r <- sample.int(nr, 1); a <- sample.int(nc, 2, replace = TRUE)
      img[r, min(a):max(a)] <- -1
    } else {
      cc <- sample.int(nc, 1); a <- sample.int(nr, 2, replace = TRUE)
      img[min(a):max(a), cc] <- -1
    }
  }
  img
}

# Images of 0 and -1 (plus noise) whose regions hit the fill limits.
# Long thin and empty shapes: cheap, and far from square.
thin_image <- function() {
  d <- pick1(list(c(0, 1e5), c(1e5, 0), c(1, 5e4), c(5e4, 1), c(2, 2e4), c(3, 1e4), c(1e4, 5)))
  img <- matrix(0, d[1], d[2])
  if (length(img) && chance(0.5)) img[sample.int(length(img), 20, replace = TRUE)] <- -1
  img
}

region_image <- function(opt) {
  kind <- sample(9, 1)
  if (kind == 9 && !chance(0.3)) kind <- 1
  switch(kind,
    { nr <- side(opt); nc <- side(opt)
      add_lines(framed_image(nr, nc, sample(0:2, 1)), sample(0:6, 1)) },
    { s <- pick(c(3, 5, 20, 44, 45, 46, 47, 64, 65)); free_rectangle(s, s) },
    { pick1(list(free_rectangle(6, 334), free_rectangle(7, 334),
                free_rectangle(1, 2998), free_rectangle(2998, 1),
                free_rectangle(2, 700))) },
    { nr <- side(opt, TRUE); nc <- side(opt, TRUE)
      matrix(0, nr, nc) },
    { nr <- max(11L, side(opt, TRUE)); nc <- max(11L, side(opt, TRUE))
      synthetic_tissue(nr, nc, cell_size = pick(c(8, 30, 100, 700, 1500, 2100, 5000)),
                       frame = sample(0:4, 1))$image },
    { nr <- side(opt); nc <- side(opt)
      matrix(pick(special_values, nr * nc), nr, nc) },
    { nr <- side(opt); nc <- side(opt)
      sprinkle(add_lines(framed_image(nr, nc, 1L), sample(0:4, 1)), 0.05) },
    { nr <- side(opt); nc <- side(opt)
      matrix(pick(c(0, -1), nr * nc), nr, nc) },
    thin_image())
}

# Coordinates that probe every edge and, when wild, just past it.
coordinate <- function(n, wild = TRUE) {
  r <- stats::runif(1)
  if (!wild && n > 0) r <- r * 0.75
  if (n > 0 && r < 0.55) return(sample(0:(n - 1), 1) + if (chance(0.1)) 0.9 else 0)
  if (r < 0.75) return(pick(c(0, n - 1, 1, n - 2)[c(0, n - 1, 1, n - 2) >= 0]))
  if (r < 0.9) return(pick(c(-1, n, n + 1, -0.3, -0.9, n - 0.1, -1.2)))
  pick(c(NA, NaN, Inf, -Inf, 1e10, -1e10, 2^31 - 1, -2^31, 2^31, 3e9))
}

free_positions <- function(img) {
  w <- which((img == 0) %in% TRUE) - 1
  nr <- nrow(img)
  cbind(w %% nr, w %/% nr)
}

watershed_seeds <- function(img, opt) {
  nr <- nrow(img); nc <- ncol(img)
  n <- pick(c(0, 1, 2, 3, 5, 8, 20, sample(1:60, 1)))
  wild <- chance(0.35)
  free <- free_positions(img)
  xy <- matrix(0, n, 2)
  for (k in seq_len(n)) {
    r <- stats::runif(1)
    if (r < 0.55 && nrow(free) > 0) {
      xy[k, ] <- free[sample.int(nrow(free), 1), ]
    } else if (r < 0.62) {
      xy[k, ] <- c(-1, -1)
    } else if (r < 0.66 && k > 1) {
      xy[k, ] <- xy[sample.int(k - 1, 1), ]
    } else {
      xy[k, ] <- c(coordinate(nr, wild), coordinate(nc, wild))
    }
  }
  ids <- as.double(seq_len(n))
  r <- stats::runif(1)
  if (!wild) r <- 1
  if (n > 0 && r < 0.08) ids <- sample(ids)
  else if (n > 0 && r < 0.14) ids <- pick(ids, n)
  else if (n > 0 && r < 0.4) ids[sample.int(n, 1)] <- pick(c(0, -1, n + 1, n + 1, n + 2, 2 * n + 1,
                                                          2147483647, NA, 1e10, 0.5, -0.5))
  else if (n > 0 && r < 0.46) ids <- ids + 0.75
  seeds <- cbind(ids, xy)
  ncols <- if (wild) pick(c(3, 3, 3, 0, 1, 2, 4, 5)) else pick(c(3, 3, 3, 3, 4))
  if (ncols < 3) seeds <- seeds[, seq_len(ncols), drop = FALSE]
  if (ncols > 3) seeds <- cbind(seeds, matrix(pick(special_values, n * (ncols - 3)), n))
  storage.mode(seeds) <- "double"
  dimnames(seeds) <- NULL
  seeds
}

mask_seeds <- function(work) {
  nr <- nrow(work); nc <- ncol(work)
  n <- pick(c(0, 1, 2, 4, 10, sample(1:40, 1)))
  wild <- chance(0.35)
  free <- free_positions(work)
  xy <- matrix(0, n, 2)
  for (k in seq_len(n)) {
    r <- stats::runif(1)
    if (r < 0.5 && nrow(free) > 0) {
      xy[k, ] <- free[sample.int(nrow(free), 1), ]
    } else if (r < 0.6) {
      xy[k, ] <- c(pick(c(0, -3, 0.9, NA, -1, 1e10, -0.5)), coordinate(nc))
    } else {
      xy[k, ] <- c(coordinate(nr, wild), coordinate(nc, wild))
    }
  }
  ncols <- if (wild) pick(c(2, 2, 2, 0, 1, 3, 4, 5)) else pick(c(2, 2, 2, 3))
  seeds <- xy
  if (ncols < 2) seeds <- seeds[, seq_len(ncols), drop = FALSE]
  if (ncols > 2) seeds <- cbind(seeds, matrix(pick(special_values, n * (ncols - 2)), n))
  storage.mode(seeds) <- "double"
  seeds
}

label_image <- function(opt) {
  r <- stats::runif(1)
  nr <- side(opt); nc <- side(opt)
  if (r < 0.3) {
    b <- sample(1:4, 1)
    small <- matrix(sample(0:9, ceiling(nr / b) * ceiling(nc / b), replace = TRUE),
                    ceiling(nr / b), ceiling(nc / b))
    img <- kronecker(small, matrix(1, b, b))[seq_len(nr), seq_len(nc), drop = FALSE]
    storage.mode(img) <- "double"
    sprinkle(img, pick(c(0, 0.02, 0.2)))
  } else if (r < 0.55) {
    matrix(pick(special_values, nr * nc), nr, nc)
  } else if (r < 0.8) {
    t <- region_image(opt)
    t[(t == 0) %in% TRUE] <- sample(1:50, sum((t == 0) %in% TRUE), replace = TRUE)
    t
  } else {
    matrix(sample(c(0, 1, 2, 3, 1e9, 2^31, -5), nr * nc, replace = TRUE), nr, nc)
  }
}

margin_radius <- function(img) {
  r <- stats::runif(1)
  m <- max(dim(img), 1)
  if (r < 0.55) return(pick(c(0L, 1L, 2L, 3L, 6L, sample.int(m + 2L, 1))))
  if (r < 0.7) return(pick(c(2.9, -0.5, 1.999, m + 0.5, 7)))
  if (r < 0.8) return(pick1(list(TRUE, FALSE, NA, as.raw(3), 2 + 3i, NA_integer_, NA_real_)))
  if (r < 0.9) return(pick1(list(-1L, -1, -2147483647L, -3.5, -2^29, -2^29 - 1)))
  pick1(list(2^29, 2^29 + 0.5, 2147483647L, 1e10, Inf, -Inf, NaN, 5e9))
}

# Every kind of R object that an argument may be.
hostile_value <- function() {
  switch(sample(17, 1),
    NULL,
    matrix(as.character(1:4), 2),
    list(1, 2),
    function(x) x,
    sum,
    new.env(),
    quote(x),
    quote(a + b),
    expression(1),
    c(0, 0, 0),
    array(0, c(2, 2, 2)),
    data.frame(a = 1:2, b = 3:4),
    factor(c("a", "b")),
    matrix(list(1, 2, 3, 4), 2),
    pairlist(1, 2),
    "x",
    numeric(0))
}

# Same values, another accepted storage type, or extra attributes.
retype <- function(m) {
  if (!is.matrix(m) || !is.double(m)) return(m)
  r <- stats::runif(1)
  if (r < 0.75) return(m)
  if (r < 0.8) { suppressWarnings(storage.mode(m) <- "integer"); return(m) }
  if (r < 0.84) { storage.mode(m) <- "logical"; return(m) }
  if (r < 0.88) { m[] <- complex(real = m, imaginary = 1); return(m) }
  if (r < 0.91 && all(m %in% 0:255)) { storage.mode(m) <- "raw"; return(m) }
  if (r < 0.96) {
    dimnames(m) <- list(if (nrow(m)) paste0("r", seq_len(nrow(m))), NULL)
    return(m)
  }
  attr(m, "note") <- "kept"
  m
}

# ---------------------------------------------------------------------------
# Thread counts

# The pixels a thread must get unless the option says otherwise: a call on
# fewer than three times as many runs on one thread whatever the count
# (threads_for() in src/threads.cpp).  The share depends on the kind of work;
# this is the smallest (the contacts'), so a call counted here as one that
# can split may still run on one thread, never the other way round.
default_min_pixels <- 131072

# Matrices among the arguments, the labels of a segmentation included.
matrices_in <- function(args) {
  m <- lapply(args, function(a) if (inherits(a, "morvatex_cells") && is.list(a)) a$labels else a)
  Filter(function(a) length(dim(a)) == 2L, m)
}

widest_columns <- function(args) {
  m <- matrices_in(args)
  if (length(m)) max(vapply(m, function(a) as.numeric(ncol(a)), 0)) else 0
}

largest_image <- function(args) {
  m <- matrices_in(args)
  if (length(m)) max(vapply(m, function(a) as.numeric(length(a)), 0)) else 0
}

# Drawn last in every case.  More threads than columns now and then: blocks
# of columns then run out before threads do.
draw_threads <- function(args, opt) {
  r <- stats::runif(1)
  n <- if (r < 0.1) 1L
       else if (r < 0.82) pick(c(2L, 3L, 4L, 7L))
       else if (r < 0.94) as.integer(min(1024, widest_columns(args) + sample(1:4, 1)))
       else pick(c(5L, 8L, 16L, 64L))
  r <- stats::runif(1)
  min_pixels <- if (r < 0.55) 1 else if (r < 0.72) pick(c(2, 5, 17, 100, 1000)) else NA
  if (!is.na(opt$threads)) n <- as.integer(opt$threads)
  if (!is.na(opt$min_pixels)) min_pixels <- opt$min_pixels
  list(threads = n, min_pixels = min_pixels)
}

# Whether a call with these arguments can run on more than one thread.
can_split <- function(case, args) {
  per_thread <- if (is.na(case$min_pixels)) default_min_pixels else case$min_pixels
  case$threads > 1L && largest_image(args) / per_thread >= 3
}

# `fun()` at `n` threads, with the option and the count restored after.
# Returns the value and the count that morvatex_threads() reported.
at_threads <- function(n, min_pixels, fun) {
  old <- list(Morvatex.threads = getOption("Morvatex.threads"),
              Morvatex.min_pixels_per_thread = getOption("Morvatex.min_pixels_per_thread"))
  on.exit(options(old), add = TRUE)
  options(Morvatex.min_pixels_per_thread = if (is.na(min_pixels)) NULL else min_pixels)
  suppressWarnings(morvatex_threads(n))
  seen <- suppressWarnings(morvatex_threads())
  list(value = fun(), seen = seen)
}

thread_limit <- function() {
  v <- suppressWarnings(as.numeric(Sys.getenv("OMP_THREAD_LIMIT")))
  if (is.na(v) || v < 1) Inf else v
}

# ---------------------------------------------------------------------------
# Comparison with the plain models

# The segmentation model reads stray values, ids already in the image and
# seeds near the edges as the routine does, so every accepted call small
# enough for it is compared.
watershed_model_applies <- function(img, seeds) {
  ncol(seeds) >= 3 && as.numeric(length(img)) <= 40000
}

# ---------------------------------------------------------------------------
# Expected conversion errors (entry frame), last argument first

frame_matrix_error <- function(x) {
  t <- typeof(x)
  if (!t %in% accepted_types)
    return(list(class = "Rcpp::not_compatible",
                message = sprintf("Not compatible with requested type: [type=%s; target=double].", t)))
  if (length(attr(x, "dim")) != 2L)
    return(list(class = "Rcpp::not_a_matrix", message = "Not a matrix."))
  NULL
}

frame_radius_error <- function(r) {
  n <- length(r)
  if (n != 1L)
    return(list(class = "Rcpp::not_compatible",
                message = sprintf("Expecting a single value: [extent=%d].", n)))
  t <- typeof(r)
  if (!t %in% accepted_types)
    return(list(class = "Rcpp::not_compatible",
                message = sprintf("Not compatible with requested type: [type=%s; target=integer].", t)))
  NULL
}

invalid_argument <- list(class = "std::invalid_argument", message = NULL)
bad_alloc <- list(class = "std::bad_alloc", message = "std::bad_alloc")

# ---------------------------------------------------------------------------
# Cases

routine_names <- c("watershedC", "generate_maskC", "fillMaskC", "getInteractionsC", "growMarginC")

# A case: the routine, its arguments, and how the call is made.  Everything
# is drawn from the case's own seed, in a fixed order; a new drawn setting
# goes at the end of build_case(), so that every earlier draw and with it
# every existing case stays as it was, and into describe_case(), so that
# traces and findings show it.  invoke() receives the whole case.
build_case <- function(opt) {
  routine <- if (is.na(opt$only)) pick(routine_names, 1L) else opt$only
  alias <- NA_character_
  args <- switch(routine,
    watershedC = {
      if (chance(0.25)) {
        nr <- max(11L, side(opt, TRUE)); nc <- max(11L, side(opt, TRUE))
        t <- synthetic_tissue(nr, nc, cell_size = pick(c(8, 20, 60, 200, 700, 1500, 2100, 4000)),
                              frame = sample(0:4, 1),
                              extra_inside = pick(c(0, 0.05, 0.3)),
                              extra_line = pick(c(0, 0.02, 0.3)))
        img <- t$image; seeds <- t$seeds
        more <- watershed_seeds(img, opt)
        if (chance(0.3) && ncol(more) >= 3) seeds <- rbind(seeds, more[, 1:3, drop = FALSE])
        seeds[, 1] <- seq_len(nrow(seeds))
        if (chance(0.2)) img <- sprinkle(img, 0.01)
      } else {
        img <- region_image(opt)
        seeds <- watershed_seeds(img, opt)
      }
      list(image = img, seeds = seeds)
    },
    generate_maskC = , fillMaskC = {
      work <- region_image(opt)
      if (chance(0.15)) work <- sprinkle(work, 0.05, c(1, 2, NaN, -1, 0.5))
      seeds <- mask_seeds(work)
      r <- stats::runif(1)
      md <- dim(work)
      if (r < 0.15) md <- md + sample(0:3, 2, replace = TRUE)
      else if (r < 0.22) md <- pmax(md - sample(0:2, 2, replace = TRUE), 0)
      mask <- matrix(if (chance(0.8)) 0 else pick(special_values, prod(md)), md[1], md[2])
      list(mask = mask, work = work, seeds = seeds)
    },
    getInteractionsC = list(image = label_image(opt)),
    growMarginC = {
      nr <- sample(0:40, 1); nc <- sample(0:40, 1)
      if (chance(0.03)) { nr <- pick(c(0, 1, 2, 2e4)); nc <- if (nr == 2e4) pick(c(0, 1, 2)) else 2e4 }
      img <- matrix(0, nr, nc)
      img <- sprinkle(img, pick(c(0, 0.01, 0.05, 0.3, 1)), c(1, -1, NaN, NA, -0, 0.5, Inf, 7))
      list(image = img, radius = margin_radius(img))
    })
  # Alternative storage types and attributes for matrix arguments.
  for (k in seq_along(args)) args[[k]] <- retype(args[[k]])
  # Hostile objects in place of some arguments.
  if (chance(0.15)) {
    for (k in seq_along(args)) if (chance(0.6)) args[k] <- list(hostile_value())
  }
  # One matrix passed as two arguments.
  if (routine %in% c("watershedC", "generate_maskC", "fillMaskC") && chance(0.03)) {
    pair <- pick1(list(c(1, 2), c(1, length(args)), c(2, length(args))))
    if (is.double(args[[pair[1]]]) && is.matrix(args[[pair[1]]])) {
      args[[pair[2]]] <- args[[pair[1]]]
      alias <- paste(names(args)[pair], collapse = "=")
    }
  }
  # How the call is made.
  via <- pick(c("R", ".Call", "name"))
  chain <- routine != "getInteractionsC" && chance(0.2)
  # Now and then an image large enough to split at the default pixels per
  # thread, in place of everything drawn above.
  if (chance(0.004)) {
    args <- big_arguments(routine)
    alias <- NA_character_
  }
  c(list(routine = routine, args = args, alias = alias, via = via, chain = chain),
    draw_threads(args, opt))
}

# A tissue of a few hundred cells, large enough that threads split it at
# the default pixels per thread: 600 x 600 and up, or long and low.
big_tissue <- function() {
  d <- if (chance(0.8)) sample(600:900, 2, replace = TRUE) else pick1(list(c(150, 2500), c(2500, 150)))
  synthetic_tissue(d[1], d[2], cell_size = pick(c(700, 1200, 2000)),
                   extra_inside = pick(c(0, 0.05, 0.3)), extra_line = pick(c(0, 0.02, 0.2)),
                   frame = sample(1:4, 1))
}

big_arguments <- function(routine) {
  t <- big_tissue()
  switch(routine,
    watershedC = list(image = t$image, seeds = t$seeds),
    generate_maskC = , fillMaskC = list(mask = matrix(0, nrow(t$image), ncol(t$image)),
                                        work = t$image, seeds = t$seeds[, 2:3]),
    getInteractionsC = {
      utils::capture.output(labels <- watershedC(t$image, t$seeds)[[1]])
      list(image = labels)
    },
    growMarginC = list(image = sprinkle(matrix(0, nrow(t$image), ncol(t$image)), 0.002,
                                        c(1, -1, NaN, 7)),
                       radius = pick(c(1L, 3L, 8L, 25L, 90L))))
}

describe_threads <- function(case) {
  sprintf("%d thread%s, %s", case$threads, if (case$threads == 1L) "" else "s",
          if (is.na(case$min_pixels)) "default pixels per thread"
          else sprintf("%s pixel%s per thread", format(case$min_pixels),
                       if (case$min_pixels == 1) "" else "s"))
}

describe_case <- function(case) {
  if (case$routine %in% interface_names) return(describe_interface_case(case))
  sprintf("%s via %s%s%s, %s", case$routine, case$via,
          if (is.na(case$alias)) "" else paste0(", aliased ", case$alias),
          if (case$chain) ", result passed back in" else "", describe_threads(case))
}

invoke <- function(case, args, threads = case$threads) {
  routine <- case$routine
  via <- case$via
  f <- switch(via,
    R = getExportedValue("Morvatex", routine),
    ".Call" = {
      sym <- get(paste0("_Morvatex_", routine), envir = asNamespace("Morvatex"))
      function(...) .Call(sym, ...)
    },
    name = {
      nm <- paste0("_Morvatex_", routine)
      function(...) .Call(nm, ..., PACKAGE = "Morvatex")
    })
  # The R interface takes optional arguments by name; the five routines take
  # theirs by position, whatever the names in the case.
  call_args <- if (routine %in% interface_names) args else unname(args)
  error <- NULL
  result <- NULL
  conditions <- list()
  keep <- function(cond, restart) {
    conditions[[length(conditions) + 1L]] <<- cond
    invokeRestart(restart)
  }
  seen <- NA
  console <- utils::capture.output({
    run <- at_threads(threads, case$min_pixels, function()
      tryCatch(
        withCallingHandlers(do.call(f, call_args, quote = TRUE),
                            warning = function(w) keep(w, "muffleWarning"),
                            message = function(m) keep(m, "muffleMessage")),
        error = function(e) { error <<- e; NULL }))
    result <- run$value
    seen <- run$seen
  })
  list(result = result, error = error, console = console, conditions = conditions,
       threads_seen = seen)
}

# Fresh copies of the arguments as they were before a call, for the same
# call at one thread: a double matrix passed twice is one object again.
fresh_copies <- function(before, args) {
  copies <- lapply(before, deep_copy)
  shared <- vapply(args, function(a) is.double(a) && is.matrix(a), TRUE)
  where <- rep(NA_character_, length(args))
  where[shared] <- vapply(args[shared], address, "")
  for (k in which(shared)) {
    first <- match(where[k], where)
    if (first < k) copies[[k]] <- copies[[first]]
  }
  copies
}

# What R can see of a call, for comparing two calls: conditions by class
# and message, since Rcpp's call and stack fields carry addresses.
observed <- function(out, args) {
  cond <- function(c) list(class = class(c), message = conditionMessage(c))
  list(error = if (!is.null(out$error)) cond(out$error),
       result = out$result,
       arguments = args,
       console = out$console,
       conditions = lapply(out$conditions, cond))
}

# The call again at one thread on fresh copies; what differs.
one_thread_differences <- function(case, before, args, out) {
  fresh <- fresh_copies(before, args)
  one <- invoke(case, fresh, threads = 1L)
  a <- observed(out, args)
  b <- observed(one, fresh)
  parts <- names(a)[!mapply(same, a, b)]
  if (!length(parts)) return(character(0))
  detail <- function(p) {
    if (p == "error") return(sprintf("error %s, at one thread %s", describe_error(out$error),
                                     describe_error(one$error)))
    if (p == "arguments") {
      k <- which(!mapply(same, args, fresh))
      return(sprintf("argument %s after the call", paste(names(args)[k], collapse = ", ")))
    }
    if (p == "console")
      return(sprintf("console \"%s\", at one thread \"%s\"",
                     paste(utils::head(out$console, 3), collapse = " | "),
                     paste(utils::head(one$console, 3), collapse = " | ")))
    p
  }
  sprintf("at %s the call differs from one thread: %s", describe_threads(case),
          vapply(parts, detail, ""))
}

# Expected error (a list of class and message) or NULL when the call must
# succeed.  `loose` lists further errors that are accepted as well.
expected_error <- function(routine, args) {
  conv <- switch(routine,
    watershedC = c("seeds", "image"),
    generate_maskC = , fillMaskC = c("seeds", "work", "mask"),
    getInteractionsC = "image",
    growMarginC = c("radius", "image"))
  for (a in conv) {
    e <- if (a == "radius") frame_radius_error(args[[a]]) else frame_matrix_error(args[[a]])
    if (!is.null(e)) return(list(error = e))
  }
  d <- lapply(args, function(x) if (is.matrix(x)) as_double_like(x) else x)
  switch(routine,
    watershedC = {
      s <- d$seeds; img <- d$image
      if (ncol(s) < 3) return(list(error = invalid_argument))
      n <- nrow(s)
      if (n == 0) return(NULL)
      id <- plain_to_int(s[, 1])
      if (any(is.na(id) | id < 1 | id > n)) return(list(error = invalid_argument))
      x <- plain_to_int(s[, 2]); y <- plain_to_int(s[, 3])
      dropped <- (x == -1L) %in% TRUE & (y == -1L) %in% TRUE
      inside <- !is.na(x) & !is.na(y) & x >= 0 & x < nrow(img) & y >= 0 & y < ncol(img)
      if (any(!(dropped | inside))) return(list(error = invalid_argument))
      NULL
    },
    generate_maskC = , fillMaskC = {
      s <- d$seeds; w <- d$work; m <- d$mask
      if (ncol(s) < 2) return(list(error = invalid_argument))
      if (nrow(m) < nrow(w) || ncol(m) < ncol(w)) return(list(error = invalid_argument))
      x <- plain_to_int(s[, 1]); y <- plain_to_int(s[, 2])
      used <- !is.na(x) & x >= 1
      bad <- used & (x >= nrow(w) | is.na(y) | y < 0 | y >= ncol(w))
      if (any(bad)) return(list(error = invalid_argument))
      NULL
    },
    getInteractionsC = NULL,
    growMarginC = {
      r <- suppressWarnings(as.integer(args$radius))
      if (is.na(r) || abs(r) >= 2^29)
        return(list(error = invalid_argument, loose = list(bad_alloc)))
      if (r < 0) return(list(error = bad_alloc))
      NULL
    })
}

matches <- function(err, want) {
  inherits(err, want$class) && identical(class(err)[-1], c("C++Error", "error", "condition")) &&
    class(err)[1] == want$class && (is.null(want$message) || conditionMessage(err) == want$message)
}

describe_error <- function(e) {
  if (is.null(e)) "no error"
  else sprintf("%s: %s", class(e)[1], conditionMessage(e))
}

# --- checks on a successful call --------------------------------------------

check_watershed <- function(before, args, out, clean_entry) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  if (!is.list(res) || length(res) != 2L || !is.null(attributes(res)))
    return("result is not an unnamed list of length 2")
  img0 <- as_double_like(before$image); s0 <- as_double_like(before$seeds)
  img <- res[[1]]; s <- res[[2]]
  if (!is.double(img) || !identical(attributes(img), attributes(img0)))
    add("image result: type %s or attributes differ from the argument", typeof(img))
  if (!is.double(s) || !identical(attributes(s), attributes(s0)))
    add("seeds result: type %s or attributes differ from the argument", typeof(s))
  if (length(f)) return(f)
  for (a in c("image", "seeds")) {
    if (is.double(before[[a]])) {
      if (address(args[[a]]) != address(res[[if (a == "image") 1L else 2L]]))
        add("%s: result is not the argument's own object", a)
    } else if (!same(args[[a]], before[[a]])) {
      add("%s: caller's non-double object was changed", a)
    }
  }
  n <- nrow(s0); nr <- nrow(img0); nc <- ncol(img0)
  # Pixels.
  ch <- changed(as.vector(img0), as.vector(img))
  b <- as.vector(img0); a <- as.vector(img)
  is_id_after <- whole_in(a, 1, n)
  free0 <- (b == 0) %in% TRUE
  id0 <- whole_in(b, 1, n)
  if (any(ch & free0 & !is_id_after))
    add("free pixel became %s", format(a[ch & free0 & !is_id_after][1]))
  if (any(ch & id0 & !(is_id_after | (a == 0) %in% TRUE)))
    add("id pixel became %s", format(a[ch & id0 & !(is_id_after | (a == 0) %in% TRUE)][1]))
  sx <- plain_to_int(s0[, 2]); sy <- plain_to_int(s0[, 3])
  entry_in <- !is.na(sx) & !is.na(sy) & sx >= 0 & sx < nr & sy >= 0 & sy < nc
  seed_pixel <- logical(length(b))
  seed_pixel[sx[entry_in] + sy[entry_in] * nr + 1] <- TRUE
  other <- ch & !free0 & !id0
  if (any(other & !seed_pixel)) {
    k <- which(other & !seed_pixel)[1] - 1
    add("pixel (%d, %d) holding %s changed to %s but is no seed pixel",
        k %% nr, k %/% nr, format(b[k + 1]), format(a[k + 1]))
  }
  if (any(other & !(is_id_after | (a == 0) %in% TRUE)))
    add("seed pixel became %s", format(a[other & !(is_id_after | (a == 0) %in% TRUE)][1]))
  # Seed table.
  keep <- setdiff(seq_len(ncol(s0)), 2:3)
  if (!same(s0[, keep, drop = FALSE], s[, keep, drop = FALSE]))
    add("seed table columns other than x and y changed")
  proper <- n > 0 && identical(plain_to_int(s0[, 1]), seq_len(n))
  for (k in seq_len(n)) {
    old <- unname(s0[k, 2:3]); new <- unname(s[k, 2:3])
    if (same(old, new)) next
    if (identical(new, c(-1, -1))) {
      if (proper && clean_entry && any((img == k) %in% TRUE))
        add("row %d dropped but %d pixels still hold its id", k, sum((img == k) %in% TRUE))
      next
    }
    if (!(all(whole_in(new, 0, c(nr - 1, nc - 1))))) {
      add("row %d: x, y became %s, %s", k, format(new[1]), format(new[2]))
      next
    }
    v <- img[new[1] + 1, new[2] + 1]
    # Another seed's fill in place may overwrite the pixel a seed was moved
    # to, when that seed stands on it.
    shared <- any(sx[-k] == new[1] & sy[-k] == new[2], na.rm = TRUE) ||
      any(s[-k, 2] == new[1] & s[-k, 3] == new[2], na.rm = TRUE)
    if (!whole_in(v, 1, n) || (proper && clean_entry && v != k && !shared))
      add("row %d moved to (%g, %g), which holds %s", k, new[1], new[2], format(v))
  }
  if (!length(f) && watershed_model_applies(img0, s0)) {
    ref <- plain_watershed(img0, s0)
    note_compared("watershedC")
    if (any(changed(ref$image, img)))
      add("image differs from the plain model at %d pixels", sum(changed(ref$image, img)))
    if (any(changed(ref$seeds, s)))
      add("seed table differs from the plain model in %d rows", sum(rowSums(changed(ref$seeds, s)) > 0))
    if (!identical(ref$output, out$console))
      add("console \"%s\" differs from the plain model's \"%s\"",
          paste(out$console, collapse = " | "), ref$output)
  }
  # Console.
  m <- regmatches(out$console, regexec("^([0-9]+) solved of ([0-9]+) issues$", out$console))
  if (length(out$console) != 1L || length(m[[1]]) != 3L) {
    add("console shows %d lines: %s", length(out$console),
        paste(utils::head(out$console, 3), collapse = " | "))
  } else {
    solved <- as.numeric(m[[1]][2]); issues <- as.numeric(m[[1]][3])
    if (solved > issues || issues > 2 * n)
      add("summary line \"%s\" is impossible for %d seeds", out$console, n)
  }
  f
}

check_mask <- function(routine, before, args, out, alias) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  fill <- routine == "fillMaskC"
  m0 <- as_double_like(before$mask); w0 <- as_double_like(before$work); s0 <- as_double_like(before$seeds)
  if (!is.double(res) || !identical(attributes(res), attributes(m0)))
    return("result: type or attributes differ from the mask argument")
  if (is.double(before$mask)) {
    if (address(res) != address(args$mask)) add("result is not the mask argument's own object")
  } else if (!same(args$mask, before$mask)) {
    add("caller's non-double mask was changed")
  }
  if (!is.na(alias)) return(f)
  if (!same(args$seeds, before$seeds)) add("seed table was changed")
  if (!is.double(before$work) && !same(args$work, before$work))
    add("caller's non-double work image was changed")
  if (length(f)) return(f)
  nrw <- nrow(w0); ncw <- ncol(w0)
  mark <- if (fill) 2 else 1
  chm <- changed(m0, res)
  dim(chm) <- dim(m0)
  if (any(chm)) {
    if (any(res[chm] != mark)) add("mask received %s", format(res[chm][res[chm] != mark][1]))
    at <- which(chm, arr.ind = TRUE)
    if (any(at[, 1] > nrw | at[, 2] > ncw)) add("mask written outside the work image's extent")
  }
  if (is.double(before$work)) {
    w <- args$work
    chw <- changed(w0, w)
    dim(chw) <- dim(w0)
    if (any(chw & !((w == 1) %in% TRUE))) add("work image received a value other than 1")
    sx <- plain_to_int(s0[, 1]); sy <- plain_to_int(s0[, 2])
    used <- !is.na(sx) & sx >= 1
    seed_pixel <- matrix(FALSE, nrw, ncw)
    seed_pixel[cbind(sx[used] + 1, sy[used] + 1)] <- TRUE
    if (any(chw & !((w0 == 0) %in% TRUE) & !seed_pixel))
      add("work pixel that was not free and no seed changed")
    if (any(chm)) {
      at <- which(chm, arr.ind = TRUE)
      at <- at[at[, 1] <= nrw & at[, 2] <= ncw, , drop = FALSE]
      if (!all((w[at] == 1) %in% TRUE)) add("mask written at a pixel the walk never reached")
    }
  }
  if (!fill && length(out$console)) add("generate_maskC printed: %s", out$console[1])
  if (fill) {
    cons <- out$console
    odd <- seq_along(cons) %% 2 == 1
    ok <- length(cons) %% 2 == 0 &&
      all(cons[odd] == "STACK issue that shouldn't exist!") &&
      all(grepl("^x: -?[0-9]+ y: -?[0-9]+$", cons[!odd]))
    if (!ok) add("unexpected console output: %s", paste(utils::head(cons, 4), collapse = " | "))
  }
  if (length(f) == 0L && as.numeric(nrw) * ncw <= 40000) {
    ref <- plain_mask_walks(m0, w0, s0, fill)
    note_compared(routine)
    if (any(changed(ref$mask, res))) add("mask differs from the plain model at %d pixels", sum(changed(ref$mask, res)))
    if (is.double(before$work) && any(changed(ref$work, args$work)))
      add("work image differs from the plain model at %d pixels", sum(changed(ref$work, args$work)))
    if (!identical(ref$output, out$console))
      add("console differs from the plain model: %d lines instead of %d", length(out$console), length(ref$output))
  }
  f
}

check_contacts <- function(before, args, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  if (!same(args$image, before$image)) add("image was changed")
  if (!is.list(res) || length(res) != 1L || !is.null(attributes(res)) || !is.list(res[[1]]))
    return(c(f, "result is not an unnamed list of length 1 holding a list"))
  inner <- res[[1]]
  if (!identical(names(attributes(inner)), "names") || !is.character(names(inner)))
    add("inner list has attributes %s", paste(names(attributes(inner)), collapse = ","))
  for (v in inner) {
    if (!is.integer(v) || !is.null(attributes(v)) || length(v) == 0L) { add("contact list is not a plain non-empty integer vector"); break }
    w <- v[!is.na(v)]
    if (any(w < 0) || any(diff(w) <= 0) || sum(is.na(v)) > 1 || (anyNA(v) && !is.na(v[1]))) {
      add("contact list not strictly ascending from NA and 0 up: %s", paste(utils::head(v, 6), collapse = " "))
      break
    }
  }
  if (length(out$console)) add("printed: %s", out$console[1])
  if (!length(f)) {
    ref <- plain_contacts(as_double_like(before$image))
    note_compared("getInteractionsC")
    if (!identical(res, ref)) add("result differs from the plain model")
  }
  f
}

check_margin <- function(before, args, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  img0 <- as_double_like(before$image)
  if (!same(args$image, before$image)) add("image was changed")
  if (!is.double(res) || !identical(attributes(res), list(dim = dim(img0))))
    return(c(f, "result is not a plain double matrix of the image's dimensions"))
  if (is.double(args$image) && address(res) == address(args$image)) add("result is the image object itself")
  if (!all(res %in% c(0, 1)) || any(1 / res[res == 0] < 0)) add("result holds values other than 0 and 1")
  if (length(out$console)) add("printed: %s", out$console[1])
  if (!length(f)) {
    ref <- plain_margin(img0, suppressWarnings(as.integer(args$radius)))
    note_compared("growMarginC")
    if (!identical(res, ref)) add("result differs from the plain model at %d pixels", sum(res != ref))
  }
  f
}

# ---------------------------------------------------------------------------
# The R interface: segment_cells() and the cell_* functions

interface_names <- c("segment_cells", "cell_table", "cell_contacts", "cell_margin",
                     "cell_outlines", "cell_masks")

# An optional argument left out of the call.
left_out <- structure(list(), class = "fuzz_left_out")

with_optional <- function(args, name, value) {
  if (!inherits(value, "fuzz_left_out")) args[name] <- list(value)
  args
}

# Line images as the functions take them: 0 and -1.
clean_lines <- function(opt) {
  r <- stats::runif(1)
  if (r < 0.3) return(add_lines(framed_image(side(opt), side(opt), sample(0:2, 1)), sample(0:6, 1)))
  if (r < 0.5) {
    nr <- max(11L, side(opt, TRUE)); nc <- max(11L, side(opt, TRUE))
    return(synthetic_tissue(nr, nc, cell_size = pick(c(8, 30, 100, 700, 2100)),
                            extra_inside = 0, extra_line = 0, frame = sample(0:4, 1))$image)
  }
  if (r < 0.6) return(pick1(list(free_rectangle(3, 3), free_rectangle(20, 20), free_rectangle(44, 44),
                                 free_rectangle(46, 46), free_rectangle(1, 2998),
                                 free_rectangle(2, 700))))
  if (r < 0.7) { nr <- side(opt); nc <- side(opt); return(matrix(pick(c(0, -1), nr * nc), nr, nc)) }
  if (r < 0.75) return(thin_image())
  if (r < 0.82) return(matrix(0, sample(0:3, 1), sample(0:3, 1)))
  m <- region_image(opt)
  m[!((m == -1) %in% TRUE)] <- 0
  m
}

# Objects of every other kind, made from a matrix so that their sizes fit.
hostile_matrix <- function(m) {
  v <- if (is.atomic(m)) as.vector(m) else numeric(0)
  d <- if (length(dim(m)) == 2L) dim(m) else c(length(v), 1L)
  switch(sample(12, 1),
    matrix(as.character(v), d[1], d[2]),
    as.list(v),
    matrix(complex(real = as.numeric(v), imaginary = pick(c(0, 1))), d[1], d[2]),
    matrix(suppressWarnings(as.raw(abs(as.numeric(v)) %% 256)), d[1], d[2]),
    NULL,
    as.data.frame(matrix(v, d[1], d[2])),
    v,
    array(v, c(d, 1L)),
    factor(v),
    "lines",
    matrix(as.list(v), d[1], d[2]),
    data.frame(row = 1, col = 1))
}

# Scalars and small objects of every kind, for any argument.
hostile_scalar <- function() {
  pick1(list(NULL, NA, NaN, "a", c(1, 2), list(1), TRUE, -1, 0, Inf, -Inf, 2.5, 1e300, 2^31,
             factor("a"), 1i, as.raw(1), numeric(0), data.frame(a = 1), sum, matrix(1, 1, 1)))
}

any_lines <- function(opt) {
  m <- clean_lines(opt)
  r <- stats::runif(1)
  if (r < 0.1) {
    m <- m == -1
  } else if (r < 0.18) {
    storage.mode(m) <- "integer"
  } else if (r < 0.22 && nrow(m) > 0) {
    dimnames(m) <- list(paste0("r", seq_len(nrow(m))), NULL)
  } else if (r < 0.3 && length(m)) {
    m[sample.int(length(m), 1)] <- pick(c(1, NaN, NA, 0.5, -2, Inf, 2, -0, -1e-300))
  } else if (r < 0.33 && length(m)) {
    m <- m == -1
    m[sample.int(length(m), 1)] <- NA
  }
  if (chance(0.1)) m <- hostile_matrix(m)
  m
}

# Seed tables by column name, 1-based; mostly right, with every mistake the
# functions must refuse.
seed_table <- function(lines) {
  d <- if (length(dim(lines)) == 2L) dim(lines) else c(10L, 10L)
  nr <- d[1]; nc <- d[2]
  usable <- is.matrix(lines) && (is.numeric(lines) || is.logical(lines))
  v <- if (usable) as.vector(lines) else logical(0)
  on_line <- which(if (is.logical(v)) v %in% TRUE else v %in% -1)
  free <- which(if (is.logical(v)) v %in% FALSE else v %in% 0)
  rim <- unique(c(1, nr, (nc - 1) * nr + 1, nr * nc))
  rim <- rim[rim >= 1 & rim <= nr * nc]
  n <- pick(c(0, 1, 2, 3, 5, 10, sample(1:40, 1)))
  wild <- chance(0.2)
  row <- col <- numeric(n)
  for (k in seq_len(n)) {
    r <- stats::runif(1)
    p <- if (r < 0.6 && length(free)) pick(free)
         else if (r < 0.75 && length(on_line)) pick(on_line)
         else if (r < 0.85 && length(rim)) pick(rim)
         else if (r < 0.9 && k > 1) NA
         else if (nr * nc > 0) sample.int(nr * nc, 1)
         else 1
    if (is.na(p)) {
      j <- sample.int(k - 1, 1); row[k] <- row[j]; col[k] <- col[j]
    } else {
      row[k] <- (p - 1) %% max(nr, 1) + 1; col[k] <- (p - 1) %/% max(nr, 1) + 1
    }
    if (wild && chance(0.1)) {
      bad <- pick(c(0, -1, nr + 1, nc + 1, NA, NaN, Inf, -Inf, 2.5, 1e10, 0.5, 2^31, -0))
      if (chance(0.5)) row[k] <- bad else col[k] <- bad
    }
  }
  r <- stats::runif(1)
  id <- if (r < 0.5) NULL
        else if (r < 0.65) seq_len(n)
        else if (r < 0.75) sample(seq_len(n))
        else if (r < 0.85) sample.int(1e6, n)
        else if (r < 0.9) .Machine$integer.max - seq_len(n) + 1
        else {
          id <- seq_len(n) * 3
          if (n) id[sample.int(n, 1)] <- pick(c(0, -1, NA, 1.5, 2^31, 1e300, Inf, NaN, -0,
                                                if (n > 1) id[1] else 2))
          id
        }
  r <- stats::runif(1)
  if (r < 0.55) {
    s <- data.frame(row = row, col = col)
    if (!is.null(id)) s$id <- id
    if (chance(0.2)) s$x <- row - 1
    if (chance(0.2)) s <- s[, sample(ncol(s)), drop = FALSE]
    if (chance(0.1) && n > 0 && all(is.finite(c(row, col))) && all(abs(c(row, col)) < 2^31)) {
      s$row <- as.integer(s$row); s$col <- as.integer(s$col)
    }
    return(s)
  }
  if (r < 0.88) {
    s <- cbind(row = row, col = col)
    if (!is.null(id)) s <- matrix(c(row, col, id), n, 3, dimnames = list(NULL, c("row", "col", "id")))
    if (chance(0.15)) s <- s[, sample(ncol(s)), drop = FALSE]
    return(s)
  }
  switch(sample(15, 1),
    cbind(row, col, deparse.level = 0),
    data.frame(x = row - 1, y = col - 1),
    data.frame(id = seq_len(n), y = col - 1, x = row - 1),
    data.frame(row = factor(row), col = col),
    data.frame(row = as.character(row), col = col, stringsAsFactors = FALSE),
    list(row = row, col = col),
    { m <- cbind(row = row, col = col); storage.mode(m) <- "character"; m },
    cbind(row = row > 0, col = col > 0),
    c(row, col),
    NULL,
    data.frame(),
    data.frame(row = integer(0), col = integer(0)),
    matrix(numeric(0), 0, 2, dimnames = list(NULL, c("row", "col"))),
    data.frame(col = col, row = row, note = rep("a", n)),
    { s <- data.frame(row = seq_len(n), col = col); s$row <- I(as.list(row)); s })
}

fill_limit_value <- function() {
  r <- stats::runif(1)
  if (r < 0.5) return(left_out)
  if (r < 0.88) return(pick1(list(1000, Inf, 1, 2, 3, 5, 10, 50, 300, 999, 1001, 2000, 1e5, 1e300,
                                 5L, 1000L)))
  pick1(list(0, -1, NA, c(1, 2), "a", 2.5, NaN, -Inf, TRUE, NULL, NA_integer_, list(10), 1i,
             factor(5), numeric(0)))
}

# cell_margin's shape: the default, one of the two, or a bad one.
shape_value <- function() {
  if (chance(0.3)) return(left_out)
  pick1(list("disk", "ring", "ring", "square", NA_character_, 1, c("ring", "ring")))
}

flag_value <- function(p_left_out) {
  if (chance(p_left_out)) return(left_out)
  pick1(list(TRUE, FALSE, FALSE, NA, "yes", 1, c(TRUE, FALSE), NULL))
}

# A segmentation to read tables from, its labels now and then changed by
# hand into something else.
some_segmentation <- function(opt) {
  lines <- clean_lines(opt)
  free <- which((lines == 0) %in% TRUE)
  n <- min(length(free), pick(c(1, 2, 5, 20, sample(1:60, 1))))
  p <- free[sample.int(length(free), n)]
  nr <- max(nrow(lines), 1)
  seeds <- data.frame(row = (p - 1) %% nr + 1, col = (p - 1) %/% nr + 1)
  if (chance(0.3)) seeds$id <- sample.int(1e5, n)
  x <- tryCatch(suppressWarnings(segment_cells(lines, seeds, fill_limit = pick(c(1000, Inf, 50)))),
                error = function(e) NULL)
  if (is.null(x)) return(lines)
  x
}

any_labels <- function(opt) {
  r <- stats::runif(1)
  if (r < 0.4) {
    x <- some_segmentation(opt)
    if (inherits(x, "morvatex_cells") && chance(0.03))
      x$labels <- pick1(list(x$labels == 1L, x$labels + 0.5, x$labels * 1, "a", NULL,
                             as.vector(x$labels), -x$labels))
    return(x)
  }
  if (r < 0.55) {
    x <- some_segmentation(opt)
    if (inherits(x, "morvatex_cells")) x <- if (chance(0.5)) x$labels else x$labels * 1
    return(x)
  }
  m <- label_image(opt)
  if (r < 0.88) {
    r <- stats::runif(1)
    if (r < 0.15) suppressWarnings(storage.mode(m) <- "integer")
    else if (r < 0.25) m <- matrix(pick(c(TRUE, FALSE, NA), length(m)), nrow(m), ncol(m))
    return(m)
  }
  hostile_matrix(m)
}

label_matrix_of <- function(x) {
  if (inherits(x, "morvatex_cells") && is.list(x)) x$labels else x
}

cells_value <- function(x) {
  l <- label_matrix_of(x)
  ids <- if (is.matrix(l) && (is.numeric(l) || is.logical(l)))
    unique(as.numeric(l[!is.na(l) & l > 0])) else numeric(0)
  r <- stats::runif(1)
  if (r < 0.75 && length(ids)) return(pick(ids, sample(1:3, 1)))
  if (r < 0.82 && length(ids)) return(ids)
  if (r < 0.86 && length(ids) && all(ids <= .Machine$integer.max)) return(as.integer(pick(ids, 1)))
  pick1(list(NA, 0, -1, max(c(ids, 0)) + 1, 1.5, "1", NULL, numeric(0), list(1), factor(1), TRUE,
             Inf, c(1, NA), NaN, 1e300))
}

radius_value <- function(x) {
  l <- label_matrix_of(x)
  m <- if (length(dim(l)) == 2L) max(dim(l), 1) else 10
  r <- stats::runif(1)
  if (r < 0.72) return(pick(c(0, -0, 1, 2, 3, 5, 10, sample.int(m + 2, 1))))
  if (r < 0.78) return(pick(c(0L, 2L, 7L)))
  if (r < 0.84) return(pick(c(2^29 - 1, 1e6, 5e4)))
  pick1(list(-1, -0.5, 2.5, NA, NaN, Inf, -Inf, 2^29, 1e10, "3", TRUE, c(1, 2), NULL, NA_integer_,
             -2147483647L, numeric(0), 1i, list(2)))
}

build_interface_case <- function(opt) {
  routine <- if (is.na(opt$only)) pick(interface_names, 1L) else opt$only
  args <- switch(routine,
    segment_cells = , cell_outlines = , cell_masks = {
      lines <- any_lines(opt)
      a <- list(lines = lines, seeds = seed_table(lines))
      if (routine != "cell_outlines") a <- with_optional(a, "fill_limit", fill_limit_value())
      if (routine == "segment_cells") a <- with_optional(a, "quiet", flag_value(0.85))
      a
    },
    cell_table = , cell_contacts = list(x = any_labels(opt)),
    cell_margin = {
      x <- any_labels(opt)
      a <- list(x = x, cells = cells_value(x), radius = radius_value(x))
      a <- with_optional(a, "include_cells", flag_value(0.8))
      with_optional(a, "shape", shape_value())
    })
  # Hostile objects in place of some arguments.
  if (chance(0.08)) {
    for (k in seq_along(args)) if (chance(0.5)) args[k] <- list(hostile_scalar())
  }
  if (chance(0.008)) args <- big_interface_arguments(routine)
  c(list(routine = routine, args = args, alias = NA_character_, via = "R", chain = FALSE),
    draw_threads(args, opt))
}

big_interface_arguments <- function(routine) {
  t <- big_tissue()
  seeds <- data.frame(row = t$seeds[, "x"] + 1, col = t$seeds[, "y"] + 1)
  cells <- function() suppressWarnings(segment_cells(t$image, seeds))
  switch(routine,
    segment_cells = with_optional(list(lines = t$image, seeds = seeds), "fill_limit",
                                  pick1(list(left_out, Inf, 300))),
    cell_table = , cell_contacts = list(x = cells()),
    cell_margin = {
      x <- cells()
      list(x = x, cells = pick(x$seeds$id[x$seeds$status != "dropped"], 5),
           radius = pick(c(2, 6, 20)), shape = pick1(list("disk", "ring")))
    },
    cell_outlines = list(lines = t$image, seeds = seeds),
    cell_masks = with_optional(list(lines = t$image, seeds = seeds), "fill_limit",
                               pick1(list(left_out, Inf, 300))))
}

describe_argument <- function(name, a) {
  if (is.atomic(a) && length(a) == 1L && is.null(dim(a)) && !is.factor(a))
    return(sprintf("%s = %s", name, format(a)))
  kind <- if (inherits(a, "morvatex_cells")) "morvatex_cells"
          else if (is.data.frame(a)) "data.frame"
          else if (is.matrix(a)) paste(typeof(a), "matrix")
          else class(a)[1]
  d <- if (inherits(a, "morvatex_cells") && length(dim(a$labels)) == 2L) dim(a$labels)
       else if (length(dim(a)) == 2L) dim(a) else length(a)
  sprintf("%s: %s %s", name, kind, paste(d, collapse = "x"))
}

describe_interface_case <- function(case) {
  a <- case$args
  sprintf("%s(%s), %s", case$routine,
          paste(mapply(describe_argument, names(a), a), collapse = ", "), describe_threads(case))
}

# --- what the functions must accept -----------------------------------------

whole_numbers <- function(v) is.numeric(v) && !anyNA(v) && all(is.finite(v)) && all(v == trunc(v))
single_flag <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)

lines_problem <- function(l) {
  if (!is.matrix(l) || !(is.logical(l) || is.numeric(l))) return("lines is no logical or numeric matrix")
  if (anyNA(l)) return("lines holds NA")
  if (!is.logical(l) && !all(l == 0 | l == -1)) return("lines holds values other than 0 and -1")
  NULL
}

seed_column <- function(s, name) if (is.data.frame(s)) s[[name]] else s[, name]

seeds_problem <- function(s, dims) {
  if (!(is.data.frame(s) || is.matrix(s))) return("seeds is no data frame or matrix")
  nm <- colnames(s)
  if (is.null(nm) || !all(c("row", "col") %in% nm)) return("seeds has no columns row and col")
  row <- seed_column(s, "row"); col <- seed_column(s, "col")
  if (!whole_numbers(row) || !whole_numbers(col)) return("seed coordinates are no whole numbers")
  if (any(row < 1 | row > dims[1] | col < 1 | col > dims[2])) return("a seed lies outside the image")
  if ("id" %in% nm) {
    id <- seed_column(s, "id")
    if (!whole_numbers(id) || any(id < 1 | id > .Machine$integer.max) || anyDuplicated(id))
      return("seed ids are not distinct whole numbers from 1 to the integer maximum")
  }
  NULL
}

fill_limit_problem <- function(f, min) {
  if (is.numeric(f) && length(f) == 1L && !is.na(f) && f >= min && (is.infinite(f) || f == trunc(f)))
    return(NULL)
  sprintf("fill_limit is no whole number from %d or Inf", min)
}

labels_problem <- function(x, largest) {
  l <- label_matrix_of(x)
  if (!is.matrix(l) || !(is.numeric(l) || is.logical(l))) return("x holds no numeric or logical matrix")
  if (is.logical(l) || is.integer(l)) return(NULL)
  v <- l[!is.na(l) & l > 0]
  if (!all(v == trunc(v) & v <= largest)) return("x holds a positive value that is no usable id")
  NULL
}

# Why the arguments must be refused, or NULL when they must be accepted.
interface_problem <- function(routine, a) {
  switch(routine,
    segment_cells = , cell_outlines = , cell_masks = {
      p <- lines_problem(a$lines)
      if (is.null(p)) p <- seeds_problem(a$seeds, dim(a$lines))
      if (is.null(p) && "fill_limit" %in% names(a))
        p <- fill_limit_problem(a$fill_limit, if (routine == "cell_masks") 0 else 1)
      if (is.null(p) && "quiet" %in% names(a) && !single_flag(a$quiet)) p <- "quiet is no flag"
      p
    },
    cell_table = labels_problem(a$x, 2^53),
    cell_contacts = labels_problem(a$x, .Machine$integer.max),
    cell_margin = {
      p <- labels_problem(a$x, .Machine$integer.max)
      r <- a$radius
      if (is.null(p) && !(is.numeric(r) && length(r) == 1L && !is.na(r) && r >= 0 &&
                            r == trunc(r) && r < 2^29))
        p <- "radius is no whole number from 0 to 2^29 - 1"
      if (is.null(p) && "include_cells" %in% names(a) && !single_flag(a$include_cells))
        p <- "include_cells is no flag"
      if (is.null(p) && "shape" %in% names(a) &&
          !(identical(a$shape, "disk") || identical(a$shape, "ring")))
        p <- "shape is neither \"disk\" nor \"ring\""
      cells <- a$cells
      if (is.null(p) && !(is.numeric(cells) && length(cells) && !anyNA(cells) && all(cells > 0) &&
                            all(cells %in% label_matrix_of(a$x))))
        p <- "cells are no ids of the label image"
      p
    })
}

# --- conversions the checks share -------------------------------------------

# The 0/-1 double image that a line image stands for.
line_values <- function(l) {
  if (is.logical(l)) return(0 - l)
  storage.mode(l) <- "double"
  attributes(l) <- list(dim = dim(l))
  l
}

seed_values <- function(s) {
  has_id <- "id" %in% colnames(s)
  list(row = as.numeric(seed_column(s, "row")), col = as.numeric(seed_column(s, "col")),
       id = if (has_id) as.integer(seed_column(s, "id")))
}

label_values <- function(x) {
  l <- label_matrix_of(x)
  if (is.logical(l)) storage.mode(l) <- "integer"
  l
}

# A plain model with its fill limit, the literal 1000L, set to `limit`.
# Built once per model and limit.
limited_models <- new.env()
with_fill_limit <- function(name, limit) {
  key <- paste(name, format(limit, digits = 17))
  if (!is.null(limited_models[[key]])) return(limited_models[[key]])
  model <- get(name)
  text <- deparse(body(model), width.cutoff = 500L,
                  control = c("keepInteger", "keepNA", "digits17", "niceNames"))
  hits <- sum(lengths(regmatches(text, gregexpr("\\b1000L\\b", text))))
  if (hits != 1L) stop("fuzz: ", name, " no longer holds its fill limit as one 1000L", call. = FALSE)
  body(model) <- parse(text = gsub("\\b1000L\\b", "fuzz_fill_limit", text))[[1]]
  environment(model) <- list2env(list(fuzz_fill_limit = limit), parent = globalenv())
  limited_models[[key]] <- model
  model
}

conditions_of <- function(out, what) Filter(function(c) inherits(c, what), out$conditions)

# The low-level routine on fresh copies at one thread, with its console.
low_level <- function(fun) {
  console <- utils::capture.output(r <- at_threads(1L, NA, fun)$value)
  list(value = r, console = console)
}

# --- checks ----------------------------------------------------------------

unclear_error <- function(e, routine) {
  msg <- conditionMessage(e)
  args <- names(formals(getExportedValue("Morvatex", routine)))
  f <- character(0)
  if (inherits(e, "C++Error") || !inherits(e, "error"))
    f <- c(f, sprintf("error of class %s, not one raised by stop()", paste(class(e), collapse = "/")))
  if (grepl("Rcpp|std::|bad_alloc|Not compatible|Not a matrix|c\\+\\+ exception|Expecting a single value",
            msg))
    f <- c(f, sprintf("error shows the native layer: %s", msg))
  else if (!grepl(sprintf("`(%s)[`$]", paste(args, collapse = "|")), msg))
    f <- c(f, sprintf("error names no argument: %s", msg))
  f
}

check_interface <- function(case, before, args, out) {
  routine <- case$routine
  f <- character(0)
  moved <- names(args)[!mapply(same, args, before)]
  if (length(moved)) f <- c(f, sprintf("the call changed its argument %s", paste(moved, collapse = ", ")))
  if (length(out$console)) f <- c(f, sprintf("printed: %s", out$console[1]))
  problem <- interface_problem(routine, before)
  if (!is.null(out$error)) {
    f <- c(f, unclear_error(out$error, routine))
    if (is.null(problem)) f <- c(f, sprintf("arguments are valid, yet %s", describe_error(out$error)))
    return(f)
  }
  if (!is.null(problem)) return(c(f, sprintf("%s, yet the call returned a result", problem)))
  if (!routine %in% c("segment_cells", "cell_masks", "cell_outlines") && length(out$conditions))
    f <- c(f, sprintf("%s: %s", class(out$conditions[[1]])[1], conditionMessage(out$conditions[[1]])))
  c(f, switch(routine,
    segment_cells = check_segment_cells(before, out),
    cell_table = check_cell_table(before, out),
    cell_contacts = check_cell_contacts(before, out),
    cell_margin = check_cell_margin(before, out),
    cell_outlines = , cell_masks = check_cell_masks(routine, before, out)))
}

seed_reasons <- c("fill_limit", "line_no_free_neighbour", "line_between_regions",
                  "moved_off_line", "shared_cell_moved", "shared_cell_dropped")
moving_reasons <- c("moved_off_line", "shared_cell_moved")

check_segment_cells <- function(before, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  if (!inherits(res, "morvatex_cells") || !is.list(res) ||
      !all(c("labels", "seeds", "solved", "issues", "fill_limit") %in% names(res)))
    return("result is no morvatex_cells list of labels, seeds, solved, issues and fill_limit")
  lines <- line_values(before$lines)
  s <- seed_values(before$seeds)
  n <- length(s$row)
  ids <- if (is.null(s$id)) seq_len(n) else s$id
  limit <- if (is.null(before$fill_limit)) 1000 else as.double(before$fill_limit)
  lab <- res$labels
  if (!is.integer(lab) || !identical(dim(lab), dim(lines))) {
    add("labels are no integer matrix of the lines' dimensions")
  } else {
    odd <- !(lab %in% c(-1L, 0L, ids))
    if (any(odd)) add("labels hold %s, no seed id, 0 or -1", format(lab[odd][1]))
    if (any(lab == -1L & lines != -1)) add("labels hold -1 at %d free pixels", sum(lab == -1L & lines != -1))
    if (any(lab == 0L & lines != 0)) add("labels hold 0 at %d line pixels", sum(lab == 0L & lines != 0))
  }
  sd <- res$seeds
  if (!is.data.frame(sd) || !identical(names(sd), c("id", "row", "col", "start_row", "start_col",
                                                    "status", "reason")) || nrow(sd) != n)
    return(c(f, "seeds is no data frame of id, row, col, start_row, start_col, status, reason, one row per seed"))
  if (!identical(sd$id, ids)) add("seed ids differ from those given")
  if (!identical(sd$start_row, as.integer(s$row)) || !identical(sd$start_col, as.integer(s$col)))
    add("start_row and start_col differ from the seeds given")
  if (!is.integer(sd$row) || !is.integer(sd$col)) add("row and col of the seeds are not integer")
  if (!is.factor(sd$status) || !identical(levels(sd$status), c("kept", "moved", "dropped")))
    add("status is no factor of kept, moved and dropped")
  if (!is.factor(sd$reason) || !identical(levels(sd$reason), seed_reasons))
    add("reason is no factor of the six reasons")
  if (!identical(res$fill_limit, limit)) add("fill_limit %s, not %s", format(res$fill_limit), format(limit))
  solved <- res$solved; issues <- res$issues
  if (!is.integer(solved) || !is.integer(issues) || length(solved) != 1L || length(issues) != 1L ||
      is.na(solved) || is.na(issues) || solved < 0 || solved > issues || issues > 2 * n)
    add("solved %s and issues %s are impossible for %d seeds", format(solved), format(issues), n)
  if (length(f)) return(f)
  st <- as.character(sd$status); why <- as.character(sd$reason)
  dropped <- st == "dropped"
  at_start <- !is.na(sd$row) & sd$row == sd$start_row & sd$col == sd$start_col
  if (any(st == "kept" & !is.na(why)) || any(st == "moved" & !why %in% moving_reasons) ||
      any(dropped & (is.na(why) | why %in% moving_reasons)))
    add("status and reason disagree in row %d", which((st == "kept" & !is.na(why)) |
          (st == "moved" & !why %in% moving_reasons) | (dropped & (is.na(why) | why %in% moving_reasons)))[1])
  if (any(dropped != (is.na(sd$row) | is.na(sd$col))) || any(is.na(sd$row) != is.na(sd$col)))
    add("row and col are NA for other seeds than the dropped ones")
  if (any(st == "kept" & !at_start)) add("kept seed %d ended elsewhere", which(st == "kept" & !at_start)[1])
  if (any(st == "moved" & at_start)) add("moved seed %d ended where it started", which(st == "moved" & at_start)[1])
  present <- unique(lab[lab > 0L])
  if (any(!present %in% ids[!dropped])) add("labels hold the id %d of a dropped seed", present[!present %in% ids[!dropped]][1])
  if (limit == Inf && any(why %in% "fill_limit")) add("a seed was dropped by the fill limit Inf")
  # Warnings and messages.
  by_limit <- sum(why %in% "fill_limit")
  w <- conditions_of(out, "warning")
  if (by_limit > 0) {
    if (length(w) != 1L || !inherits(w[[1]], "morvatex_fill_limit") ||
        !startsWith(conditionMessage(w[[1]]), sprintf("%d seed", by_limit)))
      add("%d seeds dropped by the fill limit, but the warnings are: %s", by_limit,
          paste(vapply(w, conditionMessage, ""), collapse = " | "))
  } else if (length(w)) {
    add("warning without seeds dropped by the fill limit: %s", conditionMessage(w[[1]]))
  }
  m <- conditions_of(out, "message")
  quiet <- if (is.null(before$quiet)) TRUE else before$quiet
  if (length(m) != (if (quiet) 0L else 1L)) add("%d messages with quiet = %s", length(m), quiet)
  if (length(f)) return(f)
  # The same segmentation from watershedC, with the default limit, and from
  # the plain model with the limit given, on small images.
  table <- cbind(seq_len(n), s$row - 1, s$col - 1)
  compare <- function(image, seeds, console, source) {
    want <- plain_to_int(image)
    want[!is.na(want) & want > 0L] <- ids[want[!is.na(want) & want > 0L]]
    if (!identical(as.vector(lab), want))
      add("labels differ from %s at %d pixels", source, sum(as.vector(lab) != want, na.rm = TRUE))
    gone <- seeds[, 2] == -1 & seeds[, 3] == -1
    if (!identical(dropped, gone)) add("dropped seeds differ from %s", source)
    end_row <- replace(plain_to_int(seeds[, 2]) + 1L, gone, NA_integer_)
    end_col <- replace(plain_to_int(seeds[, 3]) + 1L, gone, NA_integer_)
    if (!identical(sd$row, end_row) || !identical(sd$col, end_col))
      add("seed positions differ from %s", source)
    if (!identical(console, sprintf("%d solved of %d issues", solved, issues)))
      add("solved and issues %d, %d, but %s printed \"%s\"", solved, issues, source,
          paste(console, collapse = " | "))
  }
  if (limit == 1000) {
    low <- low_level(function() watershedC(lines * 1, table * 1))
    compare(low$value[[1]], low$value[[2]], low$console, "watershedC")
  }
  if (length(lines) <= 40000 && (limit != 1000 || length(lines) <= 2500)) {
    ref <- with_fill_limit("plain_watershed", limit)(lines, table)
    note_compared("segment_cells")
    compare(ref$image, ref$seeds, ref$output, "the plain model")
  }
  f
}

check_cell_table <- function(before, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  cols <- c("id", "area", "row", "col", "row_min", "row_max", "col_min", "col_max")
  if (!is.data.frame(res) || !identical(names(res), cols)) return("result is no data frame of the eight columns")
  l <- label_values(before$x)
  cell <- !is.na(l) & l > 0
  if (nrow(res) != length(unique(l[cell]))) add("%d rows for %d cells", nrow(res), length(unique(l[cell])))
  if (sum(as.numeric(res$area)) != sum(cell)) add("areas sum to %s, not to the %d labelled pixels",
                                                  format(sum(as.numeric(res$area))), sum(cell))
  if (any(diff(as.numeric(res$id)) <= 0)) add("ids are not ascending")
  fits <- !nrow(res) || max(res$id) <= .Machine$integer.max
  if (fits != is.integer(res$id)) add("id is %s for ids up to %s", typeof(res$id), format(max(res$id)))
  if (!is.integer(res$area)) add("area is %s", typeof(res$area))
  if (!all(vapply(res[5:8], is.integer, TRUE))) add("the bounding box is not integer")
  inside <- res$row_min <= res$row & res$row <= res$row_max & res$col_min <= res$col & res$col <= res$col_max
  if (!all(inside %in% TRUE)) add("the centroid of cell %s lies outside its bounding box",
                                  format(res$id[!inside %in% TRUE][1]))
  if (!length(f) && length(l) <= 90000) {
    ref <- plain_cell_table(l)
    note_compared("cell_table")
    if (!identical(as.numeric(res$id), as.numeric(ref$id)) ||
        !identical(as.numeric(res$area), as.numeric(ref$area)))
      add("ids or areas differ from the plain table")
    else if (!identical(res[5:8], ref[5:8]))
      add("bounding boxes differ from the plain table")
    else if (any(abs(res$row - ref$row) > 1e-9 * pmax(1, abs(ref$row)) |
                 abs(res$col - ref$col) > 1e-9 * pmax(1, abs(ref$col))))
      add("centroids differ from the plain table")
  }
  f
}

# Touching pairs from lists of contacts, each once with cell < neighbour.
folded_pairs <- function(lists) {
  keys <- suppressWarnings(as.integer(names(lists)))
  keep <- !is.na(keys) & keys > 0L
  a <- rep(keys[keep], lengths(lists[keep]))
  b <- as.integer(unlist(lists[keep], use.names = FALSE))
  lo <- pmin(a, b); hi <- pmax(a, b)
  pairs <- unique(data.frame(cell = lo, neighbour = hi)[lo != hi, , drop = FALSE])
  pairs <- pairs[order(pairs$cell, pairs$neighbour), , drop = FALSE]
  rownames(pairs) <- NULL
  pairs
}

check_cell_contacts <- function(before, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  if (!is.data.frame(res) || !identical(names(res), c("cell", "neighbour")) ||
      !is.integer(res$cell) || !is.integer(res$neighbour))
    return("result is no data frame of integer columns cell and neighbour")
  if (any(res$cell >= res$neighbour)) add("a pair with cell >= neighbour")
  if (is.unsorted(order(res$cell, res$neighbour))) add("pairs are not sorted")
  if (anyDuplicated(res)) add("a pair is listed twice")
  l <- label_values(before$x)
  ids <- unique(l[!is.na(l) & l > 0])
  if (!all(c(res$cell, res$neighbour) %in% ids)) add("a pair names a value that is no cell")
  if (!length(f)) {
    lists <- if (length(l) <= 40000) plain_contacts(l)[[1]]
             else low_level(function() getInteractionsC(l * 1))$value[[1]]
    if (length(l) <= 40000) note_compared("cell_contacts")
    want <- folded_pairs(lists)
    got <- res
    rownames(got) <- NULL
    if (!identical(got, want)) add("pairs differ from the contacts' own: %d pairs instead of %d",
                                   nrow(res), nrow(want))
  }
  f
}

check_cell_margin <- function(before, out) {
  res <- out$result
  l <- label_values(before$x)
  if (!is.logical(res) || !identical(dim(res), dim(l)) || anyNA(res))
    return("result is no logical matrix of the labels' dimensions without NA")
  chosen <- matrix(l %in% before$cells, nrow(l), ncol(l))
  r <- as.integer(before$radius)
  include <- if (is.null(before$include_cells)) FALSE else before$include_cells
  if (!identical(before$shape, "ring")) {
    # The disk, by its offsets where that is quick enough.
    if (as.numeric(length(l)) * (2 * min(r, nrow(l) + ncol(l)) + 1)^2 > 4e6) return(character(0))
    note_compared("cell_margin")
    disk <- plain_disk_by_offsets(chosen, r)
    want <- if (include) disk | chosen else disk & !chosen
    if (!identical(res, want))
      return(sprintf("disk margin differs from the plain disk%s at %d pixels",
                     if (include) " with the cells" else " without the cells", sum(res != want)))
    return(character(0))
  }
  ring <- if (length(l) <= 40000 && r <= 2000) {
    note_compared("cell_margin")
    plain_margin(chosen * 1, r) == 1
  } else if (as.numeric(r)^2 >= (nrow(l) + 1)^2 + (ncol(l) + 1)^2) {
    matrix(FALSE, nrow(l), ncol(l))
  } else {
    low_level(function() growMarginC(chosen * 1, r))$value == 1
  }
  want <- if (include) ring | chosen else ring & !chosen
  if (!identical(res, want))
    return(sprintf("margin differs from growMarginC's%s at %d pixels",
                   if (include) " with the cells" else " without the cells", sum(res != want)))
  character(0)
}

check_cell_masks <- function(routine, before, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  fill <- routine == "cell_masks"
  res <- out$result
  lines <- line_values(before$lines)
  if (!is.logical(res) || !identical(dim(res), dim(lines)) || anyNA(res))
    return("result is no logical matrix of the lines' dimensions without NA")
  s <- seed_values(before$seeds)
  n <- length(s$row)
  limit <- if (!fill) Inf else if (is.null(before$fill_limit)) 1000 else as.double(before$fill_limit)
  w <- conditions_of(out, "warning")
  stopped <- integer(0)
  if (length(w)) {
    msg <- conditionMessage(w[[1]])
    if (!fill || length(w) != 1L || !inherits(w[[1]], "morvatex_fill_limit") ||
        !grepl("^[0-9]+ fills? stopped", msg)) {
      add("unexpected warnings: %s", paste(vapply(w, conditionMessage, ""), collapse = " | "))
    } else {
      who <- regmatches(msg, gregexpr("(row|id) [0-9]+", msg))[[1]]
      k <- as.integer(sub("^(row|id) ", "", who))
      stopped <- if (is.null(s$id)) k else match(k, s$id)
      if (as.integer(sub(" .*", "", msg)) < 1) add("a warning of no stopped fill")
      attr(stopped, "count") <- as.integer(sub(" .*", "", msg))
    }
  }
  if (length(conditions_of(out, "message"))) add("a message: %s", conditionMessage(conditions_of(out, "message")[[1]]))
  if (length(f)) return(f)
  count <- if (is.null(attr(stopped, "count"))) 0L else attr(stopped, "count")
  # The stopped fills named, in table order, as x and y lines.
  named <- sprintf("x: %d y: %d", as.integer(s$row[stopped]), as.integer(s$col[stopped] - 1))
  compare <- function(mask, console, source, x_of) {
    want <- mask == (if (fill) 2 else 1)
    dim(want) <- dim(lines)
    if (!identical(res, want)) add("mask differs from %s at %d pixels", source, sum(res != want))
    stops <- console[seq_along(console) %% 2 == 0]
    if (length(stops) != count) add("%d fills stopped, but %s stopped %d", count, source, length(stops))
    else if (!identical(utils::head(x_of(stops), 20L), named))
      add("the seeds named as stopped differ from those of %s", source)
  }
  if (length(lines) <= 40000) {
    # The model walks every seed with x >= 1, and treats a NaN row as the
    # edge: above the image, it makes row 1 usable.
    pad <- rbind(rep(NaN, ncol(lines)), lines)
    model <- with_fill_limit("plain_mask_walks", limit)
    ref <- model(matrix(0, nrow(pad), ncol(pad)), pad, cbind(s$row, s$col - 1), fill)
    note_compared(routine)
    compare(ref$mask[-1, , drop = FALSE], ref$output, "the plain model", identity)
  }
  if (limit == 1000 || !fill) {
    if (all(s$row > 1)) {
      xy <- cbind(s$row - 1, s$col - 1)
      blank <- matrix(0, nrow(lines), ncol(lines))
      low <- if (fill) low_level(function() fillMaskC(blank * 1, lines * 1, xy))
             else low_level(function() generate_maskC(blank * 1, lines * 1, xy))
      # The low-level x counts from 0, the row from 1.
      shift <- function(stops) {
        v <- regmatches(stops, regexec("^x: (-?[0-9]+) y: (-?[0-9]+)$", stops))
        vapply(v, function(m) sprintf("x: %d y: %s", as.integer(m[2]) + 1L, m[3]), "")
      }
      compare(low$value, low$console, if (fill) "fillMaskC" else "generate_maskC", shift)
    }
  }
  f
}

# One call with its checks; returns the findings and, for chaining, the
# arguments for a follow-up call.
run_call <- function(case, args, alias) {
  routine <- case$routine
  before <- lapply(args, deep_copy)
  if (routine %in% interface_names) {
    out <- invoke(case, args)
    f <- check_interface(case, before, args, out)
  } else {
    out <- invoke(case, args)
    f <- check_routine(case, before, args, out, alias)
  }
  if (!identical(as.numeric(out$threads_seen), min(case$threads, thread_limit())))
    f <- c(f, sprintf("morvatex_threads(%d) set, but morvatex_threads() then gave %s",
                      case$threads, format(out$threads_seen)))
  if (can_split(case, args)) {
    compared_threads[[routine]] <- (if (is.null(compared_threads[[routine]])) 0
                                    else compared_threads[[routine]]) + 1
    f <- c(f, one_thread_differences(case, before, args, out))
  }
  next_args <- if (is.null(out$error) && !length(f)) switch(routine,
    watershedC = list(image = out$result[[1]], seeds = out$result[[2]]),
    generate_maskC = , fillMaskC = if (is.double(args$work)) list(mask = out$result, work = args$work, seeds = args$seeds),
    growMarginC = list(image = out$result, radius = args$radius),
    NULL)
  list(findings = f, next_args = next_args, outcome = if (is.null(out$error)) "result" else "error")
}

# The checks of a call of one of the five routines.
check_routine <- function(case, before, args, out, alias) {
  routine <- case$routine
  clean_entry <- routine == "watershedC" && is.matrix(before$image) && is.matrix(before$seeds) &&
    typeof(before$seeds) %in% accepted_types && typeof(before$image) %in% accepted_types &&
    !any(whole_in(as.vector(as_double_like(before$image)), 1, nrow(before$seeds)))
  want <- if (is.na(alias)) expected_error(routine, before) else NULL
  f <- character(0)
  if (!is.null(out$error)) {
    changed_args <- names(args)[!mapply(same, args, before)]
    if (length(changed_args))
      f <- c(f, sprintf("error (%s) but %s changed", describe_error(out$error),
                        paste(changed_args, collapse = ", ")))
    if (length(out$console)) f <- c(f, sprintf("error, yet printed: %s", out$console[1]))
    if (is.na(alias)) {
      ok <- !is.null(want) && (matches(out$error, want$error) ||
                                 any(vapply(want$loose, function(w) matches(out$error, w), TRUE)))
      if (!ok)
        f <- c(f, sprintf("expected %s, got %s",
                          if (is.null(want)) "success" else sprintf("%s%s", want$error$class,
                            if (is.null(want$error$message)) "" else paste0(": ", want$error$message)),
                          describe_error(out$error)))
    }
    return(f)
  }
  if (!is.null(want)) return(sprintf("expected %s, but the call succeeded", want$error$class))
  switch(routine,
    watershedC = if (is.na(alias)) check_watershed(before, args, out, clean_entry)
                 else if (!is.list(out$result) || length(out$result) != 2L) "result is not a list of 2",
    generate_maskC = , fillMaskC = check_mask(routine, before, args, out, alias),
    getInteractionsC = check_contacts(before, args, out),
    growMarginC = check_margin(before, args, out))
}

case_seed <- function(seed, i) ((seed %% 1e5) * 100003 + i) %% 2147483647

# Whether case i calls the R interface, drawn from a stream of its own so
# that the cases of the five routines are built from the same draws as
# before the interface joined.
interface_case <- function(opt, i) {
  if (!is.na(opt$only)) return(opt$only %in% interface_names)
  set.seed((case_seed(opt$seed, i) * 7 + 1234567) %% 2147483647)
  stats::runif(1) < 0.3
}

run_case <- function(opt, i) {
  iface <- interface_case(opt, i)
  set.seed(case_seed(opt$seed, i))
  case <- if (iface) build_interface_case(opt) else build_case(opt)
  if (opt$trace) message(sprintf("case %d: %s", i, describe_case(case)))
  if (opt$dump) {
    cat(sprintf("case %d: %s\narguments:\n", i, describe_case(case)))
    utils::str(case$args)
  }
  args <- case$args
  r <- run_call(case, args, case$alias)
  f <- r$findings
  if (case$chain && is.na(case$alias) && !length(f) && !is.null(r$next_args)) {
    # Results passed back in: dropped and moved seeds, labelled images,
    # marked work images.
    r2 <- run_call(case, r$next_args, NA_character_)
    if (length(r2$findings)) f <- paste("second call:", r2$findings)
    args <- list(first = case$args, second = r$next_args)
  }
  if (opt$dump) { cat("findings:\n"); print(f) }
  list(routine = case$routine, description = describe_case(case), findings = f, args = args,
       outcome = if (is.null(r$outcome)) "error" else r$outcome)
}

main <- function() {
  opt <- parse_options(commandArgs(TRUE))
  cases <- if (is.na(opt$case)) seq_len(opt$cases) else opt$case
  n_findings <- 0
  names_run <- c(routine_names, interface_names)
  tally <- table(factor(character(0), levels = names_run),
                 factor(character(0), levels = c("result", "error")))
  for (i in cases) {
    r <- run_case(opt, i)
    tally[r$routine, r$outcome] <- tally[r$routine, r$outcome] + 1
    if (length(r$findings)) {
      n_findings <- n_findings + 1
      dir.create(opt$out, showWarnings = FALSE, recursive = TRUE)
      rds <- file.path(opt$out, sprintf("case-%d-%d.rds", opt$seed, i))
      saveRDS(r, rds)
      cat(sprintf("FINDING case %d (%s):\n", i, r$description))
      cat(paste0("  ", r$findings, "\n"), sep = "")
      fixed <- paste0(if (is.na(opt$only)) "" else paste(" --only", opt$only),
                      if (is.na(opt$threads)) "" else paste(" --threads", format(opt$threads)),
                      if (is.na(opt$min_pixels)) "" else paste(" --min-pixels", format(opt$min_pixels)))
      cat(sprintf("  reproduce: Rscript tools/fuzz.R --seed %s --case %d%s --dump   (arguments saved in %s)\n",
                  format(opt$seed), i, fixed, rds))
    }
    if (opt$trace && i %% 500 == 0) message(sprintf("fuzz progress: %d cases", i))
  }
  total <- sum(tally)
  if (is.na(opt$case)) {
    count <- function(env) vapply(rownames(tally), function(r)
      if (is.null(env[[r]])) 0 else env[[r]], 0)
    tally <- cbind(tally, "compared with model" = count(compared),
                   "with one thread" = count(compared_threads))
    print(tally)
  }
  cat(sprintf("fuzz: %d cases, %d findings\n", total, n_findings))
  quit(status = if (n_findings > 0) 1L else 0L)
}

main()
