test_that("no function of the interface changes an argument", {
  tissue <- synthetic_tissue(120, seed = 3)
  lines <- tissue$image
  seeds_df <- iface_tissue_seeds(tissue)
  seeds_m <- cbind(row = seeds_df$row, col = seeds_df$col,
                   id = seq_len(nrow(seeds_df)) * 3)
  cells <- iface_segment(lines, seeds_df)
  labels <- cells$labels + 0
  ids <- unique(cells$seeds$id[cells$seeds$status != "dropped"])[1:3]
  calls <- list(
    segment_df = list(segment_cells, list(lines, seeds_df)),
    segment_matrix = list(segment_cells, list(lines, seeds_m, Inf, FALSE)),
    segment_logical = list(segment_cells, list(lines == -1, seeds_df)),
    table_cells = list(cell_table, list(cells)),
    table_double = list(cell_table, list(labels)),
    contacts = list(cell_contacts, list(labels)),
    margin = list(cell_margin, list(labels, ids, 3)),
    margin_cells = list(cell_margin, list(cells, ids, 2, TRUE)),
    margin_ring = list(cell_margin, list(labels, ids, 3, FALSE, "ring")),
    expand = list(cell_expand, list(labels, 4)),
    expand_cells = list(cell_expand, list(cells, 2, FALSE)),
    seeds = list(cell_seeds, list(labels)),
    seeds_mask = list(cell_seeds, list(labels > 0)),
    outlines = list(cell_outlines, list(lines, seeds_m)),
    masks = list(cell_masks, list(lines, seeds_df))
  )
  for (name in names(calls)) {
    f <- calls[[name]][[1L]]
    args <- calls[[name]][[2L]]
    before <- iface_deep_copy(args)
    suppressMessages(suppressWarnings(do.call(f, args)))
    for (k in seq_along(args))
      expect_identical(args[[k]], before[[k]],
                       info = sprintf("%s, argument %d", name, k))
  }
  # The caller's own double matrices, through their own names.
  kept <- iface_deep_copy(list(lines, seeds_m, labels))
  invisible(iface_segment(lines, seeds_m))
  invisible(cell_masks(lines, seeds_m))
  invisible(cell_outlines(lines, seeds_m))
  invisible(cell_table(labels))
  expect_identical(list(lines, seeds_m, labels), kept)
})

test_that("a bad line value is reported before a bad later argument, and found anywhere", {
  # The values of a double line image are checked as the native routine
  # copies them; the error must still be the lines' when a later argument
  # is bad too, and name the first bad pixel wherever it lies.
  lines <- line_image()
  ok <- iface_seeds(6, 4)
  bad_lines <- replace(lines, c(100, 30), c(7, 2))
  lines_error <- "only 0 \\(free\\) and -1 \\(line\\), but \\[6, 3\\] holds 2"
  cases <- list(
    segment_seeds = quote(segment_cells(bad_lines, c(6, 4))),
    segment_limit = quote(segment_cells(bad_lines, ok, fill_limit = -1)),
    segment_quiet = quote(segment_cells(bad_lines, ok, quiet = NA)),
    segment_ok = quote(segment_cells(bad_lines, ok)),
    masks_seeds = quote(cell_masks(bad_lines, iface_seeds(13, 4))),
    masks_limit = quote(cell_masks(bad_lines, ok, fill_limit = NA)),
    masks_ok = quote(cell_masks(bad_lines, ok)),
    outlines_seeds = quote(cell_outlines(bad_lines, data.frame(r = 1))),
    outlines_ok = quote(cell_outlines(bad_lines, ok))
  )
  for (name in names(cases))
    expect_error(eval(cases[[name]]), lines_error, info = name)
  # With good lines the later argument's own error comes through unchanged.
  expect_error(segment_cells(lines, ok, fill_limit = c(1, 2)), "got 2 values")
  expect_error(cell_masks(lines, iface_seeds(13, 4)), "outside the 12 x 12 image")
  expect_error(cell_outlines(lines, data.frame(r = 1)), "needs columns `row` and `col`")
  # Large enough for the copy to run by blocks on several threads.
  big <- matrix(0, 700, 700)
  big[c(1, 700), ] <- -1
  big[, c(1, 700)] <- -1
  seeds <- iface_seeds(350, 350)
  old <- options(Morvatex.min_pixels_per_thread = 1000, Morvatex.threads = 4)
  on.exit(options(old))
  for (at in c(1, 4096, 4097, 245000, 489999)) {
    m <- replace(big, c(at, 490000), c(NaN, 3))
    where <- arrayInd(at, dim(big))
    expect_error(segment_cells(m, seeds),
                 sprintf("\\[%d, %d\\] holds NaN", where[1], where[2]), info = at)
    expect_error(cell_masks(m, seeds),
                 sprintf("\\[%d, %d\\] holds NaN", where[1], where[2]), info = at)
  }
})

test_that("bad arguments are refused with a message that says what to pass", {
  lines <- line_image()
  ok <- iface_seeds(6, 4)
  cells <- segment_cells(lines, ok)
  edited <- function(labels) {
    x <- cells
    x$labels <- labels
    x
  }
  cases <- list(
    lines_vector = list(quote(segment_cells(as.vector(lines), ok)),
                        "`lines` must be a numeric matrix of 0"),
    lines_character = list(quote(segment_cells(matrix("0", 3, 3), ok)),
                           "got a character matrix"),
    lines_array = list(quote(segment_cells(array(0, c(12, 12, 3)), ok)),
                       "got a double array of 12 x 12 x 3, not a matrix"),
    lines_empty = list(quote(segment_cells(logical(0), ok)),
                       "got a logical vector of length 0, not a matrix"),
    lines_values = list(quote(segment_cells(replace(lines, 30, 2), ok)),
                        "only 0 \\(free\\) and -1 \\(line\\), but \\[6, 3\\] holds 2"),
    lines_na = list(quote(segment_cells(replace(lines, 30, NA), ok)),
                    "\\[6, 3\\] holds NA"),
    lines_logical_na = list(quote(segment_cells(replace(lines == -1, 5, NA), ok)),
                            "logical with NA at \\[5, 1\\]"),
    seeds_vector = list(quote(segment_cells(lines, c(6, 4))),
                        "data frame or a matrix with columns `row` and `col`"),
    seeds_unnamed = list(quote(segment_cells(lines, matrix(c(6, 4), 1))),
                         "no column names.*`row` and `col` \\(1-based\\)"),
    seeds_watershed = list(quote(segment_cells(lines, cbind(id = 1, x = 5, y = 3))),
                           "0-based as watershedC\\(\\).*row = x \\+ 1"),
    # x may be the horizontal axis too: both readings are offered.
    seeds_horizontal_x = list(quote(segment_cells(lines, data.frame(x = 5, y = 3))),
                              "x is the horizontal axis \\(the column\\).*row = y and col = x"),
    seeds_missing = list(quote(segment_cells(lines, data.frame(r = 6, c = 4))),
                         "needs columns `row` and `col`.*it has `r`, `c`"),
    seeds_na = list(quote(segment_cells(lines, iface_seeds(c(6, NA), c(4, 4)))),
                    "`seeds\\$row` is NA in row 2; every seed needs a `row`"),
    # A column of NA alone is logical.
    seeds_logical_na = list(quote(segment_cells(lines, data.frame(row = NA, col = 4))),
                            "`seeds\\$row` is NA in row 1; every seed needs a `row`"),
    seeds_logical_na_col = list(quote(segment_cells(lines, data.frame(row = c(6, 6), col = NA))),
                                "`seeds\\$col` is NA in row 1"),
    seeds_logical = list(quote(segment_cells(lines, data.frame(row = c(TRUE, NA), col = 4))),
                         "`seeds\\$row` must be numeric; got a logical vector of length 2$"),
    ids_na = list(quote(segment_cells(lines, iface_seeds(c(6, 6), c(4, 9), c(1, NA)))),
                  "`seeds\\$id` is NA in row 2; every seed needs an `id`"),
    seeds_fraction = list(quote(segment_cells(lines, iface_seeds(6, 4.5))),
                          "whole numbers, but row 1 holds 4.5"),
    seeds_text = list(quote(segment_cells(lines, data.frame(row = "6", col = 4))),
                      "`seeds\\$row` must be numeric"),
    seeds_outside = list(quote(segment_cells(lines, iface_seeds(c(6, 13), c(4, 4)))),
                         "row 2 is at \\[13, 4\\], outside the 12 x 12 image"),
    seeds_zero = list(quote(segment_cells(lines, iface_seeds(0, 4))),
                      "row 1 is at \\[0, 4\\].*count from 1"),
    ids_duplicate = list(quote(segment_cells(lines, iface_seeds(c(6, 6), c(4, 9), c(3, 3)))),
                         "distinct, but 3 appears in rows 1 and 2"),
    ids_zero = list(quote(segment_cells(lines, iface_seeds(6, 4, 0))),
                    "positive whole numbers.*row 1 holds 0"),
    ids_fraction = list(quote(segment_cells(lines, iface_seeds(6, 4, 1.5))),
                        "`seeds\\$id` must hold whole numbers"),
    ids_large = list(quote(segment_cells(lines, iface_seeds(6, 4, 2^31))),
                     "up to 2147483647"),
    limit_zero = list(quote(segment_cells(lines, ok, fill_limit = 0)),
                      "whole number of at least 1, or Inf.*got 0"),
    limit_fraction = list(quote(segment_cells(lines, ok, fill_limit = 10.5)),
                          "got 10.5"),
    limit_na = list(quote(segment_cells(lines, ok, fill_limit = NA)),
                    "`fill_limit` must be"),
    limit_two = list(quote(segment_cells(lines, ok, fill_limit = c(1, 2))),
                     "got 2 values"),
    masks_limit = list(quote(cell_masks(lines, ok, fill_limit = -1)),
                       "at least 0, or Inf"),
    quiet = list(quote(segment_cells(lines, ok, quiet = NA)),
                 "`quiet` must be TRUE or FALSE"),
    outlines_seeds = list(quote(cell_outlines(lines, cbind(x = 5, y = 3))),
                          "row = x \\+ 1"),
    table_type = list(quote(cell_table(list(1))),
                      "result of segment_cells\\(\\) or a numeric matrix"),
    table_array = list(quote(cell_table(array(1, c(4, 4, 2)))),
                       "numeric matrix of cell ids; got a double array of 4 x 4 x 2, not a matrix"),
    table_empty = list(quote(cell_contacts(integer(0))),
                       "got an integer vector of length 0, not a matrix"),
    # A result whose labels were replaced by hand is checked like a matrix.
    result_vector = list(quote(cell_table(edited(as.vector(cells$labels)))),
                         "`x\\$labels` must be a result of segment_cells\\(\\) or a numeric matrix"),
    result_fraction = list(quote(cell_contacts(edited(cells$labels / 2))),
                           "`x\\$labels` holds 0.5"),
    result_text = list(quote(cell_margin(edited(format(cells$labels)), 1, 2)),
                       "`x\\$labels` must be"),
    table_fraction = list(quote(cell_table(matrix(c(0, 2.5, 1, 1), 2))),
                          "holds 2.5 at \\[2, 1\\]; cell ids must be whole"),
    contacts_fraction = list(quote(cell_contacts(matrix(c(0, 0, 1, 3.5), 2))),
                             "holds 3.5 at \\[2, 2\\]"),
    contacts_large = list(quote(cell_contacts(matrix(c(0, 0, 1, 2^40), 2))),
                          "takes ids up to 2147483647"),
    radius_negative = list(quote(cell_margin(lines == 0, 1, -1)),
                           "`radius` must be a single whole number.*got -1"),
    radius_fraction = list(quote(cell_margin(lines == 0, 1, 2.5)),
                           "got 2.5"),
    radius_na = list(quote(cell_margin(lines == 0, 1, NA_real_)),
                     "got NA"),
    radius_two = list(quote(cell_margin(lines == 0, 1, c(1, 2))),
                      "got 2 values"),
    radius_text = list(quote(cell_margin(lines == 0, 1, "3")),
                       "got \"3\""),
    cells_unknown = list(quote(cell_margin(lines == 0, c(1, 4, 9), 2)),
                         "names cells not in the label image: 4, 9"),
    cells_zero = list(quote(cell_margin(lines == 0, 0, 2)),
                      "`cells` must be a numeric vector of cell ids"),
    include = list(quote(cell_margin(lines == 0, 1, 2, include_cells = "yes")),
                   "`include_cells` must be TRUE or FALSE"),
    geojson_file = list(quote(write_cells_geojson(cells, NA_character_)),
                        "`file` must be one file name; got \"NA\""),
    geojson_no_dir = list(quote(write_cells_geojson(cells, file.path(tempdir(), "no-dir", "c.json"))),
                          "could not write `file` '.*c.json': its directory '.*no-dir' does not exist"),
    read_file = list(quote(read_cells_geojson(list("a.geojson"))),
                     "`file` must be one file name"),
    read_missing = list(quote(read_cells_geojson(file.path(tempdir(), "no-such.geojson"))),
                        "cannot read `file` '.*no-such.geojson': it does not exist")
  )
  if (.Platform$OS.type == "unix")
    cases$geojson_device <- list(
      bquote(write_cells_geojson(cells, .(local({
        d <- tempfile("device-")
        dir.create(d)
        device_node(d, "null")
      })))),
      "null': it is a character device, and only a regular file")
  for (name in names(cases)) {
    expect_error(eval(cases[[name]][[1L]]), cases[[name]][[2L]], info = name)
  }
})

test_that("a matrix of seeds from which(arr.ind = TRUE) is read as it is", {
  lines <- line_image()
  marks <- matrix(FALSE, 12, 12)
  marks[6, 4] <- marks[6, 9] <- TRUE
  x <- segment_cells(lines, which(marks, arr.ind = TRUE))
  expect_identical(x$seeds$start_row, c(6L, 6L))
  expect_identical(x$seeds$start_col, c(4L, 9L))
  expect_identical(x$seeds$id, 1:2)
})
