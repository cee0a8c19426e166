caught <- function(expr) tryCatch(expr, error = identity)

cpp_class <- function(name) c(name, "C++Error", "error", "condition")

not_double <- function(type) {
  sprintf("Not compatible with requested type: [type=%s; target=double].", type)
}

m <- matrix(0, 3, 3)

test_that("the five routines are registered for .Call only, with their argument counts", {
  routines <- getDLLRegisteredRoutines("Morvatex")
  calls <- head(routines$.Call, 5)  # the R interface's own routines follow
  expect_identical(unname(vapply(calls, function(r) r$name, "")),
                   c("_Morvatex_watershedC", "_Morvatex_generate_maskC",
                     "_Morvatex_getInteractionsC", "_Morvatex_fillMaskC",
                     "_Morvatex_growMarginC"))
  expect_identical(unname(vapply(calls, function(r) r$numParameters, 0L)),
                   c(2L, 3L, 1L, 3L, 2L))
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_false(getLoadedDLLs()[["Morvatex"]][["dynamicLookup"]])
})

test_that("routines are found by symbol object and by name, nothing else is", {
  image <- matrix(0, 3, 3); image[2, 2] <- 1
  by_symbol <- .Call(Morvatex:::`_Morvatex_growMarginC`, image, 1L)
  by_name <- .Call("_Morvatex_growMarginC", image, 1L, PACKAGE = "Morvatex")
  expect_identical(by_symbol, by_name)
  expect_identical(by_name, growMarginC(image, 1L))
  expect_error(.Call("growMarginC", image, 1L, PACKAGE = "Morvatex"), "not available")
  expect_error(.Call("R_init_Morvatex", PACKAGE = "Morvatex"), "not available")
})

test_that("R refuses a call with the wrong number of arguments", {
  counts <- c(`_Morvatex_watershedC` = 2L, `_Morvatex_generate_maskC` = 3L,
              `_Morvatex_getInteractionsC` = 1L, `_Morvatex_fillMaskC` = 3L,
              `_Morvatex_growMarginC` = 2L)
  for (name in names(counts)) {
    n <- counts[[name]]
    for (k in c(n - 1L, n + 1L)) {
      args <- c(list(name), rep(list(m), k), list(PACKAGE = "Morvatex"))
      expect_error(do.call(.Call, args),
                   sprintf("Incorrect number of arguments (%d), expecting %d for '%s'", k, n, name),
                   fixed = TRUE)
    }
  }
})

test_that("conversion failures raise classed errors with exact messages, last argument first", {
  seeds2 <- matrix(0, 1, 2)
  cases <- list(
    # Matrices: the type is tested before the shape.
    list(quote(getInteractionsC(matrix("a", 2, 2))), "Rcpp::not_compatible", not_double("character")),
    list(quote(getInteractionsC("a")), "Rcpp::not_compatible", not_double("character")),
    list(quote(getInteractionsC(NULL)), "Rcpp::not_compatible", not_double("NULL")),
    list(quote(getInteractionsC(list(1))), "Rcpp::not_compatible", not_double("list")),
    list(quote(getInteractionsC(data.frame(a = 1))), "Rcpp::not_compatible", not_double("list")),
    list(quote(getInteractionsC(sum)), "Rcpp::not_compatible", not_double("builtin")),
    list(quote(getInteractionsC(1:4)), "Rcpp::not_a_matrix", "Not a matrix."),
    list(quote(getInteractionsC(array(0, c(2, 2, 2)))), "Rcpp::not_a_matrix", "Not a matrix."),
    list(quote(growMarginC(c(TRUE, FALSE), 1L)), "Rcpp::not_a_matrix", "Not a matrix."),
    # The radius is converted before the image.
    list(quote(growMarginC(m, c(1, 2))), "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    list(quote(growMarginC(1:3, c(1, 2))), "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    list(quote(growMarginC("x", NULL)), "Rcpp::not_compatible", "Expecting a single value: [extent=0]."),
    list(quote(growMarginC(m, integer(0))), "Rcpp::not_compatible", "Expecting a single value: [extent=0]."),
    list(quote(growMarginC(m, "2")), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=character; target=integer]."),
    list(quote(growMarginC(m, list(2))), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=list; target=integer]."),
    # A negative radius passes the conversion; the image is converted next.
    list(quote(growMarginC(m, -1)), "std::bad_alloc", "std::bad_alloc"),
    list(quote(growMarginC("x", -1)), "Rcpp::not_compatible", not_double("character")),
    list(quote(growMarginC(1:3, -1L)), "Rcpp::not_a_matrix", "Not a matrix."),
    # Seeds, then work, then mask / image.
    list(quote(watershedC("a", 1:3)), "Rcpp::not_a_matrix", "Not a matrix."),
    list(quote(watershedC(1:3, "s")), "Rcpp::not_compatible", not_double("character")),
    list(quote(watershedC(list(), seeds2)), "Rcpp::not_compatible", not_double("list")),
    list(quote(generate_maskC(1:3, list(), "s")), "Rcpp::not_compatible", not_double("character")),
    list(quote(generate_maskC("m", 1:3, seeds2)), "Rcpp::not_a_matrix", "Not a matrix."),
    list(quote(generate_maskC(NULL, m, seeds2)), "Rcpp::not_compatible", not_double("NULL")),
    list(quote(fillMaskC(1:3, list(), "s")), "Rcpp::not_compatible", not_double("character")),
    list(quote(fillMaskC("m", 1:3, seeds2)), "Rcpp::not_a_matrix", "Not a matrix."),
    list(quote(fillMaskC(NULL, m, seeds2)), "Rcpp::not_compatible", not_double("NULL"))
  )
  for (case in cases) {
    cond <- caught(eval(case[[1]]))
    label <- deparse(case[[1]])
    expect_identical(class(cond), cpp_class(case[[2]]), label = label)
    expect_identical(conditionMessage(cond), case[[3]], label = label)
    expect_named(cond, c("message", "call", "cppstack"))
  }
})

test_that("a failed conversion leaves the other arguments untouched", {
  image <- matrix(c(0, 0, -1, 0), 2, 2)
  mask <- matrix(0, 2, 2)
  expect_error(watershedC(image, "s"))
  expect_error(generate_maskC(mask, image, 1:2))
  expect_error(fillMaskC(mask, image, "s"))
  expect_identical(image, matrix(c(0, 0, -1, 0), 2, 2))
  expect_identical(mask, matrix(0, 2, 2))
})

test_that("the radius is converted to an integer by R's rules", {
  image <- matrix(0, 11, 11); image[6, 6] <- 1
  same_as <- list(list(2.9, 2L), list(-0.7, 0L), list(TRUE, 1L), list(FALSE, 0L),
                  list(3 + 0i, 3L), list(as.raw(2), 2L), list(matrix(3), 3L), list(4L, 4L))
  for (case in same_as) {
    expect_identical(growMarginC(image, case[[1]]), growMarginC(image, case[[2]]),
                     label = deparse(case[[1]]))
  }
  expect_false(identical(growMarginC(image, 2L), growMarginC(image, 3L)))
})

test_that("non-double matrices arrive as double copies, NA kept", {
  lg <- matrix(FALSE, 5, 5)
  lg[3, 3] <- NA
  lg[1, 3] <- TRUE
  expect_identical(getInteractionsC(lg),
                   list(stats::setNames(list(1L), NA_character_)))
  expect_identical(growMarginC(lg, 1L), growMarginC(lg + 0, 1L))
  expect_identical(lg[3, 3], NA)

  int <- matrix(0L, 5, 5)
  int[3, 3] <- NA_integer_
  int[3, 1] <- 7L
  expect_identical(getInteractionsC(int), list(stats::setNames(list(7L), NA_character_)))

  raw <- matrix(as.raw(0), 5, 5)
  raw[3, 3] <- as.raw(2)
  raw[3, 5] <- as.raw(9)
  expect_identical(getInteractionsC(raw), list(list(`2` = 9L)))
  expect_identical(growMarginC(raw, 2L), growMarginC(matrix(as.double(raw), 5, 5), 2L))

  cplx <- matrix(0 + 0i, 5, 5)
  cplx[3, 3] <- 4 + 0i
  cplx[5, 3] <- 6 + 0i
  expect_identical(getInteractionsC(cplx), list(list(`4` = 6L)))
})

test_that("a call leaves the random number stream where it was", {
  image <- matrix(c(0, 1, 0, 0), 2, 2)
  set.seed(42)
  expected <- stats::runif(3)
  set.seed(42)
  growMarginC(image, 1L)
  getInteractionsC(image)
  try(growMarginC(image, -1L), silent = TRUE)
  expect_identical(stats::runif(3), expected)
})
