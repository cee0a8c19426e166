// The R side of the GeoJSON (geojson.h): write_cells_geojson and the file
// it would replace.  R's C API only.
#include "geojson.h"
#include "glue.h"

#include <string>

namespace glue {

// polygons_r.cpp: the rings of every cell of a label image.
morvatex::CellRings trace_labels(SEXP labels);

// The GeoJSON of the cells written to `path`, with the measurements of the
// rows of `values` (a double matrix, one column per name, UTF-8) matched by
// `ids`.  Nothing is opened when an id of the image is unusable; returns 0,
// or the 1-based index of the first positive value that is no usable id.
double write_cells_geojson(SEXP labels, SEXP path, SEXP object_type, SEXP ids, SEXP names,
                           SEXP values) {
    const morvatex::CellRings rings = trace_labels(labels);
    if (rings.bad >= 0) return static_cast<double>(rings.bad + 1);
    morvatex::poll_interrupt();
    morvatex::Measurements measures;
    measures.ids.assign(REAL(ids), REAL(ids) + Rf_xlength(ids));
    for (R_xlen_t m = 0; m < Rf_xlength(names); ++m)
        measures.names.push_back(CHAR(STRING_ELT(names, m)));
    measures.values = REAL(values);
    morvatex::write_geojson(rings, CHAR(STRING_ELT(path, 0)), CHAR(STRING_ELT(object_type, 0)),
                            measures);
    return 0.0;
}

// The file that `path` (one string) leads to, as write_cells_geojson()
// would replace it.
SEXP geojson_target(SEXP path) {
    const std::string target = morvatex::geojson_target(CHAR(STRING_ELT(path, 0))).path;
    return r_result([&] { return Rf_mkString(target.c_str()); });
}

}  // namespace glue
