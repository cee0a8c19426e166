#!/usr/bin/env bash
# Installs what is missing (Rcpp), builds the package into a private library
# and runs the demo, which writes a PNG and prints where it is.
#   bash tools/demo.sh [OUTPUT.png]     (default: ./morvatex-demo.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${MORVATEX_LIB:-$root/.Rlib}

# The private library comes first in R's search path, so that without root
# a package fetched from CRAN lands there rather than in a system library.
mkdir -p "$lib"
lib=$(cd "$lib" && pwd)
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"

bash "$root/tools/install-deps.sh" Rcpp
"$root/tools/dev-install.sh" "$lib" >"$lib.install.log" 2>&1 || {
  cat "$lib.install.log" >&2
  echo "demo: building the package failed (log above)" >&2
  exit 1
}

Rscript "$root/tools/demo.R" "$@"
