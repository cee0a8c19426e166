# The cells as polygons along the pixels' edges: a table of corners and sf
# geometries (their GeoJSON is in geojson.R).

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
