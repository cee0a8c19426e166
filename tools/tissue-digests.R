# Records the digests of synthetic_tissue()'s image, seeds and seed_table
# for a table of arguments, as tests/testthat/fixtures/tissue-digests.rds.
# The draw of the image and the seeds must never change (examples, figures,
# tests and benchmarks are built on it), so these were taken from the R
# draw before it moved to C++, and the suite compares every later draw with
# them.  Run from the repository root, against a build whose draw is known
# good:  Rscript tools/tissue-digests.R [LIB]
args <- commandArgs(TRUE)
lib <- if (length(args)) args[1] else ".Rlib"
library(Morvatex, lib.loc = lib)
source("tests/testthat/helper-digest.R")
cases <- tissue_digest_cases()
for (k in seq_len(nrow(cases))) {
  t <- do.call(synthetic_tissue, c(tissue_case_args(cases[k, ]), extras = FALSE))
  cases$image[k] <- value_digest(t$image)
  cases$seeds[k] <- value_digest(t$seeds)
  cases$seed_table[k] <- value_digest(t$seed_table)
}
saveRDS(cases, "tests/testthat/fixtures/tissue-digests.rds", version = 2)
print(cases)
