#!/usr/bin/env bash
# Builds the package with ThreadSanitizer and runs the thread tests and a
# fuzz sample at 4 threads under it, with every image split into blocks
# however small (Morvatex.min_pixels_per_thread = 1).  Fails when a test
# fails, the harness reports a finding, or ThreadSanitizer reports anything.
#   tools/tsan.sh [--cases N] [--seed S] [--threads T]
# Environment: MORVATEX_TSAN_LIB (library to install into; a temporary one
# by default), MORVATEX_TSAN_LOG (where the full output goes).
#
# The build runs outside the sanitizer (compilers and make started under
# its runtime fail).  The runtime is preloaded into R's own binary, not into
# the R or Rscript front ends, which are shell scripts that it crashes; the
# binary gets the environment that the front end would set, and runs with
# address randomisation off, without which the runtime fails at start-up on
# some kernels.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cases=300
seed=1
threads=4
while [ $# -gt 0 ]; do
  case $1 in
    --cases) cases=$2; shift ;;
    --seed) seed=$2; shift ;;
    --threads) threads=$2; shift ;;
    *) echo "usage: tools/tsan.sh [--cases N] [--seed S] [--threads T]" >&2; exit 2 ;;
  esac
  shift
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=${MORVATEX_TSAN_LIB:-$work/lib}
log=${MORVATEX_TSAN_LOG:-$work/tsan.log}
mkdir -p "$lib"
: >"$log"

bash "$root/tools/install-deps.sh" Rcpp testthat || exit 1

cxx=${CXX:-g++}
tsan=$($cxx -print-file-name=libtsan.so)
if [ ! -e "$tsan" ]; then
  echo "tsan: $tsan not found; the compiler's ThreadSanitizer runtime is needed" >&2
  exit 1
fi
if ! command -v setarch >/dev/null 2>&1; then
  echo "tsan: setarch is needed to run R without address randomisation" >&2
  exit 1
fi

flags="-g -O1 -fsanitize=thread -fno-omit-frame-pointer -DMORVATEX_DEBUG -DMORVATEX_TEST_WORKERS"
bash "$root/tools/sanitized-install.sh" tsan "$flags" -fsanitize=thread "$lib" \
  "$work/install.log" || exit 1

rhome=$(R RHOME)
r_share=$(Rscript -e 'cat(R.home("share"))')
r_include=$(Rscript -e 'cat(R.home("include"))')
r_doc=$(Rscript -e 'cat(R.home("doc"))')
r_libs=$(Rscript -e 'cat(.libPaths(), sep = ":")')
# Every report is kept (halt_on_error=0) and the exit status is 66 when there
# was any; tools/tsan.supp passes over what other libraries report about
# themselves.
under_tsan() {
  R_HOME=$rhome R_SHARE_DIR=$r_share R_INCLUDE_DIR=$r_include R_DOC_DIR=$r_doc \
    LD_LIBRARY_PATH="$rhome/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    R_LIBS="$lib:$r_libs" \
    TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 suppressions=$root/tools/tsan.supp ${TSAN_OPTIONS:-}" \
    LD_PRELOAD=$tsan \
    setarch "$(uname -m)" -R "$rhome/bin/exec/R" --vanilla --no-echo "$@"
}

status=0
cat >"$work/tests.R" <<EOF
source("$root/tools/run-tests.R")
quit(status = run_tests("$root/tests/testthat/test-threads.R", "summary", "tsan tests:"))
EOF
echo "tsan: thread tests"
(cd "$root/tests/testthat" && under_tsan -f "$work/tests.R") >>"$log" 2>&1 || status=1
grep -E '^tsan tests:' "$log" || { echo "tsan tests: did not finish"; status=1; }

# The runtime is loaded by now; without the preload in its environment a
# shell that the harness starts (mknod for a device node of its own, as
# root) runs as it would outside the sanitizer instead of crashing.
cat >"$work/fuzz.R" <<EOF
Sys.unsetenv("LD_PRELOAD")
options(Morvatex.min_pixels_per_thread = 1)
source("$root/tools/fuzz.R")
EOF
echo "tsan: fuzz harness, $cases cases from seed $seed at $threads threads"
MORVATEX_NUM_THREADS=$threads under_tsan -f "$work/fuzz.R" --args --cases "$cases" --seed "$seed" \
  --out "$work/findings" >>"$log" 2>&1 || status=1
grep -E '^(FINDING|  [a-z])' "$log" | head -60
grep -E '^fuzz: [0-9]+ cases' "$log" || { echo "tsan: fuzz harness did not finish"; status=1; }

reports=$(grep -c 'WARNING: ThreadSanitizer:' "$log")
if [ "$reports" -gt 0 ]; then
  status=1
  echo "tsan: $reports report(s):"
  grep -n -A40 'WARNING: ThreadSanitizer:' "$log" | head -200
fi
if [ $status -ne 0 ] && [ -z "${MORVATEX_TSAN_LOG:-}" ]; then
  echo "tsan: last lines of the log:"
  tail -40 "$log"
fi
echo "tsan: $reports ThreadSanitizer reports, status $status"
exit $status
