# Hostile input across the five routines: a failed call is an R error that
# leaves every argument exactly as it was, bit for bit, and fills never wrap
# from the last row of one column into the first row of the next.

# Bitwise copies: -0 stays -0 and NA stays distinct from NaN.
snapshot <- function(args) lapply(args, function(x) unserialize(serialize(x, NULL)))

expect_unchanged <- function(args, before, label = "the call") {
  for (a in names(args)) {
    expect_true(identical(args[[a]], before[[a]], num.eq = FALSE),
                label = paste("argument", a, "after", label))
  }
}

# Each row: routine, arguments, class of the error, its message (NA: any).
# Several rows put a valid seed first, so that a routine that checks rows
# as it goes would already have written something.
failing_calls <- function() {
  img <- free_rectangle(6, 6)
  img[4, 5] <- -0
  img[6, 3] <- NA
  work <- free_rectangle(6, 6)
  list(
    list("watershedC", list(image = img, seeds = cbind(1, 3)),
         "std::invalid_argument", NA),
    list("watershedC", list(image = img, seeds = rbind(c(1, 3, 3), c(3, 2, 2))),
         "std::invalid_argument", NA),
    list("watershedC", list(image = img, seeds = rbind(c(1, 3, 3), c(0, 2, 2))),
         "std::invalid_argument", NA),
    list("watershedC", list(image = img, seeds = rbind(c(1, 3, 3), c(2, 8, 2))),
         "std::invalid_argument", NA),
    list("watershedC", list(image = img, seeds = rbind(c(1, 3, 3), c(2, 3, -1))),
         "std::invalid_argument", NA),
    list("watershedC", list(image = img, seeds = rbind(c(1, 3, 3), c(2, NA, 3))),
         "std::invalid_argument", NA),
    list("watershedC", list(image = img, seeds = rbind(c(1, 3, 3), c(2, -1, 3))),
         "std::invalid_argument", NA),
    list("watershedC", list(image = img, seeds = matrix("1", 1, 3)),
         "Rcpp::not_compatible", "Not compatible with requested type: [type=character; target=double]."),
    list("watershedC", list(image = as.vector(img), seeds = cbind(1, 3, 3)),
         "Rcpp::not_a_matrix", "Not a matrix."),
    list("fillMaskC", list(mask = matrix(0, 7, 8), work = work, seeds = cbind(3, 3)),
         "std::invalid_argument", NA),
    list("fillMaskC", list(mask = matrix(0, 8, 8), work = work, seeds = rbind(c(3, 3), c(8, 3))),
         "std::invalid_argument", NA),
    list("fillMaskC", list(mask = matrix(0, 8, 8), work = work, seeds = rbind(c(3, 3), c(2, 8))),
         "std::invalid_argument", NA),
    list("fillMaskC", list(mask = matrix(0, 8, 8), work = work, seeds = rbind(c(3, 3), c(2, NA))),
         "std::invalid_argument", NA),
    list("fillMaskC", list(mask = matrix(0, 8, 8), work = work, seeds = matrix(3, 2, 1)),
         "std::invalid_argument", NA),
    list("generate_maskC", list(mask = matrix(0, 8, 7), work = work, seeds = cbind(3, 3)),
         "std::invalid_argument", NA),
    list("generate_maskC", list(mask = matrix(0, 8, 8), work = work, seeds = rbind(c(3, 3), c(5, -1))),
         "std::invalid_argument", NA),
    list("generate_maskC", list(mask = matrix(0, 8, 8), work = list(1), seeds = cbind(3, 3)),
         "Rcpp::not_compatible", "Not compatible with requested type: [type=list; target=double]."),
    list("growMarginC", list(image = img, radius = -1L), "std::bad_alloc", "std::bad_alloc"),
    list("growMarginC", list(image = img, radius = NA_integer_), "std::invalid_argument", NA),
    list("growMarginC", list(image = img, radius = 2^29), "std::invalid_argument", NA),
    list("growMarginC", list(image = "x", radius = c(1, 2)),
         "Rcpp::not_compatible", "Expecting a single value: [extent=2]."),
    list("getInteractionsC", list(image = matrix(list(0), 5, 5)),
         "Rcpp::not_compatible", "Not compatible with requested type: [type=list; target=double].")
  )
}

test_that("a failed call raises its error and leaves every argument as it was", {
  for (case in failing_calls()) {
    routine <- case[[1]]
    args <- case[[2]]
    before <- snapshot(args)
    label <- sprintf("%s with %s", routine,
                     paste(deparse(if (is.null(args$radius)) args$seeds else args$radius), collapse = ""))
    err <- tryCatch({
      printed <- utils::capture.output(do.call(routine, args))
      NULL
    }, error = identity)
    expect_true(inherits(err, case[[3]]), label = paste(label, "fails with", case[[3]]))
    if (!is.null(err)) {
      expect_identical(class(err)[-1], c("C++Error", "error", "condition"), label = label)
      if (!is.na(case[[4]])) expect_identical(conditionMessage(err), case[[4]], label = label)
    }
    expect_unchanged(args, before, label)
  }
})

test_that("a failed watershed call prints nothing", {
  expect_output(
    expect_error(watershedC(free_rectangle(6, 6), rbind(c(1, 3, 3), c(2, 9, 9))), class = "std::invalid_argument"),
    NA
  )
})

test_that("fills from the last row never wrap into the next column", {
  img <- wrap_image()
  seeds <- rbind(c(1, 2, 0))
  expect_output(watershedC(img, seeds), "^0 solved of 0 issues$")
  expected <- wrap_image()
  expected[3, 1] <- 1
  expect_identical(img, expected)
  expect_identical(seeds, rbind(c(1, 2, 0)))
})

test_that("mask walks from the last row never wrap into the next column", {
  for (routine in c("fillMaskC", "generate_maskC")) {
    work <- wrap_image()
    mask <- matrix(0, 3, 3)
    res <- do.call(routine, list(mask, work, cbind(2, 0)))
    expected_work <- wrap_image()
    expected_work[3, 1] <- 1
    expect_identical(work, expected_work, label = routine)
    expected_mask <- matrix(0, 3, 3)
    expected_mask[3, 1] <- if (routine == "fillMaskC") 2 else 1
    expect_identical(res, expected_mask, label = routine)
  }
})

test_that("fills on the first and last rows and columns stop at the image's edge", {
  # No frame: the free region touches all four edges of the image.
  img <- matrix(0, 5, 4)
  img[3, ] <- -1
  seeds <- rbind(c(1, 4, 3), c(2, 0, 0))
  expect_output(watershedC(img, seeds), "^0 solved of 0 issues$")
  expect_identical(img[4:5, ], matrix(1, 2, 4))
  expect_identical(img[1:2, ], matrix(2, 2, 4))
  expect_identical(img[3, ], rep(-1, 4))

  work <- matrix(0, 5, 4)
  work[3, ] <- -1
  mask <- matrix(0, 6, 5)
  expect_output(res <- fillMaskC(mask, work, cbind(4, 3)), NA)
  expected <- matrix(0, 6, 5)
  expected[4:5, 1:4] <- 2
  expect_identical(res, expected)
  expect_identical(work[4:5, ], matrix(1, 2, 4))
  expect_identical(work[1:2, ], matrix(0, 2, 4))
})

test_that("dropped seeds passed back in stay dropped and change nothing", {
  # A seed on a line between two free regions cannot be moved into either.
  img <- free_rectangle(6, 6)
  img[, 5] <- -1
  seeds <- rbind(c(1, 4, 4))
  expect_output(watershedC(img, seeds), "^0 solved of 1 issues$")
  expect_identical(seeds, rbind(c(1, -1, -1)))
  img_after <- img + 0
  expect_output(watershedC(img, seeds), "^0 solved of 0 issues$")
  expect_identical(seeds, rbind(c(1, -1, -1)))
  expect_identical(img, img_after)
  # Any x and y that truncate to -1 mark a dropped seed.
  seeds2 <- rbind(c(1, 3, 3), c(2, -1.5, -1.2))
  img2 <- free_rectangle(6, 6)
  expect_output(watershedC(img2, seeds2), "^0 solved of 0 issues$")
  expect_identical(seeds2[2, ], c(2, -1.5, -1.2))
})

test_that("coerced arguments leave the caller's objects alone", {
  img <- free_rectangle(4, 4)
  storage.mode(img) <- "integer"
  seeds <- cbind(1L, 2L, 2L)
  before <- snapshot(list(image = img, seeds = seeds))
  expect_output(res <- watershedC(img, seeds), "^0 solved of 0 issues$")
  expect_unchanged(list(image = img, seeds = seeds), before)
  expect_type(res[[1]], "double")
  expect_identical(res[[1]][3, 3], 1)

  work <- free_rectangle(4, 4) == -1
  storage.mode(work) <- "integer"
  work[] <- -work
  mask <- matrix(0L, 6, 6)
  before <- snapshot(list(mask = mask, work = work))
  res <- fillMaskC(mask, work, cbind(2, 2))
  expect_unchanged(list(mask = mask, work = work), before)
  expect_type(res, "double")
  expect_identical(sum(res == 2), 16L)
})
