# Cells handed on to other tools: Bioconductor's single-cell container and
# igraph's graphs.  Both packages are optional, so each function asks for
# its packages first and says how to install the ones that are missing.

# Whether a package can be loaded; a function of its own so that the tests
# can pretend that a package is missing.
has_package <- function(pkg) requireNamespace(pkg, quietly = TRUE)

bioc_packages <- c("SingleCellExperiment", "SummarizedExperiment", "S4Vectors",
                   "BiocGenerics")

need_packages <- function(pkgs, fun) {
  missing <- pkgs[!vapply(pkgs, has_package, TRUE)]
  if (!length(missing)) return(invisible())
  bioc <- missing %in% bioc_packages
  how <- c(if (any(bioc))
             sprintf("BiocManager::install(%s)", quoted_list(missing[bioc])),
           if (any(!bioc))
             sprintf("install.packages(%s)", quoted_list(missing[!bioc])))
  stop(sprintf("%s() needs the package%s %s; install %s with %s", fun,
               if (length(missing) > 1L) "s" else "",
               paste(missing, collapse = " and "),
               if (length(missing) > 1L) "them" else "it",
               paste(how, collapse = " and ")), call. = FALSE)
}

quoted_list <- function(x) {
  x <- paste0("\"", x, "\"")
  if (length(x) == 1L) x else sprintf("c(%s)", paste(x, collapse = ", "))
}

as_single_cell_experiment <- function(x, counts = NULL, intensities = NULL) {
  need_packages(c("SingleCellExperiment", "SummarizedExperiment"),
                "as_single_cell_experiment")
  tab <- cell_table(x)
  ids <- tab$id
  cell_names <- format(ids, scientific = FALSE, trim = TRUE)
  if (!is.null(counts)) counts <- counts_by_cell(counts, ids, cell_names)
  if (!is.null(intensities))
    intensities <- intensities_by_cell(intensities, ids, cell_names)

  # With no cells the container has no column names (an empty set of row
  # names on colData would give it character(0), which its alternative
  # experiments' NULL does not match).
  col_data <- tab
  spatial <- cbind(x = tab$col, y = tab$row)
  if (length(ids)) {
    rownames(col_data) <- cell_names
    rownames(spatial) <- cell_names
  }
  assays <- if (is.null(counts)) list() else list(counts = counts)
  alt <- list()
  if (!is.null(intensities))
    alt$intensities <- SummarizedExperiment::SummarizedExperiment(
      assays = list(intensities = intensities))
  SingleCellExperiment::SingleCellExperiment(
    assays = assays, colData = col_data,
    reducedDims = list(spatial = spatial), altExps = alt)
}

# The rows of a cell x gene matrix matched to the cells by id (row names),
# as genes x cells.  Cells without a row have no molecules: zero counts.
counts_by_cell <- function(counts, ids, cell_names) {
  d <- dim(counts)
  numeric_matrix <- (is.matrix(counts) && is.numeric(counts)) ||
    inherits(counts, "Matrix")
  if (!numeric_matrix || length(d) != 2L)
    stop(sprintf(paste0("`counts` must be a cell x gene matrix (a numeric ",
                        "matrix or a Matrix such as cell_counts() gives, ",
                        "with the cell ids as row names); got %s"),
                 describe_object(counts, matrix = TRUE)), call. = FALSE)
  # A two-way table() of cells and genes is a matrix too; its class would
  # follow it into the assay.
  if (is.matrix(counts)) counts <- unclass(counts)
  rows <- rownames(counts)
  if (is.null(rows) && d[1L] > 0L)
    stop(paste0("`counts` has no row names; name its rows by cell id, as ",
                "cell_counts() does, so that they can be matched to the cells"),
         call. = FALSE)
  at <- match_ids(rows, ids, "counts", "row name")
  if (anyNA(at)) {
    counts <- rbind(counts, matrix(0, 1L, d[2L]))
    at[is.na(at)] <- d[1L] + 1L
  }
  # A Matrix keeps its sparse form through Matrix's own transpose; base t()
  # would not see it from here.  The object exists, so Matrix is loaded.
  transpose <- if (inherits(counts, "Matrix")) getExportedValue("Matrix", "t") else t
  out <- transpose(counts[at, , drop = FALSE])
  dimnames(out) <- list(colnames(counts), cell_names)
  out
}

# The numeric columns of a per-cell table (all but `id`) as channels x cells,
# matched to the cells by `id`; cells without a row get NA.
intensities_by_cell <- function(intensities, ids, cell_names) {
  if (!is.data.frame(intensities) || !"id" %in% names(intensities))
    stop(sprintf(paste0("`intensities` must be a data frame with a column ",
                        "`id` and one numeric column per channel, such as ",
                        "cell_intensities() gives; got %s"),
                 if (is.data.frame(intensities)) "a data frame without `id`"
                 else describe_object(intensities)), call. = FALSE)
  channels <- setdiff(names(intensities), "id")
  numeric <- vapply(intensities[channels], is.numeric, TRUE)
  if (!all(numeric))
    stop(sprintf(paste0("`intensities` must hold numeric columns besides ",
                        "`id`, but %s %s not numeric; drop %s first"),
                 paste0("`", channels[!numeric], "`", collapse = ", "),
                 if (sum(!numeric) == 1L) "is" else "are",
                 if (sum(!numeric) == 1L) "it" else "them"), call. = FALSE)
  stop_matrix_columns(intensities[channels], "intensities")
  id <- intensities$id
  if (!is.numeric(id) || anyNA(id))
    stop("`intensities$id` must hold the cell ids, numbers without NA",
         call. = FALSE)
  at <- match_ids(id, ids, "intensities", "id")
  values <- matrix(NA_real_, length(channels), length(ids),
                   dimnames = list(channels, cell_names))
  for (k in seq_along(channels)) values[k, ] <- intensities[[channels[k]]][at]
  if (!length(ids)) dimnames(values) <- list(channels, NULL)
  values
}

# For each cell, the position of its key among `keys` (NA when it has
# none), after checking that the keys are distinct and all name cells.
# Keys are compared as numbers, so that "1e+05" finds cell 100000.
match_ids <- function(keys, ids, arg, what) {
  if (is.null(keys)) keys <- character()
  value <- suppressWarnings(as.numeric(keys))
  unknown <- keys[is.na(value) | !value %in% ids]
  if (length(unknown))
    stop(sprintf(paste0("`%s` names %s not in `x`: %s; each %s must be the ",
                        "id of a cell of `x`"), arg,
                 if (length(unknown) == 1L) "a cell" else "cells",
                 paste(utils::head(unknown, 5L), collapse = ", "), what),
         call. = FALSE)
  dup <- which(duplicated(value))
  if (length(dup))
    stop(sprintf("`%s` names the cell %s twice; give each cell one %s",
                 arg, keys[dup[1L]], what), call. = FALSE)
  match(ids, value)
}

cell_graph <- function(x) {
  need_packages("igraph", "cell_graph")
  tab <- cell_table(x)
  edges <- cell_contacts(x)
  name <- function(id) format(id, scientific = FALSE, trim = TRUE)
  vertices <- data.frame(name = name(tab$id), tab)
  igraph::graph_from_data_frame(
    data.frame(from = name(edges$cell), to = name(edges$neighbour)),
    directed = FALSE, vertices = vertices)
}
