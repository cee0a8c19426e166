library(testthat)
library(Morvatex)

test_check("Morvatex")
