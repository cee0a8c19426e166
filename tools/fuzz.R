# Property and fuzz harness for the five native routines and the R
# interface built beside them (segment_cells() and the cell_* functions).
#
#   Rscript tools/fuzz.R [--cases N] [--seed S] [--case I] [--only ROUTINE]
#                        [--max-side K] [--threads T] [--min-pixels P]
#                        [--out DIR] [--trace] [--dump]
#
# Every case is built from its own seed, derived from S and its number, so
# `--seed S --case I` rebuilds and reruns case I alone (with --dump it also
# prints the arguments).  Each case calls one routine, through .Call or the
# exported R function, with random or adversarial arguments, and checks what
# the call promises.  For the five routines: either an R error that leaves
# every argument exactly as it was, or a result whose values are only those
# the routine may write, where it may write them.  For the R interface:
# either a plain R error that names the argument at fault, or a result that
# holds its documented invariants; no argument ever changes.  Small cases
# are also compared with the plain R models that the test suite uses
# (tests/testthat/helper-plain-*.R).
#
# Every case also draws the number of threads its call runs at, and how
# many pixels a thread must get (the option Morvatex.min_pixels_per_thread;
# 1 splits every image), so the reproduction command brings back the same
# split.  When the call can split, it is made again at one thread on fresh
# copies of the arguments, and everything R can see must be the same: the
# result, every value written in place, console lines in order, warnings,
# messages and errors.  --threads T and --min-pixels P fix both for every
# case instead; so do MORVATEX_NUM_THREADS and an option
# Morvatex.min_pixels_per_thread set before this file runs (tools/tsan.sh
# sets both).
#
# Prints "fuzz: N cases, F findings" last and exits with status 1 on any
# finding; each finding comes with the command that reproduces it.  With
# --trace every case announces itself on stderr first, so that a crash
# (or a sanitizer abort) can be tied to its case.
#
# This file only finds the harness and starts it: the driver is
# tools/fuzz/main.R (with the note on adding a family of functions), what
# the families share is tools/fuzz/common.R, and each family has a file of
# its own (tools/fuzz/lowlevel.R, tools/fuzz/interface.R, and expand.R,
# export.R, measure.R and polygons.R for the functions that build on them).

suppressPackageStartupMessages(library(Morvatex))

# The harness lies beside this file, the tests' models one level up.  This
# file is run by Rscript or source()d by a script of its own
# (tools/valgrind.sh, tools/tsan.sh); a source() call names this file
# itself, whereas --file may name the script that sources it, so that comes
# first.
harness_dir <- function() {
  for (k in rev(seq_len(sys.nframe()))) {
    of <- sys.frame(k)$ofile
    if (is.character(of)) return(dirname(normalizePath(of)))
  }
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) return(dirname(normalizePath(file[1])))
  stop("fuzz: cannot tell where tools/fuzz.R lies; run it with Rscript", call. = FALSE)
}
# The tools/ directory, for the files of the harness.
fuzz_home <- harness_dir()
sys.source(file.path(fuzz_home, "fuzz", "main.R"), envir = globalenv())
