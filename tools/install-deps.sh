#!/usr/bin/env bash
# Installs whatever of the named R packages is missing, and pandoc when
# --pandoc is given.  Debian's prebuilt r-cran-* packages are preferred where
# apt-get can be used (no compiling, seconds instead of minutes); CRAN is the
# fallback, through R's configured repository.  Packages named after
# --optional are wanted but not needed (the tests that use them skip without
# them): one that cannot be installed is reported and passed over, so that an
# ordinary user without root, or a machine without Bioconductor, can still
# run everything else.
#   tools/install-deps.sh [--pandoc] PKG... [--optional PKG...]
set -euo pipefail

want_pandoc=no
pkgs=()
optional=()
into=pkgs
for a in "$@"; do
  case $a in
    --pandoc) want_pandoc=yes ;;
    --optional) into=optional ;;
    *) if [ $into = pkgs ]; then pkgs+=("$a"); else optional+=("$a"); fi ;;
  esac
done
pkgs+=(${optional[@]+"${optional[@]}"})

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

is_optional() {
  local o
  for o in ${optional[@]+"${optional[@]}"}; do [ "$o" = "$1" ] && return 0; done
  return 1
}

# Debian ships CRAN's packages as r-cran-* and Bioconductor's as r-bioc-*.
from_cran=()
optional_cran=()
for p in ${missing[@]+"${missing[@]}"}; do
  lower=$(echo "$p" | tr '[:upper:]' '[:lower:]')
  done_apt=no
  if [ $apt_ok = yes ]; then
    for deb in "r-cran-$lower" "r-bioc-$lower"; do
      if DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null 2>&1; then
        echo "install-deps: installed $deb" >&2
        done_apt=yes
        break
      fi
    done
  fi
  [ $done_apt = yes ] && continue
  if is_optional "$p"; then optional_cran+=("$p"); else from_cran+=("$p"); fi
done
if [ ${#from_cran[@]} -gt 0 ]; then
  echo "install-deps: installing from CRAN: ${from_cran[*]}" >&2
  Rscript -e 'a <- commandArgs(TRUE); install.packages(a, quiet = TRUE); ok <- vapply(a, requireNamespace, TRUE, quietly = TRUE); if (!all(ok)) stop("could not install: ", paste(a[!ok], collapse = ", "))' "${from_cran[@]}"
fi
if [ ${#optional_cran[@]} -gt 0 ]; then
  echo "install-deps: trying CRAN for optional packages: ${optional_cran[*]}" >&2
  Rscript -e 'a <- commandArgs(TRUE); for (p in a) try(suppressWarnings(install.packages(p, quiet = TRUE)), silent = TRUE); ok <- vapply(a, requireNamespace, TRUE, quietly = TRUE); if (!all(ok)) message("install-deps: not installed, tests that need them will skip: ", paste(a[!ok], collapse = ", "))' "${optional_cran[@]}" || true
fi
