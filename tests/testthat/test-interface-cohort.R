# The cohort code of the vignette's section on clusters, on batchtools'
# local backend: every image is a batchtools job in an R process of its own,
# as on a cluster, and the tables must be those of a serial run.
test_that("a cohort segmented through future.batchtools gives the serial result", {
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")

  dir <- tempfile("cohort")
  dir.create(dir)
  # batchtools keeps its registries under future.cache.path.
  old <- options(future.cache.path = file.path(dir, "registry"),
                 progressr.enable = TRUE)
  old_plan <- future::plan()
  on.exit({
    future::plan(old_plan)
    options(old)
    unlink(dir, recursive = TRUE)
  })

  files <- file.path(dir, sprintf("image%d.rds", 1:3))
  for (k in seq_along(files))
    saveRDS(synthetic_tissue(70 + 10 * k, seed = k, extras = FALSE), files[k])

  measure_image <- function(path) {
    t <- readRDS(path)
    cells <- Morvatex::segment_cells(t$image, t$seed_table, shared = "merge")
    cbind(image = basename(path), Morvatex::cell_table(cells))
  }
  measure_cohort <- function(files) {
    p <- progressr::progressor(along = files)
    future.apply::future_lapply(files, function(f) {
      res <- measure_image(f)
      p(basename(f))
      res
    })
  }

  serial <- lapply(files, measure_image)
  future::plan(future.batchtools::batchtools_local)
  # What a progress bar would be told: one step per image, relayed from
  # the jobs.
  steps <- character()
  tables <- withCallingHandlers(measure_cohort(files), progression = function(cond) {
    m <- cond$message
    if (is.character(m) && length(m) == 1L && !is.na(m) && nzchar(m)) steps <<- c(steps, m)
  })
  expect_identical(tables, serial)
  expect_setequal(steps, basename(files))
  expect_identical(do.call(rbind, tables)$image,
                   rep(basename(files), vapply(serial, nrow, 1L)))
  # The registries are gone once the futures are collected.
  expect_length(list.files(file.path(dir, "registry"), pattern = "^batchtools_",
                           recursive = TRUE, include.dirs = TRUE), 0L)
})
