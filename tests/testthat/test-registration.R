test_that("the five routines are registered with their argument counts", {
  calls <- head(getDLLRegisteredRoutines("Morvatex")$.Call, 5)
  expect_equal(
    vapply(calls, function(r) r$numParameters, 1L),
    c(`_Morvatex_watershedC` = 2L, `_Morvatex_generate_maskC` = 3L,
      `_Morvatex_getInteractionsC` = 1L, `_Morvatex_fillMaskC` = 3L,
      `_Morvatex_growMarginC` = 2L)
  )
  expect_error(.Call("_Morvatex_growMarginC", matrix(0, 2, 2)), "Incorrect number of arguments \\(1\\), expecting 2")
})
