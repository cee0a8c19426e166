contacts <- function(...) getInteractionsC(...)[[1]]

no_contacts <- list(stats::setNames(list(), character(0)))

test_that("the worked examples give their contact lists", {
  e <- matrix(0, 5, 5)
  e[1, 3] <- 4; e[3, 1] <- 0.5; e[3, 3] <- NA; e[3, 5] <- 7.9; e[5, 3] <- -3
  d <- matrix(0, 5, 5); d[1, ] <- 5; d[3, 3] <- 6
  cases <- list(
    A = list(rbind(c(0, 0, 1, 0, 0), c(0, 0, 0, 0, 0), c(2, 0, 0, 0, 3),
                   c(0, 0, 0, 0, 0), c(0, 0, 1, 0, 0)),
             list(`0` = c(1L, 2L, 3L))),
    B = list(matrix(c(1, 1, 1, 0, 2, 2, 2), 6, 7, byrow = TRUE),
             list(`0` = c(1L, 2L), `1` = 2L, `2` = 1L)),
    C = list(matrix(c(1, 1, 1, 2, 2, 2), 6, 6, byrow = TRUE),
             list(`1` = 2L, `2` = 1L)),
    D = list(d, list(`6` = 5L)),
    E = list(e, stats::setNames(list(c(0L, 4L, 7L)), NA_character_))
  )
  for (name in names(cases)) {
    expect_identical(getInteractionsC(cases[[name]][[1]]), list(cases[[name]][[2]]),
                     label = paste("example", name))
  }
})

test_that("every probe of every visited pixel is read, and nothing outside", {
  # Distinct values everywhere: each visited pixel records all four probes,
  # and a probe that wrapped into the next or previous column would show.
  image <- matrix(as.double(1:36), 6, 6)
  expect_identical(contacts(image), list(
    `15` = c(3L, 13L, 17L, 27L), `16` = c(4L, 14L, 18L, 28L),
    `21` = c(9L, 19L, 23L, 33L), `22` = c(10L, 20L, 24L, 34L)))

  # 5 x 5: only (2, 2) is visited, and only its probes count.
  image <- matrix(as.double(100 + 1:25), 5, 5)
  image[3, 3] <- 1
  image[c(1, 5), 3] <- c(8, 9)
  image[3, c(1, 5)] <- c(6, 7)
  expect_identical(contacts(image), list(`1` = 6:9))
})

test_that("small images and images without a qualifying probe give an empty named list", {
  images <- list(matrix(0, 0, 0), matrix(1:4, 4, 100), matrix(1:4, 100, 4),
                 matrix(0, 5, 0), matrix(0, 40, 40), matrix(3, 40, 40),
                 matrix(-1, 9, 9), matrix(c(NA, 0, -2), 9, 9))
  for (image in images) {
    got <- getInteractionsC(image)
    expect_identical(got, no_contacts, label = paste(dim(image), collapse = " x "))
    expect_null(attributes(got))
  }
})

test_that("values become integers after the double comparison", {
  centre <- function(c, probes) {
    image <- matrix(0, 5, 5)
    image[3, 3] <- c
    image[cbind(c(1, 3, 5, 3), c(3, 1, 3, 5))] <- probes
    contacts(image)
  }
  expect_identical(centre(3.7, c(3.2, 0, 0, 0)), list(`3` = 3L))
  expect_identical(centre(3, c(3, 3, 3, 3)), stats::setNames(list(), character(0)))
  expect_identical(centre(2, c(2^31, Inf, 5, 2147483647)),
                   list(`2` = c(NA, 5L, 2147483647L)))
  expect_identical(centre(-0.5, c(0.25, -0.0, NaN, -Inf)), list(`0` = 0L))
  expect_identical(centre(-2^31 - 1, c(1, 1, 1, 1)), stats::setNames(list(1L), NA_character_))
})

test_that("keys come in ascending signed order with decimal names", {
  # One visited centre per 5 x 5 block, in shuffled order, each with its own
  # probe value above it.  The zero pixels beside a positive centre record it
  # under key 0.
  keys <- c(NA, -2147483647, -12, -1, 0, 7, 5000, 2^31 - 1)
  shuffled <- c(6, 2, 8, 4, 1, 7, 3, 5)
  image <- matrix(0, 5, 5 * length(keys))
  for (k in seq_along(keys)) {
    y <- 5 * (k - 1) + 3
    image[3, y] <- keys[shuffled[k]]
    image[1, y] <- shuffled[k]
  }
  got <- contacts(image)
  expect_identical(names(got), c(NA, "-2147483647", "-12", "-1", "0", "7", "5000", "2147483647"))
  expected <- as.list(1:8)
  expected[[5]] <- c(5L, 7L, 5000L, 2147483647L)
  expect_identical(unname(got), expected)
})

test_that("each list is sorted, without repeats, in plain integer vectors", {
  image <- matrix(0, 40, 40)
  image[, c(8, 30)] <- -1
  image[, 1:7] <- 3
  image[, 9:29] <- 1
  image[, 31:40] <- 2
  got <- contacts(image)
  expect_identical(got, list(`-1` = 1:3, `1` = 2:3, `2` = 1L, `3` = 1L))
  for (key in names(got)) expect_null(attributes(got[[key]]), label = paste("list of", key))
})

test_that("the image is only read", {
  image <- matrix(rep_len(c(1, 2, NA, -1, 0), 99), 9, 11)
  before <- image
  getInteractionsC(image)
  expect_identical(image, before)
})

test_that("contacts equal the plain rule on random images", {
  set.seed(20261222)
  pools <- list(
    mixed = c(1, 2, 3, -1, -0.0, NA, NaN, 0.5, 3.7, 3.2, -3, 2^31, -2^31 - 5, Inf, -Inf,
              2147483647, -2147483648),
    labels = c(-1, 1:6),
    many_ids = c(-1, sample.int(1e5, 3000), 2e9)
  )
  # Tall images cross the boundaries of the runs of rows scanned at a time.
  sizes <- list(c(5L, 5L), c(5L, 9L), c(12L, 6L), c(8L, 8L), c(64L, 65L), c(130L, 7L),
                c(7L, 130L), c(130L, 130L), c(4103L, 6L), c(8197L, 5L))
  for (pool in names(pools)) for (s in sizes) {
    image <- random_image(s[1], s[2], pools[[pool]], fill = sample(c(0.2, 0.7, 1), 1))
    expect_identical(getInteractionsC(image), plain_contacts(image),
                     label = sprintf("%s, %d x %d", pool, s[1], s[2]))
  }
})

test_that("contacts equal the plain rule on runs of equal pixels across rows of 64", {
  # Columns are tested 64 rows at a time, and a pair that repeats the one of
  # the pixel above or to the left is looked up only once: heights around
  # multiples of 64, blocks of equal values in both directions, and values
  # that are equal as doubles but special (NaN never equals itself, -0.0
  # equals 0.0, 3.7 and 3.2 give the same integer but differ).
  set.seed(42)
  pools <- list(
    labels = c(-1, 0, 1:5),
    special = c(NA, NaN, -0.0, 0, 3.7, 3.2, 3, -1, 2^31, -2^31, 7, 2147483647)
  )
  sizes <- list(c(62L, 9L), c(63L, 9L), c(64L, 9L), c(65L, 9L), c(66L, 9L), c(67L, 9L),
                c(127L, 6L), c(128L, 7L), c(129L, 6L), c(130L, 11L), c(9L, 64L), c(6L, 130L),
                c(5L, 200L), c(200L, 5L), c(192L, 70L))
  for (pool in names(pools)) for (s in sizes) for (block in list(c(1L, 3L), c(4L, 1L), c(5L, 6L))) {
    image <- blocky_image(s[1], s[2], pools[[pool]], block[1], block[2])
    expect_identical(getInteractionsC(image), plain_contacts(image),
                     label = sprintf("%s, %d x %d, blocks %d x %d", pool, s[1], s[2], block[1], block[2]))
  }
})
