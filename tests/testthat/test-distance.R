# cell_expand(), cell_margin(shape = "disk") and cell_seeds() against the
# brute-force models of helper-plain-distance.R, on fixtures chosen for the
# edges of each rule.

as_int <- function(m) {
  storage.mode(m) <- "integer"
  m
}

# Fixtures for the nearest cell: each one shows a way to get it wrong.
expand_fixtures <- function() {
  tie_row <- matrix(0, 1, 7)
  tie_row[1, c(2, 6)] <- c(5, 3)          # column 4 is as near to both
  tie_diag <- matrix(0, 5, 5)
  tie_diag[1, 1] <- 9
  tie_diag[5, 5] <- 2                     # the anti-diagonal ties
  tie_three <- matrix(0, 7, 7)
  tie_three[c(1, 7), 4] <- c(4, 8)
  tie_three[4, 1] <- 6                    # (4, 4) is 3 from all three
  edge <- matrix(0, 6, 8)
  edge[1, ] <- 1                          # along the first row
  edge[, 8] <- 2                          # and the last column
  lines <- matrix(0, 9, 9)
  lines[, 5] <- -1                        # a line does not block
  lines[5, 2] <- 7
  lines[2, 8] <- NA
  lines[3, 3] <- -2.5
  minus_zero <- matrix(0, 3, 4)
  minus_zero[2, 2] <- 1
  minus_zero[1, 4] <- -0.0                # out of reach: stays -0.0
  list(
    tie_row = tie_row, tie_diagonal = tie_diag, tie_of_three = tie_three,
    cells_on_the_edge = edge, lines_and_na = lines, minus_zero = minus_zero,
    one_pixel = matrix(c(0, 0, 0, 0, 3, 0, 0, 0, 0), 3),
    no_cells = matrix(c(0, -1, 0, NA), 2),
    only_cells = matrix(4, 3, 2),
    one_row = matrix(c(0, 0, 2, 0, 0, 0, 1, 0), 1),
    one_column = matrix(c(0, 0, 2, 0, 0, 0, 1, 0), ncol = 1)
  )
}

test_that("cell_expand() gives every near background pixel its nearest cell, the smaller id on ties", {
  fixtures <- expand_fixtures()
  for (name in names(fixtures)) {
    m <- fixtures[[name]]
    for (d in c(0, 0.5, 1, sqrt(2), 2, 2.5, 3, 100, Inf)) for (keep in c(TRUE, FALSE)) {
      label <- sprintf("%s, distance %g, keep_cells %s", name, d, keep)
      expect_identical(cell_expand(m, d, keep), plain_expand(m, d, keep), label = label)
      if (!anyNA(m) && all(m == trunc(m)))
        expect_identical(cell_expand(as_int(m), d, keep), plain_expand(as_int(m), d, keep),
                         label = paste(label, "(integer)"))
    }
  }
  expect_identical(cell_expand(fixtures$tie_row, 2)[1, ], c(5, 5, 5, 3, 3, 3, 3))
  expect_identical(cell_expand(fixtures$tie_of_three, 3)[4, 4], 4)
  expect_identical(1 / cell_expand(fixtures$minus_zero, 1)[1, 4], -Inf)
})

test_that("cell_expand() takes a pixel exactly at the distance and none beyond it", {
  m <- matrix(0, 8, 8)
  m[1, 1] <- 1
  # (3, 2) is sqrt(5) away, (3, 3) sqrt(8).
  cases <- list(list(sqrt(5), TRUE, FALSE), list(sqrt(5) - 1e-9, FALSE, FALSE),
                list(sqrt(8), TRUE, TRUE), list(2.8284271, TRUE, FALSE),
                list(2.8284272, TRUE, TRUE))
  for (cs in cases) {
    out <- cell_expand(m, cs[[1]])
    expect_identical(c(out[3, 2] == 1, out[3, 3] == 1), c(cs[[2]], cs[[3]]),
                     label = format(cs[[1]], digits = 10))
    expect_identical(out, plain_expand(m, cs[[1]]), label = format(cs[[1]], digits = 10))
  }
})

test_that("row distances past two bytes are kept", {
  # The row distances take two bytes per pixel up to a distance of 65534
  # and four beyond: the cell reaches column 65536 at distance 65535 only.
  m <- matrix(0L, 2, 65540)
  m[1, 1] <- 3L
  for (cs in list(list(65534, 0L), list(65535, 3L), list(65535.5, 3L), list(Inf, 3L))) {
    out <- cell_expand(m, cs[[1]])
    expect_identical(out[1, 65536], cs[[2]], label = paste("distance", cs[[1]]))
    expect_identical(out[1, 65535], 3L, label = paste("distance", cs[[1]]))
  }
  expect_identical(cell_expand(m, 1e9), cell_expand(m, Inf))
})

test_that("cell_expand() keeps the input's type and dimnames, and the input", {
  m <- matrix(c(0, 2, 0, 0, 0, 1), 2, 3, dimnames = list(c("a", "b"), NULL))
  before <- m
  out <- cell_expand(m, 1)
  expect_identical(m, before)
  expect_identical(attributes(out), attributes(m))
  expect_type(cell_expand(as_int(m), 1), "integer")
  expect_type(cell_expand(m > 0, 1), "integer")
  big <- m * 1e12
  expect_identical(cell_expand(big, 5), plain_expand(big, 5))
  tissue <- synthetic_tissue(90, seed = 4)
  x <- segment_cells(tissue$image, iface_tissue_seeds(tissue))
  expect_identical(cell_expand(x, 3), cell_expand(x$labels, 3))
  for (d in list(c(0L, 4L), c(4L, 0L), c(0L, 0L)))
    expect_identical(cell_expand(matrix(0, d[1], d[2]), 2), matrix(0, d[1], d[2]),
                     label = paste(d, collapse = " x "))
})

test_that("cell_expand() with keep_cells = FALSE is the band alone", {
  tissue <- synthetic_tissue(80, seed = 5)
  labels <- segment_cells(tissue$image, iface_tissue_seeds(tissue))$labels
  labels[labels < 0] <- 0L
  nuclei <- labels
  nuclei[(row(labels) + col(labels)) %% 4 != 0] <- 0L
  grown <- cell_expand(nuclei, 2.5)
  ring <- cell_expand(nuclei, 2.5, keep_cells = FALSE)
  expect_identical(ring, plain_expand(nuclei, 2.5, FALSE))
  expect_identical(ring[nuclei > 0], integer(sum(nuclei > 0)))
  expect_identical(ring[nuclei == 0], grown[nuclei == 0])
})

test_that("cell_expand(within = ) keeps every expansion inside the cell of its id", {
  # Two cells parted by a membrane down column 5, each with a nucleus near
  # it: grown by 3 the nuclei reach across.
  nuclei <- matrix(0, 8, 9)
  nuclei[3:4, 3:4] <- 1
  nuclei[5:6, 7] <- 2
  nuclei[8, 9] <- 5                       # in no cell of `cells`
  nuclei[1, 9] <- -0.0
  nuclei[3, 6] <- -0.0                    # nearest to nucleus 1, in cell 2
  cells <- matrix(1, 8, 9)
  cells[, 5] <- -1
  cells[, 6:9] <- 2
  cells[1, 1] <- NA
  cells[8, 1:2] <- 0
  cells[8, 9] <- 7
  # Cell ids that are not the nuclei's keep no expansion at all.
  renamed <- replace(cells, cells == 2, 3)
  tissue <- synthetic_tissue(70, seed = 6)
  x <- segment_cells(tissue$image, tissue$seed_table)
  cases <- list(
    membrane = list(nuclei, cells),
    integer = list(as_int(replace(nuclei, nuclei == 0, 0)), as_int(replace(cells, is.na(cells), 0))),
    other_ids = list(nuclei, renamed),
    one_cell = list(nuclei, cells > 0 & !is.na(cells)),
    tissue = list(tissue$nuclei, x$labels),
    tissue_result = list(tissue$nuclei, x)
  )
  for (name in names(cases)) for (d in c(0, 1, 2.5, 3, Inf)) for (keep in c(TRUE, FALSE)) {
    n <- cases[[name]][[1L]]
    w <- cases[[name]][[2L]]
    bound <- if (inherits(w, "morvatex_cells")) w$labels else w + 0L
    label <- sprintf("%s, distance %g, keep_cells %s", name, d, keep)
    got <- cell_expand(n, d, keep, within = w)
    expect_identical(got, plain_expand_within(n, d, keep, bound), label = label)
  }
  ring <- cell_expand(nuclei, 3, keep_cells = FALSE, within = cells)
  expect_false(any(ring > 0 & ring != cells, na.rm = TRUE))
  expect_true(any(cell_expand(nuclei, 3, keep_cells = FALSE) == 1 & cells == 2))
  expect_identical(1 / ring[1, 9], -Inf)
  expect_identical(1 / ring[3, 6], -Inf)
  # Kept where its nearest nucleus is its own.
  expect_identical(ring[4, 6], 2)
  expect_identical(cell_expand(nuclei, 3, within = cells)[nuclei > 0], nuclei[nuclei > 0])
})

test_that("the margin as a disk is every pixel within the radius of the chosen cells", {
  set.seed(31)
  fixtures <- c(expand_fixtures()[c("tie_diagonal", "cells_on_the_edge", "lines_and_na",
                                     "one_pixel", "one_row", "one_column")],
                list(random = random_image(23, 31, c(1, 2, 3, -1, NA), fill = 0.2),
                     tall = random_image(150, 4, c(1, 2), fill = 0.05),
                     # Ids from 2^22 on are searched instead of looked up.
                     large_ids = random_image(20, 21, c(3, 2^22 - 1, 2^22, 2^30), fill = 0.1)))
  for (name in names(fixtures)) {
    m <- fixtures[[name]]
    ids <- sort(unique(m[!is.na(m) & m > 0]))
    for (cells in list(ids[1], ids, rev(ids)[1])) for (r in c(0, 1, 2, 3, 5, 8, 70))
    for (inc in c(FALSE, TRUE)) {
      label <- sprintf("%s, cells %s, radius %d, include_cells %s", name,
                       paste(cells, collapse = " "), r, inc)
      expect_identical(cell_margin(m, cells, r, inc), plain_disk(m, cells, r, inc), label = label)
    }
  }
})

test_that("the margin as a ring is growMarginC()'s rule on the chosen cells", {
  set.seed(32)
  m <- random_image(70, 67, c(1, 2, 3, 4, -1), fill = 0.3)
  for (cells in list(1, c(2, 4), 1:4)) for (r in c(0, 1, 2, 6, 13, 64, 100)) {
    chosen <- matrix(as.double(m %in% cells), nrow(m))
    margin <- growMarginC(chosen, r) == 1
    label <- sprintf("cells %s, radius %d", paste(cells, collapse = " "), r)
    expect_identical(cell_margin(m, cells, r, shape = "ring"), margin & chosen == 0,
                     label = label)
    expect_identical(cell_margin(as_int(m), cells, r, TRUE, "ring"), margin | chosen == 1,
                     label = label)
  }
})

# Nuclei whose deepest pixel a centroid or a first pixel would miss.
seed_fixtures <- function() {
  c_shape <- matrix(0L, 9, 9)
  c_shape[2:8, 2:3] <- 1L
  c_shape[2:3, 2:8] <- 1L
  c_shape[7:8, 2:8] <- 1L
  ring <- matrix(0L, 11, 11)
  ring[2:10, 2:10] <- 2L
  ring[4:8, 4:8] <- 0L
  touching <- matrix(0L, 6, 10)
  touching[2:5, 2:5] <- 3L
  touching[2:5, 6:9] <- 4L                # their shared side is an edge too
  on_edge <- matrix(0L, 5, 7)
  on_edge[1:3, ] <- 6L                    # the image's outside is outside
  pieces <- matrix(0L, 5, 12)
  pieces[2:4, 2:3] <- 5L
  pieces[1:5, 7:11] <- 5L                 # one id, the deeper piece wins
  list(c_shape = c_shape, ring = ring, touching = touching, on_the_edge = on_edge,
       pieces = pieces, one_pixel = matrix(c(0L, 7L, 0L, 0L), 2),
       whole_image = matrix(8L, 4, 6), square_tie = {
         m <- matrix(0L, 6, 6); m[2:5, 2:5] <- 9L; m
       })
}

test_that("cell_seeds() puts every seed on the nucleus's deepest pixel, the first of equals", {
  fixtures <- seed_fixtures()
  for (name in names(fixtures)) {
    m <- fixtures[[name]]
    got <- cell_seeds(m)
    expect_identical(got, plain_seeds(m), label = name)
    expect_identical(m[cbind(got$row, got$col)], got$id, label = paste(name, "inside"))
    expect_identical(cell_seeds(m + 0), got, label = paste(name, "double"))
    if (name != "touching" && name != "pieces")
      expect_identical(cell_seeds(m > 0)[, c("row", "col")], got[, c("row", "col")],
                       label = paste(name, "as a mask"))
  }
  expect_identical(cell_seeds(fixtures$square_tie), data.frame(id = 9L, row = 3L, col = 3L))
  # Two rows from the image's top and two columns from its left.
  expect_identical(cell_seeds(fixtures$on_the_edge), data.frame(id = 6L, row = 2L, col = 2L))
})

test_that("a mask's components are 4-connected and numbered by their first pixel", {
  mask <- matrix(FALSE, 6, 7)
  mask[5:6, 1] <- TRUE                    # first pixel (5, 1): nucleus 1
  mask[1:2, 2:3] <- TRUE                  # (1, 2): nucleus 2
  mask[3, 4] <- TRUE                      # touches (2, 3) only at a corner
  mask[5:6, 5:7] <- TRUE
  mask[4, 7] <- TRUE
  got <- cell_seeds(mask)
  expect_identical(got, plain_seeds(mask))
  expect_identical(got$id, 1:4)
  expect_identical(got[3, c("row", "col")], data.frame(row = 3L, col = 4L, row.names = 3L))
  set.seed(33)
  for (k in 1:6) {
    m <- matrix(runif(25 * 19) < c(0.3, 0.5, 0.7)[k %% 3 + 1], 25, 19)
    expect_identical(cell_seeds(m), plain_seeds(m), label = paste("random mask", k))
  }
  expect_identical(cell_seeds(matrix(FALSE, 3, 3)),
                   data.frame(id = integer(), row = integer(), col = integer()))
  expect_identical(nrow(cell_seeds(matrix(0, 0, 4))), 0L)
})

test_that("seeds from nuclei are ready for segment_cells()", {
  tissue <- synthetic_tissue(120, seed = 9)
  x <- segment_cells(tissue$image, iface_tissue_seeds(tissue))
  nuclei <- x$labels
  nuclei[nuclei < 0] <- 0L
  seeds <- cell_seeds(nuclei)
  expect_identical(seeds, plain_seeds(nuclei))
  again <- segment_cells(tissue$image, seeds)
  expect_identical(sort(unique(again$labels[again$labels > 0])), seeds$id)
  big <- nuclei * 1e10
  expect_identical(cell_seeds(big)$id, seeds$id * 1e10)
})

test_that("the seed is the first of equally deep pixels, for few ids and for huge ones", {
  # Nuclei two, four and three columns wide whose columns are equally deep
  # (and a 6 x 4 one with ties in its rows too).  Ids up to some thousands
  # take a table by id, larger ones (9e10 and more) a sorted list.
  m <- matrix(0, 12, 16)
  m[2:4, 2:3] <- 1
  m[6:8, 5:8] <- 2
  m[2:7, 10:13] <- 3
  m[10:12, 14:16] <- 4
  for (scale in c(1, 1000, 9e10, 2^50)) {
    labels <- m * scale
    got <- cell_seeds(labels)
    expect_identical(got, plain_seeds(labels), label = sprintf("ids times %g", scale))
    expect_identical(got$col[1:2], c(2L, 6L), label = sprintf("ids times %g: columns", scale))
  }
})

test_that("results are the same at 1, 2, 3 and 7 threads", {
  old <- options(Morvatex.min_pixels_per_thread = 1, Morvatex.threads = 1)
  on.exit(options(old))
  set.seed(34)
  labels <- random_image(97, 83, c(1:30, -1, NA), fill = 0.03)
  mask <- matrix(runif(97 * 83) < 0.55, 97)
  calls <- list(
    expand = function() cell_expand(labels, 6),
    expand_all = function() cell_expand(labels, Inf, keep_cells = FALSE),
    disk = function() cell_margin(labels, c(2, 5, 11), 7),
    ring = function() cell_margin(labels, c(2, 5, 11), 7, shape = "ring"),
    seeds = function() cell_seeds(labels),
    mask_seeds = function() cell_seeds(mask)
  )
  plain <- list(expand = plain_expand(labels, 6), seeds = plain_seeds(labels),
                mask_seeds = plain_seeds(mask))
  for (name in names(calls)) {
    one <- expect_same_at_every_count(calls[[name]], name)
    if (!is.null(plain[[name]])) expect_identical(one, plain[[name]], label = name)
  }
})

test_that("bad arguments stop with what to pass instead, values of x first", {
  m <- matrix(c(0, 1, 2, 0), 2)
  cases <- list(
    expand_type = list(quote(cell_expand(list(1), 2)), "`x` must be a result of segment_cells"),
    expand_id = list(quote(cell_expand(matrix(c(0, 2.5), 1), 2)),
                     "`x` holds 2.5 at \\[1, 2\\]; cell ids must be whole"),
    expand_id_first = list(quote(cell_expand(matrix(c(0, 2.5), 1), -1)), "`x` holds 2.5"),
    expand_huge_id = list(quote(cell_expand(matrix(c(0, 2^60), 1), 2)), "at most 2\\^53"),
    distance_negative = list(quote(cell_expand(m, -1)),
                             "`distance` must be a single number of at least 0.*got -1"),
    distance_na = list(quote(cell_expand(m, NA_real_)), "got NA"),
    distance_two = list(quote(cell_expand(m, 1:2)), "got 2 values"),
    distance_text = list(quote(cell_expand(m, "3")), "got \"3\""),
    keep = list(quote(cell_expand(m, 1, keep_cells = NA)), "`keep_cells` must be TRUE or FALSE"),
    within_size = list(quote(cell_expand(m, 1, within = matrix(1, 3, 2))),
                       "`within` must be cells of the size of `x` \\(2 x 2\\).*got 3 x 2"),
    within_type = list(quote(cell_expand(m, 1, within = "a")),
                       "`within` must be a result of segment_cells\\(\\) or a numeric matrix"),
    within_id = list(quote(cell_expand(m, 1, within = matrix(c(1, 1, 2.5, 2), 2))),
                     "`within` holds 2.5 at \\[1, 2\\]"),
    within_after_x = list(quote(cell_expand(matrix(c(0, 2.5), 1), 1, within = "a")),
                          "`x` holds 2.5"),
    seeds_type = list(quote(cell_seeds(data.frame(a = 1))),
                      "`nuclei` must be a label image .* or a logical mask"),
    seeds_na = list(quote(cell_seeds(matrix(c(TRUE, FALSE, NA, TRUE), 2))),
                    "`nuclei` is logical with NA at \\[1, 2\\]"),
    seeds_id = list(quote(cell_seeds(matrix(c(0, 1, 1.5, 0), 2))),
                    "`nuclei` holds 1.5 at \\[1, 2\\]"),
    shape = list(quote(cell_margin(m, 1, 2, shape = "square")),
                 "`shape` must be one of \"disk\" or \"ring\"; got \"square\""),
    shape_two = list(quote(cell_margin(m, 1, 2, shape = c("ring", "disk"))), "got 2 values"),
    cells_fraction = list(quote(cell_margin(m, c(1, 1.5), 2)),
                          "names a cell not in the label image: 1.5"),
    cells_absent = list(quote(cell_margin(m, c(2, 7, 2^23, 7), 2)),
                        "names cells not in the label image: 7, 8388608"),
    radius_limit = list(quote(cell_margin(m, 1, 2^29)), "from 0 to 2\\^29 - 1")
  )
  for (name in names(cases))
    expect_error(eval(cases[[name]][[1L]]), cases[[name]][[2L]], label = name)
})
