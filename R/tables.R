# Tables and images about the cells of a label image: one row per cell,
# one row per touching pair, and a band around chosen cells.

cell_table <- function(x) {
  labels <- label_image(x)
  res <- .Call(`_Morvatex_cell_table`, labels)
  if (res$bad > 0) stop_bad_id(labels, res$bad, label_arg(x))
  id <- res$id
  if (!length(id) || max(id) <= .Machine$integer.max) id <- as.integer(id)
  area <- res$area
  if (!length(area) || max(area) <= .Machine$integer.max)
    area <- as.integer(area)
  data.frame(id = id, area = area, row = res$row, col = res$col,
             row_min = res$row_min, row_max = res$row_max,
             col_min = res$col_min, col_max = res$col_max)
}

# The pairs come sorted and each once from the native routine, which also
# checks the ids in its scan.
cell_contacts <- function(x) {
  labels <- label_image(x)
  res <- .Call(`_Morvatex_cell_contacts`, labels)
  if (res$bad > 0) stop_label_id(labels, res$bad, label_arg(x))
  data.frame(cell = res$cell, neighbour = res$neighbour)
}

cell_margin <- function(x, cells, radius, include_cells = FALSE) {
  labels <- label_image(x)
  check_label_values(labels, label_arg(x))
  if (!is.numeric(radius) || length(radius) != 1L || is.na(radius) ||
      radius < 0 || radius != trunc(radius) || radius >= 2^29)
    stop(sprintf(paste0("`radius` must be a single whole number from 0 to ",
                        "2^29 - 1 (pixels); got %s"), describe_value(radius)),
         call. = FALSE)
  include_cells <- check_flag(include_cells, "include_cells")
  if (!is.numeric(cells) || !length(cells) || anyNA(cells) || any(cells <= 0))
    stop(sprintf(paste0("`cells` must be a numeric vector of cell ids ",
                        "(positive, no NA); got %s"),
                 describe_value(cells)),
         call. = FALSE)
  chosen <- labels %in% cells
  unknown <- setdiff(cells, labels[chosen])
  if (length(unknown))
    stop(sprintf("`cells` names %s not in the label image: %s",
                 if (length(unknown) == 1L) "a cell" else "cells",
                 paste(utils::head(unknown, 10L), collapse = ", ")),
         if (length(unknown) > 10L) ", ..." else "", call. = FALSE)
  dim(chosen) <- dim(labels)
  margin <- growMarginC(chosen, radius) == 1
  if (include_cells) margin | chosen else margin & !chosen
}
