#!/usr/bin/env bash
# Installs whatever of the named R packages is missing, and pandoc when
# --pandoc is given.  Debian's prebuilt r-cran-* packages are preferred where
# apt-get can be used (no compiling, seconds instead of minutes); CRAN is the
# fallback, through R's configured repository.
#   tools/install-deps.sh [--pandoc] PKG...
set -euo pipefail

want_pandoc=no
pkgs=()
for a in "$@"; do
  case $a in
    --pandoc) want_pandoc=yes ;;
    *) pkgs+=("$a") ;;
  esac
done

missing=()
if [ ${#pkgs[@]} -gt 0 ]; then
  # shellcheck disable=SC2207
  missing=($(Rscript -e 'a <- commandArgs(TRUE); cat(a[!vapply(a, requireNamespace, TRUE, quietly = TRUE)])' "${pkgs[@]}"))
fi
need_pandoc=no
if [ $want_pandoc = yes ] && ! command -v pandoc >/dev/null 2>&1; then
  need_pandoc=yes
fi
[ ${#missing[@]} -eq 0 ] && [ $need_pandoc = no ] && exit 0

apt_ok=no
if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  apt_ok=yes
  echo "install-deps: updating Debian's package lists" >&2
  apt-get update -qq >/dev/null || apt_ok=no
fi

if [ $need_pandoc = yes ]; then
  if [ $apt_ok = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq pandoc >/dev/null
  else
    echo "install-deps: pandoc is missing; install it with your system's package manager" >&2
    exit 1
  fi
fi

from_cran=()
for p in "${missing[@]}"; do
  deb="r-cran-$(echo "$p" | tr '[:upper:]' '[:lower:]')"
  if [ $apt_ok = yes ] && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null 2>&1; then
    echo "install-deps: installed $deb" >&2
  else
    from_cran+=("$p")
  fi
done
if [ ${#from_cran[@]} -gt 0 ]; then
  echo "install-deps: installing from CRAN: ${from_cran[*]}" >&2
  Rscript -e 'a <- commandArgs(TRUE); install.packages(a, quiet = TRUE); ok <- vapply(a, requireNamespace, TRUE, quietly = TRUE); if (!all(ok)) stop("could not install: ", paste(a[!ok], collapse = ", "))' "${from_cran[@]}"
fi
