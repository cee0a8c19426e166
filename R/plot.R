# The picture of a segmentation, in base graphics: cells in colours that
# differ between touching cells, the lines, optional masks over them, and the
# seeds by what happened to them, optionally over a stain image.  Row 1 of
# the image is drawn at the top.

cell_palette <- c("#8DD3C7", "#FFED6F", "#BEBADA", "#FB8072", "#80B1D3",
                  "#FDB462", "#B3DE69", "#FCCDE5")
overlay_palette <- c("#1F4E79", "#7F7F7F", "#F4B183", "#C00000", "#548235")

# Greedy colouring in id order: each cell takes the first colour that none
# of its already coloured neighbours has.  Only when all of them are taken
# (rare with eight colours on a plane map) do two touching cells share one.
colour_cells <- function(ids, contacts, n_colours) {
  index <- integer(length(ids))
  if (!length(ids)) return(index)
  a <- match(contacts$cell, ids)
  b <- match(contacts$neighbour, ids)
  near <- split(c(a, b), factor(c(b, a), levels = seq_along(ids)))
  for (k in seq_along(ids)) {
    used <- index[near[[k]]]
    free <- which(!(seq_len(n_colours) %in% used))
    index[k] <- if (length(free)) free[1L] else (k - 1L) %% n_colours + 1L
  }
  index
}

plot.morvatex_cells <- function(x, seeds = TRUE, overlay = NULL,
                                overlay_col = NULL, legend = TRUE,
                                main = NULL, image = NULL,
                                cells = c("fill", "outline"), ids = FALSE,
                                xlim = NULL, ylim = NULL, outline_col = NULL,
                                ...) {
  labels <- x$labels
  nr <- nrow(labels)
  nc <- ncol(labels)
  seeds <- check_flag(seeds, "seeds")
  legend <- check_flag(legend, "legend")
  ids <- check_flag(ids, "ids")
  if (!is.character(cells) || !length(cells) || anyNA(cells))
    stop(sprintf("`cells` must be \"fill\" or \"outline\"; got %s",
                 describe_value(cells)), call. = FALSE)
  cells <- match.arg(cells, c("fill", "outline"))
  if (!is.null(outline_col)) outline_col <- check_colour(outline_col, "outline_col")
  if (!is.null(overlay)) {
    if (is.matrix(overlay)) overlay <- list(mask = overlay)
    ok <- is.list(overlay) && length(overlay) &&
      all(vapply(overlay, function(m) is.matrix(m) && is.logical(m) &&
                   identical(dim(m), dim(labels)), TRUE))
    if (!ok)
      stop(sprintf(paste0("`overlay` must be a logical matrix or a named ",
                          "list of logical matrices of %d x %d, as ",
                          "cell_outlines(), cell_masks() and cell_margin() ",
                          "return them"), nr, nc), call. = FALSE)
    if (is.null(names(overlay))) names(overlay) <- paste("mask", seq_along(overlay))
    if (is.null(overlay_col))
      overlay_col <- rep_len(overlay_palette, length(overlay))
    if (length(overlay_col) != length(overlay))
      stop(sprintf("`overlay_col` must give one colour per overlay (%d)",
                   length(overlay)), call. = FALSE)
  }
  if (!is.null(image)) check_plot_image(image, nr, nc)
  rows <- plot_window(ylim, nr, "ylim", "row")
  cols <- plot_window(xlim, nc, "xlim", "column")
  if (!is.null(image)) image <- plot_image(image, rows, cols)
  raster <- cells_raster(labels, rows, cols, image, cells, overlay,
                         overlay_col, outline_col)
  col <- raster$col
  line_alpha <- raster$line_alpha

  s <- x$seeds
  if (is.null(main)) main <- default_title(s)
  entries <- legend_entries(s, seeds, line_alpha > 0, overlay, overlay_col,
                            merge = identical(x$shared, "merge"))
  # Outlines over a picture without seeds or overlays leave nothing to name.
  legend <- legend && length(entries$text) > 0L
  leg_rows <- if (legend) legend_rows(entries$text) else 0L
  op <- graphics::par(mar = c(if (legend) 0.6 + 1.1 * leg_rows else 0.4, 0.4,
                              if (nzchar(main)) 2 else 0.4, 0.4))
  on.exit(graphics::par(op))
  graphics::plot.new()
  # Plot coordinates: pixel [row, col] is the unit square whose centre is
  # (col - 0.5, nr - row + 0.5), so row 1 is at the top.
  x0 <- cols[1L] - 1
  x1 <- cols[length(cols)]
  y0 <- nr - rows[length(rows)]
  y1 <- nr - rows[1L] + 1
  graphics::plot.window(c(x0, x1), c(y0, y1), asp = 1, xaxs = "i",
                        yaxs = "i")
  graphics::rasterImage(grDevices::as.raster(col), x0, y0, x1, y1,
                        interpolate = FALSE)
  if (nzchar(main)) graphics::title(main, font.main = 1, line = 0.6)

  px <- function(col) col - 0.5
  py <- function(row) nr - row + 0.5
  # Seed marks take the size of the room each seed in view has on the
  # page: a mark of cex 1 is about a quarter of an inch across.
  in_view <- function(r, c) !is.na(r) & r >= y0 & r <= y1 & c >= x0 & c <= x1
  shown <- in_view(py(s$start_row), px(s$start_col)) |
    in_view(py(s$row), px(s$col))
  inch <- abs(diff(graphics::grconvertX(c(0, 1), "user", "inches")))
  room <- sqrt((x1 - x0) * (y1 - y0) / max(1, sum(shown))) * inch
  cex <- max(0.3, min(1.2, room / 0.25))
  # Seeds and ids are clipped to the plot region, which the zoom has made
  # the window.
  graphics::clip(x0, x1, y0, y1)
  if (seeds && nrow(s)) {
    kept <- s$status == "kept"
    moved <- s$status == "moved"
    dropped <- s$status == "dropped"
    merged <- s$status == "merged"
    if (any(merged))
      graphics::points(px(s$col[merged]), py(s$row[merged]), pch = 21,
                       cex = 0.9 * cex, lwd = 1.5, col = "grey10", bg = "white")
    graphics::points(px(s$col[kept]), py(s$row[kept]), pch = 16,
                     cex = 0.7 * cex, col = "grey10")
    if (any(moved)) {
      graphics::segments(px(s$start_col[moved]), py(s$start_row[moved]),
                         px(s$col[moved]), py(s$row[moved]),
                         col = "#1F4E9E", lwd = 2)
      graphics::points(px(s$col[moved]), py(s$row[moved]), pch = 24,
                       cex = 1.3 * cex, col = "white", bg = "#1F4E9E")
    }
    if (any(dropped)) {
      graphics::points(px(s$start_col[dropped]), py(s$start_row[dropped]),
                       pch = 4, cex = 1.2 * cex, lwd = 4, col = "white")
      graphics::points(px(s$start_col[dropped]), py(s$start_row[dropped]),
                       pch = 4, cex = 1.2 * cex, lwd = 2.2, col = "#C00000")
    }
  }
  if (ids) draw_ids(labels, px, py, x0, x1, y0, y1)
  if (legend) {
    # Just below the image, in the bottom margin kept free for it, in as
    # many rows as legend_rows() found it needs at png()'s default size and
    # shrunk only where even those would not fit.
    layout <- if (leg_rows == 1L) list(horiz = TRUE)
              else list(ncol = ceiling(length(entries$text) / leg_rows))
    draw <- function(cex, plot = TRUE)
      do.call(graphics::legend, c(list(
        (x0 + x1) / 2, y0, legend = entries$text, pch = entries$pch,
        col = entries$col, pt.bg = entries$bg, bty = "n", xpd = NA,
        xjust = 0.5, yjust = 1, cex = cex, pt.cex = 1.2, x.intersp = 0.8,
        plot = plot), layout))
    usr <- graphics::par("usr")
    width <- draw(legend_cex, plot = FALSE)$rect$w
    draw(max(0.5, min(legend_cex, legend_cex * (usr[2L] - usr[1L]) / width)))
  }
  invisible(x)
}

# The colours of the window rows x cols of the picture, as a character
# matrix, and how dark the lines are drawn.  `image` is already cut to the
# window (plot_image()).  Everything is worked out on the window alone;
# only the cells' colours come from the whole image (from the native table
# and contacts), so that a cell keeps its colour when zoomed and the window
# is exactly that part of the whole picture.
cells_raster <- function(labels, rows, cols, image = NULL, cells = "fill",
                         overlay = NULL, overlay_col = NULL,
                         outline_col = NULL) {
  cell_ids <- cell_table(labels)$id
  index <- colour_cells(cell_ids, cell_contacts(labels), length(cell_palette))
  win <- labels[rows, cols, drop = FALSE]
  drawn <- win > 0L
  edge <- if (cells == "outline" || !is.null(outline_col))
    drawn & cell_edge(labels, rows, cols)
  if (cells == "outline") drawn <- edge
  line <- win == -1L
  cell_rgb <- grDevices::col2rgb(cell_palette) / 255
  line_rgb <- grDevices::col2rgb("grey15")[, 1L] / 255
  k <- index[match(win[drawn], cell_ids)]
  if (is.null(image)) {
    rgb <- array(1, c(dim(win), 3L))
    cell_alpha <- 1
    line_alpha <- 1
  } else {
    rgb <- image
    # Over a picture, filled cells are tinted so that the picture shows
    # through; outlines and lines keep full colour, and with outlines the
    # lines are left to the picture, which usually holds them anyway.
    cell_alpha <- if (cells == "fill") 0.4 else 1
    line_alpha <- if (cells == "fill") 0.6 else 0
  }
  for (ch in 1:3) {
    plane <- rgb[, , ch]
    plane[drawn] <- (1 - cell_alpha) * plane[drawn] + cell_alpha * cell_rgb[ch, k]
    plane[line] <- (1 - line_alpha) * plane[line] + line_alpha * line_rgb[ch]
    rgb[, , ch] <- plane
  }
  col <- grDevices::rgb(rgb[, , 1L], rgb[, , 2L], rgb[, , 3L])
  if (!is.null(outline_col)) col[edge] <- outline_col
  for (j in seq_along(overlay))
    col[overlay[[j]][rows, cols, drop = FALSE]] <- overlay_col[j]
  dim(col) <- dim(win)
  list(col = col, line_alpha = line_alpha)
}


legend_cex <- 0.8

# "N cells from M seeds": a merged seed joined the cell of an earlier one and
# adds none, a dropped seed has none.
default_title <- function(s) {
  n_cells <- sum(s$status %in% c("kept", "moved"))
  sprintf("%d %s from %d %s", n_cells, if (n_cells == 1L) "cell" else "cells",
          nrow(s), if (nrow(s) == 1L) "seed" else "seeds")
}

# The legend's entries: the lines (when drawn), the seeds by status with
# their counts, and the overlays by name.
legend_entries <- function(s, seeds, lines, overlay, overlay_col,
                           merge = FALSE) {
  text <- character()
  pch <- numeric()
  col <- character()
  bg <- character()
  if (lines) {
    text <- "line"
    pch <- 15
    col <- "grey15"
    bg <- NA
  }
  if (seeds) {
    counts <- table(s$status)
    text <- c(text, sprintf("seed kept (%d)", counts[["kept"]]),
              sprintf("moved (%d)", counts[["moved"]]),
              sprintf("dropped (%d)", counts[["dropped"]]))
    pch <- c(pch, 16, 24, 4)
    col <- c(col, "grey10", "white", "#C00000")
    bg <- c(bg, NA, "#1F4E9E", NA)
    # Merged seeds are named where the mode could make them, or where some
    # are present, so that the counts add up to the seed table.
    if (merge || counts[["merged"]] > 0L) {
      text <- c(text, sprintf("merged (%d)", counts[["merged"]]))
      pch <- c(pch, 21)
      col <- c(col, "grey10")
      bg <- c(bg, "white")
    }
  }
  list(text = c(text, names(overlay)), pch = c(pch, rep(15, length(overlay))),
       col = c(col, overlay_col), bg = c(bg, rep(NA, length(overlay))))
}

# Rows the legend needs so that its text stays at legend_cex: one while the
# entries fit across the figure, more when they do not.  Measured in inches
# on the open device, before plot.new(), since the margin is set first.
# legend() gives every entry the width of the widest.
legend_rows <- function(text) {
  if (!length(text)) return(1L)
  each <- max(graphics::strwidth(text, units = "inches", cex = legend_cex)) +
    graphics::strwidth("MMM", units = "inches", cex = legend_cex)
  room <- graphics::par("fin")[1L] - 0.2
  for (rows in 1:3)
    if (ceiling(length(text) / rows) * each <= room) return(rows)
  4L
}

# The ids at the centroids of the cells in view, in a size that fits a
# typical cell on screen, dark on a light halo so that they read over any
# colour.
draw_ids <- function(labels, px, py, x0, x1, y0, y1) {
  tab <- cell_table(labels)
  x <- px(tab$col)
  y <- py(tab$row)
  view <- x >= x0 & x <= x1 & y >= y0 & y <= y1
  if (!any(view)) return(invisible())
  text <- format(tab$id[view], trim = TRUE, scientific = FALSE)
  inch <- abs(diff(graphics::grconvertX(c(0, 1), "user", "inches")))
  cell_in <- stats::median(sqrt(tab$area[view])) * inch
  wide <- max(graphics::strwidth(text, units = "inches", cex = 1))
  cex <- max(0.25, min(0.9, 0.8 * cell_in / wide))
  halo <- 0.01 * cex / inch
  for (d in list(c(-1, 0), c(1, 0), c(0, -1), c(0, 1)))
    graphics::text(x[view] + d[1L] * halo, y[view] + d[2L] * halo, text,
                   cex = cex, col = "white")
  graphics::text(x[view], y[view], text, cex = cex, col = "black")
}

# One colour, as col2rgb() reads it.
check_colour <- function(x, arg) {
  ok <- (is.character(x) || is.numeric(x)) && length(x) == 1L && !is.na(x) &&
    !inherits(tryCatch(grDevices::col2rgb(x), error = identity), "error")
  if (!ok)
    stop(sprintf(paste0("`%s` must be NULL or one colour, such as \"black\" ",
                        "or \"#FFFF00\"; got %s"), arg, describe_value(x)),
         call. = FALSE)
  x
}

# A picture to draw under the cells: a grey matrix or an RGB array of the
# labels' size.
check_plot_image <- function(image, nr, nc) {
  d <- dim(image)
  ok <- is.numeric(image) && (
    (length(d) == 2L && all(d == c(nr, nc))) ||
      (length(d) == 3L && all(d == c(nr, nc, 3L))))
  if (!ok)
    stop(sprintf(paste0("`image` must be a numeric matrix of %d x %d (grey) ",
                        "or an array of %d x %d x 3 (red, green, blue), the ",
                        "size of the labels; got %s"), nr, nc, nr, nc,
                 if (is.null(d)) describe_object(image, matrix = TRUE)
                 else paste0(class(image)[1L], " of ",
                             paste(d, collapse = " x "))),
         call. = FALSE)
  invisible(image)
}

# The picture under the window rows x cols, as an array of the window's
# rows x cols x 3 of values in [0, 1]: a grey matrix is spread over the
# three channels.  The picture is cut to the window first, so that a zoom
# costs the window, not the picture; its values are checked where they are
# drawn.
plot_image <- function(image, rows, cols) {
  grey <- length(dim(image)) == 2L
  image <- if (grey) image[rows, cols, drop = FALSE]
           else image[rows, cols, , drop = FALSE]
  n <- length(rows)
  bad <- which(is.na(image) | image < 0 | image > 1)
  if (length(bad)) {
    k <- bad[1L] - 1
    where <- c(rows[k %% n + 1], cols[(k %/% n) %% length(cols) + 1])
    stop(sprintf(paste0("`image` must hold values in [0, 1], but [%d, %d] ",
                        "holds %s; scale it first, for example with ",
                        "(image - min(image)) / diff(range(image))"),
                 where[1L], where[2L], format(image[[bad[1L]]])),
         call. = FALSE)
  }
  if (grey) image <- array(image, c(dim(image), 3L))
  storage.mode(image) <- "double"
  dimnames(image) <- NULL
  image
}

# The rows or columns of a zoom: `lim` is NULL for all, or two numbers of
# the image's rows (columns), from first to last.
plot_window <- function(lim, n, arg, what) {
  if (is.null(lim)) return(seq_len(n))
  if (!is.numeric(lim) || length(lim) != 2L || anyNA(lim) ||
      lim[1L] > lim[2L] || lim[2L] < 1 || lim[1L] > n)
    stop(sprintf(paste0("`%s` must be NULL or two %s numbers, the first ",
                        "at most the second, that overlap 1 to %d; got %s"),
                 arg, what, n,
                 if (is.numeric(lim) && length(lim) == 2L)
                   paste(format(lim), collapse = ", ")
                 else describe_value(lim)), call. = FALSE)
  seq.int(max(1L, as.integer(floor(lim[1L]))),
          min(n, as.integer(ceiling(lim[2L]))))
}
