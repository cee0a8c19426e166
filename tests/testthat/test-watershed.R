# ---------------------------------------------------------------------------
# Fill and its limit

test_that("a fill claims exactly the 4-connected free region, up to its limit", {
  cases <- list(
    list(a = 3, b = 3, seed = c(2, 2), filled = TRUE),
    list(a = 44, b = 44, seed = c(30, 7), filled = TRUE),
    list(a = 46, b = 46, seed = c(24, 24), filled = FALSE),
    list(a = 6, b = 334, seed = c(1, 1), filled = TRUE),   # peaks at 999 waiting
    list(a = 7, b = 334, seed = c(1, 1), filled = FALSE),  # reaches 1000
    list(a = 1, b = 2998, seed = c(1, 1500), filled = TRUE)
  )
  for (cs in cases) {
    m <- free_rectangle(cs$a, cs$b)
    before <- m
    s <- seeds_at(cs$seed)
    r <- run_watershed(m, s)
    label <- sprintf("%d x %d from (%d, %d)", cs$a, cs$b, cs$seed[1], cs$seed[2])
    inside <- m[2:(cs$a + 1), 2:(cs$b + 1)]
    expect_identical(r$output, "0 solved of 0 issues", label = label)
    expect_identical(m[before == -1], before[before == -1], label = label)
    if (cs$filled) {
      expect_true(all(inside == 1), label = label)
      expect_identical(s, seeds_at(cs$seed), label = label)
    } else {
      expect_true(all(inside == 0), label = label)
      expect_identical(s, cbind(1, -1, -1), label = label)
    }
  }
})

test_that("a fill spreads along rows and columns only", {
  m <- matrix(-1, 7, 7)
  m[2:3, 2:3] <- 0     # the seed's 2 x 2 square
  m[4, 4] <- 0         # touches it only at a corner
  m[5:6, 5:6] <- 0
  r <- run_watershed(m, seeds_at(1, 1))
  expect_true(all(m[2:3, 2:3] == 1))
  expect_identical(m[4:6, 4:6], matrix(c(0, -1, -1, -1, 0, 0, -1, 0, 0), 3))
})

test_that("fills never leave the image and never wrap from one column to the next", {
  # Unframed: the edges themselves stop the fill.
  m <- matrix(0, 7, 9)
  m[, 5] <- -1
  run_watershed(m, seeds_at(6, 0, 0, 8))
  expect_true(all(m[, 1:4] == 1))
  expect_true(all(m[, 6:9] == 2))

  # Pixels (4, 0) and (0, 1) are neighbours in memory, not in the image.
  for (start in list(c(4, 0), c(0, 1))) {
    m <- matrix(-1, 5, 4)
    m[3:5, 1] <- 0    # (2..4, 0): ends on the last row
    m[1:2, 2] <- 0    # (0..1, 1): starts on the first row
    m[, 4] <- 0       # last column, reached only if y + 1 is not checked
    s <- seeds_at(start)
    run_watershed(m, s)
    label <- sprintf("seed at (%d, %d)", start[1], start[2])
    if (start[2] == 0) {
      expect_true(all(m[3:5, 1] == 1), label = label)
      expect_true(all(m[1:2, 2] == 0), label = label)
    } else {
      expect_true(all(m[1:2, 2] == 1), label = label)
      expect_true(all(m[3:5, 1] == 0), label = label)
    }
    expect_true(all(m[, 4] == 0), label = label)
  }

  # A seed on the last column of an unframed image fills up to the edge.
  m <- matrix(0, 4, 6)
  m[, 3] <- -1
  run_watershed(m, seeds_at(3, 5))
  expect_true(all(m[, 4:6] == 1))
  expect_true(all(m[, 1:2] == 0))
})

# ---------------------------------------------------------------------------
# Driver and resolution on the 12 x 12 image with its line

test_that("the worked segmentation examples give their documented results", {
  cases <- list(
    list(name = "no seeds", seeds = matrix(numeric(0), 0, 3),
         left = 0, right = 0, rows = matrix(numeric(0), 0, 3),
         output = "0 solved of 0 issues"),
    list(name = "one seed per region", seeds = seeds_at(5, 3, 5, 8),
         left = 1, right = 2, rows = seeds_at(5, 3, 5, 8),
         output = "0 solved of 0 issues"),
    list(name = "second seed inside the first cell", seeds = seeds_at(5, 3, 5, 5),
         left = 1, right = 2, rows = seeds_at(5, 3, 5, 7),
         output = "2 solved of 2 issues"),
    list(name = "seed on the line between two regions", seeds = seeds_at(5, 6),
         left = 0, right = 0, rows = cbind(1, -1, -1),
         output = "0 solved of 1 issues")
  )
  for (cs in cases) {
    m <- line_image()
    s <- cs$seeds
    r <- run_watershed(m, s)
    expect_identical(r$output, cs$output, label = cs$name)
    expect_true(all(m[2:11, 2:6] == cs$left), label = cs$name)
    expect_true(all(m[2:11, 8:11] == cs$right), label = cs$name)
    expect_identical(m == -1, line_image() == -1, label = cs$name)
    expect_identical(s, cs$rows, label = cs$name)
  }
})

test_that("single entries: moved to a free neighbour or dropped", {
  # The end of a line that juts into the left region from the frame.
  m <- line_image()
  m[2:4, 4] <- -1
  r <- run_watershed(m, seeds_at(3, 3))
  expect_identical(r$output, "1 solved of 1 issues")
  expect_identical(r$seeds, seeds_at(3, 2))
  left <- m[2:11, 2:6]
  expect_true(all(left[left != -1] == 1))
  expect_true(all(m[2:11, 8:11] == 0))

  # All four direct neighbours set: dropped, no pixel changes.
  m <- line_image()
  m[5:7, 4] <- -1
  m[6, 3] <- -1
  m[6, 5] <- 7
  before <- m
  r <- run_watershed(m, seeds_at(5, 3))
  expect_identical(r$output, "0 solved of 1 issues")
  expect_identical(r$seeds, cbind(1, -1, -1))
  expect_identical(m, before)
})

test_that("pair entries follow the probe sums", {
  # Three seeds in one free square: the third owns it, the pair is dropped.
  m <- free_rectangle(18, 18)
  r <- run_watershed(m, seeds_at(5, 5, 10, 10, 14, 14))
  expect_identical(r$output, "0 solved of 2 issues")
  expect_identical(r$seeds, rbind(c(1, -1, -1), c(2, -1, -1), c(3, 14, 14)))
  expect_true(all(m[2:19, 2:19] == 3))

  # Both seeds far from every set pixel: dropped, the square stays free.
  m <- free_rectangle(18, 18)
  r <- run_watershed(m, seeds_at(6, 6, 12, 12))
  expect_identical(r$output, "0 solved of 2 issues")
  expect_identical(r$seeds, rbind(c(1, -1, -1), c(2, -1, -1)))
  expect_identical(m, free_rectangle(18, 18))

  # A failed move after a fill in place: the fill still counts.
  m <- line_image()
  m[2:11, 8] <- -1                 # seed 2's target column is now a line
  r <- run_watershed(m, seeds_at(5, 3, 5, 5))
  expect_identical(r$output, "1 solved of 2 issues")
  expect_identical(r$seeds, rbind(c(1, 5, 3), c(2, -1, -1)))
  expect_true(all(m[2:11, 2:6] == 1))
  expect_false(any(m == 2))
})

test_that("probe sums truncate toward zero after every addition", {
  # Seed 1 at (2, 4) fills the left region, seed 2 at (5, 3) contests it.
  # At distance 1 both sums are 0; at distance 2 seed 1's sum is negative
  # and seed 2's probes hold the values below.  A sum of 0 fills cell 2 in
  # place and moves seed 1 across the line ("2 solved"); any other sum ends
  # with both seeds dropped ("0 solved").
  cases <- list(
    list(values = c(-0.5, -0.5, 0, 0), solved = TRUE),
    list(values = c(0.7, 0.7, 0.7, 0.7), solved = TRUE),
    list(values = c(1.5, 1.5, -1.5, -1.5), solved = FALSE),
    list(values = c(0, NaN, 0, 0), solved = FALSE)
  )
  probes <- rbind(c(3, 3), c(5, 1), c(7, 3), c(5, 5))
  for (cs in cases) {
    m <- line_image()
    m[probes + 1] <- cs$values
    r <- run_watershed(m, seeds_at(2, 4, 5, 3))
    label <- paste(cs$values, collapse = ", ")
    if (cs$solved) {
      expect_identical(r$output, "2 solved of 2 issues", label = label)
      expect_identical(r$seeds, seeds_at(2, 7, 5, 3), label = label)
      expect_identical(pixel(m, 5, 3), 2, label = label)
      expect_true(all(m[2:11, 8:11] == 1), label = label)
    } else {
      expect_identical(r$output, "0 solved of 2 issues", label = label)
      expect_identical(r$seeds, rbind(c(1, -1, -1), c(2, -1, -1)), label = label)
      expect_false(any(m == 1 | m == 2, na.rm = TRUE), label = label)
    }
    stray <- is.na(cs$values) | cs$values != 0
    expect_identical(m[probes + 1][stray], cs$values[stray], label = label)
  }
})

test_that("probes beyond the image's edge read as boundary pixels", {
  # Unframed image: seed 1 on the first row, so its probe (-1, 3) lies
  # beyond the edge; seed 2 lands in cell 1 next to the line.  Both sums
  # are negative at distance 1, so both seeds are dropped.
  m <- line_image()
  m[1, 2:6] <- 0
  before <- m
  r <- run_watershed(m, seeds_at(0, 3, 5, 5))
  expect_identical(r$output, "0 solved of 2 issues")
  expect_identical(r$seeds, rbind(c(1, -1, -1), c(2, -1, -1)))
  expect_identical(m, before)

  # A seed on a line pixel of the first row: the neighbour beyond the edge
  # is never free, so the move takes (1, 3).
  m <- matrix(0, 6, 7)
  m[1, ] <- -1
  m[, 5] <- -1
  r <- run_watershed(m, seeds_at(0, 3))
  expect_identical(r$output, "1 solved of 1 issues")
  expect_identical(r$seeds, seeds_at(1, 3))
  expect_true(all(m[2:6, 1:4] == 1))
  expect_true(all(m[2:6, 6:7] == 0))
})

# ---------------------------------------------------------------------------
# Sharing with the caller

test_that("double matrices are segmented in place and returned as they are", {
  m <- line_image()
  s <- seeds_at(5, 3, 5, 5)
  same_m <- m
  same_s <- s
  capture.output(r <- watershedC(m, s))
  expect_true(all(m[2:11, 8:11] == 2))
  expect_identical(s[2, ], c(2, 5, 7))
  expect_identical(same_m, m)        # every binding of the object sees it
  expect_identical(same_s, s)
  expect_identical(r[[1]], m)
  expect_identical(r[[2]], s)
  expect_null(names(r))
  expect_length(r, 2)
})

test_that("integer and logical arguments are left untouched", {
  image <- line_image()
  storage.mode(image) <- "integer"
  seeds <- seeds_at(5, 3, 5, 5)
  storage.mode(seeds) <- "integer"
  r <- run_watershed(image, seeds)
  expect_identical(image, { m <- line_image(); storage.mode(m) <- "integer"; m })
  expect_identical(seeds[, 2:3], rbind(c(5L, 3L), c(5L, 5L)))
  expect_identical(r$seeds, seeds_at(5, 3, 5, 7))
  expect_true(all(r$image[2:11, 8:11] == 2))

  image <- matrix(FALSE, 8, 8)
  r <- run_watershed(image, seeds_at(3, 3))
  expect_identical(image, matrix(FALSE, 8, 8))
  expect_identical(r$image, matrix(1, 8, 8))
})

# ---------------------------------------------------------------------------
# Input that the routine refuses or treats specially

test_that("bad seed tables are refused before anything is written", {
  cases <- list(
    list(seeds = matrix(c(1, 5), 1, 2), msg = "seeds must have at least 3 columns"),
    list(seeds = rbind(c(1, 5, 3), c(0, 5, 8)), msg = "seeds[2, 1]: id 0 is outside 1..2"),
    list(seeds = rbind(c(1, 5, 3), c(3, 5, 8)), msg = "seeds[2, 1]: id 3 is outside 1..2"),
    list(seeds = rbind(c(1, 5, 3), c(NA, 5, 8)), msg = "seeds[2, 1]: id NA is outside"),
    list(seeds = rbind(c(0.5, 5, 3)), msg = "seeds[1, 1]: id 0.5 is outside 1..1"),
    list(seeds = rbind(c(1, 5, 3), c(2, 12, 3)), msg = "seeds[2, 2:3]: seed (12, 3) lies outside the 12 x 12 image"),
    list(seeds = rbind(c(1, 5, 3), c(2, 3, -1)), msg = "seeds[2, 2:3]: seed (3, -1) lies outside"),
    list(seeds = rbind(c(1, -1, 0), c(2, 5, 3)), msg = "seeds[1, 2:3]: seed (-1, 0) lies outside"),
    list(seeds = rbind(c(1, 5, 3), c(2, NaN, 3)), msg = "seeds[2, 2:3]: seed (NaN, 3) lies outside"),
    list(seeds = rbind(c(1, 5, 3), c(2, 5, 1e10)), msg = "seeds[2, 2:3]: seed (5, 10000000000) lies outside"),
    # Rows are checked in order, the id of a row before its coordinates.
    list(seeds = rbind(c(1, 50, 3), c(9, 5, 3)), msg = "seeds[1, 2:3]"),
    list(seeds = rbind(c(1, 5, 3), c(9, 50, 3)), msg = "seeds[2, 1]")
  )
  for (cs in cases) {
    m <- line_image()
    s <- cs$seeds
    kept_s <- s + 0
    expect_error(watershedC(m, s), cs$msg, fixed = TRUE, class = "std::invalid_argument")
    expect_identical(m, line_image(), label = cs$msg)
    expect_identical(s, kept_s, label = cs$msg)
  }
  # The same matrix as both arguments: a fill would rewrite the seed table.
  m <- matrix(0, 4, 3)
  m[, 1] <- 1:4
  expect_error(watershedC(m, m), "image and seeds must be two different matrices",
               fixed = TRUE)
  # The compiled routine checks, not the R function.
  expect_error(.Call(Morvatex:::`_Morvatex_watershedC`, line_image(), matrix(1, 1, 2)),
               "at least 3 columns", fixed = TRUE)
})

test_that("dropped seeds on entry are skipped and left as they are", {
  m <- line_image()
  s <- rbind(c(1, -1, -1), c(2, 5, 8), c(3, -1.5, -1.9))
  r <- run_watershed(m, s)
  expect_identical(r$output, "0 solved of 0 issues")
  expect_identical(s, rbind(c(1, -1, -1), c(2, 5, 8), c(3, -1.5, -1.9)))
  expect_true(all(m[2:11, 2:6] == 0))
  expect_true(all(m[2:11, 8:11] == 2))

  # Seed 1 lands on a stray pixel of id 2, whose own row is dropped: the
  # pair is settled with seed 2's probes all beyond the edge.
  m <- line_image()
  m[6, 4] <- 2
  s <- rbind(c(1, 5, 3), c(2, -1, -1))
  fast <- fast_watershed(m, s)
  expect_identical(fast, plain_watershed(m, s))
  expect_identical(fast$output, "1 solved of 2 issues")
  expect_identical(fast$seeds, rbind(c(1, 5, 3), c(2, -1, -1)))
  expect_true(all(fast$image[2:11, 2:6] == 1))
})

test_that("a seed pixel holding no id of the table is treated like a line pixel", {
  # Seed 1 sits on a stray value inside the left region.  As a single entry
  # it moves to (4, 3) and fills the region around the stray pixel; no other
  # pixel is erased, the image's -1 pixels included.
  for (v in list(NaN, NA_real_, 0.5, -2, -1.5, 2, 1e300, -Inf)) {
    m <- line_image()
    m[6, 4] <- v
    r <- run_watershed(m, cbind(1, 5, 3))
    label <- format(v)
    expect_identical(r$output, "1 solved of 1 issues", label = label)
    expect_identical(r$seeds, cbind(1, 4, 3), label = label)
    expect_identical(which(m == -1), which(line_image() == -1), label = label)
    expect_identical(pixel(m, 5, 3), v, label = label)
    expect_identical(sum(m == 1, na.rm = TRUE), 49L, label = label)
  }
})

test_that("duplicated ids follow the plain rules", {
  # Rows 1 and 2 both name id 1; the second fill of 1 meets the first cell.
  m <- line_image()
  s <- rbind(c(1, 5, 3), c(1, 5, 8), c(3, 5, 4))
  fast <- fast_watershed(m, s)
  expect_identical(fast, plain_watershed(m, s))
  expect_identical(fast$output, "2 solved of 2 issues")
  expect_true(all(fast$image[2:11, 2:6] == 1))
  expect_true(all(fast$image[2:11, 8:11] == 3))
})

# ---------------------------------------------------------------------------
# The fast erase against the plain form

test_that("a cell split by a fill in place is still erased whole", {
  # A one-pixel corridor along row 2.  Id 1 moves into it from the line and
  # fills it; seed 3 is then filled in place in its middle (probes -1, 1,
  # -1, 1 sum to 0), which cuts cell 1 in two.  The second entry of id 1
  # finds no free neighbour, so every pixel of 1 must go, on both sides.
  m <- matrix(-1, 5, 12)
  m[3, 3:11] <- 0
  s <- rbind(c(1, 2, 1),   # on the line, next to the corridor's end
             c(2, 2, 2),   # fills the corridor
             c(3, 2, 6),   # contests 2 in the corridor's middle
             c(1, 0, 0))   # id 1 again, on the frame
  fast <- fast_watershed(m, s)
  expect_identical(fast, plain_watershed(m, s))
  expect_identical(fast$output, "2 solved of 4 issues")
  expect_identical(fast$image[3, ], c(-1, -1, 0, 0, 0, 0, 3, 0, 0, 0, 0, -1))
})

test_that("the fast form matches the plain form on random images", {
  random_case <- function(nr, nc, n) {
    m <- matrix(0, nr, nc)
    if (runif(1) < 0.7) {
      m[c(1, nr), ] <- -1
      m[, c(1, nc)] <- -1
    }
    for (k in seq_len(sample(0:4, 1))) {
      if (runif(1) < 0.5) {
        span <- sort(sample(nc, 2))
        m[sample(nr, 1), span[1]:span[2]] <- -1
      } else {
        span <- sort(sample(nr, 2))
        m[span[1]:span[2], sample(nc, 1)] <- -1
      }
    }
    junk <- sample(0:3, 1)
    m[sample(length(m), junk)] <-
      sample(c(seq_len(n), n + 1, 0.5, -0.5, -1.5, 2.5, NaN, NA, -0), junk, replace = TRUE)
    ids <- seq_len(n)
    if (runif(1) < 0.3) {
      dup <- sample(n, sample(n, 1))
      ids[dup] <- sample(n, length(dup), replace = TRUE)
    }
    x <- sample(0:(nr - 1), n, replace = TRUE)
    y <- sample(0:(nc - 1), n, replace = TRUE)
    lines <- which(m == -1) - 1
    on_line <- runif(n) < 0.3 & length(lines) > 0
    if (any(on_line)) {
      at <- lines[sample.int(length(lines), sum(on_line), replace = TRUE)]
      x[on_line] <- at %% nr
      y[on_line] <- at %/% nr
    }
    gone <- runif(n) < 0.1
    x[gone] <- -1
    y[gone] <- -1
    list(image = m, seeds = cbind(ids, x, y, deparse.level = 0))
  }
  set.seed(20241222)
  shapes <- rbind(cbind(sample(4:16, 200, TRUE), sample(4:16, 200, TRUE), sample(1:8, 200, TRUE)),
                  cbind(c(48, 50, 60, 50), c(50, 52, 47, 50), c(6, 8, 5, 10)))
  for (k in seq_len(nrow(shapes))) {
    cs <- random_case(shapes[k, 1], shapes[k, 2], shapes[k, 3])
    expect_identical(fast_watershed(cs$image, cs$seeds), plain_watershed(cs$image, cs$seeds),
                     label = paste("random case", k))
  }
  for (k in 1:4) {
    tissue <- synthetic_tissue(64, cell_size = 250, extra_inside = 0.4, extra_line = 0.3, seed = k)
    expect_identical(fast_watershed(tissue$image, tissue$seeds),
                     plain_watershed(tissue$image, tissue$seeds),
                     label = paste("synthetic tissue", k))
  }
})

# ---------------------------------------------------------------------------
# The run-by-run fill and the walk by strips against the plain form

test_that("fills of regions around the size that can meet the limit match the plain form", {
  # A region of R pixels is never abandoned when R <= 1498: after k steps
  # at most min(R - k, 2k + 2) pixels wait, and 1000 waiting need
  # R >= 1499.  Up to there a fill may go in any order; from there on only
  # the depth-first fill knows.  Sizes on both sides, in corridors, bands
  # whose depth-first stack peaks differently, and combs, seeded at their
  # first, middle and last pixel, framed or touching the image's edges.
  shapes <- list(corridor = list(rows = 1, comb = FALSE), band6 = list(rows = 6, comb = FALSE),
                 band7 = list(rows = 7, comb = FALSE), band37 = list(rows = 37, comb = FALSE),
                 comb31 = list(rows = 31, comb = TRUE))
  sizes <- c(999, 1000, 1001, 1002, 1498, 1499, 1500)
  i <- 0
  for (n in sizes) for (name in names(shapes)) {
    i <- i + 1
    sh <- shapes[[name]]
    b <- band_region(n, sh$rows, sh$comb, frame = i %% 2 == 0)
    at <- b$pixels[c(1, (n + 1) %/% 2, n)[i %% 3 + 1], ]
    label <- sprintf("%s of %d pixels from (%d, %d)%s", name, n, at[1], at[2],
                     if (i %% 2 == 0) "" else ", unframed")
    fast <- expect_same_as_plain(b$image, seeds_at(at), label)
    if (n <= 1498) {
      expect_true(all(fast$image[b$pixels + 1] == 1), label = label)
      expect_identical(fast$seeds, seeds_at(at), label = label)
    }
  }
  # Beyond the bound the depth-first fill decides, and where the seed lies
  # matters: the 30 x 68 band is abandoned from its corner and filled from
  # the middle of its first column.
  big <- list(list(n = 2004, rows = 6, at = 1, filled = TRUE),
              list(n = 2338, rows = 7, at = 1, filled = FALSE),
              list(n = 2040, rows = 30, at = 1, filled = FALSE),
              list(n = 2040, rows = 30, at = 15, filled = TRUE),
              list(n = 3000, rows = 1, at = 1500, filled = TRUE))
  for (cs in big) {
    b <- band_region(cs$n, cs$rows)
    at <- b$pixels[cs$at, ]
    label <- sprintf("%d rows, %d pixels, from (%d, %d)", cs$rows, cs$n, at[1], at[2])
    fast <- expect_same_as_plain(b$image, seeds_at(at), label)
    expect_identical(fast$seeds[1, 2] >= 0, cs$filled, label = label)
  }
})

test_that("tee regions of 1497 to 1501 pixels are filled or abandoned as the depth-first fill has it", {
  # After k steps of the depth-first fill at most 2k + 2 pixels wait, and
  # exactly that many only while every step pushes all it can: on a tee
  # seeded at its head.  There 1000 wait after step 499 once the region has
  # the 1499 pixels claimed by then, so 1498 pixels are the most that any
  # fill is sure to claim whole, in any order.  Tees from 1497 to 1501
  # pixels seeded at the head, filled below that size and abandoned from
  # it on; the same regions seeded elsewhere, filled by the depth-first
  # rule however large.  Each through the pass by regions and, with an id
  # of the table already in the image, through the pass in table order.
  cases <- list(
    list(band = 499, arm = 0, tail = 0, at = "head", pixels = 1497, filled = TRUE),
    list(band = 499, arm = 1, tail = 0, at = "head", pixels = 1498, filled = TRUE),  # 999 wait
    list(band = 499, arm = 1, tail = 1, at = "head", pixels = 1499, filled = FALSE),
    list(band = 499, arm = 1, tail = 1, at = "arm", pixels = 1499, filled = TRUE),
    list(band = 499, arm = 1, tail = 1, at = "tail", pixels = 1499, filled = TRUE),
    list(band = 499, arm = 2, tail = 1, at = "head", pixels = 1500, filled = FALSE),
    list(band = 500, arm = 0, tail = 0, at = "head", pixels = 1500, filled = FALSE),
    list(band = 499, arm = 1, tail = 2, at = "arm", pixels = 1500, filled = TRUE),
    list(band = 500, arm = 1, tail = 0, at = "head", pixels = 1501, filled = FALSE),
    list(band = 500, arm = 1, tail = 0, at = "tail", pixels = 1501, filled = TRUE)
  )
  for (cs in cases) {
    m <- tee_region(cs$band, cs$arm, cs$tail)
    at <- switch(cs$at, head = tee_head(cs$arm), arm = c(2, 1),
                 tail = c(2, ncol(m) - 2))
    region <- m == 0
    for (order in c("by regions", "table order")) {
      label <- sprintf("tee of %d pixels (band %d, arm %d, tail %d) from its %s, %s",
                       cs$pixels, cs$band, cs$arm, cs$tail, cs$at, order)
      image <- m
      seeds <- seeds_at(at)
      if (order == "table order") {
        image[1, 1] <- 2         # an id of the table, in a corner of the frame
        seeds <- rbind(seeds, c(2, -1, -1))
      }
      expect_equal(sum(region), cs$pixels, label = label)
      fast <- expect_same_as_plain(image, seeds, label)
      expect_identical(fast$output, "0 solved of 0 issues", label = label)
      expect_identical(fast$image[!region], image[!region], label = label)
      if (cs$filled) {
        expect_true(all(fast$image[region] == 1), label = label)
        expect_identical(fast$seeds, seeds, label = label)
      } else {
        expect_true(all(fast$image[region] == 0), label = label)
        expect_identical(fast$seeds[1, ], c(1, -1, -1), label = label)
      }
    }
  }
})

test_that("fills of ragged regions match the plain form", {
  # Free pixels at random: regions whose runs jut out beyond the runs they
  # were found from, on both sides, and reach back around them.
  set.seed(11)
  for (k in 1:20) {
    m <- matrix(ifelse(runif(24 * 30) < 0.62, 0, -1), 24, 30)
    free <- which(m == 0) - 1
    at <- free[sample.int(length(free), 3)]
    expect_same_as_plain(m, cbind(1:3, at %% 24, at %/% 24), paste("ragged", k))
  }
})

test_that("seeds taken in any order settle each region as the table order has it", {
  # Rows deliberately out of step with the image: a region's first seed in
  # the image is often not its first row.  Several seeds per region, even
  # and odd counts, two seeds on one pixel, seeds on lines, dropped rows.
  cases <- list(
    one_each = rbind(c(3, 140), c(10, 100), c(3, 100), c(6, 50), c(6, 10)),
    crowded = rbind(c(6, 80), c(6, 25), c(3, 10), c(7, 140), c(9, 5), c(4, 110), c(5, 15),
                    c(3, 100), c(2, 95), c(5, 120), c(6, 20), c(6, 91), c(-1, -1), c(4, 30)),
    same_pixel = rbind(c(5, 40), c(5, 40), c(5, 40), c(3, 10), c(3, 10), c(7, 21), c(7, 8)),
    lines_only = rbind(c(7, 20), c(7, 91), c(7, 110), c(0, 5))
  )
  for (name in names(cases)) {
    expect_same_as_plain(strips_image(), cbind(seq_len(nrow(cases[[name]])), cases[[name]]), name)
  }
  set.seed(7)
  free <- which(strips_image() == 0) - 1
  line <- which(strips_image() == -1) - 1
  for (k in 1:10) {
    n <- sample(4:12, 1)
    at <- c(sample(free, n - 2, replace = TRUE), sample(line, 2))
    s <- cbind(seq_len(n), at %% 14, at %/% 14)
    expect_same_as_plain(strips_image(), s, paste("random seeds", k))
  }
})

test_that("seeds in regions too large for a sure fill follow the table order among themselves", {
  # A 30 x 68 band (abandoned from its corner, filled from the middle of its
  # first column), a line, and a free 30 x 6 region.
  band <- band_region(2040, 30)$image
  m <- cbind(band, -1, rbind(-1, matrix(0, 30, 6), -1), -1)
  corner <- c(1, 1)
  middle <- c(15, 1)
  inner <- c(15, 40)
  small <- c(10, 73)
  cases <- list(
    corner_first = rbind(corner, middle, small),
    middle_first = rbind(middle, corner, small),
    three = rbind(small, corner, inner, middle),
    pair_in_place = rbind(middle, inner, small, small),
    moved_into = rbind(c(10, 71), middle, c(15, 70))
  )
  for (name in names(cases)) {
    s <- cbind(seq_len(nrow(cases[[name]])), unname(cases[[name]]))
    expect_same_as_plain(m, s, name)
  }
  # Filled from the middle, contested from inside; the resolution fills the
  # band again in place from there, and the moved first seed reaches no cell.
  fast <- expect_same_as_plain(m, seeds_at(middle, inner), "middle then inner")
  expect_identical(fast$output, "1 solved of 2 issues")
  expect_identical(fast$seeds, rbind(c(1, -1, -1), c(2, inner)))
  expect_true(all(fast$image[2:31, 2:69] == 2))
})

test_that("-0.0 pixels stay -0.0 exactly where the table order leaves them", {
  # A fill writes its id over them, an erase writes 0.0; a pixel that no
  # fill reaches keeps its -0.0.
  square <- free_rectangle(18, 18)
  square[c(3, 8, 15), c(4, 9, 16)] <- -0
  # One fill: the -0.0 pixels hold the id.
  fast <- expect_same_as_plain(square, seeds_at(5, 5), "one seed")
  expect_true(all(fast$image[2:19, 2:19] == 1))
  # Filled, erased by the second seed, then both dropped: every pixel of
  # the square is 0.0, none -0.0.
  fast <- expect_same_as_plain(square, seeds_at(5, 5, 12, 12), "filled and erased")
  expect_identical(fast$output, "0 solved of 2 issues")
  expect_true(all(1 / fast$image[2:19, 2:19] == Inf))
  # A seed on a -0.0 pixel.
  expect_same_as_plain(square, seeds_at(2, 3, 12, 12), "seed on -0.0")
  # The square's only -0.0 pixel lies under seed 3.  Seed 1, met first in
  # the image, cannot be sure to claim the square, so seed 3 must not claim
  # it either: its entry would come before that of seed 2, which sits on the
  # frame, resolves first and takes the square.
  lone <- free_rectangle(18, 18)
  lone[13, 10] <- -0
  fast <- expect_same_as_plain(lone, seeds_at(3, 9, 0, 5, 12, 9), "lone -0.0 under a seed")
  expect_true(all(fast$image[2:19, 2:19] == 2))
  # -0.0 pixels in three regions, seeds on and beside them.
  m <- strips_image()
  m[5, c(3, 30, 100)] <- -0
  expect_same_as_plain(m, seeds_at(4, 2, 10, 50, 4, 29, 3, 140, 4, 99), "strips")
  # An abandoned fill gives 0.0 to the pixels it claimed; the band's far
  # end keeps its -0.0 pixels.
  b <- band_region(2338, 7)$image
  b[2:8, c(2, 300)] <- -0
  fast <- expect_same_as_plain(b, seeds_at(1, 1), "abandoned")
  expect_identical(fast$seeds, cbind(1, -1, -1))
  expect_true(any(1 / fast$image[2:8, c(2, 300)] == Inf))
  expect_true(any(1 / fast$image[2:8, c(2, 300)] == -Inf))
})

test_that("seed tables and images that rule out the walk by strips keep the table order", {
  # The walk needs id r in row r and no id of the table in the image; values
  # that are no such id do not stop it.
  s <- seeds_at(6, 80, 6, 25, 3, 10, 5, 15, 7, 140, 7, 21)
  cases <- list(
    swapped_ids = list(image = strips_image(), seeds = { t <- s; t[1:2, 1] <- c(2, 1); t }),
    repeated_id = list(image = strips_image(), seeds = { t <- s; t[4, 1] <- 3; t }),
    # Cell 3 grows in the left region and is erased by seed 4, and with it
    # this pixel of 3 in the right region, which seed 5 then fills.
    id_in_image = list(image = { m <- strips_image(); m[5, 141] <- 3; m }, seeds = s),
    value_above_ids = list(image = { m <- strips_image(); m[4, 12] <- 9; m }, seeds = s),
    stray_values = list(image = { m <- strips_image(); m[4, 12] <- 0.5; m[6, 40] <- NaN; m },
                        seeds = s)
  )
  for (name in names(cases)) expect_same_as_plain(cases[[name]]$image, cases[[name]]$seeds, name)
})

test_that("the fast form matches the plain form on tissue with cells around the bound", {
  # Cells of about 1000 to 2000 pixels: some sure, some left to the
  # depth-first fill, some abandoned; extra seeds inside cells and on
  # lines, a few -0.0 pixels, with and without a frame.
  for (k in 1:4) {
    side <- c(110, 120)[k %% 2 + 1]
    tissue <- synthetic_tissue(side, cell_size = side * 15, extra_inside = 0.6, extra_line = 0.3,
                               frame = if (k > 2) 0L else 2L, seed = k)
    m <- tissue$image
    set.seed(k)
    m[sample(which(m == 0), 6)] <- -0
    expect_same_as_plain(m, tissue$seeds, paste("tissue", k))
  }
})
