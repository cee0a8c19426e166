# The picture of a segmentation, in base graphics: cells in colours that
# differ between touching cells, the lines, optional masks over them, and the
# seeds by what happened to them.  Row 1 of the image is drawn at the top.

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
                                main = NULL, ...) {
  labels <- x$labels
  nr <- nrow(labels)
  nc <- ncol(labels)
  seeds <- check_flag(seeds, "seeds")
  legend <- check_flag(legend, "legend")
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

  ids <- sort(unique(as.vector(labels[labels > 0L])))
  index <- colour_cells(ids, cell_contacts(labels), length(cell_palette))
  col <- rep("white", length(labels))
  cell <- which(labels > 0L)
  col[cell] <- cell_palette[index[match(labels[cell], ids)]]
  col[labels == -1L] <- "grey15"
  for (k in seq_along(overlay)) col[overlay[[k]]] <- overlay_col[k]
  dim(col) <- dim(labels)

  s <- x$seeds
  if (is.null(main))
    main <- sprintf("%d cells from %d seeds", sum(s$status != "dropped"),
                    nrow(s))
  op <- graphics::par(mar = c(if (legend) 2.4 else 0.4, 0.4,
                              if (nzchar(main)) 2 else 0.4, 0.4))
  on.exit(graphics::par(op))
  graphics::plot.new()
  graphics::plot.window(c(0, nc), c(0, nr), asp = 1, xaxs = "i", yaxs = "i")
  graphics::rasterImage(grDevices::as.raster(col), 0, 0, nc, nr,
                        interpolate = FALSE)
  if (nzchar(main)) graphics::title(main, font.main = 1, line = 0.6)

  # Centre of pixel [row, col] in plot coordinates.
  px <- function(col) col - 0.5
  py <- function(row) nr - row + 0.5
  cex <- max(0.3, min(1.2, 60 / sqrt(max(1, nrow(s)))))
  if (seeds && nrow(s)) {
    kept <- s$status == "kept"
    moved <- s$status == "moved"
    dropped <- s$status == "dropped"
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
  if (legend) {
    counts <- table(s$status)
    text <- c("line")
    pch <- 15
    pcol <- "grey15"
    bg <- NA
    if (seeds) {
      text <- c(text, sprintf("seed kept (%d)", counts[["kept"]]),
                sprintf("moved (%d)", counts[["moved"]]),
                sprintf("dropped (%d)", counts[["dropped"]]))
      pch <- c(pch, 16, 24, 4)
      pcol <- c(pcol, "grey10", "white", "#C00000")
      bg <- c(bg, NA, "#1F4E9E", NA)
    }
    text <- c(text, names(overlay))
    pch <- c(pch, rep(15, length(overlay)))
    pcol <- c(pcol, overlay_col)
    bg <- c(bg, rep(NA, length(overlay)))
    # Just below the image, in the bottom margin kept free for it, and
    # shrunk to the width of the plot where one line would not fit.
    draw <- function(cex, plot = TRUE)
      graphics::legend(nc / 2, 0, legend = text, pch = pch, col = pcol,
                       pt.bg = bg, horiz = TRUE, bty = "n", xpd = NA,
                       xjust = 0.5, yjust = 1, cex = cex, pt.cex = 1.2,
                       plot = plot)
    usr <- graphics::par("usr")
    width <- draw(0.8, plot = FALSE)$rect$w
    draw(max(0.45, min(0.8, 0.8 * (usr[2L] - usr[1L]) / width)))
  }
  invisible(x)
}
