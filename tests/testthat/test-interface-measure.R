# cell_intensities(), cell_assign() and cell_counts() against the plain
# models of helper-plain-measure.R.

all_stats <- c("mean", "sum", "sd", "min", "max", "median")

# 6 x 7: cells on every edge and corner, one-pixel cells (5, 9 and 1e12),
# ids with gaps, and pixels of no cell given as 0, -1, NA and NaN.
edge_labels <- function() {
  matrix(c(1, 1, 0, 2, 2, 2,
           1, 5, 0, 2, 2, -1,
           3, 3, 3, NA, 9, 4,
           3, 3, 3, NaN, 0, 4,
           7, 7, 0, 4, 4, 4,
           7, 7, 1e12, 4, 4, 4,
           7, 7, 0, 0, 8, 8), 6, 7)
}

# Values with many ties, so that medians of even counts meet equal middles.
tied_values <- function(seed) {
  set.seed(seed)
  matrix(sample(c(-2, 0, 0.5, 3, 3), 42, TRUE), 6, 7)
}

with_missing <- function(v, na = integer(), nan = integer()) {
  v[na] <- NA
  v[nan] <- NaN
  v
}

test_that("statistics equal R's own on each cell's pixels", {
  labels <- edge_labels()
  noisy <- function(seed) {
    set.seed(seed)
    matrix(rnorm(42, 5, 2), 6, 7)
  }
  # Pixels 13:15 are cell 3's first column and 19:24 its neighbours.
  cases <- list(
    list(label = "ties", ch = list(a = tied_values(1), b = tied_values(2))),
    list(label = "gaussian", ch = list(a = noisy(3))),
    list(label = "NA pixels", ch = list(a = with_missing(noisy(4), na = c(1, 13, 14, 15)))),
    list(label = "NaN pixels", ch = list(a = with_missing(noisy(5), nan = c(2, 13)))),
    list(label = "NA and NaN in one cell, NaN first",
         ch = list(a = with_missing(noisy(6), na = 15, nan = 13))),
    list(label = "NA and NaN in one cell, NA first",
         ch = list(a = with_missing(noisy(6), na = 13, nan = 15))),
    list(label = "cell of NA only", ch = list(a = with_missing(noisy(7), na = 8))),
    list(label = "integer with NA",
         ch = list(a = matrix(c(NA, 1:41), 6, 7), b = matrix(42:1 * 1000000L, 6, 7))),
    list(label = "infinities",
         ch = list(a = replace(noisy(8), c(1, 4, 5, 13), c(Inf, Inf, -Inf, -Inf)))),
    list(label = "large offset, tiny spread",
         ch = list(a = 1e6 + noisy(9) * 1e-6)),
    list(label = "signed zeros",
         ch = list(a = matrix(rep(c(0, -0, -0, 0, 0, -0, 0), 6), 6, 7))),
    list(label = "huge values", ch = list(a = matrix(c(1.5e308, 1.7e308), 6, 7))))
  for (case in cases) {
    for (na_rm in c(FALSE, TRUE)) {
      label <- sprintf("%s, na_rm = %s", case$label, na_rm)
      got <- suppressWarnings(cell_intensities(labels, case$ch, all_stats, na_rm = na_rm))
      expect_intensities(got, labels, case$ch, all_stats, na_rm, label = label)
    }
  }
})

test_that("sums are R's sum(): exactly within a block of columns, exact where R's is across blocks", {
  # Each case: one cell of `values` laid out in a label image of `nrow`
  # rows (column-major, the rest of the image no cell).  Within a block of
  # columns (some 2^16 pixels) a cell adds its pixels in long double in
  # column-major order, as R's sum() does, so its sum is R's bit for bit.
  # The adversarial cases are sums that R's long double gets exactly and a
  # plain double sum loses (1e16 + 1 is 1e16 in double): every value a
  # multiple of one power of two and their magnitudes below 2^64 of it.  The
  # 40000-row cases cross blocks one column wide.
  set.seed(12)
  adversarial <- c(1e16, rep(1, 1000), -1e16)
  cases <- list(
    list(label = "one column", values = adversarial, nrow = 1002),
    list(label = "one row, each pixel a run", values = adversarial, nrow = 1),
    list(label = "two columns", values = adversarial, nrow = 501),
    list(label = "2^61 and halves", values = c(2^61, rep(c(0.5, 3), 300), -2^61, 0.5), nrow = 7),
    list(label = "big first and last", values = c(-2^62, rep(1, 77), 2^62), nrow = 79),
    list(label = "across blocks", values = c(1e16, rep(1, 79997), -1e16), nrow = 40000),
    list(label = "gaussian, one block", values = rnorm(3000, 1e3, 1e2), nrow = 300),
    list(label = "spread magnitudes, one block",
         values = rnorm(500) * 10^sample(-8:8, 500, TRUE), nrow = 50))
  for (case in cases) {
    n <- length(case$values)
    ncol <- ceiling(n / case$nrow)
    labels <- matrix(c(rep(1, n), rep(0, case$nrow * ncol - n)), case$nrow)
    channel <- matrix(c(case$values, rep(0, case$nrow * ncol - n)), case$nrow)
    for (type in c("double labels", "integer labels")) {
      if (type == "integer labels") storage.mode(labels) <- "integer"
      # Channels are summed side by side in groups of up to five: one
      # channel alone, and ten, scaled by powers of two.
      for (scales in list(1, c(1, 2, -1, 4, 0.5, 8, -2, 16, 0.25, -4))) {
        images <- lapply(scales, function(s) channel * s)
        names(images) <- paste0("s", seq_along(scales))
        got <- cell_intensities(labels, images, "sum")
        for (k in seq_along(scales)) {
          expect_identical(got[[paste0("s", k, "_sum")]], sum(case$values * scales[k]),
                           label = sprintf("%s, %s, channel %d of %d", case$label, type, k,
                                           length(scales)))
        }
      }
    }
  }
})

test_that("NA and NaN reach each statistic as they reach R's", {
  # One cell of three pixels: what R gives for c(1, NaN, NA) and the like.
  labels <- matrix(1, 3, 1)
  cases <- list(
    list(label = "NaN", v = c(1, NaN, 2),
         want = c(mean = NaN, sum = NaN, sd = NA, min = NaN, max = NaN, median = NA)),
    list(label = "NA after NaN", v = c(NaN, 1, NA),
         want = rep(NA_real_, 6)),
    list(label = "Inf and -Inf", v = c(Inf, 1, -Inf),
         want = c(mean = NaN, sum = NaN, sd = NaN, min = -Inf, max = Inf, median = 1)))
  for (case in cases) {
    got <- cell_intensities(labels, matrix(case$v, 3, 1), all_stats)
    got <- unlist(got[paste0("ch1_", all_stats)])
    expect_identical(unname(got), unname(case$want), label = case$label)
    expect_identical(unname(is.nan(got)), unname(is.nan(case$want)), label = case$label)
  }
})

test_that("only a cell left without values warns, and takes R's Inf and -Inf", {
  labels <- matrix(c(1, 1, 2), 3, 1)
  image <- matrix(c(NA, NaN, 4), 3, 1)
  expect_silent(got <- cell_intensities(labels, image, c("min", "max")))
  expect_identical(got$ch1_min, c(NA, 4))
  expect_warning(got <- cell_intensities(labels, image, c("min", "max"), na_rm = TRUE),
                 "^1 cell and channel has no value")
  expect_identical(got$ch1_max, c(-Inf, 4))
  expect_silent(got <- cell_intensities(labels, image, c("mean", "median"), na_rm = TRUE))
  expect_identical(got$ch1_mean, c(NaN, 4))
})

test_that("even medians are R's mean of the two middle values", {
  # Two middle values whose sum overflows, and two whose mean rounds.
  cases <- list(list(label = "overflowing", v = c(1.7e308, 1.6e308, -1, 1.8e308)),
                list(label = "rounding", v = c(1, 1 + 2^-52, 0, 3)),
                list(label = "opposite", v = c(-1e300, 1e-300, 1e300, 5)))
  for (case in cases) {
    got <- cell_intensities(matrix(1, 2, 2), matrix(case$v, 2, 2), "median")
    expect_identical(got$ch1_median, stats::median(case$v), label = case$label)
  }
})

test_that("channels take their names from the list, the array or their place", {
  labels <- matrix(c(1, 1, 2, 2), 2, 2)
  m <- matrix(1:4 + 0, 2, 2)
  arr <- array(c(m, 10 * m, 100 * m), c(2, 2, 3),
               dimnames = list(NULL, NULL, c("dapi", "", "cd3")))
  cases <- list(
    list(label = "one matrix", images = m, names = "ch1_mean"),
    list(label = "named list", images = list(dapi = m, cd3 = m), names = c("dapi_mean", "cd3_mean")),
    list(label = "partly named list", images = list(dapi = m, m), names = c("dapi_mean", "ch2_mean")),
    list(label = "array with dimnames", images = arr,
         names = c("dapi_mean", "ch2_mean", "cd3_mean")),
    list(label = "array without", images = unname(arr), names = c("ch1_mean", "ch2_mean", "ch3_mean")))
  for (case in cases) {
    got <- cell_intensities(labels, case$images)
    expect_named(got, c("id", case$names), label = case$label)
  }
  got <- cell_intensities(labels, arr, c("max", "mean"))
  expect_named(got, c("id", "dapi_max", "dapi_mean", "ch2_max", "ch2_mean", "cd3_max", "cd3_mean"))
  expect_identical(got$cd3_max, c(200, 400))
  expect_identical(got$id, 1:2)
})

test_that("a result of segment_cells() is measured on its labels, rows as in cell_table()", {
  tissue <- synthetic_tissue(120, seed = 3)
  cells <- suppressWarnings(segment_cells(tissue$image, iface_tissue_seeds(tissue)))
  set.seed(1)
  img <- matrix(runif(120 * 120), 120, 120)
  got <- cell_intensities(cells, list(a = img), c("mean", "median"))
  expect_identical(got$id, cell_table(cells)$id)
  expect_intensities(got, cells$labels, list(a = img), c("mean", "median"), label = "tissue")
})

test_that("compartments: `ids` gives matching rows, ids of no pixel as empty cells", {
  labels <- edge_labels()
  nucleus <- labels
  nucleus[nucleus %in% c(2, 7)] <- 0
  img <- tied_values(3)
  ids <- cell_table(labels)$id
  w <- capture_warnings(got <- cell_intensities(nucleus, img, all_stats, ids = ids))
  expect_match(w, "^2 of the 9 `ids` \\(2, 7\\) have no pixel in `x`", all = FALSE)
  expect_match(w, "2 cell and channel pairs have no value", all = FALSE)
  expect_identical(got$id, ids)
  expect_intensities(got, nucleus, list(ch1 = img), all_stats, ids = ids, label = "ids")
  # Any order, and ids beyond integers.
  got <- expect_silent(cell_intensities(labels, img, "sum", ids = c(1e12, 3, 1)))
  expect_identical(got$id, c(1e12, 3, 1))
  expect_identical(got$ch1_sum, vapply(c(1e12, 3, 1), function(i) sum(img[which(labels == i)]), 1))
})

test_that("images without cells give a table without rows", {
  cases <- list(list(label = "all zero", labels = matrix(0, 3, 4)),
                list(label = "no pixels", labels = matrix(0, 0, 0)),
                list(label = "NA and negative", labels = matrix(c(NA, -1, NaN, 0), 2, 2)))
  for (case in cases) {
    img <- array(0, c(dim(case$labels), 2))
    got <- cell_intensities(case$labels, img, c("mean", "median"))
    expect_identical(nrow(got), 0L, label = case$label)
    expect_named(got, c("id", "ch1_mean", "ch1_median", "ch2_mean", "ch2_median"),
                 label = case$label)
    expect_identical(got$id, integer(), label = case$label)
  }
})

test_that("a point belongs to the pixel whose centre is nearest, halfway going up", {
  labels <- matrix(1:12, 3, 4)
  points <- data.frame(
    row = c(1, 1.49, 1.5, 2.5, 0.5, 0.49, 3.49, 3.5, -1, NA, 2, Inf, 2),
    col = c(1, 1, 1, 4, 2, 2, 3, 3, 1, 1, NaN, 2, 4.5))
  want <- c(1, 1, 2, 12, 4, NA, 9, NA, NA, NA, NA, NA, NA)
  expect_identical(cell_assign(labels, points), as.integer(want))
  expect_identical(cell_assign(labels, points), as.integer(plain_assign(labels, points)))
  # 0 on pixels of no cell; ids kept as doubles when they pass integers.
  labels[2, 2] <- 0
  labels[1, 1] <- 2^40
  points <- data.frame(row = c(2, 1, 3.4), col = c(2, 1, 0.6))
  expect_identical(cell_assign(labels, points), c(0, 2^40, 3))
  expect_identical(cell_assign(labels, points[0, ]), integer())
})

test_that("counts equal a table of the assigned cells by feature", {
  labels <- edge_labels()
  set.seed(2)
  n <- 400
  points <- data.frame(row = runif(n, -0.5, 7.5), col = runif(n, 0, 8),
                       gene = factor(sample(c("b", "a", "c"), n, TRUE),
                                     levels = c("c", "b", "a", "unused")))
  got <- suppressMessages(cell_counts(labels, points))
  expect_s4_class(got, "dgCMatrix")
  expect_identical(as.matrix(got), plain_counts(labels, points))
  expect_identical(colnames(got), c("c", "b", "a", "unused"))
  expect_identical(rownames(got), c("1", "2", "3", "4", "5", "7", "8", "9", "1000000000000"))
  where <- plain_assign(labels, points)
  expect_message(cell_counts(labels, points),
                 sprintf("^%d of 400 points fell in no cell: %d outside the image and %d on a pixel of no cell\n",
                         sum(is.na(where) | where == 0), sum(is.na(where)),
                         sum(where == 0, na.rm = TRUE)))
  # A character column counts by its sorted values; NULL counts every point.
  chr <- transform(points, gene = as.character(gene))
  got <- suppressMessages(cell_counts(labels, chr))
  expect_identical(colnames(got), c("a", "b", "c"))
  expect_identical(as.matrix(got), plain_counts(labels, chr))
  got <- suppressMessages(cell_counts(labels, points, feature = NULL))
  expect_identical(as.matrix(got), plain_counts(labels, points, NULL))
  # Points of no feature are left out, and said so.
  points$gene[1:5] <- NA
  inside <- sum(plain_assign(labels, points[1:5, ]) > 0, na.rm = TRUE)
  said <- capture_messages(got <- cell_counts(labels, points))
  expect_match(said[2], sprintf("^%d points in cells have no `gene` and are not counted", inside))
  expect_identical(as.matrix(got), plain_counts(labels, points))
})

test_that("counts keep a row for every cell, and no points give an empty matrix", {
  labels <- matrix(c(3, 3, 0, 8), 2, 2)
  points <- data.frame(row = numeric(), col = numeric(), gene = character())
  got <- suppressMessages(cell_counts(labels, points))
  expect_identical(dim(got), c(2L, 0L))
  got <- suppressMessages(cell_counts(labels, points, feature = NULL))
  expect_identical(as.matrix(got), matrix(0, 2, 1, dimnames = list(c("3", "8"), "count")))
  got <- suppressMessages(cell_counts(matrix(0, 2, 2), data.frame(row = 1, col = 1, gene = "x")))
  expect_identical(dim(got), c(0L, 1L))
})

test_that("results are the same at every thread count", {
  # 600 x 800 makes 8 blocks of columns; the cells are 70 columns wide, so
  # most cross a block edge, and the values carry NA, NaN and ties.
  set.seed(4)
  nr <- 600
  nc <- 800
  labels <- outer(seq_len(nr), seq_len(nc), function(r, c) (r - 1) %/% 40 * 12 + (c - 1) %/% 70 + 1)
  labels[sample(length(labels), 5000)] <- 0
  a <- matrix(rnorm(nr * nc, 100, 3), nr, nc)
  a[sample(length(a), 50)] <- NA
  b <- matrix(sample(c(1L, 2L, 2L, NA), nr * nc, TRUE, prob = c(10, 10, 10, 1)), nr, nc)
  images <- list(a = a, b = b)
  for (na_rm in c(FALSE, TRUE)) {
    got <- expect_same_at_every_count(function() cell_intensities(labels, images, all_stats, na_rm = na_rm),
                                      sprintf("cell_intensities, na_rm = %s", na_rm))
    if (na_rm) expect_intensities(got, labels, images, all_stats, na_rm, label = "large")
  }
  # Common genes reach most cells and "rare" few: the two ways of listing a
  # gene's cells.
  points <- data.frame(row = runif(20000, 0, nr + 1), col = runif(20000, 0, nc + 1),
                       gene = factor(sample(c(letters, "rare"), 20000, TRUE,
                                            prob = c(rep(1, 26), 0.01))))
  expect_lt(sum(points$gene == "rare"), 150 / 8)
  got <- expect_same_at_every_count(function() cell_assign(labels, points), "cell_assign")
  expect_identical(got, as.integer(plain_assign(labels, points)))
  got <- expect_same_at_every_count(function() suppressMessages(cell_counts(labels, points)),
                                    "cell_counts")
  expect_identical(as.matrix(got), plain_counts(labels, points))
  # The points outside the image are counted by parts too.
  said <- expect_same_at_every_count(function() capture_messages(cell_counts(labels, points))[1],
                                     "cell_counts' message")
  where <- plain_assign(labels, points)
  expect_identical(said, sprintf("%s of 20,000 points fell in no cell: %s outside the image and %s on a pixel of no cell\n",
                                 format(sum(is.na(where) | where == 0), big.mark = ","),
                                 format(sum(is.na(where)), big.mark = ","),
                                 format(sum(where == 0, na.rm = TRUE), big.mark = ",")))
  # Points are read stripe by stripe of the image (this one has 8); those of
  # no gene are dropped wherever they fall, and counted in every stripe.
  points$gene[sample(nrow(points), 300)] <- NA
  got <- expect_same_at_every_count(function() suppressMessages(cell_counts(labels, points)),
                                    "cell_counts with missing genes")
  expect_identical(as.matrix(got), plain_counts(labels, points))
  said <- expect_same_at_every_count(function() capture_messages(cell_counts(labels, points))[2],
                                     "cell_counts' message on missing genes")
  expect_match(said, sprintf("^%d points in cells have no `gene`",
                             sum(is.na(points$gene) & where > 0, na.rm = TRUE)))
})

test_that("bad arguments stop before any work, saying what to pass", {
  labels <- matrix(c(1, 1, 2, 2), 2, 2)
  m <- matrix(1, 2, 2)
  cases <- list(
    list(label = "data frame", call = quote(cell_intensities(labels, data.frame(a = 1:4))),
         error = "`images` must be a numeric matrix, a list of them"),
    list(label = "character matrix", call = quote(cell_intensities(labels, matrix("a", 2, 2))),
         error = "got a character matrix"),
    list(label = "logical matrix", call = quote(cell_intensities(labels, matrix(TRUE, 2, 2))),
         error = "got a logical matrix"),
    list(label = "wrong size", call = quote(cell_intensities(labels, matrix(1, 2, 3))),
         error = "size \\(2 x 2\\).*got a 2 x 3 matrix"),
    list(label = "bad list element", call = quote(cell_intensities(labels, list(m, 1:4))),
         error = "element 2 is an integer vector of length 4, not a matrix"),
    list(label = "list element of wrong size", call = quote(cell_intensities(labels, list(m, matrix(1, 3, 2)))),
         error = "element 2 is 3 x 2"),
    list(label = "empty list", call = quote(cell_intensities(labels, list())),
         error = "got an empty list"),
    list(label = "array of wrong size", call = quote(cell_intensities(labels, array(1, c(2, 3, 2)))),
         error = "got a 2 x 3 x 2 array"),
    list(label = "duplicated names", call = quote(cell_intensities(labels, list(a = m, a = m))),
         error = "names the channel \"a\" twice"),
    list(label = "unknown stat", call = quote(cell_intensities(labels, m, c("mean", "mode"))),
         error = "`stats` holds \"mode\"; choose from \"mean\""),
    list(label = "stat twice", call = quote(cell_intensities(labels, m, c("sd", "sd"))),
         error = "names \"sd\" twice"),
    list(label = "stats not character", call = quote(cell_intensities(labels, m, 1)),
         error = "`stats` must be a character vector"),
    list(label = "na_rm", call = quote(cell_intensities(labels, m, na_rm = NA)),
         error = "`na_rm` must be TRUE or FALSE"),
    list(label = "ids", call = quote(cell_intensities(labels, m, ids = c(1, 0))),
         error = "`ids` must be NULL or a vector of cell ids"),
    list(label = "ids twice", call = quote(cell_intensities(labels, m, ids = c(1, 1))),
         error = "`ids` must be distinct"),
    list(label = "fractional id", call = quote(cell_intensities(matrix(c(1, 1.5), 1, 2), matrix(1, 1, 2))),
         error = "`x` holds 1.5 at \\[1, 2\\]; cell ids must be whole"),
    list(label = "not labels", call = quote(cell_intensities("a", m)),
         error = "`x` must be a result of segment_cells\\(\\) or a numeric matrix"),
    list(label = "points not a data frame", call = quote(cell_assign(labels, matrix(1, 2, 2))),
         error = "`points` must be a data frame"),
    list(label = "points without col", call = quote(cell_assign(labels, data.frame(row = 1))),
         error = "needs columns `row` and `col`"),
    list(label = "points as x and y", call = quote(cell_counts(labels, data.frame(x = 1, y = 1))),
         error = "pass row = y and col = x when x is the horizontal axis"),
    list(label = "character row", call = quote(cell_assign(labels, data.frame(row = "1", col = 1))),
         error = "`points\\$row` must be numeric"),
    list(label = "fractional id, points", call = quote(cell_assign(matrix(0.5, 1, 1), data.frame(row = 1, col = 1))),
         error = "`x` holds 0.5 at \\[1, 1\\]"),
    list(label = "missing feature", call = quote(cell_counts(labels, data.frame(row = 1, col = 1))),
         error = "`points` has no column `gene`.*feature = NULL"),
    list(label = "feature not a name", call = quote(cell_counts(labels, data.frame(row = 1, col = 1), feature = 2)),
         error = "`feature` must be the name of a column"),
    list(label = "feature a list", call = quote(cell_counts(labels, local({
      p <- data.frame(row = 1, col = 1)
      p$gene <- list("a")
      p
    })) ), error = "`points\\$gene` must be a factor or a character vector"))
  for (case in cases)
    expect_error(eval(case$call), case$error, label = case$label)
})
