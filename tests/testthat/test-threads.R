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
