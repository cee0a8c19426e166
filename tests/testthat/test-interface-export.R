# Four cells with ids that are neither 1..n nor in image order: 3 and 7
# touch across a column of line, 7 and 12 across a row of line, and 40
# touches nothing.
export_labels <- function() {
  m <- matrix(0, 12, 14)
  m[2:5, 2:5] <- 3
  m[2:5, 6] <- -1
  m[2:5, 7:10] <- 7
  m[6, 7:10] <- -1
  m[7:9, 7:10] <- 12
  m[10:11, 2:3] <- 40
  m
}

# Makes has_package() report the named packages as missing for the rest of
# the calling test.
local_missing_packages <- function(pkgs, env = parent.frame()) {
  ns <- asNamespace("Morvatex")
  real <- get("has_package", envir = ns)
  fake <- function(pkg) !pkg %in% pkgs
  swap <- function(f) {
    unlockBinding("has_package", ns)
    assign("has_package", f, envir = ns)
    lockBinding("has_package", ns)
  }
  swap(fake)
  do.call(on.exit, list(call("swap", real), add = TRUE), envir = env)
  assign("swap", swap, envir = env)
}

test_that("as_single_cell_experiment() holds the cells, counts, intensities and centroids", {
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("SummarizedExperiment")
  skip_if_not_installed("Matrix")
  labels <- export_labels()
  tab <- cell_table(labels)
  # Rows out of order, and cell 12 without a row: it has no molecules.
  dense <- matrix(c(1, 0, 4,
                    0, 2, 0,
                    5, 0, 0), 3, byrow = TRUE,
                  dimnames = list(c("40", "3", "7"), c("g1", "g2", "g3")))
  want <- cbind("3" = c(0, 2, 0), "7" = c(5, 0, 0), "12" = 0, "40" = c(1, 0, 4))
  rownames(want) <- c("g1", "g2", "g3")
  ints <- data.frame(id = c(12, 3, 40), dapi_mean = c(0.5, 0.25, 1),
                     cd3_sum = c(10L, 20L, 30L))

  tabled <- as.table(dense)
  for (form in c("dense", "sparse", "table")) {
    counts <- switch(form, dense = dense, table = tabled,
                     sparse = Matrix::Matrix(dense, sparse = TRUE))
    sce <- as_single_cell_experiment(labels, counts, ints)
    expect_s4_class(sce, "SingleCellExperiment")
    expect_identical(colnames(sce), c("3", "7", "12", "40"), label = form)
    got <- SummarizedExperiment::assay(sce, "counts")
    if (form == "sparse") expect_s4_class(got, "dgCMatrix")
    else expect_identical(class(got), c("matrix", "array"), label = form)
    expect_equal(as.matrix(got), want, label = form)
  }
  cd <- as.data.frame(SummarizedExperiment::colData(sce))
  rownames(cd) <- NULL
  expect_identical(cd, tab)
  spatial <- SingleCellExperiment::reducedDim(sce, "spatial")
  expect_identical(unname(spatial), unname(cbind(tab$col, tab$row)))
  expect_identical(colnames(spatial), c("x", "y"))

  alt <- SingleCellExperiment::altExp(sce, "intensities")
  expect_identical(colnames(alt), colnames(sce))
  expect_identical(SummarizedExperiment::assay(alt, "intensities"),
                   rbind(dapi_mean = c("3" = 0.25, "7" = NA, "12" = 0.5, "40" = 1),
                         cd3_sum = c(20, NA, 10, 30)))
})

test_that("as_single_cell_experiment() without counts, and of a result or an empty image", {
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("SummarizedExperiment")
  t <- synthetic_tissue(100, seed = 3, extras = FALSE)
  cells <- iface_segment(t$image, t$seed_table)
  sce <- as_single_cell_experiment(cells)
  expect_identical(dim(sce), c(0L, nrow(cell_table(cells))))
  expect_identical(SingleCellExperiment::altExpNames(sce), character())
  expect_length(SummarizedExperiment::assayNames(sce), 0L)
  empty <- as_single_cell_experiment(matrix(0, 5, 5),
                                     counts = matrix(0, 0, 2, dimnames = list(NULL, c("a", "b"))))
  expect_identical(dim(empty), c(2L, 0L))
  # No cells and a table of intensities for none: no complaint from the
  # container about the names of its alternative experiment.
  expect_warning(empty <- as_single_cell_experiment(
    matrix(0, 5, 5), intensities = data.frame(id = numeric(0), a = numeric(0))), NA)
  expect_identical(dim(SingleCellExperiment::altExp(empty, "intensities")), c(1L, 0L))
})

test_that("as_single_cell_experiment() stops on counts and intensities that do not fit", {
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("SummarizedExperiment")
  labels <- export_labels()
  named <- function(rows) matrix(1, length(rows), 2, dimnames = list(rows, c("a", "b")))
  cases <- list(
    list(label = "counts a data frame", counts = data.frame(a = 1),
         error = "`counts` must be a cell x gene matrix .*got a data frame"),
    list(label = "counts without row names", counts = matrix(1, 2, 2),
         error = "`counts` has no row names"),
    list(label = "counts of another cell", counts = named(c("3", "8", "9")),
         error = "`counts` names cells not in `x`: 8, 9; each row name must be"),
    list(label = "counts of a cell twice", counts = named(c("3", "7", "3.0")),
         error = "`counts` names the cell 3.0 twice"),
    list(label = "intensities a matrix", intensities = named("3"),
         error = "`intensities` must be a data frame with a column `id`.*got a double matrix"),
    list(label = "intensities without id", intensities = data.frame(cell = 3),
         error = "got a data frame without `id`"),
    list(label = "intensities with text",
         intensities = data.frame(id = 3, a = 1, name = "x", kind = "y"),
         error = "but `name`, `kind` are not numeric; drop them first"),
    list(label = "intensities with a matrix column",
         intensities = local({ d <- data.frame(id = 3); d$m <- matrix(1, 1, 2); d }),
         error = "`intensities` has a matrix column, `m`; give each measurement a column"),
    list(label = "intensities with NA id", intensities = data.frame(id = NA, a = 1),
         error = "`intensities\\$id` must hold the cell ids"),
    list(label = "intensities of another cell", intensities = data.frame(id = 5, a = 1),
         error = "`intensities` names a cell not in `x`: 5"),
    list(label = "intensities of a cell twice", intensities = data.frame(id = c(7, 7), a = 1),
         error = "`intensities` names the cell 7 twice; give each cell one id")
  )
  for (case in cases)
    expect_error(as_single_cell_experiment(labels, case$counts, case$intensities),
                 case$error, label = case$label)
  expect_error(as_single_cell_experiment(list(1)), "`x` must be a result of segment_cells()")
})

test_that("cell_graph() has every cell as a vertex and every contact as an edge", {
  skip_if_not_installed("igraph")
  labels <- export_labels()
  tab <- cell_table(labels)
  g <- cell_graph(labels)
  expect_false(igraph::is_directed(g))
  expect_identical(igraph::V(g)$name, c("3", "7", "12", "40"))
  for (column in names(tab))
    expect_identical(igraph::vertex_attr(g, column), tab[[column]], label = column)
  ends <- igraph::as_edgelist(g)
  expect_identical(ends, cbind(c("3", "7"), c("7", "12")))
  expect_identical(unname(igraph::degree(g)), c(1, 2, 1, 0))

  t <- synthetic_tissue(120, seed = 5, extras = FALSE)
  cells <- iface_segment(t$image, t$seed_table)
  g <- cell_graph(cells)
  contacts <- cell_contacts(cells)
  # igraph counts vertices as doubles in some versions, integers in others.
  expect_identical(as.integer(igraph::vcount(g)), nrow(cell_table(cells)))
  expect_identical(igraph::as_edgelist(g),
                   cbind(as.character(contacts$cell), as.character(contacts$neighbour)))
  empty <- cell_graph(matrix(0, 4, 4))
  expect_identical(as.numeric(c(igraph::vcount(empty), igraph::ecount(empty))), c(0, 0))
})

test_that("a missing package stops the call and says how to install it", {
  labels <- export_labels()
  cases <- list(
    list(label = "igraph", missing = "igraph", call = quote(cell_graph(labels)),
         error = "cell_graph\\(\\) needs the package igraph; install it with install.packages\\(\"igraph\"\\)"),
    list(label = "one Bioconductor package", missing = "SummarizedExperiment",
         call = quote(as_single_cell_experiment(labels)),
         error = "needs the package SummarizedExperiment; install it with BiocManager::install\\(\"SummarizedExperiment\"\\)$"),
    list(label = "both", missing = c("SingleCellExperiment", "SummarizedExperiment"),
         call = quote(as_single_cell_experiment(labels, counts = "checked later")),
         error = paste0("needs the packages SingleCellExperiment and SummarizedExperiment; ",
                        "install them with BiocManager::install\\(c\\(\"SingleCellExperiment\", ",
                        "\"SummarizedExperiment\"\\)\\)")),
    # Before the file is looked at: the name need not exist.
    list(label = "jsonlite for reading", missing = "jsonlite",
         call = quote(read_cells_geojson("no such file")),
         error = "read_cells_geojson\\(\\) needs the package jsonlite; install it with install.packages\\(\"jsonlite\"\\)"),
    list(label = "sf and jsonlite for reading", missing = c("sf", "jsonlite"),
         call = quote(read_cells_geojson(1)),
         error = "needs the packages sf and jsonlite; install them with install.packages\\(c\\(\"sf\", \"jsonlite\"\\)\\)")
  )
  for (case in cases) {
    local({
      local_missing_packages(case$missing)
      expect_error(eval(case$call), case$error, label = case$label)
    })
  }
  # Only the missing one is named (stats always comes with R).
  expect_error(Morvatex:::need_packages(c("stats", "no.such.package"), "f"),
               "f\\(\\) needs the package no.such.package; install it with install.packages")
})
