#!/usr/bin/env bash
# Installs the working tree into a private library without leaving build
# products in src/, so that several checkouts can build side by side.
#   tools/dev-install.sh LIBDIR [extra R CMD INSTALL flags]
set -euo pipefail
lib=${1:?usage: tools/dev-install.sh LIBDIR}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$lib" "$tmp/Morvatex"
(cd "$root" && tar --exclude=.git --exclude='*.o' --exclude='*.so' -cf - .) | tar -xf - -C "$tmp/Morvatex"
R CMD INSTALL --no-test-load -l "$lib" "$@" "$tmp/Morvatex"
