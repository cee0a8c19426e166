# Outline masks (generate_maskC) and filled masks (fillMaskC).
# Pixels are (x, y) from 0: x the row, y the column, so (x, y) is R's [x + 1, y + 1].

px <- function(x, y) cbind(x + 1, y + 1)   # R index of pixels counted from 0
seed <- function(...) matrix(c(...), ncol = 2, byrow = TRUE)

# ---- worked examples --------------------------------------------------------

test_that("a free 3 x 3 square: outline around the centre, fill everywhere", {
  cases <- list(
    list(routine = generate_maskC, inside = c(1, 1, 1, 1, 0, 1, 1, 1, 1)),
    list(routine = fillMaskC, inside = rep(2, 9))
  )
  for (case in cases) {
    work <- framed_square(3)
    mask <- matrix(0, 5, 5)
    expect_silent(case$routine(mask, work, seed(2, 2)))
    expected_mask <- matrix(0, 5, 5)
    expected_mask[2:4, 2:4] <- case$inside
    expected_work <- framed_square(3)
    expected_work[2:4, 2:4] <- 1
    expect_identical(mask, expected_mask)
    expect_identical(work, expected_work)
  }
})

test_that("the fill bound: side 45 fills whole, side 46 stops with two console lines", {
  work <- framed_square(45)
  mask <- matrix(0, 47, 47)
  expect_identical(capture.output(invisible(fillMaskC(mask, work, seed(23, 23)))), character())
  expect_equal(sum(mask == 2), 2025)
  expect_equal(sum(work == 0), 0)

  work <- framed_square(46)
  mask <- matrix(0, 48, 48)
  # The printed seed is the converted one, as passed to the walk.
  out <- capture.output(invisible(fillMaskC(mask, work, seed(24.9, 24.2))))
  expect_identical(out, c("STACK issue that shouldn't exist!", "x: 24 y: 24"))
  inside <- 2:47
  expect_equal(sum(mask == 2), 1065)
  expect_equal(sum(work[inside, inside] == 1 & mask[inside, inside] != 2), 1001)
  expect_equal(sum(work[inside, inside] == 0), 50)
  expect_true(all(work[mask == 2] == 1))
  expect_true(all(mask[work == 0] == 0))
})

test_that("a stop at the bound ends only its own walk", {
  work <- matrix(-1, 48, 54)
  work[2:47, 2:47] <- 0          # a square of side 46 seeded at (24, 24)
  work[2:4, 50:52] <- 0          # a 3 x 3 square seeded at (2, 50)
  mask <- matrix(0, 48, 54)
  out <- capture.output(invisible(fillMaskC(mask, work, seed(24, 24, 2, 50, 24, 24))))
  # The third seed lands on a pixel the stopped walk already marked.
  expect_identical(out, c("STACK issue that shouldn't exist!", "x: 24 y: 24"))
  expect_true(all(mask[2:4, 50:52] == 2))
  expect_equal(sum(mask == 2), 1065 + 9)
})

# ---- outline stack beyond 2000 entries ----------------------------------------

test_that("outlines of regions that need more than 2000 waiting pixels are whole", {
  for (side in c(65, 200)) {
    work <- framed_square(side)
    mask <- matrix(0, side + 2, side + 2)
    centre <- (side + 1) %/% 2
    generate_maskC(mask, work, seed(centre, centre))
    expected <- matrix(0, side + 2, side + 2)
    ring <- 2:(side + 1)
    expected[ring, ring] <- 1
    expected[ring[-c(1, side)], ring[-c(1, side)]] <- 0
    expect_identical(mask, expected)
    expect_true(all(work[ring, ring] == 1))
  }
  work <- framed_square(65)
  expect_identical(run_masks(generate_maskC, matrix(0, 67, 67), work, seed(33, 33)),
                   plain_mask_walks(matrix(0, 67, 67), work, seed(33, 33), fill = FALSE))
})

# ---- seed table ---------------------------------------------------------------

test_that("rows whose x converts to 0 or less are skipped and their y is never read", {
  skipped <- c(0, -0.5, 0.9, -3, NA, NaN, Inf, -Inf, 3e9, -3e9)
  for (routine in list(generate_maskC, fillMaskC)) {
    work <- framed_square(3)
    mask <- matrix(0, 5, 5)
    seeds <- cbind(skipped, c(NA, 1e12, -7, 2, 2, 2, 2, 2, 2, 2))
    expect_silent(routine(mask, work, seeds))
    expect_identical(mask, matrix(0, 5, 5))
    expect_identical(work, framed_square(3))
    # An empty seed table changes nothing either.
    expect_silent(routine(mask, work, matrix(0, 0, 2)))
    expect_identical(work, framed_square(3))
  }
  # Seed coordinates truncate toward zero: 2.99 is row 2, -0.5 column 0.
  work <- matrix(c(0, 0, 0), 3, 1)
  mask <- matrix(0, 3, 1)
  fillMaskC(mask, work, seed(1.99, -0.5))
  expect_identical(mask, matrix(2, 3, 1))
  # Columns after the second are never read.
  mask <- matrix(0, 5, 5)
  fillMaskC(mask, framed_square(3), cbind(2, 2, NA, "x" = 1e9))
  expect_equal(sum(mask == 2), 9)
})

test_that("seeds are read before the walks, even when the seed table is the work image", {
  # Row 2 reads x = 0 (skipped); the walk of row 1 turns that pixel into 2.
  w <- matrix(c(1, 0, 0, 0), 2, 2)
  res <- fillMaskC(w, w, w)
  expect_identical(w, matrix(c(1, 2, 2, 2), 2, 2))
  expect_identical(res, w)
})

test_that("each walk sees the marks of the earlier ones", {
  work <- framed_square(3)
  once <- run_masks(generate_maskC, matrix(0, 5, 5), work, seed(2, 2))
  expect_identical(run_masks(generate_maskC, matrix(0, 5, 5), work, seed(2, 2, 1, 1, 3, 3, 2, 2)), once)
  once <- run_masks(fillMaskC, matrix(0, 5, 5), work, seed(2, 2))
  expect_identical(run_masks(fillMaskC, matrix(0, 5, 5), work, seed(2, 2, 1, 1, 3, 3, 2, 2)), once)
})

# ---- values in the work image -------------------------------------------------

test_that("a seed on a boundary pixel stops it being a boundary for its own and later walks", {
  work <- matrix(-1, 9, 9)
  work[2:8, 2:8] <- 0
  work[5, 5] <- -1               # pixel (4, 4)
  ring <- matrix(0, 9, 9)
  ring[2:8, 2:8] <- 1
  ring[3:7, 3:7] <- 0
  around_centre <- ring
  around_centre[4:6, 4:6] <- 1
  around_centre[5, 5] <- 0
  cases <- list(
    list(seeds = seed(4, 4), mask = ring),
    list(seeds = seed(4, 4, 2, 2), mask = ring),
    list(seeds = seed(2, 2), mask = around_centre),
    list(seeds = seed(2, 2, 4, 4), mask = around_centre)
  )
  for (case in cases) {
    res <- run_masks(generate_maskC, matrix(0, 9, 9), work, case$seeds)
    expect_identical(res$mask, case$mask)
    expected_work <- work
    expected_work[2:8, 2:8] <- 1
    if (!any(case$seeds[, 1] == 4)) expected_work[5, 5] <- -1
    expect_identical(res$work, expected_work)
  }
  # The fill paints the boundary pixel that carries a seed, and spreads from it.
  res <- run_masks(fillMaskC, matrix(0, 9, 9), work, seed(4, 4))
  expected <- matrix(0, 9, 9)
  expected[2:8, 2:8] <- 2
  expect_identical(res$mask, expected)
})

test_that("only exactly -1 outlines, anything but 0 blocks, and -0 is free", {
  blockers <- list(2, NaN, NA_real_, 0.5, -1.5, 1, Inf)
  for (b in blockers) {
    work <- matrix(b, 5, 5)
    work[2:4, 2:4] <- 0
    res <- run_masks(generate_maskC, matrix(0, 5, 5), work, seed(2, 2))
    expect_identical(res$mask, matrix(0, 5, 5))
    inner <- row(work) %in% 2:4 & col(work) %in% 2:4
    expect_true(all(res$work[inner] == 1))
    expect_identical(res$work[!inner], work[!inner])
    res <- run_masks(fillMaskC, matrix(0, 5, 5), work, seed(2, 2))
    expect_equal(sum(res$mask == 2), 9)
  }
  work <- framed_square(3)
  work[2:4, 2:4] <- -0
  res <- run_masks(fillMaskC, matrix(0, 5, 5), work, seed(2, 2))
  expect_equal(sum(res$mask == 2), 9)
})

test_that("spread is 4-connected while the outline test covers all eight neighbours", {
  work <- matrix(2, 4, 4)
  work[px(0, 0)] <- -1
  work[px(1, 1)] <- 0
  work[px(2, 2)] <- 0            # touches (1, 1) only at a corner
  for (routine in list(generate_maskC, fillMaskC)) {
    res <- run_masks(routine, matrix(0, 4, 4), work, seed(1, 1))
    expect_equal(res$work[px(2, 2)], 0)
    expect_equal(res$mask[px(2, 2)], 0)
    expect_equal(res$mask[px(1, 1)], if (identical(routine, fillMaskC)) 2 else 1)
  }
})

# ---- edges of the image --------------------------------------------------------

test_that("walks never wrap from the last row into the next column or back", {
  # In column-major data (x + 1, y) on the last row is (0, y + 1), and
  # (x - 1, y) on the first row is (nrow - 1, y - 1): neighbours only through
  # the wrap must neither be entered nor outline anything.
  last_row <- matrix(2, 5, 3)
  last_row[px(4, 1)] <- 0        # seeded
  last_row[px(0, 2)] <- -1       # (x + 1, y) through the wrap
  last_row[px(0, 1)] <- -1       # (x + 1, y - 1) through the wrap
  first_row <- matrix(2, 5, 3)
  first_row[px(1, 1)] <- 0       # seeded
  first_row[px(0, 1)] <- 0       # reached on the first row
  first_row[px(4, 0)] <- -1      # (x - 1, y) of (0, 1) through the wrap
  first_row[px(4, 1)] <- -1      # (x - 1, y + 1) through the wrap
  cases <- list(
    list(work = last_row, seeds = seed(4, 1), reached = px(4, 1)),
    list(work = first_row, seeds = seed(1, 1), reached = px(c(1, 0), c(1, 1)))
  )
  for (case in cases) {
    for (fill in c(FALSE, TRUE)) {
      routine <- if (fill) fillMaskC else generate_maskC
      res <- run_masks(routine, matrix(0, 5, 3), case$work, case$seeds)
      expected_mask <- matrix(0, 5, 3)
      if (fill) expected_mask[case$reached] <- 2
      expected_work <- case$work
      expected_work[case$reached] <- 1
      expect_identical(res$mask, expected_mask)
      expect_identical(res$work, expected_work)
    }
    # The same cells free instead of -1: never entered.
    work <- case$work
    work[work == -1] <- 0
    res <- run_masks(fillMaskC, matrix(0, 5, 3), work, case$seeds)
    expect_equal(sum(res$mask == 2), nrow(case$reached))
  }
})

test_that("pixels beyond the edge block the walk and are no boundary", {
  cases <- expand.grid(nr = c(2, 3, 5), nc = c(1, 2, 4), fill = c(FALSE, TRUE))
  for (k in seq_len(nrow(cases))) {
    nr <- cases$nr[k]
    nc <- cases$nc[k]
    # Seeds on the last row and on the first and last columns.
    seeds <- seed(nr - 1, 0, 1, nc - 1)
    routine <- if (cases$fill[k]) fillMaskC else generate_maskC
    res <- run_masks(routine, matrix(0, nr, nc), matrix(0, nr, nc), seeds)
    expect_identical(res$work, matrix(1, nr, nc))
    expect_identical(res$mask, matrix(if (cases$fill[k]) 2 else 0, nr, nc))
  }
  # A free image with -1 on its first row: only pixels next to it are outlined.
  work <- matrix(0, 4, 6)
  work[1, ] <- -1
  res <- run_masks(generate_maskC, matrix(0, 4, 6), work, seed(3, 5))
  expected <- matrix(0, 4, 6)
  expected[2, ] <- 1
  expect_identical(res$mask, expected)
})

test_that("a mask larger than the work image is addressed with its own row count", {
  work <- framed_square(3)
  mask <- matrix(9, 7, 6)
  fillMaskC(mask, work, seed(2, 2))
  expected <- matrix(9, 7, 6)
  expected[2:4, 2:4] <- 2
  expect_identical(mask, expected)
  mask <- matrix(9, 7, 6)
  generate_maskC(mask, framed_square(3), seed(2, 2))
  expected[2:4, 2:4] <- 1
  expected[3, 3] <- 9
  expect_identical(mask, expected)
})

# ---- argument checks -----------------------------------------------------------

test_that("bad arguments are errors, in a fixed order, before anything is written", {
  w <- framed_square(3)          # 5 x 5
  m <- matrix(0, 5, 5)
  cases <- list(
    list(m, w, matrix(2, 1, 1), "seeds must have at least 2 columns (x, y), not 1"),
    list(m, w, matrix(0, 0, 0), "seeds must have at least 2 columns (x, y), not 0"),
    list(m, w, matrix(2, 3, 1), "seeds must have at least 2 columns"),
    list(matrix(0, 4, 5), w, seed(2, 2),
         "mask must have at least as many rows and columns as work: mask is 4 x 5, work is 5 x 5"),
    list(matrix(0, 9, 4), w, seed(2, 2), "mask is 9 x 4, work is 5 x 5"),
    list(matrix(0, 4, 5), w, matrix(2, 1, 1), "seeds must have at least 2 columns"),
    list(matrix(0, 4, 5), w, seed(9, 2), "mask must have at least"),
    list(m, w, seed(2, 2, 5, 2), "seeds row 2: x = 5 lies outside work (nrow 5)"),
    list(m, w, seed(2, 2, 7.5, 2), "seeds row 2: x = 7.5 lies outside work (nrow 5)"),
    list(m, w, seed(2, -1), "seeds row 1: y = -1 lies outside work (ncol 5)"),
    list(m, w, seed(2, 5), "seeds row 1: y = 5 lies outside work (ncol 5)"),
    list(m, w, seed(2, NA), "seeds row 1: y = NA lies outside work (ncol 5)"),
    list(m, w, seed(2, NaN), "seeds row 1: y = NaN lies outside work (ncol 5)"),
    list(m, w, seed(2, -Inf), "seeds row 1: y = -Inf lies outside work (ncol 5)"),
    list(m, w, seed(2, 4.5e9), "seeds row 1: y = 4500000000 lies outside work (ncol 5)"),
    list(m, w, seed(0, NA, 2, 2, 9, 2, 2, 9), "seeds row 3: x = 9"),
    list(m, w, seed(2, 9, 9, 2), "seeds row 1: y = 9")
  )
  for (routine in list(generate_maskC, fillMaskC)) {
    for (case in cases) {
      mask <- case[[1]] + 0
      work <- case[[2]] + 0
      err <- expect_error(routine(mask, work, case[[3]]), case[[4]], fixed = TRUE)
      expect_s3_class(err, "std::invalid_argument")
      expect_identical(mask, case[[1]])
      expect_identical(work, case[[2]])
    }
  }
})

test_that("arguments that are not matrices fail in the entry frame, seeds first", {
  w <- framed_square(3)
  expect_error(generate_maskC(matrix(0, 5, 5), w, c(2, 2)), "Not a matrix.", fixed = TRUE)
  expect_error(fillMaskC(1:25, w, matrix("a", 1, 2)), "Not compatible with requested type",
               fixed = TRUE)
  expect_error(fillMaskC(1:25, w, seed(2, 2)), "Not a matrix.", fixed = TRUE)
})

# ---- sharing with the caller -----------------------------------------------------

test_that("double matrices are changed in place and the mask itself is returned", {
  for (routine in list(generate_maskC, fillMaskC)) {
    work <- framed_square(3)
    mask <- matrix(0, 5, 5)
    res <- routine(mask, work, seed(2, 2))
    expect_true(any(mask != 0))
    expect_true(all(work[2:4, 2:4] == 1))
    # res and mask are one object: a second in-place call shows through both.
    lone <- matrix(-1, 5, 5)
    lone[5, 1] <- 0
    routine(mask, lone, seed(4, 0))
    expect_identical(res, mask)
    expect_equal(res[5, 1], if (identical(routine, fillMaskC)) 2 else 1)
  }
  # The returned mask is the caller's even when discarded.
  work <- framed_square(3)
  mask <- matrix(0, 5, 5)
  invisible(fillMaskC(mask, work, seed(2, 2)))
  expect_equal(sum(mask == 2), 9)
})

test_that("integer and logical matrices are private copies", {
  work <- framed_square(3)
  storage.mode(work) <- "integer"
  mask <- matrix(0L, 5, 5)
  res <- fillMaskC(mask, work, seed(2L, 2L))
  expect_identical(mask, matrix(0L, 5, 5))
  expect_identical(work, {
    w <- framed_square(3)
    storage.mode(w) <- "integer"
    w
  })
  expect_type(res, "double")
  expect_equal(sum(res == 2), 9)

  lwork <- matrix(FALSE, 3, 3)   # all free
  mask <- matrix(0, 3, 3)
  generate_maskC(mask, lwork, seed(1, 1))
  expect_identical(lwork, matrix(FALSE, 3, 3))
  expect_identical(mask, matrix(0, 3, 3))
})

test_that("the mask may be the work image itself", {
  w <- framed_square(3)
  fillMaskC(w, w, seed(2, 2))
  expected <- framed_square(3)
  expected[2:4, 2:4] <- 2
  expect_identical(w, expected)
  w <- framed_square(3)
  generate_maskC(w, w, seed(2, 2))
  expected[2:4, 2:4] <- 1
  expect_identical(w, expected)
})

# ---- comparison with the plain form ------------------------------------------------

random_mask_case <- function(nr, nc, large) {
  work <- matrix(0, nr, nc)
  for (k in seq_len(sample(0:4, 1))) {
    if (runif(1) < 0.5) work[sample(nr, 1), ] <- -1 else work[, sample(nc, 1)] <- -1
  }
  if (!large) {
    u <- matrix(runif(nr * nc), nr, nc)
    work[u < 0.08] <- -1
    work[u > 0.93 & u <= 0.94] <- NaN
    work[u > 0.94 & u <= 0.95] <- -0
    work[u > 0.95 & u <= 0.96] <- 2
    work[u > 0.96 & u <= 0.97] <- 0.5
    work[u > 0.97] <- NA
  }
  mr <- nr + sample(0:2, 1)
  mc <- nc + sample(0:2, 1)
  mask <- matrix(sample(c(0, 0, 0, 5, NA), mr * mc, TRUE), mr, mc)
  ns <- sample(1:10, 1)
  xs <- if (nr >= 2) sample(c(seq_len(nr - 1), 1, nr - 1), ns, TRUE) else rep(0, ns)
  ys <- sample(c(seq_len(nc) - 1, 0, nc - 1), ns, TRUE)
  seeds <- cbind(xs + runif(ns) * 0.99, ys + runif(ns) * 0.99)
  if (ns > 2) seeds[2, ] <- seeds[1, ]
  skip <- runif(ns) < 0.15
  seeds[skip, 1] <- sample(c(0, -3, 0.9, NA), sum(skip), TRUE)
  seeds[skip, 2] <- sample(c(NA, 1e12, -5), sum(skip), TRUE)
  list(mask = mask, work = work, seeds = seeds)
}

test_that("both routines agree with the plain form on random images", {
  set.seed(20261222)
  stops <- 0
  for (k in 1:160) {
    large <- k %% 16 == 0        # large free areas, some past the fill bound
    nr <- if (large) sample(45:70, 1) else sample(1:12, 1)
    nc <- if (large) sample(45:70, 1) else sample(1:12, 1)
    case <- random_mask_case(nr, nc, large)
    for (fill in c(FALSE, TRUE)) {
      routine <- if (fill) fillMaskC else generate_maskC
      fast <- run_masks(routine, case$mask, case$work, case$seeds)
      expect_identical(fast, plain_mask_walks(case$mask, case$work, case$seeds, fill))
      stops <- stops + (length(fast$output) > 0)
    }
  }
  expect_gt(stops, 0)
})

# ---- regions near the size at which a fill can stop -----------------------------
# A fill region of up to 1500 pixels is claimed a column run at a time; a
# larger one is given back and walked step by step.  The cases sit on both
# sides of that size and of the 1000 waiting pixels of the stop.

compare_walks <- function(mask, work, seeds, routines = c("fill", "outline")) {
  stops <- logical()
  for (kind in routines) {
    fill <- kind == "fill"
    fast <- run_masks(if (fill) fillMaskC else generate_maskC, mask, work, seeds)
    expect_same_walks(fast, plain_mask_walks(mask, work, seeds, fill))
    if (fill) stops <- length(fast$output) > 0
  }
  stops
}

test_that("the tightest region that can stop has 1501 pixels", {
  cases <- list(
    list(len = 498, arm = TRUE, pixels = 1498, stops = FALSE),
    list(len = 499, arm = FALSE, pixels = 1500, stops = FALSE),
    list(len = 499, arm = TRUE, pixels = 1501, stops = TRUE),
    list(len = 500, arm = FALSE, pixels = 1503, stops = TRUE)
  )
  for (case in cases) {
    work <- tee_region(case$len, case$arm)
    expect_equal(sum(work == 0), case$pixels)
    mask <- matrix(0, nrow(work), ncol(work))
    expect_identical(compare_walks(mask, work, seed(2, 1)), case$stops)
  }
  # Seeded at the strip's far end, the walk turns into the bottom row at
  # every step, as (x + 1, y) is pushed after (x, y - 1), and its stack
  # grows more slowly.
  work <- tee_region(499)
  expect_false(compare_walks(matrix(0, 5, 501), work, seed(2, 500), "fill"))
})

test_that("regions of 1000 to 1502 pixels in many shapes agree with the plain form", {
  shapes <- list(
    list(h = 1, by_row = FALSE),    # one row: the walk runs along it
    list(h = NA, w = 1),            # one column
    list(h = 2, by_row = FALSE),
    list(h = 3, by_row = FALSE),    # the stack grows by two per step
    list(h = NA, w = 3, by_row = TRUE),
    list(h = 32, by_row = FALSE),   # compact, last column partly filled
    list(h = NA, w = 32, by_row = TRUE),
    list(h = 39, by_row = TRUE, frame = FALSE)   # touching every edge
  )
  set.seed(4)
  for (n in c(1000, 1001, 1002, 1500, 1501, 1502)) {
    for (shape in shapes) {
      h <- if (is.na(shape$h)) ceiling(n / shape$w) else shape$h
      w <- if (is.na(shape$h)) shape$w else ceiling(n / h)
      work <- block_region(n, h, w, by_row = isTRUE(shape$by_row),
                           frame = !isFALSE(shape$frame))
      free <- which(work == 0) - 1
      xs <- free %% nrow(work)
      ys <- free %/% nrow(work)
      inner <- xs >= 1
      first <- c(xs[inner][1], ys[inner][1])
      last <- c(xs[inner][sum(inner)], ys[inner][sum(inner)])
      middle <- c(xs[inner][sum(inner) %/% 2], ys[inner][sum(inner) %/% 2])
      # A mask larger than the work image, holding 1s, 2s and -0 already.
      mask <- matrix(sample(c(0, 0, 1, 2, -0), (nrow(work) + 1) * (ncol(work) + 2), TRUE),
                     nrow(work) + 1, ncol(work) + 2)
      # The outline walk has no bound: one size per shape is enough for it.
      stopped <- compare_walks(mask, work, seed(middle),
                               if (n == 1000) c("fill", "outline") else "fill")
      if (n <= 1500) expect_false(stopped)
      compare_walks(mask, work, seed(first, last, middle, first), "fill")
    }
  }
})

test_that("a region given back keeps the -0 of the pixels the walk never reaches", {
  work <- framed_square(46)
  set.seed(5)
  inside <- which(work == 0)
  work[sample(inside, length(inside) %/% 2)] <- -0
  work[px(24, 24)] <- -0
  mask <- matrix(0, 48, 48)
  compare_walks(mask, work, seed(24, 24))
  res <- run_masks(fillMaskC, mask, work, seed(24, 24))
  untouched <- res$work == 0 & work == 0
  expect_true(any(untouched & 1 / work < 0))
  expect_identical(1 / res$work[untouched], 1 / work[untouched])
})

test_that("a seed on a line joins the regions on both sides, small or large", {
  # 2 x 400 free pixels and the seed are claimed at once; 2 x 900 and the
  # seed are too many and are walked step by step.
  for (side in c(20, 30)) {
    work <- matrix(-1, side + 2, 2 * side + 3)
    work[2:(side + 1), 2:(side + 1)] <- 0
    work[2:(side + 1), (side + 3):(2 * side + 2)] <- 0
    line <- side + 1                  # column of the line between them
    mask <- matrix(0, nrow(work), ncol(work))
    compare_walks(mask, work, seed(side %/% 2, line, side %/% 2, 3, 1, line, 0, 0))
    # Seeded inside one square first, the line seed then joins nothing new
    # but its own pixel.
    compare_walks(mask, work, seed(side %/% 2, 3, side %/% 2, line))
  }
})

test_that("seeds inside regions walked or left half done by an earlier seed", {
  work <- framed_square(46)
  mask <- matrix(0, 48, 48)
  first <- plain_mask_walks(mask, work, seed(24, 24), TRUE)
  at <- function(cells) {
    k <- which(cells)[1] - 1
    c(k %% 48, k %/% 48)
  }
  waiting <- at(first$work == 1 & first$mask != 2)
  unreached <- at(first$work == 0)
  # After the stop of (24, 24): a pixel left waiting on its stack, one it
  # never reached, and (24, 24) again, inside what it visited.
  compare_walks(mask, work, seed(24, 24, waiting, unreached, 24, 24))
  compare_walks(mask, work, seed(unreached, 24, 24))
})

test_that("the mask may be the work image, also for a region given back", {
  for (side in c(30, 46)) {
    w <- framed_square(side)
    centre <- side %/% 2
    plain <- plain_mask_walks(matrix(0, side + 2, side + 2), w, seed(centre, centre), TRUE)
    expected <- plain$work
    expected[plain$mask == 2] <- 2
    lines <- capture.output(invisible(fillMaskC(w, w, seed(centre, centre))))
    expect_identical(w, expected)
    expect_identical(lines, plain$output)
    w <- framed_square(side)
    plain <- plain_mask_walks(matrix(0, side + 2, side + 2), w, seed(centre, centre), FALSE)
    generate_maskC(w, w, seed(centre, centre))
    expect_identical(w, plain$work)
  }
})

test_that("both routines agree with the plain form on random images of open areas", {
  set.seed(20260105)
  stops <- 0
  for (k in 1:24) {
    nr <- sample(36:56, 1)
    nc <- sample(36:56, 1)
    work <- matrix(0, nr, nc)
    for (j in seq_len(sample(0:2, 1))) {
      if (runif(1) < 0.5) work[sample(nr, 1), ] <- -1 else work[, sample(nc, 1)] <- -1
    }
    u <- matrix(runif(nr * nc), nr, nc)
    work[u < 0.02] <- -1
    work[u > 0.995] <- NaN
    work[u > 0.985 & u <= 0.99] <- -0
    work[u > 0.99 & u <= 0.995] <- 2
    mask <- matrix(sample(c(0, 0, 0, 1, 2, NA), (nr + 1) * nc, TRUE), nr + 1, nc)
    ns <- sample(1:6, 1)
    seeds <- cbind(sample(nr - 1, ns, TRUE), sample(nc, ns, TRUE) - 1)
    stops <- stops + compare_walks(mask, work, seeds)
  }
  expect_gt(stops, 0)
})

# ---- the order of the walks ----------------------------------------------------
# Walks that cannot depend on one another may run in any order, and are run
# in the order of their pixels in memory; the rest keep table order among
# themselves.  Walks depend on one another through seeds on lines (which
# stop being boundaries once walked), through seeds on other non-free pixels
# (which join the regions around them) and through regions large enough for
# a fill to stop.  The tissue below has all three, next to plain cells.

order_tissue <- function(k) {
  t <- synthetic_tissue(110, cell_size = 250, extra_inside = 0.3, extra_line = 0.3,
                        frame = 1, seed = k)
  work <- t$image
  # Two regions past the fill bound, each holding the seeds of several
  # cells.  One of them holds -0 too, and seeds on some of it: a fill given
  # back must leave the -0 of those that no later fill reaches.
  work[3:52, 3:52] <- 0
  work[58:107, 58:107] <- 0
  zeros <- which(work[1:53, 1:53] == 0, arr.ind = TRUE)
  zeros <- zeros[sample(nrow(zeros), nrow(zeros) %/% 3), , drop = FALSE]
  work[zeros] <- -0
  xy <- rbind(t$seeds[, 2:3], zeros[1:6, ] - 1)
  # Pixels holding 2, NaN and 1 on lines, with seeds on some of them.  The
  # first four join a large region to the cell before it; a fill from them
  # runs into the large region first and stops before the cell is done.
  work[57, 57:107] <- -1
  work[57:107, 57] <- -1
  bridges <- cbind(c(57, 57, 80, 95), c(70, 90, 57, 57))
  work[bridges] <- c(2, NaN, 1, 2)
  line <- which(work == -1 & row(work) > 2 & col(work) > 2 &
                  row(work) < 109 & col(work) < 109)
  odd <- sample(line, 12)
  work[odd] <- c(2, NaN, 1)
  xy <- rbind(bridges - 1, xy, cbind((odd[1:8] - 1) %% 110, (odd[1:8] - 1) %/% 110))
  list(work = work, seeds = xy, bridges = 1:4,
       mask = matrix(sample(c(0, 0, 1, 2), 110^2, TRUE), 110))
}

test_that("walks in any table order agree with the plain form, which walks in table order", {
  for (k in 1:2) {
    case <- order_tissue(k)
    at <- case$seeds[, 1] + case$seeds[, 2] * 110
    rest <- setdiff(seq_len(nrow(case$seeds)), case$bridges)
    orders <- list(shuffled = sample(nrow(case$seeds)), storage = order(at),
                   reversed = order(-at), bridges_first = c(case$bridges, sample(rest)))
    lines <- character()
    for (o in orders) {
      seeds <- case$seeds[o, ]
      for (fill in c(FALSE, TRUE)) {
        routine <- if (fill) fillMaskC else generate_maskC
        plain <- plain_mask_walks(case$mask, case$work, seeds, fill)
        expect_same_walks(run_masks(routine, case$mask, case$work, seeds), plain)
        if (fill) lines <- c(lines, plain$output)
        # The mask may be the work image itself: a fill's 2s then land in it.
        w <- case$work * 1
        out <- capture.output(invisible(routine(w, w, seeds)))
        alone <- plain_mask_walks(matrix(0, 110, 110), case$work, seeds, fill)
        expected <- alone$work
        if (fill) expected[alone$mask == 2] <- 2
        expect_identical(1 / w, 1 / expected)
        expect_identical(out, alone$output)
      }
    }
    # Fills stopped, from more than one seed.
    expect_gte(length(unique(lines[c(FALSE, TRUE)])), 2)
  }
})

test_that("a walk given back leaves its seed pixel as it was", {
  # The walks from A, from the line seed b and from p, which holds 2, are
  # all near b and wait for table order.  Given back as free, p would let
  # A's walk through to B while b is still a boundary, and outline both.
  work <- matrix(3, 4, 6)
  work[2, 2:4] <- c(0, 2, 0)        # A = (1, 1), p = (1, 2), B = (1, 3)
  work[3, 3] <- -1                  # b = (2, 2)
  seeds <- seed(1, 1, 2, 2, 1, 2)
  mask <- matrix(0, 4, 6)
  fast <- run_masks(generate_maskC, mask, work, seeds)
  expect_same_walks(fast, plain_mask_walks(mask, work, seeds, FALSE))
  expect_identical(fast$mask[2, 2:4], c(1, 0, 0))
})
