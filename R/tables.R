# Tables about the cells of a label image: one row per cell and one row per
# touching pair.

cell_table <- function(x) {
  labels <- label_image(x)
  res <- .Call(`_Morvatex_cell_table`, labels)
  if (res$bad > 0) stop_bad_id(labels, res$bad, label_arg(x))
  data.frame(id = as_ids(res$id), area = as_ids(res$area), row = res$row, col = res$col,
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
