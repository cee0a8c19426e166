# The tissue that the examples, benchmarks and documented figures are built
# on must not change: these sums were taken before the measurement parts
# existed, and any new draw placed before the seeds would move them.
test_that("the image and the seeds stay those of earlier versions", {
  cases <- list(
    list(label = "800, seed 7", args = list(800, seed = 7),
         sums = c(1018, 61595, 211691492, 146600157159)),
    list(label = "small cells, no frame", sums = c(779, 7523, 30731720, 12086130233),
         args = list(200, 150, cell_size = 60, extra_inside = 0.3,
                     extra_line = 0.2, frame = 0, seed = 11))
  )
  for (case in cases) {
    for (extras in c(TRUE, FALSE)) {
      t <- do.call(synthetic_tissue, c(case$args, extras = extras))
      s <- t$seeds
      got <- c(nrow(s), sum(t$image == -1), sum(s[, "x"] * s[, "id"]),
               sum(s[, "y"] * seq_len(nrow(s))^2))
      expect_identical(got, case$sums, label = paste(case$label, extras))
    }
  }
})

test_that("seed_table is the seed table in 1-based rows and columns", {
  t <- synthetic_tissue(120, 90, cell_size = 200, extra_line = 0.1, seed = 4)
  expect_identical(names(t$seed_table), c("id", "row", "col"))
  expect_identical(t$seed_table$id, seq_len(nrow(t$seeds)))
  expect_identical(t$seed_table$row, as.integer(t$seeds[, "x"]) + 1L)
  expect_identical(t$seed_table$col, as.integer(t$seeds[, "y"]) + 1L)
  expect_identical(iface_segment(t$image, t$seed_table),
                   iface_segment(t$image, iface_tissue_seeds(t)))
})

test_that("the caller's random stream is kept, with or without a seed", {
  set.seed(99)
  before <- .Random.seed
  synthetic_tissue(60, seed = 1)
  expect_identical(.Random.seed, before, label = "seed given")

  # Without a seed the stream moves on as far as it did before the extras
  # existed, so that scripts drawing after the tissue keep their numbers.
  set.seed(5)
  plain <- synthetic_tissue(70, extras = FALSE)
  after_plain <- .Random.seed
  set.seed(5)
  full <- synthetic_tissue(70)
  expect_identical(.Random.seed, after_plain, label = "seed NULL")
  expect_identical(full[c("image", "seeds", "seed_table")], plain)
  set.seed(5)
  expect_identical(synthetic_tissue(70), full, label = "repeatable")
})

test_that("the stains, nuclei and molecules fit the cells they are drawn on", {
  t <- synthetic_tissue(200, 240, seed = 3)
  st <- t$stains
  expect_identical(dim(st), c(200L, 240L, 3L))
  expect_identical(dimnames(st)[[3]], c("membrane", "nucleus", "marker"))
  expect_true(is.double(st) && min(st) >= 0 && max(st) <= 1)

  # Nuclei: free pixels, each around its own seed, ids of seeds.
  nuc <- t$nuclei
  expect_true(is.integer(nuc) && identical(dim(nuc), dim(t$image)))
  ids <- sort(unique(nuc[nuc > 0]))
  expect_true(all(t$image[nuc > 0] == 0))
  s <- t$seed_table[match(ids, t$seed_table$id), ]
  expect_identical(nuc[cbind(s$row, s$col)], ids)
  # One nucleus for every cell that keeps its main seed.
  cells <- iface_segment(t$image, t$seed_table)
  expect_gt(length(ids), 0.9 * length(unique(cells$labels[cells$labels > 0])))
  inside <- nuc > 0 & cells$labels > 0
  expect_gt(mean(nuc[inside] == cells$labels[inside]), 0.95)

  # Stains as a picture shows them: noisy, so that no threshold separates
  # the lines or the nuclei exactly, but bright on them on the whole.
  line <- t$image == -1
  inner <- line
  inner[c(1:4, 197:200), ] <- FALSE
  inner[, c(1:4, 237:240)] <- FALSE
  membrane <- st[, , "membrane"]
  expect_gt(mean(membrane[inner]), 3 * mean(membrane[!line]))
  expect_lt(min(membrane[inner]), max(membrane[!line]))
  nucleus <- st[, , "nucleus"]
  expect_gt(mean(nucleus[nuc > 0]), mean(nucleus[nuc == 0]) + 0.3)
  expect_lt(min(nucleus[nuc > 0]), max(nucleus[nuc == 0]))
  # The marker is bright in some cells and dark in the others.
  lab <- cells$labels
  level <- tapply(st[, , "marker"][lab > 0], lab[lab > 0], mean)
  expect_gt(mean(level > 0.3), 0.15)
  expect_gt(mean(level < 0.15), 0.4)

  m <- t$molecules
  expect_identical(names(m), c("row", "col", "gene"))
  expect_identical(levels(m$gene), sprintf("gene%02d", 1:12))
  expect_true(all(m$row > 0.5 & m$row < 200.5 & m$col > 0.5 & m$col < 240.5))
  # Marker cells hold mostly genes 1 to 3, the others genes 4 to 6.
  cell <- lab[cbind(round(m$row), round(m$col))]
  bright <- as.numeric(names(level)[level > 0.3])
  in_cell <- cell > 0
  pos <- table(m$gene[in_cell & cell %in% bright])
  neg <- table(m$gene[in_cell & !cell %in% bright])
  expect_gt(sum(pos[1:3]), 2 * sum(pos[4:6]))
  expect_gt(sum(neg[4:6]), 2 * sum(neg[1:3]))
})

# What makes the stains a test of a pipeline from pictures: membranes whose
# strength varies from boundary to boundary, with some weak or missing
# pieces; nuclei of varying size, shape and intensity, most apart from each
# other once thresholded and a few touching.
test_that("the stains vary as a stained picture does", {
  t <- synthetic_tissue(400, seed = 5)
  st <- t$stains
  frame <- matrix(FALSE, 400, 400)
  frame[c(1:4, 397:400), ] <- TRUE
  frame[, c(1:4, 397:400)] <- TRUE
  line <- t$image == -1 & !frame
  membrane <- st[, , "membrane"][line]
  background <- st[, , "membrane"][t$image == 0]
  # Weak or missing: line pixels no brighter than the brightest free pixels.
  weak <- mean(membrane < max(background))
  expect_gt(weak, 0.05)
  expect_lt(weak, 0.4)
  expect_gt(stats::sd(membrane), 0.15)

  nuc <- t$nuclei
  area <- tabulate(nuc[nuc > 0])
  area <- area[area > 0]
  expect_gt(stats::sd(area) / mean(area), 0.25)
  peak <- tapply(st[, , "nucleus"][nuc > 0], nuc[nuc > 0], max)
  expect_gt(diff(range(peak)), 0.3)

  # Thresholded halfway, each blob holds the nuclei it covers.
  blobs <- plain_components(st[, , "nucleus"] > 0.35)
  inside <- nuc > 0 & blobs > 0
  per_blob <- tapply(nuc[inside], blobs[inside], function(v) length(unique(v)))
  expect_gt(mean(per_blob == 1), 0.85)
  expect_gte(sum(per_blob >= 2), 2)
})

test_that("extras = FALSE leaves the measurement parts out", {
  t <- synthetic_tissue(50, seed = 1, extras = FALSE)
  expect_identical(names(t), c("image", "seeds", "seed_table"))
  expect_error(synthetic_tissue(50, extras = NA), "`extras` must be TRUE or FALSE")
})

test_that("synthetic_tissue names the argument at fault", {
  cases <- list(
    list(args = list(50, seed = Inf), error = "`seed` must be NULL or a single number"),
    list(args = list(50, seed = 2^31), error = "`seed` must be NULL or a single number"),
    list(args = list(50, seed = NA), error = "`seed` must be NULL or a single number"),
    list(args = list(10, frame = 4), error = "`nrow` and `ncol` must be whole numbers of at least 2 * frame + 3 = 11"),
    list(args = list(50, 30.5), error = "`nrow` and `ncol`"),
    list(args = list(50, frame = -1), error = "`frame` must be a whole number"),
    list(args = list(50, cell_size = 3), error = "`cell_size` must be a number of at least 4"),
    list(args = list(50, extra_line = -0.1), error = "`extra_inside` and `extra_line`")
  )
  for (case in cases)
    expect_error(do.call(synthetic_tissue, case$args), case$error, fixed = TRUE,
                 label = case$error)
  expect_identical(synthetic_tissue(50, seed = -(2^31 - 1))$image,
                   synthetic_tissue(50, seed = -(2^31 - 1))$image)
})

# Every case of the table keeps the image and the seeds it had when the draw
# was R code: the digests were taken from that draw (tools/tissue-digests.R).
test_that("the image and the seeds match the recorded digests", {
  cases <- readRDS(test_path("fixtures", "tissue-digests.rds"))
  for (k in seq_len(nrow(cases))) {
    label <- sprintf("%d x %d, cell_size %g, frame %g", cases$nrow[k], cases$ncol[k],
                     cases$cell_size[k], cases$frame[k])
    for (extras in c(FALSE, TRUE)) {
      t <- do.call(synthetic_tissue, c(tissue_case_args(cases[k, ]), extras = extras))
      got <- vapply(t[c("image", "seeds", "seed_table")], value_digest, "")
      expect_identical(unname(got), unlist(cases[k, c("image", "seeds", "seed_table")],
                                           use.names = FALSE),
                       label = paste(label, if (extras) "with extras" else "without"))
    }
  }
})

# Beyond the recorded digests: the plain model on sizes around the grid's
# spacing (a partial last grid row or column, a single one) and tiny cells.
test_that("the image and the seeds are those of the plain model", {
  cases <- list(
    list(26, 27, 700, 4), list(27, 80, 700, 1), list(53, 9, 30, 0),
    list(40, 41, 5, 2), list(17, 17, 4000, 3))
  for (k in seq_along(cases)) {
    a <- cases[[k]]
    args <- list(a[[1]], a[[2]], cell_size = a[[3]], extra_inside = 0.2, extra_line = 0.2,
                 frame = a[[4]], seed = 100 + k)
    want <- do.call(plain_tissue, args)
    got <- do.call(synthetic_tissue, c(args, extras = FALSE))
    expect_identical(got, want, label = paste(unlist(a), collapse = " "))
  }
})
