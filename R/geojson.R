# The cells as GeoJSON, the form in which whole-slide viewers exchange
# them: written by the native writer of src/geojson.cpp, which also decides
# what a file name may replace, and read back into sf.

write_cells_geojson <- function(x, file, table = NULL,
                                object_type = c("cell", "detection")) {
  object_type <- check_choice(object_type, c("cell", "detection"),
                              "object_type")
  labels <- label_image(x)
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    stop(sprintf("`file` must be one file name; got %s", describe_value(file)),
         call. = FALSE)
  measures <- measurement_columns(table)
  path <- enc2native(path.expand(file))
  # What the name may replace is settled before the cells are traced, so
  # that a wrong name costs nothing; the writer settles it again, and
  # writes beside the file it found and renames onto it.
  file_errors(.Call(`_Morvatex_geojson_target`, path))
  bad <- file_errors(.Call(`_Morvatex_write_cells_geojson`, labels, path,
                           object_type, measures$ids, measures$names,
                           measures$values))
  if (bad > 0) stop_bad_id(labels, bad, label_arg(x))
  invisible(file)
}

# The native code's errors about the file, raised again as R's own errors
# of the caller (a C++ exception reaches R as a condition of its own class).
file_errors <- function(expr) {
  withCallingHandlers(expr, error = function(e) {
    if (startsWith(conditionMessage(e), "could not write `file`"))
      stop(conditionMessage(e), call. = FALSE)
  })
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


read_cells_geojson <- function(file) {
  need_packages(c("sf", "jsonlite"), "read_cells_geojson")
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    stop(sprintf("`file` must be one file name; got %s", describe_value(file)),
         call. = FALSE)
  path <- path.expand(file)
  if (!file.exists(path) || dir.exists(path))
    stop(sprintf("cannot read `file` '%s': %s", file,
                 if (dir.exists(path)) "it is a directory; give a file name"
                 else "it does not exist"), call. = FALSE)
  json <- tryCatch(jsonlite::read_json(path, simplifyVector = FALSE),
                   error = function(e)
                     stop(sprintf("cannot read `file` '%s': it is no valid JSON (%s)",
                                  file, conditionMessage(e)), call. = FALSE))
  features <- geojson_features(json, file)
  where <- function(k) sprintf("`file` '%s', Feature %d,", file, k)
  geometry <- vector("list", length(features))
  for (k in seq_along(features))
    geometry[k] <- list(feature_geometry(features[[k]]$geometry, where(k)))
  kept <- !vapply(geometry, is.null, TRUE)
  if (!all(kept)) {
    warning(structure(class = c("morvatex_geojson_skipped", "warning", "condition"),
                      list(message = sprintf(paste0(
                        "read_cells_geojson() skipped %d of %d Features of '%s' ",
                        "whose geometry is no Polygon or MultiPolygon, the first ",
                        "of them Feature %d"), sum(!kept), length(kept), file,
                        which(!kept)[1L]), call = NULL)))
  }
  props <- lapply(features[kept], function(f) {
    p <- f$properties
    if (is.list(p)) p else list()
  })
  at <- which(kept)
  out <- feature_ids(lapply(props, `[[`, "name"))
  out$object_type <- vapply(props, function(p) single_text(p$objectType), "")
  class_name <- vapply(props, function(p) {
    cl <- p$classification
    single_text(if (is.list(cl)) cl$name else cl)
  }, "")
  if (!all(is.na(class_name))) out$classification <- class_name
  values <- lapply(seq_along(props), function(k)
    measurement_values(props[[k]]$measurements, where(at[k])))
  columns <- unique(unlist(lapply(values, names), use.names = FALSE))
  table <- matrix(NA_real_, length(props), length(columns))
  for (k in seq_along(values))
    if (length(values[[k]]))
      table[k, match(names(values[[k]]), columns)] <- values[[k]]
  # A measurement keeps its name unless a column above already has it.
  names_out <- make.unique(c(names(out), "geometry", columns), sep = ".")
  columns_out <- names_out[-seq_len(length(out) + 1L)]
  for (m in seq_along(columns)) out[[columns_out[m]]] <- table[, m]
  out <- as.data.frame(out, stringsAsFactors = FALSE, optional = TRUE)
  sf::st_sf(out, geometry = sf::st_sfc(geometry[kept], crs = sf::NA_crs_))
}

# The Features of a FeatureCollection, of an array of Features or of one
# Feature, each checked to be a Feature.
geojson_features <- function(json, file) {
  is_feature <- function(f) is.list(f) && identical(f$type, "Feature")
  features <- if (is.list(json) && identical(json$type, "FeatureCollection"))
    json$features
  else if (is_feature(json)) list(json)
  else if (is.list(json) && is.null(names(json))) json
  else NULL
  if (!is.list(features) || !is.null(names(features)))
    stop(sprintf(paste0("cannot read `file` '%s': it holds no ",
                        "FeatureCollection, Feature or array of Features"), file),
         call. = FALSE)
  ok <- vapply(features, is_feature, TRUE)
  if (!all(ok))
    stop(sprintf(paste0("cannot read `file` '%s': item %d of its ",
                        "features is no Feature (an object with \"type\": ",
                        "\"Feature\")"), file, which(!ok)[1L]), call. = FALSE)
  features
}

# A Polygon or MultiPolygon as the sf geometry that cell_polygons() would
# give for it (rings as double matrices of x and y); NULL for any other
# geometry, which is skipped.
feature_geometry <- function(g, where) {
  if (!is.list(g) || !(identical(g$type, "Polygon") || identical(g$type, "MultiPolygon")))
    return(NULL)
  polygon <- function(rings) {
    if (!is.list(rings) || !length(rings)) bad_coordinates(where, g$type)
    lapply(rings, function(ring) {
      xy <- if (is.list(ring)) unlist(ring, use.names = FALSE)
      if (!is.numeric(xy) || length(ring) < 4L || any(lengths(ring) != 2L) ||
          length(xy) != 2L * length(ring) || !all(is.finite(xy)))
        bad_coordinates(where, g$type)
      m <- matrix(as.double(xy), ncol = 2L, byrow = TRUE)
      if (any(m[1L, ] != m[nrow(m), ]))
        stop(sprintf("%s has a ring whose last position is not its first; GeoJSON rings are closed",
                     where), call. = FALSE)
      m
    })
  }
  if (g$type == "Polygon")
    return(structure(polygon(g$coordinates), class = c("XY", "POLYGON", "sfg")))
  parts <- g$coordinates
  if (!is.list(parts) || !length(parts)) bad_coordinates(where, g$type)
  structure(lapply(parts, polygon), class = c("XY", "MULTIPOLYGON", "sfg"))
}

bad_coordinates <- function(where, type) {
  stop(sprintf(paste0("%s has a %s whose coordinates are not rings of at ",
                      "least 4 finite [x, y] positions"), where, type),
       call. = FALSE)
}

# `id` from the Features' names when each is a distinct whole number, as
# write_cells_geojson() writes them; otherwise the Features numbered in
# their order, and their names beside.
feature_ids <- function(names) {
  text <- vapply(names, function(v)
    if (is.numeric(v)) format(v, scientific = FALSE, digits = 15) else single_text(v), "")
  value <- suppressWarnings(as.numeric(text))
  whole <- !is.na(text) & grepl("^[0-9]+$", text) & !is.na(value) & value >= 1 &
    value <= largest_id
  if (all(whole) && !anyDuplicated(value))
    return(list(id = as_ids(value)))
  list(id = seq_along(names), name = text)
}

# One string, or NA.
single_text <- function(v) {
  if (is.character(v) && length(v) == 1L) v else NA_character_
}

# A Feature's measurements as a named double vector: from an object of
# name: number or from a list of {"name": ..., "value": ...}.  JSON's null
# is NA; the texts "NaN", "Infinity" and "-Infinity", by which some writers
# keep what JSON cannot hold, are those values.  A name given twice keeps
# its first value.
measurement_values <- function(m, where) {
  if (is.null(m) || (is.list(m) && !length(m))) return(double())
  if (!is.list(m)) bad_measurements(where)
  if (is.null(names(m))) {
    pair <- vapply(m, function(e) is.list(e) && is.character(e$name) &&
                     length(e$name) == 1L, TRUE)
    if (!all(pair)) bad_measurements(where)
    keys <- vapply(m, `[[`, "", "name")
    m <- lapply(m, `[[`, "value")
  } else {
    keys <- names(m)
  }
  special <- c("NaN" = NaN, "Infinity" = Inf, "-Infinity" = -Inf)
  ok <- vapply(m, function(v) is.null(v) || (is.numeric(v) && length(v) == 1L) ||
                 (is.character(v) && length(v) == 1L && v %in% names(special)), TRUE)
  if (!all(ok)) bad_measurements(where)
  value <- vapply(m, function(v) {
    if (is.null(v)) NA_real_ else if (is.character(v)) special[[v]] else as.double(v)
  }, 0)
  keep <- !duplicated(keys)
  stats::setNames(value[keep], keys[keep])
}

bad_measurements <- function(where) {
  stop(sprintf(paste0("%s has measurements that are not an object of ",
                      "name: number nor a list of {\"name\": ..., \"value\": number}"),
               where), call. = FALSE)
}
