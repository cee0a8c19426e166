#!/usr/bin/env bash
# Installs the working tree into LIB, every unit compiled with FLAGS and the
# library linked with LDFLAGS instead of R's own flags, and fails unless the
# build log shows them: a sanitizer run on an ordinary build would pass for
# the wrong reason.  Shared by tools/sanitize.sh and tools/tsan.sh.
#   tools/sanitized-install.sh NAME "FLAGS" "LDFLAGS" LIB LOG
# NAME prefixes the messages; CXX picks the compiler (g++ by default).
set -uo pipefail
name=$1 flags=$2 ldflags=$3 lib=$4 log=$5
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${CXX:-g++}
. "$root/tools/makevars.sh"

makevars=$(mktemp)
trap 'rm -f "$makevars"' EXIT
{
  for v in CXX CXX11 CXX14 CXX17 CXX20; do echo "$v=$cxx"; done
  cxx_flag_lines "=" "$flags"
  echo "LDFLAGS=$ldflags"
} >"$makevars"

echo "$name: building with $flags"
mkdir -p "$lib"
if ! R_MAKEVARS_USER="$makevars" "$root/tools/dev-install.sh" "$lib" >"$log" 2>&1; then
  cat "$log" >&2
  echo "$name: build failed" >&2
  exit 1
fi
grep -q -- "$ldflags" "$log" || {
  echo "$name: the build did not use the sanitizer flags" >&2
  exit 1
}
