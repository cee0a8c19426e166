\name{read_cells_geojson}
\alias{read_cells_geojson}
\title{Read Cells from GeoJSON}
\description{
  Reads the cells of a GeoJSON file, as \code{\link{write_cells_geojson}}
  or a whole-slide viewer writes them, into an sf data frame in pixel
  coordinates: one row per cell, with its id, its object type, its
  measurements as numeric columns and its polygon.
}
\usage{
read_cells_geojson(file)
}
\arguments{
  \item{file}{the name of a GeoJSON file: a FeatureCollection, an array
    of Features or one Feature.}
}
\details{
  Needs the packages \pkg{sf} and \pkg{jsonlite}.

  Every Feature whose geometry is a Polygon or a MultiPolygon is a cell;
  Features with other geometries (points, lines, none) are skipped with a
  warning of class \code{morvatex_geojson_skipped}.  Polygons are read as
  they are written, ring by ring and corner by corner, so that a file of
  \code{\link{write_cells_geojson}} gives back exactly the geometries of
  \code{\link{cell_polygons}}.  No coordinate reference system is set,
  whatever GeoJSON's default (WGS 84): coordinates are pixels, and
  \code{sf::st_area()} gives areas in pixels.

  \code{id} is the Feature's \code{name} when every Feature is named by a
  distinct positive whole number, as \code{\link{write_cells_geojson}}
  names them (integer when every id fits, as in \code{\link{cell_table}});
  otherwise the Features are numbered 1, 2, \dots{} in their order, and
  their names (\code{NA} where there is none) are kept in a column
  \code{name}.  \code{object_type} is the Feature's \code{objectType}, and
  \code{classification} the name of its classification, a column present
  only when some Feature has one.

  The measurements are the Feature's \code{measurements}, either an
  object of name: number or a list of \code{\{"name": ..., "value": ...\}}
  objects.  Each name becomes a numeric column, in the order in which the
  names first appear; a cell without the measurement has \code{NA}, and
  so has a value of \code{null}.  The texts \code{"NaN"},
  \code{"Infinity"} and \code{"-Infinity"}, by which some writers keep
  what JSON cannot hold, are read as those values.  A measurement named
  like one of the columns above gets a suffix (\code{.1}).
}
\value{
  An sf data frame with columns \code{id}, \code{name} (see Details),
  \code{object_type}, \code{classification} (see Details), one per
  measurement, and \code{geometry}; one row per cell, in the order of the
  file.
}
\seealso{\code{\link{write_cells_geojson}}, \code{\link{cell_polygons}}}
\examples{
if (requireNamespace("sf", quietly = TRUE) &&
    requireNamespace("jsonlite", quietly = TRUE)) {
  tissue <- synthetic_tissue(120, seed = 7)
  cells <- segment_cells(tissue$image, tissue$seed_table)
  file <- tempfile(fileext = ".geojson")
  write_cells_geojson(cells, file, table = cell_table(cells))
  back <- read_cells_geojson(file)
  head(back)
  # The areas in pixels, as the cell table counts them.
  all.equal(as.numeric(sf::st_area(back)), back$area)
  identical(sf::st_geometry(back), sf::st_geometry(cell_polygons(cells)))
  unlink(file)
}
}
\keyword{file}
\keyword{spatial}
