# Cells grown from nuclei: every background pixel near a cell takes the id
# of the nearest one, and every nucleus gets one seed deep inside it.  Both
# run natively on exact squared distances between pixel centres.

cell_expand <- function(x, distance, keep_cells = TRUE, within = NULL) {
  labels <- label_image(x)
  after_labels(labels, {
    if (!is.numeric(distance) || length(distance) != 1L || is.na(distance) ||
        distance < 0)
      stop(sprintf(paste0("`distance` must be a single number of at least 0 ",
                          "(pixels; Inf for no limit); got %s"),
                   describe_value(distance)), call. = FALSE)
    keep_cells <- check_flag(keep_cells, "keep_cells")
    if (!is.null(within)) cells <- within_cells(within, dim(labels))
  }, label_arg(x))
  res <- .Call(`_Morvatex_cell_expand`, labels, as.double(distance), keep_cells)
  if (res$bad > 0) stop_bad_id(labels, res$bad, label_arg(x))
  out <- res$labels
  if (!is.null(within)) {
    # A pixel that joined the nucleus of id k stays in its expansion only
    # when it lies in cell k; otherwise it keeps its value of `x`.
    joined <- which(!is.na(labels) & labels == 0 & out > 0)
    away <- joined[is.na(cells[joined]) | cells[joined] != out[joined]]
    out[away] <- labels[away]
  }
  out
}

# The cells of `within` for cell_expand(): a result or a label image of the
# size of the nuclei, with ids as cell_table() takes them.
within_cells <- function(within, dims) {
  cells <- label_image(within, "within")
  if (!identical(dim(cells), as.integer(dims)))
    stop(sprintf(paste0("`within` must be cells of the size of `x` (%d x %d), ",
                        "a result of segment_cells() or a label image; got ",
                        "%d x %d"), dims[1L], dims[2L], nrow(cells), ncol(cells)),
         call. = FALSE)
  check_ids_of(cells, label_arg(within, "within"))
  cells
}

cell_seeds <- function(nuclei) {
  mask <- is.matrix(nuclei) && is.logical(nuclei)
  if (!mask && !inherits(nuclei, "morvatex_cells") &&
      !(is.matrix(nuclei) && is.numeric(nuclei)))
    stop(sprintf(paste0("`nuclei` must be a label image (a numeric matrix of ",
                        "nucleus ids) or a logical mask with TRUE on nuclei; ",
                        "got %s"), describe_object(nuclei, matrix = TRUE)), call. = FALSE)
  labels <- if (mask) nuclei else label_image(nuclei, "nuclei")
  res <- .Call(`_Morvatex_cell_seeds`, labels)
  if (res$bad > 0) {
    if (!mask) stop_bad_id(labels, res$bad, label_arg(nuclei, "nuclei"))
    where <- array_position(res$bad, nrow(labels))
    stop(sprintf(paste0("`nuclei` is logical with NA at [%d, %d]; use TRUE ",
                        "for nucleus pixels and FALSE for the others"),
                 where[1L], where[2L]), call. = FALSE)
  }
  data.frame(id = as_ids(res$id), row = res$row, col = res$col)
}

# Evaluates `checks`, the checks of the arguments after a label image whose
# values the native routine checks as it works; when one fails, the values
# are checked first, since an error in them comes before one in a later
# argument.  Ids are whole numbers up to 2^53, as for cell_table().
after_labels <- function(labels, checks, arg = "x") {
  tryCatch(checks, error = function(e) {
    if (is.double(labels)) {
      bad <- which(bad_ids(labels))
      if (length(bad)) stop_bad_id(labels, bad[1L], arg)
    }
    stop(e)
  })
}
