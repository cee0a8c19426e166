# Worker threads: the count and where it comes from, and results that do not
# depend on it.  Small images normally run on one thread, so the identity
# tests lower the pixels a thread must get to 1: every image is then split
# into as many blocks of columns as the count allows.

thread_counts <- c(1L, 2L, 3L, 7L)

# Options and environment variables set until the calling frame (or `env`)
# ends: `undo` runs when `env` exits.
at_exit <- function(undo, env) {
  do.call(base::on.exit, list(as.call(list(undo)), add = TRUE), envir = env)
}

set_options <- function(values, env = parent.frame()) {
  old <- options(values)
  at_exit(function() options(old), env)
}

set_envvars <- function(values, env = parent.frame()) {
  old <- Sys.getenv(names(values), unset = NA, names = TRUE)
  at_exit(function() {
    Sys.unsetenv(names(old)[is.na(old)])
    if (any(!is.na(old))) do.call(Sys.setenv, as.list(old[!is.na(old)]))
  }, env)
  Sys.unsetenv(names(values)[is.na(values)])
  if (any(!is.na(values))) do.call(Sys.setenv, as.list(values[!is.na(values)]))
}

# The value of `call` at each of `thread_counts`, each checked against the
# one-thread value, naming the case and the count that differed.
expect_same_at_every_count <- function(call, name) {
  set_options(list(Morvatex.min_pixels_per_thread = 1, Morvatex.threads = NULL))
  one <- NULL
  for (n in thread_counts) {
    options(Morvatex.threads = n)
    value <- call()
    if (is.null(one)) {
      one <- value
    } else {
      expect_identical(value, one, info = sprintf("%s at %d threads", name, n))
    }
  }
  invisible(one)
}

# The default count, or NA where R cannot tell the CPUs (detectCores() runs
# a shell, which fails under ThreadSanitizer).
half_the_cpus <- function() {
  cpus <- parallel::detectCores()
  if (is.na(cpus)) NA_integer_ else max(1L, cpus %/% 2L)
}

# Each setting of the count starts from none: no option, no variable.
local_no_setting <- function(env = parent.frame()) {
  set_options(list(Morvatex.threads = NULL), env)
  set_envvars(c(MORVATEX_NUM_THREADS = NA, OMP_THREAD_LIMIT = NA, `_R_CHECK_LIMIT_CORES_` = NA), env)
}

test_that("morvatex_threads() reports the count and morvatex_threads(n) sets it", {
  local_no_setting()
  default <- morvatex_threads()
  expect_true(is.integer(default) && length(default) == 1L && default >= 1L)
  if (!is.na(half_the_cpus())) expect_identical(default, half_the_cpus())
  expect_identical(withVisible(morvatex_threads(3))$visible, FALSE)
  expect_identical(morvatex_threads(5), 3L)
  expect_identical(morvatex_threads(), 5L)
  expect_identical(getOption("Morvatex.threads"), 5L)
})

test_that("option, environment and limits decide the count in their order", {
  cases <- list(
    list(name = "option", options = list(Morvatex.threads = 4), env = c(), want = 4L),
    list(name = "option over variable", options = list(Morvatex.threads = 4),
         env = c(MORVATEX_NUM_THREADS = "6"), want = 4L),
    list(name = "variable", options = list(), env = c(MORVATEX_NUM_THREADS = "6"), want = 6L),
    list(name = "thread limit caps the option", options = list(Morvatex.threads = 9),
         env = c(OMP_THREAD_LIMIT = "3"), want = 3L),
    list(name = "thread limit caps the variable", options = list(),
         env = c(MORVATEX_NUM_THREADS = "6", OMP_THREAD_LIMIT = "2"), want = 2L),
    list(name = "check limit sets the default", options = list(),
         env = c(`_R_CHECK_LIMIT_CORES_` = "TRUE"), want = 2L),
    list(name = "check limit leaves a setting alone", options = list(Morvatex.threads = 5),
         env = c(`_R_CHECK_LIMIT_CORES_` = "TRUE"), want = 5L),
    list(name = "check limit switched off", options = list(),
         env = c(`_R_CHECK_LIMIT_CORES_` = "false"),
         want = half_the_cpus())
  )
  for (case in cases) {
    local({
      local_no_setting()
      set_options(case$options)
      if (length(case$env)) set_envvars(case$env)
      if (!is.na(case$want)) expect_identical(morvatex_threads(), case$want, info = case$name)
    })
  }
})

test_that("settings that are not counts are refused or passed over", {
  local_no_setting()
  for (bad in list(0, -2, 2.5, NA, NA_integer_, 1025, "4", c(2, 3), NULL, TRUE)) {
    expect_error(morvatex_threads(bad), "n must be a single whole number from 1 to 1024",
                 info = deparse(bad))
  }
  expect_null(getOption("Morvatex.threads"))
  default <- morvatex_threads()
  set_options(list(Morvatex.threads = "many"))
  expect_warning(n <- morvatex_threads(), "option Morvatex.threads = \"many\" .* ignored")
  expect_identical(n, default)
  options(Morvatex.threads = NULL)
  set_envvars(c(MORVATEX_NUM_THREADS = "4x"))
  expect_warning(n <- morvatex_threads(), "MORVATEX_NUM_THREADS = \"4x\" .* ignored")
  expect_identical(n, default)
})

test_that("a forked child runs on one thread unless the count is set there", {
  skip_on_os("windows")
  set_options(list(Morvatex.threads = 4))
  got <- parallel::mclapply(1:2, function(i) {
    before <- morvatex_threads()
    morvatex_threads(3)
    c(before, morvatex_threads())
  }, mc.cores = 2)
  expect_identical(got, list(c(1L, 3L), c(1L, 3L)))
  expect_identical(morvatex_threads(), 4L)
})

test_that("an error in a worker becomes one R error after every worker has stopped", {
  control <- Morvatex:::`_Morvatex_thread_control`
  set_options(list(Morvatex.threads = NULL))
  for (n in thread_counts) {
    options(Morvatex.threads = n)
    expect_identical(.Call(control, "fail", c(64L, 1L)), rep(1L, 64), info = n)
    # The error of the lowest failing task, whichever thread meets one first.
    expect_error(.Call(control, "fail", c(5L, 1L)), "^worker task 5 failed$", info = n)
    expect_error(.Call(control, "fail", c(0L, 2L)), class = "std::bad_alloc", info = n)
  }
  # The process goes on, with its threads, after the errors.
  image <- matrix(c(0, 1, 0, 0), 2, 2)
  expect_identical(growMarginC(image, 1L), growMarginC(image, 1L))
})

# Label images whose pairs, runs and repeats cross the edges of blocks of
# columns: long runs along rows and along columns, values that are not ids,
# and shapes with more threads than columns.
thread_images <- function() {
  set.seed(13)
  speckled <- function(nr, nc, pool, fill) {
    v <- ifelse(stats::runif(nr * nc) < fill, sample(pool, nr * nc, replace = TRUE), 0)
    matrix(as.double(v), nr, nc)
  }
  odd <- c(1, 2, 3, 7, 7.9, -3, NaN, NA, Inf, -0.0, 2^31, 1e10)
  list(
    "speckled ids" = speckled(41, 57, 1:9, 0.6),
    "odd values" = speckled(23, 61, odd, 0.7),
    "rows of one value" = matrix(as.double(rep(c(5, 0, 9, 9, 0, 2), length.out = 30)), 30, 44),
    "columns of one value" = matrix(as.double(rep(c(4, 4, 0, 8, 1), each = 26, length.out = 26 * 47)), 26, 47),
    "blocks" = kronecker(matrix(sample(c(0, 1:12), 35, TRUE), 5, 7), matrix(1, 9, 6)),
    "tiny" = matrix(c(0, 3, 0, 5, 0, 3, 0, 5, 0, 3, 0, 5, 0, 3, 0, 5, 0, 3, 0, 5, 0, 3, 0, 5, 0), 5, 5),
    "fewer columns than threads" = speckled(70, 6, 1:4, 0.5),
    "one visited column" = speckled(90, 5, 1:3, 0.5),
    "wide and flat" = speckled(7, 700, 1:30, 0.8),
    "tall and thin" = speckled(700, 9, 1:30, 0.8),
    "too small to visit" = matrix(1:16 + 0, 4, 4),
    "no pixels" = matrix(0, 0, 5)
  )
}

test_that("contacts are the same at every thread count", {
  images <- thread_images()
  for (name in names(images)) {
    image <- images[[name]]
    one <- expect_same_at_every_count(function() getInteractionsC(image), name)
    expect_identical(one, plain_contacts(image), info = name)
  }
})

test_that("margins are the same at every thread count", {
  images <- thread_images()
  for (name in names(images)) {
    for (radius in c(0L, 1L, 2L, 5L, 40L)) {
      image <- images[[name]]
      label <- sprintf("%s, radius %d", name, radius)
      one <- expect_same_at_every_count(function() growMarginC(image, radius), label)
      if (length(image)) expect_identical(one, plain_margin(image, radius), info = label)
    }
  }
})

# ---------------------------------------------------------------------------
# Watershed and masks: blocks of columns, regions that cross their edges

seed_table <- function(xy) cbind(seq_len(nrow(xy)), xy) + 0

# Label images and seed tables where the split could matter: cells that
# cross many narrow blocks, seeds of one region in different blocks (a band
# across the whole image), regions past the fill limits, -0.0 pixels,
# contested seeds, and the cases that take the pass in table order.
watershed_cases <- function() {
  set.seed(31)
  tissue <- synthetic_tissue(90, 140, cell_size = 150, extra_inside = 0.3, extra_line = 0.2,
                             seed = 5)
  around <- synthetic_tissue(120, cell_size = 1800, extra_inside = 0.6, extra_line = 0.3,
                             seed = 2)
  around$image[sample(which(around$image == 0), 6)] <- -0
  band <- free_rectangle(3, 400)
  square <- free_rectangle(46, 46)
  two <- cbind(free_rectangle(46, 46), free_rectangle(46, 20))
  with_ids <- tissue
  with_ids$image[c(200, 5000, 9000)] <- c(3, 7, 7)
  shuffled <- tissue
  shuffled$seeds[, 1] <- rev(shuffled$seeds[, 1])
  list(
    "contested tissue" = tissue,
    "cells around the limit, -0.0 pixels" = around,
    "band across every block, sure" = list(image = band, seeds = seed_table(cbind(2, c(390, 7, 150, 260, 2)))),
    "square past the limit, seeds in many blocks" =
      list(image = square, seeds = seed_table(cbind(c(24, 2, 40, 24), c(24, 2, 45, 10)))),
    "square abandoned, then a second region" =
      list(image = two, seeds = seed_table(cbind(c(24, 10, 24), c(24, 60, 30)))),
    "ids in the image before the call" = with_ids,
    "ids out of row order" = shuffled
  )
}

watershed_at <- function(image, seeds) {
  image <- image + 0
  seeds <- seeds + 0
  console <- capture.output(invisible(watershedC(image, seeds)))
  list(image = image, seeds = seeds, console = console)
}

test_that("the watershed is the same at every thread count", {
  cases <- watershed_cases()
  for (name in names(cases)) {
    cs <- cases[[name]]
    expect_same_at_every_count(function() watershed_at(cs$image, cs$seeds), name)
  }
})

test_that("segment_cells is the same at every thread count", {
  cases <- watershed_cases()
  for (name in names(cases)) {
    cs <- cases[[name]]
    for (limit in c(1000, 40)) {
      for (merge in c(FALSE, TRUE)) {
        expect_same_at_every_count(
          function() .Call("_Morvatex_segment_cells", cs$image, cs$seeds, limit, merge,
                           PACKAGE = "Morvatex"),
          sprintf("%s, fill limit %g%s", name, limit, if (merge) ", merge" else ""))
      }
    }
  }
})

# Work images and seed points for the masks: the same shapes, with seeds on
# lines, on other taken pixels and repeated, fills that stop at the bound
# (with their console lines, in order), and a mask that is the work image.
mask_cases <- function() {
  set.seed(37)
  tissue <- synthetic_tissue(90, 140, cell_size = 150, extra_inside = 0.3, extra_line = 0.2,
                             seed = 5)
  negative <- tissue$image
  negative[sample(which(negative == 0), 40)] <- -0
  taken <- tissue$image
  taken[sample(which(taken == 0), 30)] <- 3
  xy <- tissue$seeds[, 2:3]
  on_taken <- rbind(xy, (which(taken == 3, arr.ind = TRUE) - 1)[1:10, ])
  stops <- cbind(free_rectangle(46, 46), free_rectangle(46, 46), rbind(free_rectangle(45, 45), -1))
  band <- free_rectangle(3, 400)
  list(
    "tissue with seeds on lines" = list(work = tissue$image, seeds = xy),
    "tissue without seeds on lines" =
      list(work = tissue$image, seeds = xy[tissue$image[xy + 1] == 0, ]),
    "-0.0 pixels" = list(work = negative, seeds = xy),
    "seeds on taken pixels" = list(work = taken, seeds = on_taken),
    "fills that stop, in order" =
      list(work = stops, seeds = cbind(c(24, 30, 24, 5, 20, 24), c(120, 24, 70, 100, 10, 24)) + 0),
    "band across every block" = list(work = band, seeds = cbind(2, c(390, 7, 150, 260, 2)) + 0)
  )
}

masks_at <- function(routine, work, seeds, same_object = FALSE) {
  work <- work + 0
  mask <- if (same_object) work else matrix(0, nrow(work), ncol(work))
  console <- capture.output(invisible(routine(mask, work, seeds)))
  list(mask = mask, work = work, console = console)
}

test_that("both masks are the same at every thread count", {
  cases <- mask_cases()
  routines <- list(generate_maskC = generate_maskC, fillMaskC = fillMaskC)
  for (name in names(cases)) {
    cs <- cases[[name]]
    for (r in names(routines)) {
      for (same in c(FALSE, TRUE)) {
        label <- sprintf("%s, %s%s", name, r, if (same) ", mask is work" else "")
        expect_same_at_every_count(function() masks_at(routines[[r]], cs$work, cs$seeds, same),
                                   label)
      }
    }
  }
  stops <- cases[["fills that stop, in order"]]
  one <- masks_at(fillMaskC, stops$work, stops$seeds)
  # The 45 x 45 square is walked step by step and fills whole; both 46 x 46
  # squares stop, in table order.
  expect_identical(one$console, c("STACK issue that shouldn't exist!", "x: 30 y: 24",
                                  "STACK issue that shouldn't exist!", "x: 24 y: 70"))
})

test_that("cell_masks is the same at every thread count", {
  cases <- mask_cases()
  for (name in names(cases)) {
    cs <- cases[[name]]
    for (outline in c(FALSE, TRUE)) {
      for (limit in c(1000, 30)) {
        expect_same_at_every_count(
          function() .Call("_Morvatex_cell_masks", cs$work, cs$seeds, limit, outline,
                           PACKAGE = "Morvatex"),
          sprintf("%s, %s, fill limit %g", name, if (outline) "outline" else "fill", limit))
      }
    }
  }
})
