# Export: cell_graph() and as_single_cell_experiment(), called with label
# images and segmentations of every kind, and with count matrices and
# tables of intensities that are right, or wrong in every way the help
# pages name (ids that are no cells, ids twice, no row names, columns that
# are not numeric).  A call must end in a plain R error that names an
# argument at fault, or in an object that holds what the help pages
# promise, checked against the plain table and contacts of the test suite
# and against the counts and intensities matched by hand.

export_names <- c("cell_graph", "as_single_cell_experiment")

# The cells of a label image as the help pages count them: positive values.
cell_ids_of <- function(x) {
  l <- label_matrix_of(x)
  if (is.matrix(l) && (is.numeric(l) || is.logical(l)))
    sort(unique(as.numeric(l[!is.na(l) & l > 0]))) else numeric(0)
}

id_names <- function(ids) sprintf("%.0f", ids)

export_labels <- function(opt) {
  if (chance(0.75)) return(any_labels(opt))
  m <- block_labels(opt)
  if (length(m) && chance(0.3)) m[sample.int(length(m), 1)] <- pick(c(huge_ids, beyond_ids))
  m
}

counts_value <- function(x) {
  ids <- cell_ids_of(x)
  r <- stats::runif(1)
  if (r < 0.3) return(left_out)
  keep <- ids[stats::runif(length(ids)) < 0.7]
  keep <- keep[sample.int(length(keep))]
  genes <- sample(0:4, 1)
  m <- matrix(sample(0:5, length(keep) * genes, replace = TRUE), length(keep), genes,
              dimnames = list(id_names(keep), if (genes) paste0("g", seq_len(genes))))
  if (chance(0.2)) storage.mode(m) <- "double"
  if (chance(0.1) && length(m)) m[sample.int(length(m), 1)] <- pick(c(NA, 0.5, -1, Inf))
  if (r < 0.75) return(m)
  if (r < 0.82 && requireNamespace("Matrix", quietly = TRUE)) return(Matrix::Matrix(m * 1, sparse = TRUE))
  switch(sample(9, 1),
    { rownames(m) <- NULL; m },
    { if (nrow(m)) rownames(m)[1] <- "a"; m },
    { if (nrow(m)) rownames(m)[1] <- id_names(max(c(ids, 0)) + 1); m },
    { if (nrow(m) > 1) rownames(m)[2] <- rownames(m)[1]; m },
    { if (nrow(m)) rownames(m) <- format(as.numeric(rownames(m)), scientific = TRUE); m },
    as.data.frame(m),
    matrix(as.character(m), nrow(m), ncol(m), dimnames = dimnames(m)),
    m > 0,
    hostile_scalar())
}

intensities_value <- function(x) {
  ids <- cell_ids_of(x)
  r <- stats::runif(1)
  if (r < 0.3) return(left_out)
  keep <- ids[stats::runif(length(ids)) < 0.7]
  keep <- keep[sample.int(length(keep))]
  t <- data.frame(id = keep)
  for (k in seq_len(sample(0:3, 1)))
    t[[paste0("ch", k)]] <- ifelse(stats::runif(length(keep)) < 0.2, pick(odd_numbers, length(keep)),
                                   stats::rnorm(length(keep)))
  if (chance(0.2) && length(keep)) t$n <- seq_along(keep)
  if (chance(0.15)) t <- t[, sample(ncol(t)), drop = FALSE]
  if (r < 0.8) return(t)
  switch(sample(9, 1),
    { names(t)[names(t) == "id"] <- "cell"; t },
    { t$label <- rep("a", nrow(t)); t },
    { if (nrow(t)) t$id[1] <- NA; t },
    { if (nrow(t)) t$id[1] <- max(c(ids, 0)) + 1; t },
    rbind(t, t),
    { t$id <- as.character(t$id); t },
    { t$m <- matrix(1, nrow(t), 2); t },
    as.matrix(t),
    hostile_scalar())
}

build_export_case <- function(opt, routine) {
  x <- export_labels(opt)
  args <- list(x = x)
  if (routine == "as_single_cell_experiment") {
    args <- with_optional(args, "counts", counts_value(x))
    args <- with_optional(args, "intensities", intensities_value(x))
  }
  if (chance(0.05)) {
    for (k in seq_along(args)) if (chance(0.5)) args[k] <- list(hostile_scalar())
  }
  c(list(routine = routine, args = args, alias = NA_character_, via = "R", chain = FALSE),
    draw_threads(args, opt))
}

# --- what the functions must accept --------------------------------------------

# Keys that name cells as the help pages put it: distinct, each a cell's id.
keys_problem <- function(keys, ids) {
  v <- suppressWarnings(as.numeric(keys))
  anyNA(v) || !all(v %in% ids) || anyDuplicated(v) > 0
}

counts_problem <- function(m, ids) {
  if (is.null(m)) return(NULL)
  if (!((is.matrix(m) && is.numeric(m)) || inherits(m, "Matrix")) || length(dim(m)) != 2L) return("counts")
  if (nrow(m) && is.null(rownames(m))) return("counts")
  if (keys_problem(rownames(m), ids)) return("counts")
  NULL
}

intensities_problem <- function(t, ids) {
  if (is.null(t)) return(NULL)
  if (!is.data.frame(t) || !"id" %in% names(t)) return("intensities")
  others <- setdiff(names(t), "id")
  if (!all(vapply(t[others], is.numeric, TRUE))) return("intensities")
  # A column that is itself a matrix holds no one value per cell.
  if (any(vapply(t[others], function(v) length(dim(v)) > 1L, TRUE))) return("intensities")
  if (!is.numeric(t$id) || anyNA(t$id)) return(c("intensities", "intensities$id"))
  if (keys_problem(t$id, ids)) return("intensities")
  NULL
}

export_problems <- function(routine, a) {
  x_at_fault <- function(largest) if (!is.null(labels_problem(a$x, largest)))
    c("x", if (inherits(a$x, "morvatex_cells")) "x$labels")
  switch(routine,
    cell_graph = x_at_fault(.Machine$integer.max),
    as_single_cell_experiment = {
      p <- x_at_fault(2^53)
      if (length(p)) return(p)
      ids <- cell_ids_of(a$x)
      c(if ("counts" %in% names(a)) counts_problem(a$counts, ids),
        if ("intensities" %in% names(a)) intensities_problem(a$intensities, ids))
    })
}

# --- checks ---------------------------------------------------------------------

# What R can see of a graph, for the comparison with one thread: an igraph
# object carries an environment of its own, so two equal graphs are never
# identical().
comparable_export <- function(result) {
  if (!inherits(result, "igraph")) return(result)
  list(directed = igraph::is_directed(result), vertices = igraph::vertex_attr(result),
       edges = igraph::as_edgelist(result, names = TRUE), edge_attributes = igraph::edge_attr(result))
}

# The plain table of the test suite, or NULL on images too large for it.
plain_table_of <- function(l) if (length(l) <= 40000) plain_cell_table(l)

same_table_columns <- function(got, ref) {
  cols <- c("id", "area", "row", "col", "row_min", "row_max", "col_min", "col_max")
  if (!all(cols %in% names(got))) return(FALSE)
  ok <- vapply(cols, function(k) {
    a <- as.numeric(got[[k]]); b <- as.numeric(ref[[k]])
    length(a) == length(b) && all(abs(a - b) <= 1e-9 * pmax(1, abs(b)))
  }, TRUE)
  all(ok)
}

check_cell_graph <- function(before, out) {
  g <- out$result
  if (!inherits(g, "igraph")) return("result is no igraph graph")
  if (igraph::is_directed(g)) return("the graph is directed")
  l <- label_values(before$x)
  ids <- cell_ids_of(l)
  f <- character(0)
  if (!identical(as.character(igraph::V(g)$name), id_names(ids)))
    return(sprintf("%d vertices named %s, not the %d cells by id", igraph::vcount(g),
                   paste(utils::head(igraph::V(g)$name, 3), collapse = " "), length(ids)))
  ref <- plain_table_of(l)
  if (!is.null(ref) && length(ids)) {
    note_compared("cell_graph")
    if (!same_table_columns(igraph::vertex_attr(g), ref))
      f <- c(f, "vertex attributes differ from the plain cell table")
  }
  want <- if (length(l) <= 40000) folded_pairs(plain_contacts(l)[[1]])
          else folded_pairs(low_level(function() getInteractionsC(l * 1))$value[[1]])
  got <- igraph::as_edgelist(g, names = TRUE)
  if (nrow(got) != nrow(want) ||
      !identical(as.character(got), c(id_names(want$cell), id_names(want$neighbour))))
    f <- c(f, sprintf("%d edges, where the contacts are %d pairs, or in another order",
                      nrow(got), nrow(want)))
  f
}

check_sce <- function(before, out) {
  sce <- out$result
  if (!inherits(sce, "SingleCellExperiment")) return("result is no SingleCellExperiment")
  l <- label_values(before$x)
  ids <- cell_ids_of(l)
  nm <- id_names(ids)
  f <- character(0)
  if (!identical(as.character(colnames(sce)), nm)) return(sprintf("%d columns, not the %d cells by id", ncol(sce), length(ids)))
  cd <- as.data.frame(SummarizedExperiment::colData(sce))
  ref <- plain_table_of(l)
  if (!is.null(ref)) {
    note_compared("as_single_cell_experiment")
    if (!same_table_columns(cd, ref)) f <- c(f, "colData differs from the plain cell table")
  }
  sp <- SingleCellExperiment::reducedDim(sce, "spatial")
  if (!identical(colnames(sp), c("x", "y")) || !identical(unname(sp[, "x"]), cd$col) ||
      !identical(unname(sp[, "y"]), cd$row))
    f <- c(f, "reducedDim spatial is not x = col, y = row of the cells")
  m <- before$counts
  has <- "counts" %in% SummarizedExperiment::assayNames(sce)
  if (has != !is.null(m)) f <- c(f, "assay counts is there without counts, or missing")
  if (has && !is.null(m)) {
    a <- as.matrix(SummarizedExperiment::assay(sce, "counts"))
    dense <- as.matrix(m)
    at <- match(ids, suppressWarnings(as.numeric(rownames(dense))))
    want <- matrix(0, ncol(dense), length(ids))
    want[, !is.na(at)] <- t(dense[at[!is.na(at)], , drop = FALSE])
    if (!identical(dim(a), dim(want)) ||
        !identical(as.character(colnames(a)), nm) ||
        !identical(as.character(rownames(a)), as.character(colnames(dense))) || !isTRUE(all.equal(unname(a * 1), unname(want))))
      f <- c(f, "assay counts is not the counts of each cell by id, zero for cells without a row")
    if (inherits(m, "sparseMatrix") && !inherits(SummarizedExperiment::assay(sce, "counts"), "sparseMatrix"))
      f <- c(f, "sparse counts gave a dense assay")
  }
  t <- before$intensities
  alt <- SingleCellExperiment::altExpNames(sce)
  if (("intensities" %in% alt) != !is.null(t)) f <- c(f, "altExp intensities is there without intensities, or missing")
  if (!is.null(t) && "intensities" %in% alt) {
    a <- SummarizedExperiment::assay(SingleCellExperiment::altExp(sce, "intensities"), "intensities")
    ch <- setdiff(names(t), "id")
    at <- match(ids, as.numeric(t$id))
    want <- matrix(NA_real_, length(ch), length(ids), dimnames = list(ch, nm))
    for (k in seq_along(ch)) want[k, ] <- as.double(t[[ch[k]]][at])
    # Empty names are NULL in some containers and character(0) in others.
    same_names <- identical(as.character(rownames(a)), as.character(rownames(want))) &&
      identical(as.character(colnames(a)), as.character(colnames(want)))
    if (!identical(dim(a), dim(want)) || !same_names ||
        !identical(as.vector(is.na(a)), as.vector(is.na(want))) || any((a != want) %in% TRUE))
      f <- c(f, "the intensities are not the table's values of each cell by id, NA for cells without a row")
  }
  f
}

check_export_case <- function(case, before, args, out, alias = NA_character_) {
  routine <- case$routine
  bad <- export_problems(routine, before)
  pre <- common_findings(case, before, args, out, fault = fault_of(bad), named = bad)
  f <- pre$findings
  if (pre$done) return(f)
  c(f, switch(routine,
    cell_graph = check_cell_graph(before, out),
    as_single_cell_experiment = check_sce(before, out)))
}

local({
  # Asked without loading them: Bioconductor takes seconds to load, which
  # only the cases that need it should pay.
  fns <- c(if (installed("igraph")) "cell_graph",
           if (installed("SingleCellExperiment") && installed("SummarizedExperiment"))
             "as_single_cell_experiment")
  if (length(fns))
    register_family("export", fns, build = build_export_case, check = check_export_case,
                    describe = describe_interface_case, share = 0.02, stream = 3456789,
                    comparable = comparable_export)
})
