# Positions (0-based x, y) of the 1s of a margin image, sorted.
ones <- function(m) {
  w <- which(m == 1, arr.ind = TRUE) - 1
  w <- w[order(w[, 1], w[, 2]), , drop = FALSE]
  unname(w)
}

# The margin of one set pixel at (x0, y0) is the ring reflected through it.
single_pixel_margin <- function(radius, size = 2 * radius + 7) {
  x0 <- size %/% 2
  image <- matrix(0, size, size)
  image[x0 + 1, x0 + 1] <- 1
  m <- growMarginC(image, radius)
  w <- ones(m)
  cbind(dx = x0 - w[, 1], dy = x0 - w[, 2])
}

same_points <- function(a, b) {
  key <- function(p) sort(paste(p[, 1], p[, 2]))
  identical(key(a), key(b))
}

test_that("the rings of the smallest radii are the listed points", {
  rings <- list(
    `1` = rbind(c(1, 0), c(0, 1), c(-1, 0), c(0, -1)),
    `2` = rbind(c(2, 0), c(1, 1), c(0, 2), c(-1, 1), c(-2, 0), c(-1, -1), c(0, -2), c(1, -1)),
    `3` = rbind(c(3, 0), c(2, 1), c(1, 2), c(0, 3), c(-1, 2), c(-2, 1), c(-3, 0),
                c(-2, -1), c(-1, -2), c(0, -3), c(1, -2), c(2, -1))
  )
  for (r in names(rings)) {
    got <- single_pixel_margin(as.integer(r))
    expect_true(same_points(got, rings[[r]]), label = paste("radius", r))
  }
})

test_that("the ring is truncated, not rounded, so radius 6 is not symmetric", {
  got <- single_pixel_margin(6L)
  has <- function(dx, dy) any(got[, 1] == dx & got[, 2] == dy)
  expect_true(has(5, 2))   # 30 degrees: 6 sin(30) computes just below 3
  expect_true(has(3, 5))   # 60 degrees
  expect_false(has(2, 5))
  expect_false(has(5, 3))
  expect_false(has(0, 0))
})

test_that("small fixtures give the documented margins", {
  m5 <- matrix(0, 5, 5); m5[3, 3] <- 1
  expect_identical(ones(growMarginC(m5, 1L)), rbind(c(1, 2), c(2, 1), c(2, 3), c(3, 2)))

  expect_identical(growMarginC(matrix(1, 2, 2), 1L), matrix(1, 2, 2))

  m34 <- matrix(0, 3, 4); m34[2, 2:3] <- 7
  expect_identical(growMarginC(m34, 1L),
                   rbind(c(0, 1, 1, 0), c(1, 1, 1, 1), c(0, 1, 1, 0)) * 1.0)

  m44 <- matrix(0, 4, 4); m44[1, 1] <- 1
  expect_identical(ones(growMarginC(m44, 2L)), rbind(c(0, 2), c(1, 1), c(2, 0)))

  d3 <- single_pixel_margin(3L)
  expect_equal(nrow(d3), 12)
  expect_true(all(abs(d3[, 1]) + abs(d3[, 2]) == 3))
})

test_that("NA and NaN count as set, -0.0 and 0 do not", {
  base <- matrix(0, 5, 5)
  for (v in list(NA_real_, NaN, 1e-300, -1, Inf, 2.5)) {
    image <- base; image[3, 3] <- v
    expect_identical(ones(growMarginC(image, 1L)), rbind(c(1, 2), c(2, 1), c(2, 3), c(3, 2)),
                     label = format(v))
  }
  image <- base; image[3, 3] <- -0.0
  expect_identical(growMarginC(image, 1L), base)
})

test_that("radius 0, empty images and rings out of reach give zeros", {
  image <- matrix(c(1, NA, 3, 0, 5, -1), 2, 3)
  expect_identical(growMarginC(image, 0L), matrix(0, 2, 3))
  expect_identical(growMarginC(matrix(0, 9, 9), 3L), matrix(0, 9, 9))
  for (d in list(c(0L, 0L), c(0L, 5L), c(5L, 0L))) {
    expect_identical(growMarginC(matrix(0, d[1], d[2]), 2L), matrix(0, d[1], d[2]),
                     label = paste(d, collapse = " x "))
  }
  full <- matrix(1, 3, 4)
  expect_true(any(growMarginC(full, 4L) == 1))
  for (r in c(5L, 6L, 100L, 2^29 - 1)) {
    expect_identical(growMarginC(full, r), matrix(0, 3, 4), label = paste("radius", r))
  }
})

test_that("the result is a new plain matrix carrying only dim", {
  image <- matrix(c(0, 1, 0, 0, 0, 0), 2, 3, dimnames = list(c("a", "b"), NULL))
  attr(image, "extra") <- "kept by the input only"
  before <- image
  out <- growMarginC(image, 1L)
  expect_identical(image, before)
  expect_identical(attributes(out), list(dim = c(2L, 3L)))
  expect_identical(out, matrix(c(1, 0, 0, 1, 0, 0), 2, 3))
})

test_that("set pixels on the first and last rows and columns never wrap", {
  for (nr in c(5L, 63L, 64L, 65L, 128L)) {
    image <- matrix(0, nr, 6)
    image[nr, 2] <- 1     # last row: x + 1 would be the next column's first row
    image[1, 5] <- 1      # first row: x - 1 would be the previous column's last row
    expect_identical(ones(growMarginC(image, 1L)),
                     rbind(c(0, 3), c(0, 5), c(1, 4), c(nr - 2, 1), c(nr - 1, 0), c(nr - 1, 2)),
                     label = paste("rows", nr))
    expect_identical(growMarginC(image, 1L), plain_margin(image, 1L))
  }
})

test_that("negative, NA and oversized radii fail before any pixel is read", {
  image <- matrix(1, 3, 3)
  for (r in list(-1L, -2, -(2^29 - 1))) {
    expect_error(growMarginC(image, r), "std::bad_alloc", fixed = TRUE, class = "std::bad_alloc",
                 label = paste("radius", r))
  }
  msg <- "radius must not be NA and must be below 2^29 in magnitude"
  for (r in list(NA_integer_, NA_real_, NA, 2^29, -2^29, .Machine$integer.max)) {
    expect_error(growMarginC(image, r), msg, fixed = TRUE, class = "std::invalid_argument",
                 label = paste("radius", format(r)))
  }
  expect_warning(
    expect_error(growMarginC(image, 1e10), msg, fixed = TRUE),
    "coercion to integer range"
  )
  expect_identical(image, matrix(1, 3, 3))
})

test_that("the margin equals the plain rule on random images", {
  set.seed(20261222)
  pool <- c(1, 2, -1, -0.0, NA, NaN, 0.25, -3.5, 1e300, Inf, -Inf, 2^40)
  sides <- c(1L, 2L, 63L, 64L, 65L, 130L)
  for (nr in sides) for (nc in sides) {
    image <- random_image(nr, nc, pool, fill = sample(c(0.01, 0.1, 0.6), 1))
    before <- image
    for (r in 0:12) {
      expect_identical(growMarginC(image, r), plain_margin(image, r),
                       label = sprintf("%d x %d, radius %d", nr, nc, r))
    }
    expect_identical(image, before, label = sprintf("%d x %d image after the calls", nr, nc))
  }
})

test_that("large radii on thin and small images follow the plain rule", {
  set.seed(7)
  cases <- list(c(1L, 300L, 150L), c(300L, 1L, 299L), c(3L, 200L, 199L), c(70L, 70L, 98L),
                c(70L, 70L, 99L), c(70L, 70L, 100L), c(5L, 5L, 7L), c(5L, 5L, 8L))
  for (cs in cases) {
    image <- random_image(cs[1], cs[2], c(1, NA), fill = 0.3)
    expect_identical(growMarginC(image, cs[3]), plain_margin(image, cs[3]),
                     label = paste(cs, collapse = " "))
  }
})

test_that("tall images follow the plain rule for row shifts across many words", {
  # Columns are moved 64 rows to a word, two words at a time where SSE2 is
  # there: heights around multiples of 128 and shifts of whole words, of a
  # word and a bit, and past most of the column.
  set.seed(11)
  for (nr in c(255L, 256L, 257L, 700L)) {
    image <- random_image(nr, 7L, c(1, NA, -0.0, 2), fill = 0.02)
    image[c(1, nr), ] <- 1
    for (r in c(1L, 63L, 64L, 65L, 127L, 130L, 200L, nr - 1L)) {
      expect_identical(growMarginC(image, r), plain_margin(image, r),
                       label = sprintf("%d rows, radius %d", nr, r))
    }
  }
})
