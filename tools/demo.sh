#!/usr/bin/env bash
# Installs what is missing (Rcpp), builds the package into a private library
# and runs the demo, which writes a PNG and prints where it is.
#   bash tools/demo.sh [OUTPUT.png]     (default: ./morvatex-demo.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${MORVATEX_LIB:-$root/.Rlib}

bash "$root/tools/install-deps.sh" Rcpp
mkdir -p "$lib"
"$root/tools/dev-install.sh" "$lib" >"$lib.install.log" 2>&1 || {
  cat "$lib.install.log" >&2
  echo "demo: building the package failed (log above)" >&2
  exit 1
}

R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript "$root/tools/demo.R" "$@"
