# Runs one file of the test suite against the Morvatex found first on the
# library path (make test-file puts .Rlib there, built when stale), and
# exits non-zero when a test failed or stopped with an error.
#   Rscript tools/test-file.R FILE
# FILE is test-threads.R, threads or tests/testthat/test-threads.R alike.
file <- commandArgs(TRUE)
if (length(file) != 1L || !nzchar(file))
  stop("give one test file, such as test-threads.R", call. = FALSE)
here <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
tests <- normalizePath(file.path(dirname(here), "..", "tests", "testthat"))
f <- basename(file)
if (!startsWith(f, "test-")) f <- paste0("test-", f)
if (!endsWith(f, ".R")) f <- paste0(f, ".R")
if (!file.exists(file.path(tests, f)))
  stop("no test file ", f, " in tests/testthat; give one of ",
       paste(list.files(tests, "^test-.*\\.R$"), collapse = ", "), call. = FALSE)
source(file.path(dirname(here), "run-tests.R"))
setwd(tests)
quit(status = run_tests(f))
