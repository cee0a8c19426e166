# Worker threads: the count and where it comes from, and results that do not
# depend on it (expect_same_at_every_count, in helper-threads.R).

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

# The default count, or NA where R cannot tell the CPUs (detectCores() runs
# a shell, which fails under ThreadSanitizer): half of them, and no more
# than parallelly's count where it is installed.
half_the_cpus <- function() {
  cpus <- parallel::detectCores()
  if (is.na(cpus)) return(NA_integer_)
  half <- max(1L, cpus %/% 2L)
  if (requireNamespace("parallelly", quietly = TRUE)) {
    half <- min(half, as.integer(parallelly::availableCores()))
  }
  half
}

# ThreadSanitizer cannot start threads in a child forked from a process that
# has threads, as the pool's workers are.
skip_under_thread_sanitizer <- function() {
  skip_if(nzchar(Sys.getenv("TSAN_OPTIONS")), "threads in forked children under ThreadSanitizer")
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
    # NULL: the default, found once the settings are in place.
    list(name = "check limit switched off", options = list(),
         env = c(`_R_CHECK_LIMIT_CORES_` = "false"), want = NULL)
  )
  for (case in cases) {
    local({
      local_no_setting()
      set_options(case$options)
      if (length(case$env)) set_envvars(case$env)
      want <- if (is.null(case$want)) half_the_cpus() else case$want
      if (!is.na(want)) expect_identical(morvatex_threads(), want, info = case$name)
    })
  }
})

test_that("the default takes no more cores than the session may use", {
  skip_if_not_installed("parallelly")
  skip_on_os("windows")
  cpus <- parallel::detectCores()
  skip_if(is.na(cpus))
  half <- max(1L, cpus %/% 2L)
  # A container or an affinity mask may grant fewer cores than the machine
  # has; the child sees the same limit.
  granted <- as.integer(parallelly::availableCores())
  cases <- list(
    list(name = "Slurm grants 3 cores", env = "SLURM_CPUS_PER_TASK=3",
         want = min(half, 3L, granted)),
    list(name = "Slurm grants 1 core", env = "SLURM_CPUS_PER_TASK=1", want = 1L),
    list(name = "the variable over the grant",
         env = c("SLURM_CPUS_PER_TASK=1", "MORVATEX_NUM_THREADS=5"), want = 5L)
  )
  for (case in cases) {
    got <- fresh_session("cat(Morvatex::morvatex_threads())", case$env)
    expect_identical(got$out, as.character(case$want), info = case$name)
  }
  # mc.cores as it stands at the call: a future's worker sets it while it
  # evaluates.
  local_no_setting()
  for (mc in list(1L, 2, 0)) {
    local({
      set_options(list(mc.cores = mc))
      expect_identical(morvatex_threads(), min(half, max(1L, as.integer(mc))), info = mc)
      expect_identical(morvatex_threads(), half_the_cpus(), info = mc)
    })
  }
})

test_that("a future's worker runs on the cores it was given", {
  skip_under_thread_sanitizer()
  skip_if_not_installed("future")
  skip_if_not_installed("parallelly")
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  n <- future::value(future::future(Morvatex::morvatex_threads(), seed = NULL))
  expect_identical(n, 1L)
})

test_that("thread counts are read alike from the option, the variable and the argument", {
  local_no_setting()
  default <- morvatex_threads()
  cases <- list(
    list(text = "4", want = 4L), list(text = " 4 ", want = 4L), list(text = "+4", want = 4L),
    list(text = "1024", want = 1024L), list(text = "1", want = 1L),
    list(text = "0", want = NA), list(text = "1025", want = NA), list(text = "-3", want = NA),
    list(text = "4x", want = NA), list(text = "2.5", want = NA), list(text = "1e3", want = NA),
    list(text = "0x10", want = NA), list(text = "+", want = NA), list(text = "- 4", want = NA),
    list(text = "99999999999999999999", want = NA)
  )
  for (case in cases) {
    local({
      set_envvars(c(MORVATEX_NUM_THREADS = case$text))
      label <- sprintf("MORVATEX_NUM_THREADS = \"%s\"", case$text)
      if (is.na(case$want)) {
        expect_warning(n <- morvatex_threads(), "is ignored", info = label)
        expect_identical(n, default, info = label)
      } else {
        expect_identical(morvatex_threads(), case$want, info = label)
        number <- as.numeric(case$text)
        expect_identical(morvatex_threads(number), case$want, info = label)
        expect_identical(morvatex_threads(), case$want, info = label)
        options(Morvatex.threads = NULL)
      }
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
    # Failing tasks that are the slower the lower they are, on workers that
    # start together: the tasks above the lowest fail first in time.
    local({
      set_options(list(Morvatex.test_workers = 1))
      for (first in c(0L, 5L, 60L)) {
        expect_error(.Call(control, "fail", c(first, 1L, 30L)),
                     sprintf("^worker task %d failed$", first),
                     info = sprintf("%d threads, tasks from %d fail, the low ones slowly", n, first))
      }
    })
  }
  # The process goes on, with its threads, after the errors.
  image <- matrix(c(0, 1, 0, 0), 2, 2)
  expect_identical(growMarginC(image, 1L), growMarginC(image, 1L))
})

test_that("forked children start workers of their own", {
  skip_on_os("windows")
  skip_under_thread_sanitizer()
  local_no_setting()
  set_options(list(Morvatex.min_pixels_per_thread = 1, Morvatex.threads = 4))
  cs <- list(image = free_rectangle(30, 40), seeds = seeds_at(3, 5, 20, 30))
  segment <- function() .Call("_Morvatex_segment_cells", cs$image, cs$seeds, 1000, FALSE,
                              PACKAGE = "Morvatex")
  # The parent's workers wait in their pool when the children are forked.
  here <- segment()
  got <- parallel::mclapply(1:2, function(i) {
    morvatex_threads(3)
    segment()
  }, mc.cores = 2)
  expect_identical(got, list(here, here))
  expect_identical(segment(), here)
})

test_that("the waiting workers let the library unload and R exit", {
  skip_on_os("windows")
  code <- paste(
    "options(Morvatex.threads = 4, Morvatex.min_pixels_per_thread = 1)",
    "m <- Morvatex::growMarginC(matrix(c(0, 1, 0, 0), 20, 20), 2L)",
    "unloadNamespace('Morvatex')",
    "cat(!'Morvatex' %in% loadedNamespaces(), !any(grepl('Morvatex', names(getLoadedDLLs()))))",
    sep = "; ")
  got <- fresh_session(code)
  expect_identical(got$status, 0L)
  expect_identical(got$out, "TRUE TRUE")
  got <- fresh_session(paste(
    "options(Morvatex.threads = 4, Morvatex.min_pixels_per_thread = 1)",
    "m <- Morvatex::growMarginC(matrix(c(0, 1, 0, 0), 20, 20), 2L)",
    "cat('done')", sep = "; "))
  expect_identical(got, list(out = "done", status = 0L))
})

test_that("an interface call stops at R's interrupt and time limit, at every count", {
  wait <- function(seconds) .Call("_Morvatex_wait_for_interrupt", seconds, PACKAGE = "Morvatex")
  on.exit(setTimeLimit(), add = TRUE)
  set_options(list(Morvatex.threads = NULL, Morvatex.test_workers = NULL))
  for (n in thread_counts) {
    for (on_workers in list(NULL, 1)) {
      options(Morvatex.threads = n, Morvatex.test_workers = on_workers)
      label <- sprintf("%d threads%s", n, if (is.null(on_workers)) "" else ", on workers")
      expect_identical(wait(0.01), n, info = label)
      # R's own error, at the first poll after the limit, where the tasks
      # would otherwise wait for a minute.
      t0 <- proc.time()[["elapsed"]]
      err <- tryCatch({
        setTimeLimit(elapsed = 0.05, transient = TRUE)
        wait(60)
      }, error = function(e) e)
      setTimeLimit()
      expect_s3_class(err, "error")
      expect_identical(conditionMessage(err), "reached elapsed time limit", info = label)
      expect_lt(proc.time()[["elapsed"]] - t0, 30)
      # No task of the call stopped is left running: the next one has every
      # worker.
      expect_identical(wait(0.01), n, info = label)
    }
  }
  skip_on_os("windows")
  code <- paste(
    "options(Morvatex.threads = 4)",
    "pid <- Sys.getpid()",
    "job <- parallel::mcparallel({ Sys.sleep(0.3); tools::pskill(pid, tools::SIGINT) })",
    "r <- tryCatch(.Call('_Morvatex_wait_for_interrupt', 60, PACKAGE = 'Morvatex'),",
    "  interrupt = function(e) 'interrupt', error = function(e) conditionMessage(e))",
    "cat(r, .Call('_Morvatex_wait_for_interrupt', 0.01, PACKAGE = 'Morvatex'))",
    sep = "\n")
  got <- fresh_session(paste0("library(Morvatex)\n", code))
  expect_identical(got, list(out = "interrupt 4", status = 0L))
})

test_that("a call made from an R handler inside a polled call leaves both calls whole", {
  skip_on_os("windows")
  # R runs calling handlers from inside the poll of the outer call, whose
  # workers go on meanwhile.  Each case prints the outer call's result (or
  # its condition), the inner call's, and that of a call made afterwards.
  # A fault here aborts R, hence the fresh session.
  setup <- c(
    "library(Morvatex)", "options(Morvatex.threads = 4)", "pid <- Sys.getpid()",
    "wait <- function(s) .Call('_Morvatex_wait_for_interrupt', s, PACKAGE = 'Morvatex')",
    "lines <- matrix(0, 40, 30); lines[, 15] <- -1",
    "seeds <- data.frame(row = c(20, 20), col = c(7, 23))",
    "want <- segment_cells(lines, seeds)$labels",
    "inner <- NA",
    "interrupt_soon <- function() parallel::mcparallel({",
    "  Sys.sleep(0.3); tools::pskill(pid, tools::SIGINT) })")
  limit <- "setTimeLimit(elapsed = 0.05, transient = TRUE)"
  cases <- list(
    list(label = "the error of a time limit", want = "reached elapsed time limit 4 4", code = c(
      "r <- tryCatch(withCallingHandlers({", limit, "wait(60) },",
      "  error = function(e) { setTimeLimit(); inner <<- wait(0.05) }),",
      "  error = function(e) conditionMessage(e))")),
    list(label = "a segmentation under a time limit", want = "reached elapsed time limit TRUE 4",
         code = c(
      "r <- tryCatch(withCallingHandlers({", limit, "wait(60) },",
      "  error = function(e) {",
      "    setTimeLimit(); inner <<- identical(segment_cells(lines, seeds)$labels, want) }),",
      "  error = function(e) conditionMessage(e))")),
    list(label = "an interrupt", want = "interrupt 4 4", code = c(
      "job <- interrupt_soon()",
      "r <- tryCatch(withCallingHandlers(wait(60), interrupt = function(e) inner <<- wait(0.05)),",
      "  interrupt = function(e) 'interrupt')")),
    # The outer call goes on: its workers were neither stopped nor taken.
    list(label = "an interrupt resumed", want = "4 4 4", code = c(
      "job <- interrupt_soon()",
      "r <- withCallingHandlers(wait(1), interrupt = function(e) {",
      "  inner <<- wait(0.05); invokeRestart('resume') })")))
  for (case in cases) {
    code <- c(setup, case$code, "cat(r, inner, wait(0.01))")
    got <- fresh_session(paste(code, collapse = "\n"))
    expect_identical(got, list(out = case$want, status = 0L), info = case$label)
  }
})

test_that("the interface leaves R's random-number state alone", {
  cases <- list(
    list(name = "the R interface", want = "FALSE", calls = c(
      "lines <- matrix(-1, 12, 12); lines[2:11, 2:11] <- 0; lines[, 7] <- -1",
      "seeds <- data.frame(row = c(4, 4), col = c(3, 9))",
      "cells <- segment_cells(lines, seeds)",
      "m <- cell_masks(lines, seeds)",
      "o <- cell_outlines(lines, seeds)")),
    list(name = "the five low-level routines keep their random-number scope", want = "TRUE",
         calls = c("image <- matrix(0, 5, 5); seeds <- cbind(1, 2, 2)",
                   "invisible(capture.output(watershedC(image, seeds)))"))
  )
  for (case in cases) {
    code <- paste(c("library(Morvatex)", case$calls,
                    "cat(exists('.Random.seed', envir = globalenv()))"), collapse = "; ")
    expect_identical(fresh_session(code), list(out = case$want, status = 0L), info = case$name)
  }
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

test_that("blocks one column wide give the result of one thread", {
  image <- column_blocks_image()
  xy <- column_blocks_seeds()
  seeds <- seed_table(xy)
  for (limit in c(1000, 20)) for (merge in c(FALSE, TRUE)) {
    expect_same_at_every_count(
      function() .Call("_Morvatex_segment_cells", image, seeds, limit, merge,
                       PACKAGE = "Morvatex"),
      sprintf("segment_cells, fill limit %g, merge %s", limit, merge))
  }
  expect_same_at_every_count(function() watershed_at(image, seeds), "watershedC")
  routines <- list(generate_maskC = generate_maskC, fillMaskC = fillMaskC)
  for (r in names(routines)) {
    expect_same_at_every_count(function() masks_at(routines[[r]], image, xy), r)
  }
  for (outline in c(FALSE, TRUE)) {
    expect_same_at_every_count(
      function() .Call("_Morvatex_cell_masks", image, xy, 1000, outline, PACKAGE = "Morvatex"),
      sprintf("cell_masks, %s", if (outline) "outline" else "fill"))
  }
})

# The synthetic images split their columns into blocks: the labels, lines
# and main seeds merge across blocks, the stains are per column.  Ten
# columns are ten blocks of one column at 8 threads.
test_that("synthetic tissues and slides are the same at every thread count", {
  cases <- list(
    "tissue 90 x 140" = function() synthetic_tissue(90, 140, cell_size = 150, seed = 3),
    "tissue in one-column blocks" = function() synthetic_tissue(200, 10, cell_size = 30,
                                                                frame = 1, seed = 4),
    "a window of rows" = function() asNamespace("Morvatex")$tissue_lines(
      120L, 10L, 37L, 81L, 0L, 5, 24, 2, 1:48 * 2.5, rep(c(2.2, 7.9), each = 24))
  )
  for (name in names(cases)) expect_same_at_every_count(cases[[name]], name)
  expect_same_at_every_count(
    function() asNamespace("Morvatex")$slide_in_memory(70, 12, seed = 2, cell_size = 40,
                                                       frame = 1, strip = 16),
    "slide in strips, one-column blocks")
})

test_that("the per-cell passes and the image checks give one thread's result on blocks one column wide", {
  # 40000 rows make the measurements' blocks one column wide whatever the
  # count (their grain is some 65536 pixels); cells of 7 to 13 rows, in
  # each column shifted against the one before, so that every cell crosses
  # block edges.  The points land on all of them and beside the image.
  set.seed(71)
  nr <- 40000
  col_ids <- function(shift) c(rep(0, shift), rep(seq_len(4000), times = sample(7:13, 4000, TRUE)))[seq_len(nr)]
  tall <- cbind(col_ids(0), col_ids(3), col_ids(5))
  tall[sample(length(tall), 500)] <- 0
  images <- list(a = matrix(rnorm(length(tall)), nr), b = matrix(sample(c(1:5, NA), length(tall), TRUE), nr))
  points <- data.frame(row = runif(3000, 0, nr + 1), col = runif(3000, 0, 4.5),
                       gene = factor(sample(letters[1:5], 3000, TRUE)))
  # The segmentation of the fixture whose ten columns are ten blocks at
  # seven threads, as labels for the tables and contacts.
  wide <- .Call("_Morvatex_segment_cells", column_blocks_image(), seed_table(column_blocks_seeds()),
                1000, FALSE, PACKAGE = "Morvatex")$labels
  # Bad values in two blocks: the first in storage order must be named.
  bad_labels <- replace(wide + 0, c(9 * 4002 + 7, 3 * 4002 + 11), 0.5)
  bad_lines <- replace(column_blocks_image(), c(8 * 4002 + 2, 2 * 4002 + 5), 2)
  message_of <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
  calls <- list(
    intensities = function() cell_intensities(tall, images, c("mean", "sum", "sd", "min", "median")),
    counts = function() suppressMessages(cell_counts(tall, points)),
    table = function() cell_table(wide),
    contacts = function() cell_contacts(wide),
    table_bad = function() message_of(cell_table(bad_labels)),
    contacts_bad = function() message_of(cell_contacts(bad_labels)),
    lines_bad = function() message_of(segment_cells(bad_lines, column_blocks_seeds()))
  )
  for (name in names(calls)) expect_same_at_every_count(calls[[name]], name)
  expect_match(calls$table_bad(), "holds 0.5 at \\[11, 4\\]")
  expect_match(calls$contacts_bad(), "holds 0.5 at \\[11, 4\\]")
  expect_match(calls$lines_bad(), "\\[5, 3\\]")
})
