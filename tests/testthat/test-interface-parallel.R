# Nothing is changed in place, so images can be segmented side by side and
# the results are those of a serial run.  The images are made first, in this
# process: workers may use another random-number generator.
iface_images <- lapply(1:4, function(k) synthetic_tissue(150, seed = k))

iface_one_image <- function(tissue) {
  seeds <- data.frame(row = tissue$seeds[, "x"] + 1,
                      col = tissue$seeds[, "y"] + 1)
  x <- suppressWarnings(Morvatex::segment_cells(tissue$image, seeds),
                        classes = "morvatex_empty_regions")
  list(cells = x, table = Morvatex::cell_table(x),
       contacts = Morvatex::cell_contacts(x),
       outlines = Morvatex::cell_outlines(tissue$image, seeds))
}

test_that("parallel::mclapply gives the serial result", {
  skip_on_os("windows")
  serial <- lapply(iface_images, iface_one_image)
  forked <- parallel::mclapply(iface_images, iface_one_image, mc.cores = 2L)
  for (k in seq_along(serial))
    expect_identical(forked[[k]], serial[[k]], info = paste("image", k))
})

test_that("future.apply::future_lapply gives the serial result", {
  skip_if_not_installed("future.apply")
  skip_if_not_installed("future")
  serial <- lapply(iface_images, iface_one_image)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  for (plan in c("sequential", "multisession")) {
    if (plan == "multisession") future::plan(future::multisession, workers = 2L)
    # No future.seed: the routines leave R's random-number state alone, so
    # future has nothing to warn about.
    expect_warning(got <- future.apply::future_lapply(iface_images, iface_one_image), NA)
    for (k in seq_along(serial))
      expect_identical(got[[k]], serial[[k]], info = paste(plan, "image", k))
  }
})
