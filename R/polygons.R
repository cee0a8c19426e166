# The cells as polygons along the pixels' edges: a table of corners, sf
# geometries, and GeoJSON for the viewers of whole slides.

cell_polygons <- function(x, format = c("sf", "table")) {
  format <- check_choice(format, c("sf", "table"), "format")
  labels <- label_image(x)
  if (format == "sf" && !requireNamespace("sf", quietly = TRUE))
    stop(paste0("cell_polygons(format = \"sf\") needs the package sf; ",
                "install it with install.packages(\"sf\"), or use ",
                "format = \"table\", which needs no other package"),
         call. = FALSE)
  res <- .Call(`_Morvatex_cell_polygons`, labels, format == "sf")
  if (res$bad > 0) stop_bad_id(labels, res$bad, label_arg(x))
  if (format == "table") {
    tab <- res$table
    tab$id <- as_ids(tab$id)
    return(as.data.frame(tab))
  }
  geometry <- sf::st_sfc(res$geometry, crs = sf::NA_crs_)
  sf::st_sf(id = as_ids(res$id), geometry = geometry)
}

write_cells_geojson <- function(x, file, table = NULL,
                                object_type = c("cell", "detection")) {
  object_type <- check_choice(object_type, c("cell", "detection"),
                              "object_type")
  labels <- label_image(x)
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    stop(sprintf("`file` must be one file name; got %s", describe_value(file)),
         call. = FALSE)
  measures <- measurement_columns(table)
  given <- file
  file <- path.expand(file)
  dir <- dirname(file)
  if (!dir.exists(dir))
    stop(sprintf(paste0("`file` is to go into the directory '%s', which does ",
                        "not exist; create it first or name another"), dir),
         call. = FALSE)
  if (dir.exists(file))
    stop(sprintf("`file` names the directory '%s'; give a file name instead",
                 file), call. = FALSE)
  # Written under a temporary name beside the target, and renamed when
  # complete: a call that stops halfway leaves no half-written file under
  # the target's name.
  temp <- tempfile(paste0(".", basename(file), "-"), tmpdir = dir,
                   fileext = ".part")
  on.exit(unlink(temp), add = TRUE)
  bad <- .Call(`_Morvatex_write_cells_geojson`, labels, enc2native(temp),
               object_type, measures$ids, measures$names, measures$values)
  if (bad > 0) stop_bad_id(labels, bad, label_arg(x))
  if (!file.rename(temp, file))
    stop(sprintf("could not move the GeoJSON written to '%s' to '%s'", temp,
                 file), call. = FALSE)
  invisible(given)
}

# The numeric columns of a per-cell table other than `id`, as a double
# matrix with the ids beside it.
measurement_columns <- function(table) {
  none <- list(ids = double(), names = character(),
               values = matrix(0, 0L, 0L))
  if (is.null(table)) return(none)
  if (!is.data.frame(table))
    stop(sprintf(paste0("`table` must be NULL or a data frame of cells with ",
                        "a column `id`, such as cell_table() gives; got %s"),
                 describe_object(table)), call. = FALSE)
  if (!"id" %in% names(table))
    stop(paste0("`table` needs a column `id` that names the cell of each ",
                "row, as cell_table() gives it"), call. = FALSE)
  ids <- table$id
  if (!is.numeric(ids) || anyNA(ids))
    stop(sprintf("`table$id` must hold numeric cell ids without NA; got %s",
                 describe_object(ids)), call. = FALSE)
  dup <- anyDuplicated(ids)
  if (dup)
    stop(sprintf(paste0("`table$id` must name each cell once, but %s appears ",
                        "in rows %d and %d"), format(ids[[dup]], digits = 15),
                 match(ids[[dup]], ids), dup), call. = FALSE)
  keep <- setdiff(names(table)[vapply(table, is.numeric, logical(1L))], "id")
  stop_matrix_columns(table[keep], "table")
  values <- matrix(0, nrow(table), length(keep))
  for (k in seq_along(keep)) values[, k] <- as.double(table[[keep[k]]])
  list(ids = as.double(ids), names = enc2utf8(keep), values = values)
}
