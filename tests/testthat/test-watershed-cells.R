# watershed_cells() against the plain model of helper-plain-flood.R, its
# three queues against one another, the rule on worked examples, the
# minimax property, the seed table and the errors.

flood_queue_names <- c("heap", "levels", "ranks", "auto")

with_flood_queue <- function(queue, code) {
  old <- options(Morvatex.watershed_queue = queue)
  on.exit(options(old))
  code
}

# The queue the native routine picked for an image and seed table.
picked_queue <- function(image, seeds, compactness = 0) {
  storage.mode(image) <- "double"
  index <- (seeds$col - 1) * nrow(image) + seeds$row - 1
  res <- Morvatex:::native_watershed_cells(image, NULL, as.double(index),
                                           seq_along(index), NULL,
                                           c(4, compactness, 0, 0))
  c("auto", "heap", "levels", "ranks", "levels in 16 bits")[res$queue + 1L]
}

# Random images with ties and plateaus (few levels), or few ties (many
# levels), NaN, -0 and infinities, masks, both connectivities, lines and
# compactness.
random_flood_case <- function(i) {
  nr <- sample(1:11, 1)
  nc <- sample(1:11, 1)
  n <- nr * nc
  values <- switch(i %% 4 + 1,
                   sample(0:2, n, TRUE),                 # plateaus
                   sample(c(-3, 0, 250, 65535), n, TRUE), # 16-bit levels
                   round(runif(n, -1, 1), 1),             # ties among doubles
                   runif(n))                              # hardly a tie
  image <- matrix(values, nr, nc)
  if (i %% 5 == 0) image[sample(n, min(n, 2))] <- NaN
  if (i %% 6 == 0) image[image == 0] <- -0
  if (i %% 9 == 0) image[sample(n, 1)] <- Inf
  k <- sample(1:4, 1)
  list(image = image,
       seeds = data.frame(row = sample(nr, k, TRUE), col = sample(nc, k, TRUE),
                          id = sample(50, k)),
       mask = if (i %% 3 == 0) matrix(runif(n) > 0.25, nr, nc),
       connectivity = if (i %% 2) 4 else 8,
       compactness = if (i %% 7 == 0) runif(1, 0, 0.3) else 0,
       lines = i %% 4 < 2)
}

# Every queue, forced and chosen, gives the plain model's labels and seed
# table on a case of random_flood_case() with these seeds.
expect_queues_as_plain <- function(case, seeds, label) {
  want <- plain_watershed_cells(case$image, seeds, case$mask, case$connectivity,
                                case$compactness, case$lines)
  for (q in flood_queue_names) {
    got <- with_flood_queue(q, watershed_cells(case$image, seeds, case$mask, case$connectivity,
                                               case$compactness, case$lines))
    expect_identical(got$labels, want$labels, label = paste0(label, ", ", q))
    expect_identical(got$seeds, want$seeds, label = paste0(label, ", ", q, " seeds"))
  }
}

test_that("every queue gives the plain model's cells and seed table", {
  set.seed(221)
  for (i in 1:120) {
    case <- random_flood_case(i)
    expect_queues_as_plain(case, case$seeds, sprintf("case %d", i))
  }
})

test_that("label images of markers give the plain model's result", {
  set.seed(222)
  for (i in 1:40) {
    case <- random_flood_case(i)
    markers <- matrix(0, nrow(case$image), ncol(case$image))
    markers[sample(length(markers), min(length(markers), 5))] <- sample(c(3, 3, 9, 1e6), 1)
    markers[sample(length(markers), 1)] <- 2
    if (i %% 2) storage.mode(markers) <- "integer"
    expect_queues_as_plain(case, markers, sprintf("markers %d", i))
  }
})

test_that("the queue per level serves up to 65536 levels, in 16 bits while they fit, and the ranks beyond", {
  set.seed(223)
  base <- matrix(sample(0:5, 10 * 12, TRUE), 10, 12)
  seeds <- data.frame(row = c(2, 9, 5), col = c(3, 10, 6))
  # In 16 bits while 2 codes, the 3 ids and the levels fit in 65536.
  cases <- list(
    list(top = 65530, queue = "levels in 16 bits"),  # 65531 levels
    list(top = 65531, queue = "levels"),             # 65532
    list(top = 65535, queue = "levels"),             # 65536
    list(top = 65536, queue = "ranks"),              # 65537
    list(top = 255.5, queue = "ranks")               # not whole
  )
  for (case in cases) {
    image <- base
    image[1, ] <- case$top                 # a ridge of the top value
    image[10, 1] <- 0
    expect_identical(picked_queue(image, seeds), case$queue, label = format(case$top))
    heap <- with_flood_queue("heap", watershed_cells(image, seeds))
    for (q in c("auto", "levels", "ranks"))
      expect_identical(with_flood_queue(q, watershed_cells(image, seeds))$labels,
                       heap$labels, label = paste(case$top, q))
  }
  expect_identical(picked_queue(base, seeds, compactness = 0.5), "heap")
})

test_that("values enter only through their order", {
  set.seed(224)
  image <- matrix(sample(0:20, 15 * 13, TRUE), 15, 13)
  seeds <- data.frame(row = c(1, 15, 8, 3), col = c(1, 13, 6, 12))
  for (lines in c(FALSE, TRUE)) {
    plain <- watershed_cells(image, seeds, lines = lines)$labels
    for (f in list(function(x) x / 7 - 1, exp, function(x) x * 1e300))
      expect_identical(watershed_cells(f(image), seeds, lines = lines)$labels, plain)
  }
})

test_that("the rule on worked examples", {
  row <- function(...) matrix(c(...), 1)
  two <- data.frame(row = 1, col = c(1, 6))
  cases <- list(
    # Column 3 is lower than the level 5 that reaches it: it waits at 5,
    # after column 5, which then takes column 4 (by its own value, 1
    # would flood first and take column 4 for the left cell).
    list(image = row(0, 5, 1, 9, 5, 0), seeds = two, want = row(1, 1, 1, 2, 2, 2)),
    # On a plateau the pixel queued first floods first: the left marker's,
    # whatever the ids.
    list(image = row(5, 5, 5, 5, 5), seeds = data.frame(row = 1, col = c(5, 1), id = c(3, 7)),
         want = row(7, 7, 7, 3, 3)),
    # The markers' values play no part.
    list(image = row(99, 5, 5, 5, -99), seeds = data.frame(row = 1, col = c(1, 5)),
         want = row(1, 1, 1, 2, 2)),
    # Lines: column 4 meets the left cell when it floods.
    list(image = row(5, 5, 5, 5, 5), seeds = data.frame(row = 1, col = c(1, 5)), lines = TRUE,
         want = row(1, 1, 1, -1, 2)),
    # Neighbours in storage order: the centre joins the first marker's cell.
    list(image = matrix(1, 3, 3), seeds = data.frame(row = c(1, 3), col = c(1, 3)),
         want = matrix(c(1, 1, 1, 1, 1, 2, 1, 2, 2), 3)),
    # A mask splits the image, and NaN is never flooded.
    list(image = row(1, 2, NaN, 2, 1), seeds = data.frame(row = 1, col = 1),
         want = row(1, 1, 0, 0, 0)),
    list(image = row(1, 2, 3, 2, 1), seeds = data.frame(row = 1, col = 1),
         mask = row(TRUE, TRUE, FALSE, TRUE, TRUE), want = row(1, 1, 0, 0, 0))
  )
  for (i in seq_along(cases)) {
    k <- cases[[i]]
    want <- k$want
    storage.mode(want) <- "integer"
    for (q in flood_queue_names) {
      got <- with_flood_queue(q, watershed_cells(k$image, k$seeds, k$mask,
                                                 lines = isTRUE(k$lines)))
      expect_identical(got$labels, want, label = sprintf("example %d, %s", i, q))
    }
  }
})

test_that("every reached pixel is in a cell of lowest minimax cost", {
  set.seed(225)
  for (i in 1:12) {
    nr <- sample(4:9, 1)
    nc <- sample(4:9, 1)
    image <- matrix(sample(0:4, nr * nc, TRUE), nr, nc)
    mask <- matrix(runif(nr * nc) > 0.15, nr, nc)
    seeds <- data.frame(row = sample(nr, 3), col = sample(nc, 3))
    mask[cbind(seeds$row, seeds$col)] <- TRUE
    conn <- if (i %% 2) 4 else 8
    labels <- watershed_cells(image, seeds, mask, conn)$labels
    cost <- sapply(seq_len(3), function(k)
      plain_minimax_cost(image, (seeds$col[k] - 1) * nr + seeds$row[k], mask, conn))
    reached <- which(labels > 0)
    best <- apply(cost[reached, , drop = FALSE], 1, min)
    expect_identical(cost[cbind(reached, labels[reached])], best, label = paste("case", i))
    expect_true(all(is.infinite(apply(cost[labels == 0 & mask, , drop = FALSE], 1, min))),
                label = paste("case", i, "unreached"))
  }
})

test_that("on tie-free images with low markers the result is the classic watershed", {
  # The classic flood queues a pixel at its own value (a heap of (value,
  # age), markers first, a pixel labelled as it is queued), as
  # scikit-image's watershed does.  It agrees with the rule here when the
  # image has no ties and the markers are lower than every other pixel and
  # at least 3 pixels apart.  Where scikit-image's own results have been
  # kept as a fixture (bench/peers/watershed_fixtures.py writes it), they
  # are checked too.
  set.seed(226)
  for (i in 1:30) {
    nr <- sample(3:10, 1)
    nc <- sample(3:10, 1)
    n <- nr * nc
    at <- integer()
    for (p in sample(n)) {
      r <- (p - 1) %% nr
      c <- (p - 1) %/% nr
      far <- all(pmax(abs((at - 1) %% nr - r), abs((at - 1) %/% nr - c)) >= 3)
      if (far && length(at) < 4) at <- c(at, p)
    }
    image <- matrix(0, nr, nc)
    image[at] <- seq_along(at)
    image[-at] <- length(at) + sample(n - length(at)) + runif(1) / 2
    markers <- matrix(0L, nr, nc)
    markers[at] <- sample(30, length(at))
    mask <- if (i %% 3 == 0) {
      m <- matrix(runif(n) > 0.2, nr, nc)
      m[at] <- TRUE
      m
    }
    conn <- if (i %% 2) 4 else 8
    floodable <- if (is.null(mask)) matrix(TRUE, nr, nc) else mask
    want <- plain_classic_flood(image, markers, floodable, conn)
    for (q in flood_queue_names)
      expect_identical(with_flood_queue(q, watershed_cells(image, markers, mask, conn))$labels,
                       want, label = sprintf("case %d, %s", i, q))
  }
  path <- test_path("watershed-skimage.csv")
  if (!file.exists(path)) return(invisible())
  d <- utils::read.csv(path)
  for (k in unique(d$case)) {
    e <- d[d$case == k, ]
    nr <- e$nrow[1]
    nc <- e$ncol[1]
    image <- matrix(as.double(e$image), nr, nc)
    markers <- matrix(e$marker, nr, nc)
    mask <- if (all(e$mask == 1)) NULL else matrix(e$mask == 1, nr, nc)
    want <- matrix(as.integer(e$label), nr, nc)
    for (q in flood_queue_names)
      expect_identical(with_flood_queue(q, watershed_cells(image, markers, mask,
                                                           e$connectivity[1]))$labels,
                       want, label = sprintf("scikit-image case %d, %s", k, q))
  }
})

test_that("the seed table reports every seed and marker", {
  image <- matrix(c(1, 2, 3, NaN, 5, 6, 7, 8, 9), 3)
  mask <- matrix(TRUE, 3, 3)
  mask[3, 3] <- FALSE
  seeds <- data.frame(row = c(1, 3, 1, 1, 2), col = c(1, 3, 1, 2, 1),
                      id = c(4, 5, 6, 7, 8))
  seeds <- rbind(seeds, data.frame(row = 2, col = 3, id = 9))
  # [3, 3] is outside the mask, [1, 1] taken by seed 4 already, and [1, 2]
  # is NaN.
  res <- watershed_cells(image, seeds, mask)
  s <- res$seeds
  expect_identical(as.character(s$status),
                   c("kept", "dropped", "merged", "dropped", "kept", "kept"))
  expect_identical(as.character(s$reason),
                   c(NA, "outside_mask", "same_pixel", "outside_mask", NA, NA))
  expect_identical(s$cell, c(4L, NA, 4L, NA, 8L, 9L))
  expect_identical(s$row, c(1L, NA, 1L, NA, 2L, 2L))
  expect_identical(s$start_row, c(1L, 3L, 1L, 1L, 2L, 2L))
  expect_identical(res$labels[3, 3], 0L)
  expect_identical(res$labels[1, 2], 0L)
  shown <- paste(capture.output(print(res)), collapse = "\n")
  expect_match(shown, "Watershed of a 3 x 3 image (4-connected)", fixed = TRUE)
  expect_match(shown, "3 cells from 6 seeds: 3 kept, 0 moved, 1 merged, 2 dropped", fixed = TRUE)
  expect_match(shown, "dropped  outside_mask  2", fixed = TRUE)
  expect_false(grepl("Contested", shown))
  expect_match(paste(capture.output(print(watershed_cells(image, seeds, mask, 8, 0.5, TRUE))),
                     collapse = "\n"),
               "(8-connected, compactness 0.5, with lines)", fixed = TRUE)

  # Markers: 2 lies wholly outside the mask, 3 partly (its pixel there is
  # no marker and stays in no cell), and ids come in ascending order.
  markers <- matrix(c(0, 3, 0, 0, 0, 0, 1, 0, 3), 3)
  mask <- matrix(TRUE, 3, 3)
  mask[c(3, 9)] <- FALSE
  markers[3] <- 2
  res <- watershed_cells(matrix(1, 3, 3), markers, mask)
  s <- res$seeds
  expect_identical(s$id, 1:3)
  expect_identical(as.character(s$status), c("kept", "dropped", "kept"))
  expect_identical(as.character(s$reason), c(NA, "outside_mask", NA))
  expect_identical(s$start_row, c(1L, 3L, 2L))
  expect_identical(s$row, c(1L, NA, 2L))
  expect_identical(res$labels[c(3, 9)], c(0L, 0L))
})

test_that("the result goes on to the cell functions", {
  image <- matrix(c(0, 1, 5, 1, 0, 1, 5, 1, 0), 3, 6)
  seeds <- data.frame(row = c(1, 3), col = c(1, 6))
  res <- watershed_cells(image, seeds, lines = TRUE)
  expect_s3_class(res, "morvatex_cells")
  expect_identical(nrow(cell_table(res)), 2L)
  expect_true(any(res$labels == -1L))
  expect_identical(dim(cell_outlines(res)), dim(image))
  named <- image
  dimnames(named) <- list(letters[1:3], LETTERS[1:6])
  expect_identical(dimnames(watershed_cells(named, seeds)$labels), dimnames(named))
  kept <- watershed_cells(image, watershed_cells(image, seeds))
  expect_identical(kept$labels, watershed_cells(image, seeds)$labels)
})

test_that("the arguments are checked, naming the argument, and never changed", {
  image <- matrix(1, 3, 3)
  seeds <- data.frame(row = 1, col = 1)
  cases <- list(
    list(args = list(image = "a", seeds = seeds), error = "^`image` must be a numeric matrix"),
    list(args = list(image = matrix(TRUE, 3, 3), seeds = list()),
         error = "^`image` must be a numeric matrix"),
    list(args = list(image = image, seeds = list()), error = "^`seeds` must be a seed table"),
    list(args = list(image = image, seeds = matrix(1, 2, 2)),
         error = "^`seeds` is a 2 x 2 label image"),
    list(args = list(image = image, seeds = matrix(1.5, 3, 3)), error = "^`seeds` holds 1.5"),
    list(args = list(image = image, seeds = data.frame(row = 4, col = 1)),
         error = "^`seeds` row 1 is at \\[4, 1\\], outside"),
    list(args = list(image = image, seeds = seeds, mask = matrix(1, 3, 3)),
         error = "^`mask` must be NULL"),
    list(args = list(image = image, seeds = seeds, mask = matrix(TRUE, 2, 3)),
         error = "^`mask` is 2 x 3"),
    list(args = list(image = image, seeds = seeds, mask = matrix(c(TRUE, NA, TRUE), 3, 3)),
         error = "^`mask` has NA at \\[2, 1\\]"),
    list(args = list(image = image, seeds = seeds, connectivity = 6),
         error = "^`connectivity` must be 4"),
    list(args = list(image = image, seeds = seeds, compactness = -1),
         error = "^`compactness` must be"),
    list(args = list(image = image, seeds = seeds, compactness = Inf),
         error = "^`compactness` must be"),
    list(args = list(image = image, seeds = seeds, lines = NA),
         error = "^`lines` must be TRUE or FALSE")
  )
  for (case in cases)
    expect_error(do.call(watershed_cells, case$args), case$error, label = case$error)

  image <- matrix(c(3, -0, 2, 1, 0, 5), 2)
  markers <- matrix(c(1, 0, 0, 0, 0, 2), 2)
  copies <- list(image * 1, markers * 1)
  watershed_cells(image, markers, lines = TRUE)
  expect_identical(list(image, markers), copies)
  expect_identical(1 / image, 1 / copies[[1]])
})

test_that("ranked values give the same cells at 1, 2, 3 and 8 threads", {
  # The ranking sorts its buckets on the threads; every task runs on a
  # worker, starting together.  Images one column wide, and values that
  # crowd into few buckets or spread over many.
  old <- options(Morvatex.min_pixels_per_thread = 1, Morvatex.threads = 1,
                 Morvatex.test_workers = TRUE, Morvatex.watershed_queue = "ranks")
  on.exit(options(old))
  set.seed(227)
  images <- list(
    spread = matrix(rnorm(60 * 50), 60),
    crowded = matrix(1 + sample(0:3, 60 * 50, TRUE) * 1e-12, 60),
    ties = matrix(round(runif(60 * 50), 2), 60),
    one_column = matrix(runif(300), ncol = 1),
    one_row = matrix(sample(0:9, 300, TRUE) / 3, 1)
  )
  for (name in names(images)) {
    image <- images[[name]]
    seeds <- data.frame(row = sample(nrow(image), 4, TRUE), col = sample(ncol(image), 4, TRUE))
    options(Morvatex.threads = 1)
    one <- watershed_cells(image, seeds, lines = TRUE)
    heap <- with_flood_queue("heap", watershed_cells(image, seeds, lines = TRUE))
    expect_identical(one$labels, heap$labels, label = paste(name, "against the heap"))
    for (n in c(2, 3, 8)) {
      options(Morvatex.threads = n)
      expect_identical(watershed_cells(image, seeds, lines = TRUE), one,
                       label = sprintf("%s at %d threads", name, n))
    }
  }
})
