#!/usr/bin/env bash
# Installs what is missing, builds the package into a private library and
# runs the test suite.  Ends with the line "N passed, M failed" (counted from
# testthat's results) and exits non-zero when anything failed.
#   tools/test.sh [--no-simd]
# --no-simd builds with -DMORVATEX_NO_SIMD, which turns every SIMD path off,
# so that the suite runs the scalar code that stands behind each of them and
# that x86-64 builds never reach otherwise.  That build goes into a temporary
# library unless MORVATEX_LIB names one.
# Environment: MORVATEX_LIB (library to install into; .Rlib by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

no_simd=no
while [ $# -gt 0 ]; do
  case $1 in
    --no-simd) no_simd=yes ;;
    *) echo "usage: tools/test.sh [--no-simd]" >&2; exit 2 ;;
  esac
  shift
done

# The private library comes first in R's search path, so that without root
# a package fetched from CRAN lands there rather than in a system library.
deps=${MORVATEX_LIB:-$root/.Rlib}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
export R_LIBS="$deps${R_LIBS:+:$R_LIBS}"
# The optional packages are for the tests of what the results are handed on
# to (sf, terra, igraph, SingleCellExperiment, jsonlite), of many images at
# once (future, future.apply, future.batchtools, progressr) and of the thread
# default (parallelly); without them those tests are skipped.
bash "$root/tools/install-deps.sh" Rcpp testthat Matrix --optional future future.apply \
  future.batchtools progressr parallelly jsonlite sf terra igraph SingleCellExperiment

if [ $no_simd = yes ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  lib=${MORVATEX_LIB:-$work/lib}
  install_log=$work/install.log
  # Without the switch in the sources the flag would change nothing, and
  # this run would only repeat the ordinary one.
  if ! grep -q MORVATEX_NO_SIMD "$root"/src/*.h "$root"/src/*.cpp; then
    echo "test: the sources have no MORVATEX_NO_SIMD switch; nothing to test" >&2
    echo "0 passed, 1 failed"
    exit 1
  fi
  # Appended to R's own flags, so that the build is otherwise the usual one.
  . "$root/tools/makevars.sh"
  cxx_flag_lines "+=" "-DMORVATEX_NO_SIMD" >"$work/Makevars"
  export R_MAKEVARS_USER=$work/Makevars
  echo "test: building with -DMORVATEX_NO_SIMD"
else
  lib=${MORVATEX_LIB:-$root/.Rlib}
  install_log=$lib.install.log
fi

mkdir -p "$lib"
"$root/tools/dev-install.sh" "$lib" >"$install_log" 2>&1 || {
  cat "$install_log" >&2
  echo "0 passed, 1 failed"
  exit 1
}
if [ $no_simd = yes ] && ! grep -q -- "-DMORVATEX_NO_SIMD" "$install_log"; then
  echo "test: the build did not use -DMORVATEX_NO_SIMD" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

cd "$root/tests/testthat"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript -e "source('$root/tools/run-tests.R')" \
  -e 'quit(status = run_tests(".", need_passes = TRUE))'
