#!/usr/bin/env bash
# R CMD build, then R CMD check --as-cran on the built tarball, in a
# temporary directory and without any network access of its own.  Fails on
# every ERROR, WARNING and NOTE except the note that every first CRAN
# submission gets ("New submission").
#   tools/check.sh [extra R CMD check flags]
# Environment: MORVATEX_CHECK_DIR keeps the check directory there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Every package in Suggests, since the check is told to insist on them.
bash "$root/tools/install-deps.sh" --pandoc knitr rmarkdown testthat Rcpp future future.apply \
  sf terra jsonlite SingleCellExperiment SummarizedExperiment igraph future.batchtools progressr parallelly \
  || exit 1
# --as-cran wants qpdf for its check of PDF sizes, and warns without it.
if ! command -v qpdf >/dev/null 2>&1; then
  if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qpdf; } >/dev/null 2>&1
  fi
  command -v qpdf >/dev/null 2>&1 || echo "check: qpdf is missing; R CMD check will warn about it" >&2
fi

work=${MORVATEX_CHECK_DIR:-$(mktemp -d)}
mkdir -p "$work"
[ -n "${MORVATEX_CHECK_DIR:-}" ] || trap 'rm -rf "$work"' EXIT

# Build from a clean export of the tree, so that build products or private
# libraries in the working tree never reach the tarball.
src=$work/src
mkdir -p "$src/Morvatex"
(cd "$root" && tar --exclude=.git --exclude='*.o' --exclude='*.so' --exclude=.Rlib \
  --exclude='*.Rcheck' --exclude='*.tar.gz' -cf - .) | tar -xf - -C "$src/Morvatex"

cd "$work" || exit 1
echo "check: R CMD build"
if ! R CMD build "$src/Morvatex" >build.log 2>&1; then
  cat build.log
  echo "check: R CMD build failed"
  exit 1
fi
tarball=$(ls -t Morvatex_*.tar.gz | head -1)

manual=--no-manual
command -v pdflatex >/dev/null 2>&1 && manual=
# Offline-safe settings: no remote incoming checks, no URL checks, no clock
# check against a time server.  Everything that looks at the package itself
# stays on.
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_CRAN_INCOMING_USE_ASPELL_=false
export _R_CHECK_SYSTEM_CLOCK_=0
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false
export _R_CHECK_URLS_=false
export _R_CHECK_TESTS_NLINES_=0
export _R_CHECK_FORCE_SUGGESTS_=true
export _R_CHECK_CRAN_INCOMING_CHECK_URLS_=false
echo "check: R CMD check --as-cran $manual $* $tarball"
R CMD check --as-cran $manual "$@" "$tarball" >check.out 2>&1
rc=$?
clog=Morvatex.Rcheck/00check.log
[ -f "$clog" ] || { cat check.out; echo "check: no check log"; exit 1; }

# Walk the log: each "* checking ... NOTE|WARNING|ERROR" opens a problem,
# whose details run to the next "* " line.  A few checks put the verdict on
# a line of its own after other output; that line opens a problem as well.
problems=$(awk '
  function flush() {
    if (head == "") return
    ok = 0
    if (level == "NOTE" && head ~ /CRAN incoming feasibility/) {
      ok = 1
      n = split(body, lines, "\n")
      for (i = 1; i <= n; i++) {
        l = lines[i]
        if (l ~ /^[[:space:]]*$/ || l ~ /^Maintainer:/ || l ~ /^New submission/) continue
        ok = 0
      }
    }
    if (!ok) printf "%s\n%s\n", head, body
    head = ""; body = ""
  }
  /^\* / {
    flush()
    if (match($0, /\.\.\. (NOTE|WARNING|ERROR)$/)) {
      head = $0; level = $0; sub(/.* /, "", level)
    }
    prev = $0
    next
  }
  /^ ?(NOTE|WARNING|ERROR)$/ {
    flush()
    level = $0; sub(/^ /, "", level)
    head = prev " ... " level
    next
  }
  /^Status:/ { flush(); next }
  { if (head != "") body = body $0 "\n" }
  { prev = $0 }
  END { flush() }
' "$clog")

status=0
# The status line is the last word on errors and warnings, whatever the
# layout of the sections above it.
if grep -qE '^Status:.*(ERROR|WARNING)' "$clog" && [ -z "$problems" ]; then
  problems="$(grep -E '^Status:' "$clog")"
fi
if [ -n "$problems" ]; then
  status=1
  echo "check: problems found:"
  echo "$problems"
fi
if [ $rc -ne 0 ]; then
  status=1
  tail -60 check.out
fi
grep -E '^Status:' "$clog" | sed 's/^/check: /'
[ $status -eq 0 ] && echo "check: clean (apart from first-submission notes)"
exit $status
