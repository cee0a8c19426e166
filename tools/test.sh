#!/usr/bin/env bash
# Installs what is missing, builds the package into a private library and
# runs the test suite.  Ends with the line "N passed, M failed" (counted from
# testthat's results) and exits non-zero when anything failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${MORVATEX_LIB:-$root/.Rlib}

bash "$root/tools/install-deps.sh" Rcpp testthat
"$root/tools/dev-install.sh" "$lib" >"$lib.install.log" 2>&1 || {
  cat "$lib.install.log" >&2
  echo "0 passed, 1 failed"
  exit 1
}

cd "$root/tests/testthat"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript -e '
  suppressPackageStartupMessages({ library(testthat); library(Morvatex) })
  res <- as.data.frame(test_dir(".", reporter = ProgressReporter$new(show_praise = FALSE),
                                stop_on_failure = FALSE, stop_on_warning = FALSE))
  passed <- sum(res$passed)
  failed <- sum(res$failed) + sum(res$error)
  cat(sprintf("%d passed, %d failed\n", passed, failed))
  quit(status = if (failed > 0 || passed == 0) 1L else 0L)
'
