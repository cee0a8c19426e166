# Outline and filled masks without the in-place writes of generate_maskC()
# and fillMaskC(): the native routine walks a private copy of the lines,
# draws into a fresh mask and reports stopped fills instead of printing.

native_cell_masks <- function(lines, xy, fill_limit, outline) {
  .Call(`_Morvatex_cell_masks`, lines, xy, fill_limit, outline)
}

# The lines and seeds of the mask functions.  A result of segment_cells()
# gives both: its lines are the pixels below 0 of its labels, since the
# watershed writes only into free pixels and leaves every line pixel at -1,
# so a result needs no copy of them; its seeds, unless `seeds` is given,
# are the kept and moved ones, where they ended, named by id.  Keeping the
# lines in the result would cost a byte per pixel at the least, and could
# disagree with labels edited by hand.
mask_inputs <- function(lines, seeds) {
  if (!inherits(lines, "morvatex_cells")) {
    if (is.null(seeds))
      stop(paste0("`seeds` is missing; pass a data frame with columns `row` ",
                  "and `col` (1-based), or a result of segment_cells() as ",
                  "`lines`, whose kept seeds are then used"), call. = FALSE)
    return(list(lines = as_line_image(lines, "lines", values = FALSE),
                seeds = seeds))
  }
  labels <- label_image(lines, "lines")
  if (is.null(seeds)) {
    s <- lines$seeds
    if (!is.data.frame(s) || !all(c("id", "row", "col", "status") %in% names(s)))
      stop(paste0("`lines$seeds` must be the seed table of segment_cells(), ",
                  "with columns `id`, `row`, `col` and `status`; pass ",
                  "`seeds` to give them yourself"), call. = FALSE)
    s <- s[!is.na(s$status) & s$status != "dropped", c("id", "row", "col")]
    rownames(s) <- NULL
    seeds <- s
  }
  # 0 - keeps the free pixels at +0; `+ 0` makes the flags double.
  list(lines = 0 - ((!is.na(labels) & labels < 0) + 0), seeds = seeds)
}

# Without seeds, `lines` is taken as cells (a result or a label image) and
# the outline is every cell pixel with a direct neighbour of another value;
# with seeds, the walk from each seed through the lines, as generate_maskC().
cell_outlines <- function(lines, seeds) {
  if (missing(seeds) || is.null(seeds)) {
    if (inherits(lines, "morvatex_cells") || !is_line_image(lines)) {
      labels <- label_image(lines, "lines")
      check_ids_of(labels, label_arg(lines, "lines"))
      return(cell_edge(labels))
    }
  }
  input <- mask_inputs(lines, if (missing(seeds)) NULL else seeds)
  lines <- input$lines
  lines_checked <- lines_first(lines, {
    s <- read_seeds(input$seeds, dim(lines), "seeds")
  })
  res <- lines_checked(native_cell_masks(lines, seed_xy(s), Inf, TRUE))
  res$mask
}

cell_masks <- function(lines, seeds, fill_limit = Inf) {
  input <- mask_inputs(lines, if (missing(seeds)) NULL else seeds)
  lines <- input$lines
  seeds <- input$seeds
  lines_checked <- lines_first(lines, {
    s <- read_seeds(seeds, dim(lines), "seeds")
    fill_limit <- check_fill_limit(fill_limit, 0)
  })
  res <- lines_checked(native_cell_masks(lines, seed_xy(s), fill_limit, FALSE))
  stopped <- res$stopped
  if (length(stopped)) {
    # read_seeds() has already made sure that `seeds` has column names.
    # Each one tagged, "id 3" or "row 2", and rows as those of `seeds`, not
    # of the image.
    n <- length(stopped)
    who <- if ("id" %in% colnames(seeds)) {
      paste(if (n == 1L) "seed" else "seeds", stopped_list(paste("id", s$id[stopped])))
    } else {
      paste(stopped_list(paste("row", stopped)), "of `seeds`")
    }
    warning(warningCondition(
      sprintf(paste0("%d fill%s stopped at the fill limit (%s waiting ",
                     "pixels), leaving %s cell%s painted in part: %s; ",
                     "raise `fill_limit`, for example fill_limit = Inf"),
              n, if (n == 1L) "" else "s", format(fill_limit),
              if (n == 1L) "its" else "their", if (n == 1L) "" else "s",
              who),
      class = "morvatex_fill_limit"))
  }
  res$mask
}

# A matrix that can only be a line image, which without seeds has no
# outline to give: logical, or numeric of nothing but 0 and -1.  Any other
# numeric matrix is read as cells, so that a label image of one cell (1 and
# 0) is one too.
is_line_image <- function(x) {
  is.matrix(x) && (is.logical(x) ||
                     (is.numeric(x) && length(x) > 0L && !anyNA(x) &&
                        all(x == 0 | x == -1) && any(x == -1)))
}

# Stops on the first pixel of a label image that is a positive value but
# no cell id (a fraction, or above 2^53), as cell_table() would.
check_ids_of <- function(labels, arg) {
  if (is.double(labels)) {
    bad <- which(bad_ids(labels))
    if (length(bad)) stop_bad_id(labels, bad[1L], arg)
  }
  invisible(labels)
}

# Pixels of a cell (a value above 0) with one of their four direct
# neighbours holding another value, or outside the image, over the window
# rows x cols of the whole label image (all of it by default).  A neighbour
# that is NA, a line or another cell differs alike.  The window is done in
# blocks of `block` columns, each with the column on either side, so that
# the copies and comparisons of a large image take about 40 bytes a pixel
# of one block (4M pixels) rather than of the whole image.
cell_edge <- function(labels, rows = seq_len(nrow(labels)),
                      cols = seq_len(ncol(labels)),
                      block = max(1L, 4194304L %/% max(1L, length(rows)))) {
  edge <- matrix(FALSE, length(rows), length(cols))
  if (!length(rows) || !length(cols)) return(edge)
  for (start in seq(1L, length(cols), by = block)) {
    part <- start:min(length(cols), start + block - 1L)
    edge[, part] <- block_edge(labels, rows, cols[part])
  }
  edge
}

# cell_edge() of one block: the window's rows, and columns cols, a run.
block_edge <- function(labels, rows, cols) {
  nr <- nrow(labels)
  nc <- ncol(labels)
  r <- c(max(1L, rows[1L] - 1L), min(nr, rows[length(rows)] + 1L))
  c <- c(max(1L, cols[1L] - 1L), min(nc, cols[length(cols)] + 1L))
  w <- labels[r[1L]:r[2L], c[1L]:c[2L], drop = FALSE]
  n <- nrow(w)
  m <- ncol(w)
  # Padded with a value no id can have, so that the image's edge counts as
  # outside every cell.
  pad <- matrix(if (is.integer(w)) NA_integer_ else NA_real_, n + 2L, m + 2L)
  pad[2:(n + 1L), 2:(m + 1L)] <- w
  differs <- function(other) is.na(other) | other != w
  edge <- differs(pad[1:n, 2:(m + 1L)]) | differs(pad[3:(n + 2L), 2:(m + 1L)]) |
    differs(pad[2:(n + 1L), 1:m]) | differs(pad[2:(n + 1L), 3:(m + 2L)])
  edge <- edge & !is.na(w) & w > 0
  dimnames(edge) <- NULL
  edge[rows - r[1L] + 1L, cols - c[1L] + 1L, drop = FALSE]
}

# At most `most` of them, then "...".
stopped_list <- function(v, most = 20L) {
  paste0(paste(utils::head(v, most), collapse = ", "),
         if (length(v) > most) ", ..." else "")
}

# 0-based x (row) and y (column), as the native mask routine reads them.
seed_xy <- function(s) {
  matrix(c(s$row - 1, s$col - 1), length(s$row), 2L,
         dimnames = list(NULL, c("x", "y")))
}
