# Slides written strip by strip must be the slide drawn whole: the same
# lines as synthetic_tissue(), and stains, nuclei, seeds and molecules that
# do not depend on the strips they were drawn in.
read_layers <- function(file) {
  r <- terra::rast(file)
  m <- lapply(seq_len(terra::nlyr(r)), function(k) terra::as.matrix(r[[k]], wide = TRUE))
  if (length(m) == 1L) m[[1L]] else array(unlist(m), c(dim(m[[1L]]), length(m)))
}

# An empty directory, removed when the test that made it ends.
fresh_dir <- function(env = parent.frame()) {
  d <- tempfile("slide")
  dir.create(d)
  do.call(base::on.exit, list(call("unlink", d, recursive = TRUE), add = TRUE), envir = env)
  d
}

slide_cases <- list(
  list(label = "300 x 200 in strips of 64", nrow = 300, ncol = 200, seed = 3,
       cell_size = 700, frame = 4, strip = 64, tile = 64),
  list(label = "tall cells over many strips of 16, no frame", nrow = 130, ncol = 97,
       seed = 8, cell_size = 2500, frame = 0, strip = 16, tile = 32),
  list(label = "small cells, one strip past the end", nrow = 83, ncol = 150, seed = 1,
       cell_size = 60, frame = 2, strip = 80, tile = 16)
)

test_that("a slide read back whole is the slide drawn in memory", {
  skip_if_not_installed("terra")
  ns <- asNamespace("Morvatex")
  for (case in slide_cases) {
    dir <- fresh_dir()
    s <- synthetic_slide(dir, case$nrow, case$ncol, seed = case$seed,
                         cell_size = case$cell_size, frame = case$frame,
                         strip = case$strip, tile = case$tile)
    whole <- ns$slide_in_memory(case$nrow, case$ncol, seed = case$seed,
                                cell_size = case$cell_size, frame = case$frame)
    lines <- read_layers(s$lines)
    expect_identical(lines, whole$lines + 0, label = case$label)
    expect_identical(read_layers(s$stains), whole$stains + 0, label = case$label)
    expect_identical(read_layers(s$nuclei), whole$nuclei + 0, label = case$label)
    expect_identical(s$seed_table, whole$seed_table, label = case$label)
    expect_identical(utils::read.csv(s$seeds), whole$seed_table, label = case$label)
    m <- utils::read.csv(s$molecules, stringsAsFactors = FALSE)
    expect_equal(m$row, whole$molecules$row, tolerance = 1e-13, label = case$label)
    expect_equal(m$col, whole$molecules$col, tolerance = 1e-13, label = case$label)
    expect_identical(m$gene, as.character(whole$molecules$gene), label = case$label)
    expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                     c("lines.tif", "molecules.csv", "nuclei.tif", "seeds.csv", "stains.tif"),
                     label = case$label)

    # The strips change nothing, and the lines and main seeds are those of
    # synthetic_tissue() with no extra seeds.
    strips <- ns$slide_in_memory(case$nrow, case$ncol, seed = case$seed,
                                 cell_size = case$cell_size, frame = case$frame,
                                 strip = 16)
    expect_identical(strips, whole, label = case$label)
    tissue <- synthetic_tissue(case$nrow, case$ncol, cell_size = case$cell_size,
                               extra_inside = 0, extra_line = 0, frame = case$frame,
                               seed = case$seed)
    expect_identical(lines, tissue$image, label = case$label)
    key <- function(t) sort(t$row * 1e6 + t$col)
    expect_identical(key(s$seed_table), key(tissue$seed_table), label = case$label)

    # Seeds on free pixels, each in its own nucleus; terra's cell of pixel
    # (row, col) is at x = col - 0.5, y = nrow - row + 0.5.
    st <- s$seed_table
    expect_true(all(lines[cbind(st$row, st$col)] == 0), label = case$label)
    expect_identical(whole$nuclei[cbind(st$row, st$col)], st$id, label = case$label)
    xy <- cbind(st$col - 0.5, case$nrow - st$row + 0.5)
    expect_identical(terra::extract(terra::rast(s$nuclei), xy)[, 1], st$id,
                     label = case$label)
    expect_true(all(m$row > 0.5 & m$row < case$nrow + 0.5), label = case$label)
  }
})

test_that("synthetic_slide keeps the session's random stream and GDAL cache, and is silent", {
  skip_if_not_installed("terra")
  set.seed(42)
  before <- .Random.seed
  cache <- terra::gdalCache()
  expect_silent(synthetic_slide(fresh_dir(), 40, 40, seed = 2, strip = 16, tile = 16))
  expect_identical(.Random.seed, before)
  expect_identical(terra::gdalCache(), cache)
})

test_that("synthetic_slide refuses bad arguments before writing anything", {
  skip_if_not_installed("terra")
  dir <- fresh_dir()
  file <- file.path(dir, "plain")
  writeLines("x", file)
  cases <- list(
    list(args = list(path = file, 40), error = "`path` exists and is not a directory"),
    list(args = list(path = NA_character_, 40), error = "`path` must be the name"),
    list(args = list(path = dir, 40, tile = 20), error = "`tile` must be a multiple of 16"),
    list(args = list(path = dir, 40, strip = 0), error = "`strip` must be a multiple of 16"),
    list(args = list(path = dir, 40, seed = NULL), error = "`seed` must be a single number"),
    list(args = list(path = dir, 10), error = "`nrow` and `ncol` must be whole numbers"),
    list(args = list(path = dir, 40, overwrite = NA), error = "`overwrite` must be TRUE or FALSE")
  )
  for (case in cases) {
    expect_error(do.call(synthetic_slide, case$args), case$error, label = case$error)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "plain",
                     label = case$error)
  }
})

test_that("synthetic_slide replaces its own files only when asked, and nothing else", {
  skip_if_not_installed("terra")
  dir <- fresh_dir()
  first <- synthetic_slide(dir, 40, 50, seed = 1, strip = 16, tile = 16)
  before <- tools::md5sum(unlist(first[1:5]))
  expect_error(synthetic_slide(dir, 40, 50, seed = 2, strip = 16, tile = 16),
               "already holds `lines.tif`: pass overwrite = TRUE")
  expect_identical(tools::md5sum(unlist(first[1:5])), before)
  second <- synthetic_slide(dir, 40, 50, seed = 2, strip = 16, tile = 16, overwrite = TRUE)
  expect_false(identical(tools::md5sum(unlist(second[1:5])), before))

  # A link or a directory in place of one of the files is never replaced.
  target <- file.path(fresh_dir(), "target")
  writeLines("keep", target)
  unlink(file.path(dir, "nuclei.tif"))
  skip_if_not(file.symlink(target, file.path(dir, "nuclei.tif")), "no symbolic links here")
  expect_error(synthetic_slide(dir, 40, 50, seed = 3, strip = 16, tile = 16, overwrite = TRUE),
               "holds `nuclei.tif`, which is not a regular file")
  expect_identical(readLines(target), "keep")
  expect_identical(tools::md5sum(second$lines), tools::md5sum(file.path(dir, "lines.tif")))
})
