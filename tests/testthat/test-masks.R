# Outline masks (generate_maskC) and filled masks (fillMaskC).
# Pixels are (x, y) from 0: x the row, y the column, so (x, y) is R's [x + 1, y + 1].

# ---- worked examples --------------------------------------------------------

test_that("a free 3 x 3 square: outline around the centre, fill everywhere", {
  cases <- list(
    list(name = "outline", routine = generate_maskC, inside = c(1, 1, 1, 1, 0, 1, 1, 1, 1)),
    list(name = "fill", routine = fillMaskC, inside = rep(2, 9))
  )
  for (case in cases) {
    work <- free_square(3)
    mask <- matrix(0, 5, 5)
    expect_quiet(case$routine(mask, work, xy_seeds(2, 2)), case$name)
    expected_mask <- matrix(0, 5, 5)
    expected_mask[2:4, 2:4] <- case$inside
    expected_work <- free_square(3)
    expected_work[2:4, 2:4] <- 1
    expect_identical(mask, expected_mask, label = case$name)
    expect_identical(work, expected_work, label = case$name)
  }
})

test_that("the fill bound: side 45 fills whole, side 46 stops with two console lines", {
  work <- free_square(45)
  mask <- matrix(0, 47, 47)
  expect_identical(capture.output(invisible(fillMaskC(mask, work, xy_seeds(23, 23)))), character())
  expect_equal(sum(mask == 2), 2025)
  expect_equal(sum(work == 0), 0)

  work <- free_square(46)
  mask <- matrix(0, 48, 48)
  # The printed seed is the converted one, as passed to the walk.
  out <- capture.output(invisible(fillMaskC(mask, work, xy_seeds(24.9, 24.2))))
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
  out <- capture.output(invisible(fillMaskC(mask, work, xy_seeds(24, 24, 2, 50, 24, 24))))
  # The third seed lands on a pixel the stopped walk already marked.
  expect_identical(out, c("STACK issue that shouldn't exist!", "x: 24 y: 24"))
  expect_true(all(mask[2:4, 50:52] == 2))
  expect_equal(sum(mask == 2), 1065 + 9)
})

# ---- outline stack beyond 2000 entries ----------------------------------------

test_that("outlines of regions that need more than 2000 waiting pixels are whole", {
  for (side in c(65, 200)) {
    work <- free_square(side)
    mask <- matrix(0, side + 2, side + 2)
    centre <- (side + 1) %/% 2
    generate_maskC(mask, work, xy_seeds(centre, centre))
    expected <- matrix(0, side + 2, side + 2)
    ring <- 2:(side + 1)
    expected[ring, ring] <- 1
    expected[ring[-c(1, side)], ring[-c(1, side)]] <- 0
    expect_identical(mask, expected, label = paste("side", side))
    expect_true(all(work[ring, ring] == 1), label = paste("side", side))
  }
  work <- free_square(65)
  expect_identical(run_masks(generate_maskC, matrix(0, 67, 67), work, xy_seeds(33, 33)),
                   plain_mask_walks(matrix(0, 67, 67), work, xy_seeds(33, 33), fill = FALSE))
})

# ---- seed table ---------------------------------------------------------------

test_that("rows whose x converts to 0 or less are skipped and their y is never read", {
  skipped <- c(0, -0.5, 0.9, -3, NA, NaN, Inf, -Inf, 3e9, -3e9)
  for (name in c("generate_maskC", "fillMaskC")) {
    routine <- match.fun(name)
    work <- free_square(3)
    mask <- matrix(0, 5, 5)
    seeds <- cbind(skipped, c(NA, 1e12, -7, 2, 2, 2, 2, 2, 2, 2))
    expect_quiet(routine(mask, work, seeds), name)
    expect_identical(mask, matrix(0, 5, 5), label = name)
    expect_identical(work, free_square(3), label = name)
    # An empty seed table changes nothing either.
    expect_quiet(routine(mask, work, matrix(0, 0, 2)), paste(name, "with no seeds"))
    expect_identical(work, free_square(3), label = paste(name, "with no seeds"))
  }
  # Seed coordinates truncate toward zero: 2.99 is row 2, -0.5 column 0.
  work <- matrix(c(0, 0, 0), 3, 1)
  mask <- matrix(0, 3, 1)
  fillMaskC(mask, work, xy_seeds(1.99, -0.5))
  expect_identical(mask, matrix(2, 3, 1))
  # Columns after the second are never read.
  mask <- matrix(0, 5, 5)
  fillMaskC(mask, free_square(3), cbind(2, 2, NA, "x" = 1e9))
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
  work <- free_square(3)
  once <- run_masks(generate_maskC, matrix(0, 5, 5), work, xy_seeds(2, 2))
  expect_identical(run_masks(generate_maskC, matrix(0, 5, 5), work, xy_seeds(2, 2, 1, 1, 3, 3, 2, 2)), once)
  once <- run_masks(fillMaskC, matrix(0, 5, 5), work, xy_seeds(2, 2))
  expect_identical(run_masks(fillMaskC, matrix(0, 5, 5), work, xy_seeds(2, 2, 1, 1, 3, 3, 2, 2)), once)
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
    `line seed alone` = list(seeds = xy_seeds(4, 4), mask = ring),
    `line seed first` = list(seeds = xy_seeds(4, 4, 2, 2), mask = ring),
    `free seed alone` = list(seeds = xy_seeds(2, 2), mask = around_centre),
    `free seed first` = list(seeds = xy_seeds(2, 2, 4, 4), mask = around_centre)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    res <- run_masks(generate_maskC, matrix(0, 9, 9), work, case$seeds)
    expect_identical(res$mask, case$mask, label = name)
    expected_work <- work
    expected_work[2:8, 2:8] <- 1
    if (!any(case$seeds[, 1] == 4)) expected_work[5, 5] <- -1
    expect_identical(res$work, expected_work, label = name)
  }
  # The fill paints the boundary pixel that carries a seed, and spreads from it.
  res <- run_masks(fillMaskC, matrix(0, 9, 9), work, xy_seeds(4, 4))
  expected <- matrix(0, 9, 9)
  expected[2:8, 2:8] <- 2
  expect_identical(res$mask, expected)
})

test_that("only exactly -1 outlines, anything but 0 blocks, and -0 is free", {
  blockers <- list(2, NaN, NA_real_, 0.5, -1.5, 1, Inf)
  for (b in blockers) {
    label <- paste("surrounded by", format(b))
    work <- matrix(b, 5, 5)
    work[2:4, 2:4] <- 0
    res <- run_masks(generate_maskC, matrix(0, 5, 5), work, xy_seeds(2, 2))
    expect_identical(res$mask, matrix(0, 5, 5), label = label)
    inner <- row(work) %in% 2:4 & col(work) %in% 2:4
    expect_true(all(res$work[inner] == 1), label = label)
    expect_identical(res$work[!inner], work[!inner], label = label)
    res <- run_masks(fillMaskC, matrix(0, 5, 5), work, xy_seeds(2, 2))
    expect_equal(sum(res$mask == 2), 9, label = label)
  }
  work <- free_square(3)
  work[2:4, 2:4] <- -0
  res <- run_masks(fillMaskC, matrix(0, 5, 5), work, xy_seeds(2, 2))
  expect_equal(sum(res$mask == 2), 9)
})

test_that("spread is 4-connected while the outline test covers all eight neighbours", {
  work <- matrix(2, 4, 4)
  work[r_index(0, 0)] <- -1
  work[r_index(1, 1)] <- 0
  work[r_index(2, 2)] <- 0            # touches (1, 1) only at a corner
  for (name in c("generate_maskC", "fillMaskC")) {
    res <- run_masks(match.fun(name), matrix(0, 4, 4), work, xy_seeds(1, 1))
    expect_equal(res$work[r_index(2, 2)], 0, label = name)
    expect_equal(res$mask[r_index(2, 2)], 0, label = name)
    expect_equal(res$mask[r_index(1, 1)], if (name == "fillMaskC") 2 else 1, label = name)
  }
})

# ---- edges of the image --------------------------------------------------------

test_that("walks never wrap from the last row into the next column or back", {
  # In column-major data (x + 1, y) on the last row is (0, y + 1), and
  # (x - 1, y) on the first row is (nrow - 1, y - 1): neighbours only through
  # the wrap must neither be entered nor outline anything.
  last_row <- matrix(2, 5, 3)
  last_row[r_index(4, 1)] <- 0        # seeded
  last_row[r_index(0, 2)] <- -1       # (x + 1, y) through the wrap
  last_row[r_index(0, 1)] <- -1       # (x + 1, y - 1) through the wrap
  first_row <- matrix(2, 5, 3)
  first_row[r_index(1, 1)] <- 0       # seeded
  first_row[r_index(0, 1)] <- 0       # reached on the first row
  first_row[r_index(4, 0)] <- -1      # (x - 1, y) of (0, 1) through the wrap
  first_row[r_index(4, 1)] <- -1      # (x - 1, y + 1) through the wrap
  cases <- list(
    `last row` = list(work = last_row, seeds = xy_seeds(4, 1), reached = r_index(4, 1)),
    `first row` = list(work = first_row, seeds = xy_seeds(1, 1),
                       reached = r_index(c(1, 0), c(1, 1)))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    for (fill in c(FALSE, TRUE)) {
      label <- paste(name, if (fill) "fill" else "outline")
      routine <- if (fill) fillMaskC else generate_maskC
      res <- run_masks(routine, matrix(0, 5, 3), case$work, case$seeds)
      expected_mask <- matrix(0, 5, 3)
      if (fill) expected_mask[case$reached] <- 2
      expected_work <- case$work
      expected_work[case$reached] <- 1
      expect_identical(res$mask, expected_mask, label = label)
      expect_identical(res$work, expected_work, label = label)
    }
    # The same cells free instead of -1: never entered.
    work <- case$work
    work[work == -1] <- 0
    res <- run_masks(fillMaskC, matrix(0, 5, 3), work, case$seeds)
    expect_equal(sum(res$mask == 2), nrow(case$reached), label = paste(name, "without the -1"))
  }
})

test_that("pixels beyond the edge block the walk and are no boundary", {
  cases <- expand.grid(nr = c(2, 3, 5), nc = c(1, 2, 4), fill = c(FALSE, TRUE))
  for (k in seq_len(nrow(cases))) {
    nr <- cases$nr[k]
    nc <- cases$nc[k]
    # Seeds on the last row and on the first and last columns.
    seeds <- xy_seeds(nr - 1, 0, 1, nc - 1)
    routine <- if (cases$fill[k]) fillMaskC else generate_maskC
    label <- sprintf("%s on %d x %d", if (cases$fill[k]) "fill" else "outline", nr, nc)
    res <- run_masks(routine, matrix(0, nr, nc), matrix(0, nr, nc), seeds)
    expect_identical(res$work, matrix(1, nr, nc), label = label)
    expect_identical(res$mask, matrix(if (cases$fill[k]) 2 else 0, nr, nc), label = label)
  }
  # A free image with -1 on its first row: only pixels next to it are outlined.
  work <- matrix(0, 4, 6)
  work[1, ] <- -1
  res <- run_masks(generate_maskC, matrix(0, 4, 6), work, xy_seeds(3, 5))
  expected <- matrix(0, 4, 6)
  expected[2, ] <- 1
  expect_identical(res$mask, expected)
})

test_that("a mask larger than the work image is addressed with its own row count", {
  work <- free_square(3)
  mask <- matrix(9, 7, 6)
  fillMaskC(mask, work, xy_seeds(2, 2))
  expected <- matrix(9, 7, 6)
  expected[2:4, 2:4] <- 2
  expect_identical(mask, expected)
  mask <- matrix(9, 7, 6)
  generate_maskC(mask, free_square(3), xy_seeds(2, 2))
  expected[2:4, 2:4] <- 1
  expected[3, 3] <- 9
  expect_identical(mask, expected)
})

# ---- argument checks -----------------------------------------------------------

test_that("bad arguments are errors, in a fixed order, before anything is written", {
  w <- free_square(3)          # 5 x 5
  m <- matrix(0, 5, 5)
  cases <- list(
    list(m, w, matrix(2, 1, 1), "seeds must have at least 2 columns (x, y), not 1"),
    list(m, w, matrix(0, 0, 0), "seeds must have at least 2 columns (x, y), not 0"),
    list(m, w, matrix(2, 3, 1), "seeds must have at least 2 columns"),
    list(matrix(0, 4, 5), w, xy_seeds(2, 2),
         "mask must have at least as many rows and columns as work: mask is 4 x 5, work is 5 x 5"),
    list(matrix(0, 9, 4), w, xy_seeds(2, 2), "mask is 9 x 4, work is 5 x 5"),
    list(matrix(0, 4, 5), w, matrix(2, 1, 1), "seeds must have at least 2 columns"),
    list(matrix(0, 4, 5), w, xy_seeds(9, 2), "mask must have at least"),
    list(m, w, xy_seeds(2, 2, 5, 2), "seeds row 2: x = 5 lies outside work (nrow 5)"),
    list(m, w, xy_seeds(2, 2, 7.5, 2), "seeds row 2: x = 7.5 lies outside work (nrow 5)"),
    list(m, w, xy_seeds(2, -1), "seeds row 1: y = -1 lies outside work (ncol 5)"),
    list(m, w, xy_seeds(2, 5), "seeds row 1: y = 5 lies outside work (ncol 5)"),
    list(m, w, xy_seeds(2, NA), "seeds row 1: y = NA lies outside work (ncol 5)"),
    list(m, w, xy_seeds(2, NaN), "seeds row 1: y = NaN lies outside work (ncol 5)"),
    list(m, w, xy_seeds(2, -Inf), "seeds row 1: y = -Inf lies outside work (ncol 5)"),
    list(m, w, xy_seeds(2, 4.5e9), "seeds row 1: y = 4500000000 lies outside work (ncol 5)"),
    list(m, w, xy_seeds(0, NA, 2, 2, 9, 2, 2, 9), "seeds row 3: x = 9"),
    list(m, w, xy_seeds(2, 9, 9, 2), "seeds row 1: y = 9")
  )
  for (name in c("generate_maskC", "fillMaskC")) {
    routine <- match.fun(name)
    for (case in cases) {
      label <- paste0(name, ": ", case[[4]])
      mask <- case[[1]] + 0
      work <- case[[2]] + 0
      err <- expect_error(routine(mask, work, case[[3]]), case[[4]], fixed = TRUE, label = label)
      expect_s3_class(err, "std::invalid_argument")
      expect_identical(mask, case[[1]], label = label)
      expect_identical(work, case[[2]], label = label)
    }
  }
})

test_that("arguments that are not matrices fail in the entry frame, seeds first", {
  w <- free_square(3)
  expect_error(generate_maskC(matrix(0, 5, 5), w, c(2, 2)), "Not a matrix.", fixed = TRUE)
  expect_error(fillMaskC(1:25, w, matrix("a", 1, 2)), "Not compatible with requested type",
               fixed = TRUE)
  expect_error(fillMaskC(1:25, w, xy_seeds(2, 2)), "Not a matrix.", fixed = TRUE)
})

# ---- sharing with the caller -----------------------------------------------------

test_that("double matrices are changed in place and the mask itself is returned", {
  for (name in c("generate_maskC", "fillMaskC")) {
    routine <- match.fun(name)
    work <- free_square(3)
    mask <- matrix(0, 5, 5)
    res <- routine(mask, work, xy_seeds(2, 2))
    expect_true(any(mask != 0), label = name)
    expect_true(all(work[2:4, 2:4] == 1), label = name)
    # res and mask are one object: a second in-place call shows through both.
    lone <- matrix(-1, 5, 5)
    lone[5, 1] <- 0
    routine(mask, lone, xy_seeds(4, 0))
    expect_identical(res, mask, label = name)
    expect_equal(res[5, 1], if (name == "fillMaskC") 2 else 1, label = name)
  }
  # The returned mask is the caller's even when discarded.
  work <- free_square(3)
  mask <- matrix(0, 5, 5)
  invisible(fillMaskC(mask, work, xy_seeds(2, 2)))
  expect_equal(sum(mask == 2), 9)
})

test_that("integer and logical matrices are private copies", {
  work <- free_square(3)
  storage.mode(work) <- "integer"
  mask <- matrix(0L, 5, 5)
  res <- fillMaskC(mask, work, xy_seeds(2L, 2L))
  expect_identical(mask, matrix(0L, 5, 5))
  expect_identical(work, {
    w <- free_square(3)
    storage.mode(w) <- "integer"
    w
  })
  expect_type(res, "double")
  expect_equal(sum(res == 2), 9)

  lwork <- matrix(FALSE, 3, 3)   # all free
  mask <- matrix(0, 3, 3)
  generate_maskC(mask, lwork, xy_seeds(1, 1))
  expect_identical(lwork, matrix(FALSE, 3, 3))
  expect_identical(mask, matrix(0, 3, 3))
})

test_that("the mask may be the work image itself", {
  w <- free_square(3)
  fillMaskC(w, w, xy_seeds(2, 2))
  expected <- free_square(3)
  expected[2:4, 2:4] <- 2
  expect_identical(w, expected)
  w <- free_square(3)
  generate_maskC(w, w, xy_seeds(2, 2))
  expected[2:4, 2:4] <- 1
  expect_identical(w, expected)
})

# ---- comparison with the plain form ------------------------------------------------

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
      expect_identical(fast, plain_mask_walks(case$mask, case$work, case$seeds, fill),
                       label = sprintf("random case %d, %s", k, if (fill) "fill" else "outline"))
      stops <- stops + (length(fast$output) > 0)
    }
  }
  expect_gt(stops, 0)
})

# ---- regions near the size at which a fill can stop -----------------------------
# A fill region of up to 1500 pixels is claimed a column run at a time; a
# larger one is given back and walked step by step.  The cases sit on both
# sides of that size and of the 1000 waiting pixels of the stop.

test_that("the tightest region that can stop has 1501 pixels", {
  # More than 1000 waiting after step k need k >= 500 and 1501 pixels: tees
  # seeded at their head, below and above that size.
  cases <- list(
    list(band = 499, arm = 1, tail = 0, pixels = 1498, stops = FALSE),
    list(band = 499, arm = 2, tail = 1, pixels = 1500, stops = FALSE),
    list(band = 500, arm = 0, tail = 0, pixels = 1500, stops = FALSE),
    list(band = 500, arm = 1, tail = 0, pixels = 1501, stops = TRUE),
    list(band = 500, arm = 0, tail = 1, pixels = 1501, stops = TRUE),
    list(band = 500, arm = 1, tail = 1, pixels = 1502, stops = TRUE),
    list(band = 500, arm = 2, tail = 0, pixels = 1502, stops = TRUE),
    list(band = 501, arm = 0, tail = 0, pixels = 1503, stops = TRUE)
  )
  for (case in cases) {
    label <- sprintf("tee of %d pixels (band %d, arm %d, tail %d)", case$pixels, case$band,
                     case$arm, case$tail)
    work <- tee_region(case$band, case$arm, case$tail)
    expect_equal(sum(work == 0), case$pixels, label = label)
    mask <- matrix(0, nrow(work), ncol(work))
    stops <- compare_walks(mask, work, xy_seeds(tee_head(case$arm)), label = label)
    expect_identical(stops, case$stops, label = label)
  }
  # Seeded at the band's far end, the walk turns into the bottom row at
  # every step, as (x + 1, y) is pushed after (x, y - 1), and its stack
  # grows more slowly: regions of 1501 and 1502 pixels filled whole.
  for (tail in 0:1) {
    work <- tee_region(500, 1, tail)
    label <- sprintf("tee of %d pixels from its far end", sum(work == 0))
    expect_false(compare_walks(matrix(0, 5, ncol(work)), work, xy_seeds(2, ncol(work) - 2),
                               "fill", label), label = label)
  }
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
      label <- sprintf("%d pixels in a %d x %d block%s%s", n, h, w,
                       if (isTRUE(shape$by_row)) " by row" else "",
                       if (isFALSE(shape$frame)) ", no frame" else "")
      stopped <- compare_walks(mask, work, xy_seeds(middle),
                               if (n == 1000) c("fill", "outline") else "fill", label)
      if (n <= 1500) expect_false(stopped, label = label)
      compare_walks(mask, work, xy_seeds(first, last, middle, first), "fill",
                    paste(label, "from four seeds"))
    }
  }
})

test_that("a region given back keeps the -0 of the pixels the walk never reaches", {
  work <- free_square(46)
  set.seed(5)
  inside <- which(work == 0)
  work[sample(inside, length(inside) %/% 2)] <- -0
  work[r_index(24, 24)] <- -0
  mask <- matrix(0, 48, 48)
  compare_walks(mask, work, xy_seeds(24, 24))
  res <- run_masks(fillMaskC, mask, work, xy_seeds(24, 24))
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
    compare_walks(mask, work, xy_seeds(side %/% 2, line, side %/% 2, 3, 1, line, 0, 0),
                  label = sprintf("squares of side %d, line seed first", side))
    # Seeded inside one square first, the line seed then joins nothing new
    # but its own pixel.
    compare_walks(mask, work, xy_seeds(side %/% 2, 3, side %/% 2, line),
                  label = sprintf("squares of side %d, line seed second", side))
  }
})

test_that("seeds inside regions walked or left half done by an earlier seed", {
  work <- free_square(46)
  mask <- matrix(0, 48, 48)
  first <- plain_mask_walks(mask, work, xy_seeds(24, 24), TRUE)
  at <- function(cells) {
    k <- which(cells)[1] - 1
    c(k %% 48, k %/% 48)
  }
  waiting <- at(first$work == 1 & first$mask != 2)
  unreached <- at(first$work == 0)
  # After the stop of (24, 24): a pixel left waiting on its stack, one it
  # never reached, and (24, 24) again, inside what it visited.
  compare_walks(mask, work, xy_seeds(24, 24, waiting, unreached, 24, 24))
  compare_walks(mask, work, xy_seeds(unreached, 24, 24))
})

test_that("the mask may be the work image, also for a region given back", {
  for (side in c(30, 46)) {
    w <- free_square(side)
    centre <- side %/% 2
    plain <- plain_mask_walks(matrix(0, side + 2, side + 2), w, xy_seeds(centre, centre), TRUE)
    expected <- plain$work
    expected[plain$mask == 2] <- 2
    lines <- capture.output(invisible(fillMaskC(w, w, xy_seeds(centre, centre))))
    expect_identical(w, expected, label = paste("fill of side", side))
    expect_identical(lines, plain$output, label = paste("fill of side", side))
    w <- free_square(side)
    plain <- plain_mask_walks(matrix(0, side + 2, side + 2), w, xy_seeds(centre, centre), FALSE)
    generate_maskC(w, w, xy_seeds(centre, centre))
    expect_identical(w, plain$work, label = paste("outline of side", side))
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
    stops <- stops + compare_walks(mask, work, seeds, label = paste("open area", k))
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

test_that("walks in any table order agree with the plain form, which walks in table order", {
  for (k in 1:2) {
    case <- order_tissue(k)
    at <- case$seeds[, 1] + case$seeds[, 2] * 110
    rest <- setdiff(seq_len(nrow(case$seeds)), case$bridges)
    orders <- list(shuffled = sample(nrow(case$seeds)), storage = order(at),
                   reversed = order(-at), bridges_first = c(case$bridges, sample(rest)))
    lines <- character()
    for (order_name in names(orders)) {
      seeds <- case$seeds[orders[[order_name]], ]
      for (fill in c(FALSE, TRUE)) {
        label <- sprintf("tissue %d, %s order, %s", k, order_name, if (fill) "fill" else "outline")
        routine <- if (fill) fillMaskC else generate_maskC
        plain <- plain_mask_walks(case$mask, case$work, seeds, fill)
        expect_same_walks(run_masks(routine, case$mask, case$work, seeds), plain, label)
        if (fill) lines <- c(lines, plain$output)
        # The mask may be the work image itself: a fill's 2s then land in it.
        w <- case$work * 1
        out <- capture.output(invisible(routine(w, w, seeds)))
        alone <- plain_mask_walks(matrix(0, 110, 110), case$work, seeds, fill)
        expected <- alone$work
        if (fill) expected[alone$mask == 2] <- 2
        expect_identical(1 / w, 1 / expected, label = paste(label, "into the work image"))
        expect_identical(out, alone$output, label = paste(label, "into the work image"))
      }
    }
    # Fills stopped, from more than one seed.
    expect_gte(length(unique(lines[c(FALSE, TRUE)])), 2, label = paste("tissue", k))
  }
})

test_that("a walk given back leaves its seed pixel as it was", {
  # The walks from A, from the line seed b and from p, which holds 2, are
  # all near b and wait for table order.  Given back as free, p would let
  # A's walk through to B while b is still a boundary, and outline both.
  work <- matrix(3, 4, 6)
  work[2, 2:4] <- c(0, 2, 0)        # A = (1, 1), p = (1, 2), B = (1, 3)
  work[3, 3] <- -1                  # b = (2, 2)
  seeds <- xy_seeds(1, 1, 2, 2, 1, 2)
  mask <- matrix(0, 4, 6)
  fast <- run_masks(generate_maskC, mask, work, seeds)
  expect_same_walks(fast, plain_mask_walks(mask, work, seeds, FALSE))
  expect_identical(fast$mask[2, 2:4], c(1, 0, 0))
})
