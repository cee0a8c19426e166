plot_tissue <- synthetic_tissue(90, 120, cell_size = 300, extra_line = 0.1, seed = 4)
plot_cells <- iface_segment(plot_tissue$image, plot_tissue$seed_table)

close_device <- function(dev, file) {
  grDevices::dev.off(dev)
  unlink(file)
}

# Opens a png (or pdf) device on a temporary file for the rest of the test.
local_device <- function(type = c("png", "pdf"), env = parent.frame()) {
  type <- match.arg(type)
  if (type == "png") skip_if_not(capabilities("png"), "no png device")
  file <- tempfile(fileext = paste0(".", type))
  if (type == "png") grDevices::png(file) else grDevices::pdf(file)
  close <- call("close_device", grDevices::dev.cur(), file)
  do.call(on.exit, list(close, add = TRUE), envir = env)
  file
}

test_that("plot() draws pictures, ids and zooms into a device and returns x", {
  local_device("png")
  x <- plot_cells
  st <- plot_tissue$stains
  cases <- list(
    list(label = "default"),
    list(label = "rgb picture, filled", image = st),
    list(label = "grey picture, outlines", image = st[, , "membrane"],
         cells = "outline"),
    list(label = "integer grey picture", image = (plot_tissue$image == -1) + 0L),
    list(label = "outlines without a picture", cells = "outline", ids = TRUE),
    list(label = "ids, zoomed", ids = TRUE, xlim = c(10, 60), ylim = c(20, 50)),
    list(label = "zoom past the edge", xlim = c(-5, 500), ylim = c(80, 95.5)),
    list(label = "one pixel", xlim = c(7, 7), ylim = c(7, 7), ids = TRUE),
    list(label = "no legend, no title", legend = FALSE, main = "",
         image = st, ids = TRUE),
    list(label = "outlines over a picture, no seeds: nothing for a legend",
         image = st, cells = "outline", seeds = FALSE),
    list(label = "outlines in one colour over a light picture", image = 1 - st[, , "membrane"],
         cells = "outline", outline_col = "black"),
    list(label = "outlines in one colour over the fill", outline_col = "#FFFF00", xlim = c(5, 40)),
    list(label = "overlays over a picture", image = st, overlay = list(
      margin = cell_margin(x, 1, 3), outline = cell_outlines(plot_tissue$image,
                                                            plot_tissue$seed_table)))
  )
  for (case in cases) {
    args <- c(list(x), case[setdiff(names(case), "label")])
    expect_identical(withVisible(do.call(plot, args)),
                     list(value = x, visible = FALSE), label = case$label)
  }
  # A result with no cells, into a pdf.
  local_device("pdf")
  empty <- segment_cells(plot_tissue$image, data.frame(row = integer(), col = integer()))
  expect_identical(plot(empty, image = st, ids = TRUE, cells = "outline"), empty)
})

test_that("plot() stops on bad pictures, zooms and choices before drawing", {
  x <- plot_cells
  grey <- plot_tissue$stains[, , 1]
  cases <- list(
    list(label = "picture of another size", args = list(image = grey[-1, ]),
         error = "`image` must be a numeric matrix of 90 x 120 .* got matrix of 89 x 120"),
    list(label = "four channels", args = list(image = array(0, c(90, 120, 4))),
         error = "array of 90 x 120 x 3"),
    list(label = "not numeric", args = list(image = grey > 0.5),
         error = "`image` must be a numeric matrix"),
    list(label = "above 1", args = list(image = replace(grey, 95, 2)),
         error = "values in \\[0, 1\\], but \\[5, 2\\] holds 2; scale it"),
    list(label = "NA in a channel",
         args = list(image = replace(plot_tissue$stains, 90 * 120 + 91, NA)),
         error = "\\[1, 2\\] holds NA"),
    list(label = "xlim reversed", args = list(xlim = c(50, 10)),
         error = "`xlim` must be NULL or two column numbers, .* 1 to 120; got 50, 10"),
    list(label = "ylim outside", args = list(ylim = c(91, 99)),
         error = "`ylim` must be NULL or two row numbers"),
    list(label = "ylim of one value", args = list(ylim = 5),
         error = "`ylim` .*got 5"),
    list(label = "cells", args = list(cells = "filled"),
         error = "'arg' should be one of"),
    list(label = "cells NA", args = list(cells = NA_character_),
         error = "`cells` must be \"fill\" or \"outline\""),
    list(label = "ids", args = list(ids = "yes"), error = "`ids` must be TRUE or FALSE"),
    list(label = "outline colour unknown", args = list(outline_col = "no such colour"),
         error = "`outline_col` must be NULL or one colour.*got \"no such colour\""),
    list(label = "outline colours, two", args = list(outline_col = c("red", "blue")),
         error = "`outline_col` must be NULL or one colour.*got 2 values"),
    list(label = "above 1 in the window", args = list(image = replace(grey, 95, 2), ylim = c(3, 9)),
         error = "\\[5, 2\\] holds 2")
  )
  opened <- grDevices::dev.list()
  for (case in cases)
    expect_error(do.call(plot, c(list(x), case$args)), case$error, label = case$label)
  # Every check comes before the first drawing, so no device was opened.
  expect_identical(grDevices::dev.list(), opened)
})

test_that("cell outlines are the cell pixels with a 4-neighbour outside the cell", {
  labels <- matrix(c(1, 1, 1, 0, 2,
                     1, 1, 1, -1, 2,
                     1, 1, 1, 0, 2,
                     3, 3, 0, 0, 2), 4, 5, byrow = TRUE)
  full <- plain_cell_outline(labels)
  # The middle of cell 1 is its only inner pixel; the image's edge counts as
  # outside every cell.
  expect_identical(which(labels > 0 & !full), 6L)
  windows <- list(list(1:4, 1:5), list(2:3, 2:4), list(1, 5), list(2:4, 1:2))
  # Blocks of one and two columns, and one block for all.
  for (w in windows) for (block in c(1L, 2L, 100L)) {
    got <- Morvatex:::cell_edge(labels, w[[1]], w[[2]], block) & labels[w[[1]], w[[2]], drop = FALSE] > 0
    expect_identical(got, full[w[[1]], w[[2]], drop = FALSE],
                     label = paste("rows", deparse(w[[1]]), "cols", deparse(w[[2]]), "block", block))
  }
  # An integer image is padded with integer NA, and blocks cut a tissue.
  ints <- plot_cells$labels
  for (block in c(1L, 7L, 1000L))
    expect_identical(Morvatex:::cell_edge(ints, block = block), plain_cell_outline(ints),
                     label = paste("tissue, block", block))
})

test_that("the legend takes more rows rather than shrinking at png()'s default size", {
  local_device("png")
  rows <- Morvatex:::legend_rows
  short <- c("line", "seed kept (921)", "moved (1)", "dropped (96)")
  expect_identical(rows(short), 1L)
  expect_identical(rows(c(short, "margin", "outline", "masked")), 2L)
  expect_gt(rows(c(short, sprintf("a long overlay name %d", 1:8))), 2L)
  graphics::par(mfrow = c(1, 2))
  expect_identical(rows(short), 2L)
})

test_that("merged seeds count in the legend and not as cells in the title", {
  # Two seeds in each of two regions and one on a line with no free
  # neighbour: merged, each region keeps one cell from its first seed.
  lines <- matrix(0, 5, 7)
  lines[, 4] <- -1
  lines[3, 3:5] <- -1
  seeds <- data.frame(row = c(1, 5, 1, 5, 3), col = c(1, 2, 6, 7, 4))
  merged <- segment_cells(lines, seeds, shared = "merge")
  resolved <- suppressWarnings(segment_cells(lines, seeds))
  lone <- segment_cells(lines, seeds[1, ], shared = "merge")
  cases <- list(
    list(label = "merged", x = merged, title = "2 cells from 5 seeds",
         legend = c("seed kept (2)", "moved (0)", "dropped (1)", "merged (2)")),
    list(label = "resolved: no merged entry", x = resolved,
         title = "0 cells from 5 seeds",
         legend = c("seed kept (0)", "moved (0)", "dropped (5)")),
    list(label = "merge mode with nothing merged", x = lone,
         title = "1 cell from 1 seed",
         legend = c("seed kept (1)", "moved (0)", "dropped (0)", "merged (0)"))
  )
  for (case in cases) {
    s <- case$x$seeds
    expect_identical(Morvatex:::default_title(s), case$title, label = case$label)
    got <- Morvatex:::legend_entries(s, TRUE, FALSE, NULL, NULL,
                                     merge = identical(case$x$shared, "merge"))
    expect_identical(got$text, case$legend, label = case$label)
  }
  local_device("png")
  expect_identical(plot(merged, ids = TRUE), merged)
})

test_that("a zoomed picture is exactly that part of the whole one", {
  x <- plot_cells
  labels <- x$labels
  st <- plot_tissue$stains
  rows <- seq_len(nrow(labels))
  cols <- seq_len(ncol(labels))
  raster <- function(r, c, ...) {
    args <- list(...)
    if (!is.null(args$image)) args$image <- Morvatex:::plot_image(args$image, r, c)
    if (!is.null(args$overlay)) args$overlay_col <- c("#C00000", "#548235")
    do.call(Morvatex:::cells_raster, c(list(labels, r, c), args))$col
  }
  looks <- list(
    plain = list(),
    outline = list(cells = "outline"),
    outline_col = list(outline_col = "black"),
    picture = list(image = st),
    grey_outline = list(image = st[, , "membrane"], cells = "outline", outline_col = "#0000FF"),
    overlays = list(overlay = list(a = labels %% 3 == 0, b = row(labels) == 40))
  )
  windows <- list(all = list(rows, cols), middle = list(20:50, 31:77),
                  corner = list(1:7, 110:120), one_pixel = list(44, 60),
                  one_row = list(90, cols), one_column = list(rows, 1))
  for (look in names(looks)) {
    full <- do.call(raster, c(list(rows, cols), looks[[look]]))
    for (w in names(windows)) {
      r <- windows[[w]][[1L]]
      c <- windows[[w]][[2L]]
      expect_identical(do.call(raster, c(list(r, c), looks[[look]])),
                       full[r, c, drop = FALSE], label = paste(look, w))
    }
  }
  # The outline colour covers exactly the outline pixels of the cells.
  coloured <- raster(rows, cols, outline_col = "#123456") == "#123456"
  expect_identical(coloured, cell_outlines(x))
  # Outside the window the picture is neither drawn nor checked.
  local_device("png")
  bad <- replace(st[, , 1], cbind(80, 100), 7)
  expect_identical(plot(x, image = bad, xlim = c(1, 50), ylim = c(1, 50)), x)
})
