# The one way the scripts under tools/ run the test suite or one file of it
# with testthat: sourced, it defines run_tests(), which prints the line
# "PREFIX N passed, M failed" (counted from testthat's results, errors among
# the failures) and returns the exit status, 1 when anything failed.
#   source("tools/run-tests.R"); quit(status = run_tests("."))
# `path` is the directory of the tests (every file in it) or one file;
# `reporter` "progress" or "summary"; with `need_passes` a run in which
# nothing passed fails too.
run_tests <- function(path, reporter = "progress", prefix = "", need_passes = FALSE) {
  suppressPackageStartupMessages({
    library(testthat)
    library(Morvatex)
  })
  rep <- switch(reporter,
                progress = ProgressReporter$new(show_praise = FALSE),
                summary = SummaryReporter$new(show_praise = FALSE),
                stop("reporter must be \"progress\" or \"summary\"", call. = FALSE))
  run <- if (dir.exists(path)) test_dir else test_file
  res <- as.data.frame(run(path, reporter = rep, stop_on_failure = FALSE,
                           stop_on_warning = FALSE))
  passed <- sum(res$passed)
  failed <- sum(res$failed) + sum(res$error)
  cat(sprintf("%s%d passed, %d failed\n", if (nzchar(prefix)) paste0(prefix, " ") else "",
              passed, failed))
  if (failed > 0 || (need_passes && passed == 0)) 1L else 0L
}
