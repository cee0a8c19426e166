#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer,
# then runs the test suite and the fuzz harness under them.  R itself is not
# instrumented, so the sanitizer runtimes are preloaded into it.  Fails when
# a test fails, the harness reports a finding, or a sanitizer reports
# anything.
#   tools/sanitize.sh [--cases N] [--seed S] [--no-tests]
# Environment: MORVATEX_SAN_LIB (library to install into; a temporary one
# by default), MORVATEX_SAN_LOG (where the full output goes).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cases=2000
seed=1
run_tests=yes
while [ $# -gt 0 ]; do
  case $1 in
    --cases) cases=$2; shift ;;
    --seed) seed=$2; shift ;;
    --no-tests) run_tests=no ;;
    *) echo "usage: tools/sanitize.sh [--cases N] [--seed S] [--no-tests]" >&2; exit 2 ;;
  esac
  shift
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=${MORVATEX_SAN_LIB:-$work/lib}
log=${MORVATEX_SAN_LOG:-$work/sanitize.log}
mkdir -p "$lib"
: >"$log"

bash "$root/tools/install-deps.sh" Rcpp testthat || exit 1

cxx=${CXX:-g++}
asan=$($cxx -print-file-name=libasan.so)
ubsan=$($cxx -print-file-name=libubsan.so)
for f in "$asan" "$ubsan"; do
  if [ ! -e "$f" ]; then
    echo "sanitize: $f not found; the compiler's sanitizer runtimes are needed" >&2
    exit 1
  fi
done

flags="-g -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -DMORVATEX_DEBUG -DMORVATEX_TEST_WORKERS"
bash "$root/tools/sanitized-install.sh" sanitize "$flags" -fsanitize=address,undefined "$lib" \
  "$work/install.log" || exit 1

# R's own allocations are never freed at exit: leak detection would only
# report R.  Everything else stops at the first report.
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
under_san() {
  LD_PRELOAD="$asan $ubsan" R_LIBS="$lib${R_LIBS:+:$R_LIBS}" "$@"
}

status=0
if [ $run_tests = yes ]; then
  echo "sanitize: test suite"
  (cd "$root/tests/testthat" && under_san Rscript -e "source('$root/tools/run-tests.R')" \
    -e 'quit(status = run_tests(".", "summary", "sanitize tests:"))') >>"$log" 2>&1 || status=1
  grep -E '^sanitize tests:' "$log" || echo "sanitize tests: did not finish"
fi

echo "sanitize: fuzz harness, $cases cases from seed $seed"
under_san Rscript "$root/tools/fuzz.R" --cases "$cases" --seed "$seed" --trace \
  --out "$work/findings" >>"$log" 2>&1 || status=1
grep -E '^(FINDING|  [a-z])' "$log" | head -60
sed -n '/ result error/,/^fuzz: [0-9]* cases,/p' "$log"
grep -qE '^fuzz: [0-9]+ cases' "$log" || { echo "sanitize: fuzz harness did not finish"; status=1; }

reports=$(grep -cE 'ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer' "$log")
if [ "$reports" -gt 0 ]; then
  status=1
  echo "sanitize: $reports sanitizer report(s):"
  grep -n -B2 -A40 -E 'ERROR: AddressSanitizer|runtime error:' "$log" | head -150
  # The case that was running when the sanitizer stopped the harness.
  grep -E '^case [0-9]+:' "$log" | tail -1 | sed "s/^case \([0-9]*\):.*/sanitize: last case started: \0; rerun it with Rscript tools\/fuzz.R --seed $seed --case \1 --dump/"
fi
if [ $status -ne 0 ] && [ -z "${MORVATEX_SAN_LOG:-}" ]; then
  echo "sanitize: last lines of the log:"
  tail -40 "$log"
fi
echo "sanitize: $reports sanitizer reports, status $status"
exit $status
