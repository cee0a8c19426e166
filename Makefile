# Entry points for work on Morvatex.  Each target runs one script of tools/
# (or bench/run.R); the scripts say what they do in their first lines.
#   make test      build into .Rlib and run the test suite
#   make test-file FILE=test-threads.R   one test file against .Rlib, built first
#                  only when a source is newer than the build (REBUILD=1: always)
#   make nosimd    the test suite with every SIMD path turned off
#   make san       test suite and fuzz sample under ASan and UBSan
#   make tsan      thread tests and fuzz sample at 4 threads under ThreadSanitizer
#   make fuzz      the fuzz harness against the build in .Rlib
#   make check     R CMD check --as-cran on a built tarball
#   make bench     benchmarks and identity checks (BENCH="--quick" for a short run)
#   make format    clang-format the C++ sources in place (format-check only looks)
#   make valgrind  test suite and fuzz sample under valgrind's memcheck (slow)
#   make ci        everything CI runs, as CI runs it
# CASES and SEED set the fuzz sample of fuzz, san and tsan.  FILE may also
# be given as "threads" or as a path (tools/test-file.R); the test suite's
# packages must be installed already (make test installs them).

CASES ?= 2000
SEED ?= 1
BENCH ?=
LIB := .Rlib

# What the installed build is made of; its DESCRIPTION is the stamp.
PKG_SOURCES := $(wildcard DESCRIPTION NAMESPACE R/*.R src/*.cpp src/*.h src/Makevars*)
BUILT := $(LIB)/Morvatex/DESCRIPTION

.PHONY: help test test-file nosimd san tsan fuzz check bench format format-check valgrind ci

help:
	@sed -n '/^#   make/s/^#   //p' Makefile

test:
	bash tools/test.sh

test-file: $(BUILT)
	@test -n "$(FILE)" || { echo "usage: make test-file FILE=test-threads.R" >&2; exit 2; }
	R_LIBS=$(LIB)$${R_LIBS:+:$$R_LIBS} Rscript tools/test-file.R "$(FILE)"

ifdef REBUILD
.PHONY: $(BUILT)
endif
$(BUILT): $(PKG_SOURCES)
	bash tools/dev-install.sh $(LIB) >$(LIB).install.log 2>&1 || { cat $(LIB).install.log; exit 1; }
	touch $@

nosimd:
	bash tools/test.sh --no-simd

san:
	bash tools/sanitize.sh --cases $(CASES) --seed $(SEED)

tsan:
	bash tools/tsan.sh --cases $(CASES) --seed $(SEED)

fuzz:
	bash tools/dev-install.sh $(LIB) >$(LIB).install.log 2>&1 || { cat $(LIB).install.log; exit 1; }
	R_LIBS=$(LIB) Rscript tools/fuzz.R --cases $(CASES) --seed $(SEED)

check:
	bash tools/check.sh

bench:
	Rscript bench/run.R $(BENCH)

format:
	clang-format -i src/*.cpp src/*.h

format-check:
	clang-format --dry-run --Werror src/*.cpp src/*.h

valgrind:
	bash tools/valgrind.sh

ci:
	bash .ci/run
