#!/usr/bin/env bash
# Runs the test suite, and a small sample of the fuzz harness, under
# valgrind's memcheck.  R itself leaves a few reports of its own; only error
# reports with a frame in the package's library or sources count.  Slow (tens
# of times slower than a plain run), so not part of every CI run.
#   tools/valgrind.sh [--cases N] [--seed S]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cases=100
seed=1
while [ $# -gt 0 ]; do
  case $1 in
    --cases) cases=$2; shift ;;
    --seed) seed=$2; shift ;;
    *) echo "usage: tools/valgrind.sh [--cases N] [--seed S]" >&2; exit 2 ;;
  esac
  shift
done

if ! command -v valgrind >/dev/null 2>&1; then
  if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >/dev/null
  fi
  command -v valgrind >/dev/null 2>&1 || { echo "valgrind: not installed" >&2; exit 1; }
fi
bash "$root/tools/install-deps.sh" Rcpp testthat || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=$work/lib
mkdir -p "$lib"
# Unoptimised with debug information, so that reports name source lines.
. "$root/tools/makevars.sh"
cxx_flag_lines "=" "-g -O0" >"$work/Makevars"
if ! R_MAKEVARS_USER="$work/Makevars" "$root/tools/dev-install.sh" "$lib" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  exit 1
fi

cat >"$work/run.R" <<EOF
source("$root/tools/run-tests.R")
setwd("$root/tests/testthat")
invisible(run_tests(".", "summary", "valgrind tests:"))
commandArgs <- function(...) c("--cases", "$cases", "--seed", "$seed", "--out", "$work/findings")
tryCatch(source("$root/tools/fuzz.R"), error = function(e) cat("valgrind: fuzz stopped:", conditionMessage(e), "\n"))
EOF

vlog=$work/valgrind.log
echo "valgrind: test suite and $cases fuzz cases under memcheck"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" R --vanilla --no-echo \
  -d "valgrind --tool=memcheck --leak-check=no --track-origins=yes --num-callers=30 --log-file=$vlog" \
  -f "$work/run.R" >"$work/out.log" 2>&1
grep -E '^(valgrind tests:|fuzz:|FINDING|  )' "$work/out.log"

# Error blocks are separated by a bare "==PID==" line.  Keep those that pass
# through the package's code: its library, or a line of one of its sources.
ours_re="Morvatex\\.so|[( ]($(cd "$root/src" && ls *.cpp *.h | sed 's/\./\\\\./' | paste -sd'|')):[0-9]"
awk -v ours="$ours_re" '
  /^==[0-9]+== *$/ { if (block ~ ours) { print block; n++ } block = ""; next }
  /^==[0-9]+==/ { block = block $0 "\n" }
  END { if (block ~ ours) { print block; n++ } exit n > 0 }
' "$vlog" >"$work/ours.log"
ours=$?
total=$(grep -E '^==[0-9]+== ERROR SUMMARY' "$vlog" | tail -1)
status=0
if [ $ours -ne 0 ]; then
  status=1
  echo "valgrind: reports in the package's code:"
  head -200 "$work/ours.log"
fi
grep -qE '^valgrind tests: [0-9]+ passed, 0 failed' "$work/out.log" || status=1
grep -qE '^fuzz: [0-9]+ cases, 0 findings' "$work/out.log" || status=1
echo "valgrind: ${total#*== } (all of R); $( [ $ours -ne 0 ] && echo "some" || echo "none" ) in the package's code"
exit $status
