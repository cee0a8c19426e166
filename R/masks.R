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

cell_outlines <- function(lines, seeds) {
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

# At most 20 of them, then "...".
stopped_list <- function(v) {
  paste0(paste(utils::head(v, 20L), collapse = ", "),
         if (length(v) > 20L) ", ..." else "")
}

# 0-based x (row) and y (column), as the native mask routine reads them.
seed_xy <- function(s) {
  matrix(c(s$row - 1, s$col - 1), length(s$row), 2L,
         dimnames = list(NULL, c("x", "y")))
}
