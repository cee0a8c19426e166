# The steps that find nuclei: smooth_image, threshold_otsu,
# label_components, distance_map and find_maxima, against their plain
# models (helper-plain-nuclei.R), worked examples, and across thread counts.

random_mask <- function(nr, nc, p) matrix(runif(nr * nc) < p, nr, nc)

# The value of `call()` at 1, 2, 3 and 8 threads, every task on a worker.
expect_same_at_counts <- function(call, name) {
  old <- options(Morvatex.min_pixels_per_thread = 1, Morvatex.test_workers = 1,
                 Morvatex.threads = 1)
  on.exit(options(old))
  one <- call()
  for (n in c(2L, 3L, 8L)) {
    options(Morvatex.threads = n)
    expect_identical(call(), one, label = sprintf("%s at %d threads", name, n))
  }
  invisible(one)
}

test_that("smooth_image matches the plain Gaussian", {
  set.seed(41)
  cases <- list(
    list(nr = 1, nc = 1, sigma = 1),
    list(nr = 1, nc = 9, sigma = 0.7),
    list(nr = 9, nc = 1, sigma = 0.7),
    list(nr = 7, nc = 5, sigma = 0.3),     # radius 1; rows below a SIMD group
    list(nr = 8, nc = 6, sigma = 1),       # one group of eight rows
    list(nr = 17, nc = 11, sigma = 2),     # groups and a scalar tail
    list(nr = 5, nc = 3, sigma = 3),       # the kernel beyond every edge
    list(nr = 300, nc = 4, sigma = 1.5),   # strips of rows
    list(nr = 12, nc = 40, sigma = 0.5)
  )
  for (cs in cases) {
    x <- matrix(runif(cs$nr * cs$nc) * 100 - 20, cs$nr, cs$nc)
    label <- sprintf("%d x %d, sigma %g", cs$nr, cs$nc, cs$sigma)
    expect_equal(smooth_image(x, cs$sigma), plain_gaussian(x, cs$sigma),
                 tolerance = 1e-12, label = label)
  }
})

test_that("smooth_image's kernel reaches round(4 sigma) and sums to 1", {
  impulse <- matrix(0, 25, 25)
  impulse[13, 13] <- 1
  # 4 * 1.125 + 0.5 is 5 exactly: radius 5; just below it, radius 4.
  for (cs in list(list(sigma = 1.125, r = 5), list(sigma = 1.12, r = 4),
                  list(sigma = 0.125, r = 1), list(sigma = 0.12, r = 0))) {
    out <- smooth_image(impulse, cs$sigma)
    reach <- which(out != 0, arr.ind = TRUE)
    expect_equal(range(reach[, 1]), c(13 - cs$r, 13 + cs$r), label = cs$sigma)
    expect_equal(range(reach[, 2]), c(13 - cs$r, 13 + cs$r), label = cs$sigma)
    expect_equal(sum(out), 1, tolerance = 1e-14, label = cs$sigma)
    if (cs$r > 0) {
      w <- exp(-(-cs$r:cs$r)^2 / (2 * cs$sigma^2))
      w <- w / sum(w)
      expect_equal(out[13 + (-cs$r:cs$r), 13 + (-cs$r:cs$r)], outer(w, w),
                   tolerance = 1e-14, label = cs$sigma)
    }
  }
  x <- matrix(c(1, 5, 2, 8), 2)
  expect_identical(smooth_image(x, 0), x)
  expect_identical(smooth_image(x, 1e-16), x)
  flat <- matrix(3.25, 9, 7)
  expect_equal(smooth_image(flat, 2), flat, tolerance = 1e-15)
})

test_that("smooth_image takes matrices, arrays and lists of channels", {
  set.seed(42)
  a <- matrix(runif(60), 6, dimnames = list(letters[1:6], NULL))
  b <- matrix(runif(60), 6)
  arr <- array(c(a, b), c(6, 10, 2), dimnames = list(letters[1:6], NULL, c("dapi", "cd3")))
  out <- smooth_image(arr, 1.3)
  expect_identical(dimnames(out), dimnames(arr))
  expect_identical(unname(out[, , 1]), unname(smooth_image(a, 1.3)))
  expect_identical(unname(out[, , 2]), smooth_image(b, 1.3))
  lst <- smooth_image(list(dapi = a, cd3 = b), 1.3)
  expect_identical(names(lst), c("dapi", "cd3"))
  expect_identical(lst$dapi, smooth_image(a, 1.3))
  expect_identical(rownames(lst$dapi), letters[1:6])
  ints <- matrix(1:12, 3)
  expect_identical(smooth_image(ints, 1), smooth_image(ints * 1, 1))
  copy <- a + 0
  smooth_image(a, 2)
  expect_identical(a, copy)
})

test_that("smooth_image spreads NaN over the kernel's square only", {
  x <- matrix(1, 9, 9)
  x[5, 5] <- NaN
  out <- smooth_image(x, 0.3)  # radius 1
  expect_identical(which(is.na(out), arr.ind = TRUE),
                   which(abs(row(x) - 5) <= 1 & abs(col(x) - 5) <= 1, arr.ind = TRUE))
})

test_that("smooth_image gives the same bits at every thread count", {
  set.seed(43)
  x <- matrix(runif(40 * 10), 40)   # 10 columns: blocks of one column
  expect_same_at_counts(function() smooth_image(x, 0.3), "ten columns, radius 1")
  y <- matrix(runif(70 * 37), 70)
  expect_same_at_counts(function() smooth_image(y, 2), "37 columns, radius 8")
  expect_same_at_counts(function() smooth_image(y, 6), "37 columns, radius 24")
})

test_that("threshold_otsu takes the first best bin centre", {
  set.seed(44)
  for (cs in list(list(n = 200, bins = 256), list(n = 50, bins = 8),
                  list(n = 1000, bins = 30), list(n = 3, bins = 2))) {
    x <- c(rnorm(cs$n, 10, 2), rnorm(cs$n, 20, 3))
    expect_identical(threshold_otsu(x, cs$bins), plain_otsu(x, cs$bins),
                     label = sprintf("%d values, %d bins", 2 * cs$n, cs$bins))
  }
  # Two classes: every bin between them separates them equally well, and
  # the first one, holding the top of the low class, wins.
  x <- c(0, 0, 1, 1, 9, 10, 10)
  expect_identical(threshold_otsu(x, 10), 1.5)
  expect_identical(threshold_otsu(matrix(c(NA, x, NaN), 3)), threshold_otsu(x))
  expect_identical(threshold_otsu(c(4, 4, NA)), 4)
  expect_identical(threshold_otsu(1:6), threshold_otsu(as.double(1:6)))
})

test_that("threshold_otsu refuses what it cannot bin", {
  expect_error(threshold_otsu("a"), "`x` must be a numeric")
  expect_error(threshold_otsu(c(1, Inf)), "`x` has infinite values")
  expect_error(threshold_otsu(c(NA_real_, NaN)), "`x` has no value")
  for (b in list(1, 2.5, NA, c(4, 5), "8"))
    expect_error(threshold_otsu(1:5, b), "`bins` must be", label = format(b))
})

test_that("label_components matches the plain flood", {
  set.seed(45)
  cases <- expand.grid(shape = 1:5, conn = c(4, 8), min_area = c(1, 3))
  shapes <- list(c(1, 1), c(1, 30), c(30, 1), c(23, 17), c(9, 40))
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    d <- shapes[[cs$shape]]
    for (p in c(0.3, 0.55, 0.8)) {
      m <- random_mask(d[1], d[2], p)
      expect_identical(label_components(m, cs$conn, cs$min_area),
                       plain_label(m, cs$conn, cs$min_area),
                       label = sprintf("%d x %d, %g, %d, min %d", d[1], d[2], p,
                                       cs$conn, cs$min_area))
    }
  }
})

test_that("label_components numbers by first pixel and joins corners with 8", {
  m <- matrix(c(FALSE, TRUE, FALSE, TRUE,
                TRUE, FALSE, FALSE, FALSE,
                FALSE, FALSE, TRUE, TRUE), 4)
  expect_identical(label_components(m),
                   matrix(c(0L, 1L, 0L, 2L, 3L, 0L, 0L, 0L, 0L, 0L, 4L, 4L), 4))
  expect_identical(label_components(m, 8),
                   matrix(c(0L, 1L, 0L, 2L, 1L, 0L, 0L, 0L, 0L, 0L, 3L, 3L), 4))
  expect_identical(label_components(m, 8, min_area = 2),
                   matrix(c(0L, 1L, 0L, 0L, 1L, 0L, 0L, 0L, 0L, 0L, 2L, 2L), 4))
  expect_identical(max(label_components(m, 4, min_area = 3)), 0L)
  named <- m
  dimnames(named) <- list(letters[1:4], LETTERS[1:3])
  expect_identical(dimnames(label_components(named)), dimnames(named))
})

test_that("label_components and distance_map are the same at every thread count", {
  set.seed(46)
  # 10 columns: with 8 threads, blocks of one column; the seams then carry
  # every join along the rows.
  thin <- random_mask(60, 10, 0.6)
  wide <- random_mask(41, 77, 0.5)
  for (conn in c(4, 8)) {
    one <- expect_same_at_counts(function() label_components(thin, conn), "thin")
    expect_identical(one, plain_label(thin, conn))
    expect_same_at_counts(function() label_components(wide, conn, 4), "wide")
  }
  one <- expect_same_at_counts(function() distance_map(thin), "thin distances")
  expect_identical(one, plain_distance(thin))
  expect_same_at_counts(function() distance_map(wide), "wide distances")
})

test_that("distance_map is exact against the brute-force distances", {
  set.seed(47)
  for (d in list(c(1, 1), c(1, 25), c(25, 1), c(19, 23), c(40, 7))) {
    for (p in c(0.5, 0.9, 0.99)) {
      m <- random_mask(d[1], d[2], p)
      expect_identical(distance_map(m), plain_distance(m),
                       label = sprintf("%d x %d, %g", d[1], d[2], p))
    }
  }
  expect_identical(distance_map(matrix(TRUE, 3, 4)), matrix(Inf, 3, 4))
  expect_identical(distance_map(matrix(FALSE, 2, 2)), matrix(0, 2, 2))
  one <- matrix(TRUE, 5, 5)
  one[1, 1] <- FALSE
  expect_identical(distance_map(one)[5, 5], sqrt(32))
})

test_that("find_maxima matches the reconstruction on whole-number images", {
  set.seed(48)
  for (conn in c(4, 8)) {
    for (d in list(c(1, 12), c(12, 1), c(15, 13), c(8, 30))) {
      f <- matrix(sample(0:6, d[1] * d[2], TRUE), d[1])
      for (h in c(1, 2, 2.5, 4)) {
        label <- sprintf("%d x %d, h %g, %d", d[1], d[2], h, conn)
        expect_identical(find_maxima(f, h, connectivity = conn),
                         plain_h_maxima(f, h, connectivity = conn), label = label)
        mask <- random_mask(d[1], d[2], 0.8)
        g <- f * 1
        g[sample(length(g), 3)] <- NaN
        expect_identical(find_maxima(g, h, mask, conn),
                         plain_h_maxima(g, h, mask, conn), label = paste(label, "masked"))
      }
    }
  }
})

test_that("find_maxima keeps peaks that stand h above the way to higher ones", {
  # Along one row: peaks 5 (saddle 1 to the 9), 9 (the highest) and 3 (saddle
  # 2 to the 9); a plateau of two at 5.
  f <- matrix(c(0, 5, 5, 1, 9, 2, 3, 0), 1)
  ids <- function(h) as.vector(find_maxima(f, h))
  expect_identical(ids(1), c(0L, 1L, 1L, 0L, 2L, 0L, 3L, 0L))
  expect_identical(ids(2), c(0L, 1L, 1L, 0L, 2L, 0L, 0L, 0L))
  expect_identical(ids(4), c(0L, 1L, 1L, 0L, 2L, 0L, 0L, 0L))
  expect_identical(ids(4.5), c(0L, 0L, 0L, 0L, 1L, 0L, 0L, 0L))
  # The highest is kept up to the image's span and not beyond.
  expect_identical(ids(9), c(0L, 0L, 0L, 0L, 1L, 0L, 0L, 0L))
  expect_identical(ids(9.5), integer(8))
  expect_identical(ids(3.5), ids(4))
  # Exact differences: 1 - 2^-60 rounds to 1 but is below it.
  g <- matrix(c(2^-60, 1, 2^-60), 1)
  expect_identical(max(find_maxima(g, 1)), 0L)
  expect_identical(max(find_maxima(g, 1 - 2^-52)), 1L)
  # Corners join a plateau with 8 neighbours and not with 4.
  k <- matrix(c(3, 0, 0, 3), 2)
  expect_identical(find_maxima(k, 1), matrix(c(1L, 0L, 0L, 1L), 2))
  expect_identical(find_maxima(k, 1, connectivity = 4), matrix(c(1L, 0L, 0L, 2L), 2))
})

test_that("the steps refuse bad arguments, naming them", {
  m <- matrix(c(TRUE, FALSE, NA, TRUE), 2)
  x <- matrix(1:4 * 1, 2)
  cases <- list(
    list(quote(smooth_image(x, -1)), "`sigma` must be"),
    list(quote(smooth_image(x, NA)), "`sigma` must be"),
    list(quote(smooth_image(x, c(1, 2))), "`sigma` must be"),
    list(quote(smooth_image(x, 1e6)), "`sigma` is 1e\\+06"),
    list(quote(smooth_image("a", 1)), "`x` must be a numeric matrix"),
    list(quote(smooth_image(list(x, "a"), 1)), "`x\\[\\[2\\]\\]` must be"),
    list(quote(label_components(x)), "`mask` must be a logical matrix"),
    list(quote(label_components(m)), "`mask` has NA at \\[1, 2\\]"),
    list(quote(label_components(!is.na(m), 6)), "`connectivity` must be 4"),
    list(quote(label_components(!is.na(m), 4, -1)), "`min_area` must be"),
    list(quote(label_components(!is.na(m), 4, 1.5)), "`min_area` must be"),
    list(quote(distance_map(x)), "`mask` must be a logical matrix"),
    list(quote(distance_map(m)), "`mask` has NA at \\[1, 2\\]"),
    list(quote(find_maxima(x, 0)), "`h` must be a single finite number above 0"),
    list(quote(find_maxima(x, Inf)), "`h` must be"),
    list(quote(find_maxima(1:4, 1)), "`x` must be a numeric matrix"),
    list(quote(find_maxima(x, 1, m)), "`mask` has NA at \\[1, 2\\]"),
    list(quote(find_maxima(x, 1, matrix(TRUE, 3, 3))), "`mask` is 3 x 3 but `x` is 2 x 2"),
    list(quote(find_maxima(x, 1, connectivity = 6)), "`connectivity` must be")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], label = deparse(cs[[1]]))
})

test_that("find_maxima is the same at every thread count", {
  set.seed(49)
  f <- matrix(sample(0:9, 50 * 10, TRUE), 50)
  one <- expect_same_at_counts(function() find_maxima(f, 2), "ten columns")
  expect_identical(one, plain_h_maxima(f, 2))
})

test_that("the native routines refuse what their R side never passes, as R errors", {
  m <- matrix(TRUE, 2, 2)
  x <- matrix(1, 2, 2)
  cases <- list(
    list("_Morvatex_smooth_image", list(1:3 * 1, 1), "not a double matrix"),
    list("_Morvatex_smooth_image", list(m, 1), "not a double matrix"),
    list("_Morvatex_smooth_image", list(x, 1L), "sigma is not one double"),
    list("_Morvatex_label_components", list(x, 4L, 1), "not a logical matrix"),
    list("_Morvatex_label_components", list(m, 4, 1), "connectivity is not one integer"),
    list("_Morvatex_distance_map", list(c(TRUE, FALSE)), "not a matrix"),
    list("_Morvatex_find_maxima", list(x, 1, matrix(TRUE, 3, 3), 8L), "not of the image's size"),
    list("_Morvatex_find_maxima", list(x, 0, NULL, 8L), "h must be a finite number above 0")
  )
  for (cs in cases)
    expect_error(do.call(.Call, c(list(cs[[1]]), cs[[2]], list(PACKAGE = "Morvatex"))),
                 cs[[3]], label = cs[[1]])
})

test_that("the steps agree with their peers' fixtures", {
  for (r in read_peer_fixture("gaussian")) {
    label <- sprintf("Gaussian of %g x %g x %g, sigma %g", r$nr, r$nc, r$b, r$a)
    expect_equal(as.vector(smooth_image(r$x, r$a)), r$y, tolerance = 1e-12,
                 label = label)
  }
  for (r in read_peer_fixture("otsu")) {
    expect_identical(threshold_otsu(r$x, r$a), r$y,
                     label = sprintf("Otsu of %g x %g, %g bins", r$nr, r$nc, r$a))
  }
  for (r in read_peer_fixture("label")) {
    mask <- r$x == 1
    peer <- matrix(as.integer(r$y), r$nr, r$nc)
    for (min_area in c(1, 2, 5)) {
      expect_identical(label_components(mask, r$a, min_area),
                       drop_small_labels(peer, min_area),
                       label = sprintf("labels of %g x %g, %g-connected, min_area %g",
                                       r$nr, r$nc, r$a, min_area))
    }
  }
  for (r in read_peer_fixture("edt")) {
    # With no pixel outside the mask scipy measures to a point just outside
    # the image beside the first pixel; there is nothing to be near: Inf.
    want <- if (all(r$x == 1)) rep(Inf, length(r$y)) else r$y
    expect_identical(as.vector(distance_map(r$x == 1)), want,
                     label = sprintf("distance map of %g x %g", r$nr, r$nc))
  }
  for (r in read_peer_fixture("hmaxima")) {
    peer <- label_components(matrix(r$y == 1, r$nr, r$nc), r$b)
    expect_identical(find_maxima(r$x, r$a, connectivity = r$b), peer,
                     label = sprintf("h-maxima of %g x %g, h %g, %g-connected",
                                     r$nr, r$nc, r$a, r$b))
  }
})
