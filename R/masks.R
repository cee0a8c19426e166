# Outline and filled masks without the in-place writes of generate_maskC()
# and fillMaskC(): the native routine walks a private copy of the lines,
# draws into a fresh mask and reports stopped fills instead of printing.

native_cell_masks <- function(lines, xy, fill_limit, outline) {
  .Call(`_Morvatex_cell_masks`, lines, xy, fill_limit, outline)
}

cell_outlines <- function(lines, seeds) {
  lines <- as_line_image(lines, "lines", values = FALSE)
  s <- after_lines(lines, read_seeds(seeds, dim(lines), "seeds"))
  res <- native_cell_masks(lines, seed_xy(s), Inf, TRUE)
  if (res$first_non_line > 0) stop_line_value(lines, res$first_non_line)
  res$mask
}

cell_masks <- function(lines, seeds, fill_limit = 1000) {
  lines <- as_line_image(lines, "lines", values = FALSE)
  after_lines(lines, {
    s <- read_seeds(seeds, dim(lines), "seeds")
    fill_limit <- check_fill_limit(fill_limit, 0)
  })
  res <- native_cell_masks(lines, seed_xy(s), fill_limit, FALSE)
  if (res$first_non_line > 0) stop_line_value(lines, res$first_non_line)
  stopped <- res$stopped
  if (length(stopped)) {
    # read_seeds() has already made sure that `seeds` has column names.
    who <- if ("id" %in% colnames(seeds)) paste("id", s$id[stopped])
           else paste("row", stopped)
    n <- length(stopped)
    who <- paste0(paste(utils::head(who, 20L), collapse = ", "),
                  if (n > 20L) ", ..." else "")
    warning(warningCondition(
      sprintf(paste0("%d fill%s stopped at the fill limit (%s waiting ",
                     "pixels), leaving %s cell%s painted in part: seed%s %s; ",
                     "raise `fill_limit`, for example fill_limit = Inf"),
              n, if (n == 1L) "" else "s", format(fill_limit),
              if (n == 1L) "its" else "their", if (n == 1L) "" else "s",
              if (n == 1L) "" else "s", who),
      class = "morvatex_fill_limit"))
  }
  res$mask
}

# 0-based x (row) and y (column), as the native mask routine reads them.
seed_xy <- function(s) {
  matrix(c(s$row - 1, s$col - 1), length(s$row), 2L,
         dimnames = list(NULL, c("x", "y")))
}
