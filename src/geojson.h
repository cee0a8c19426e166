// The cells' GeoJSON and the file it goes into (geojson.cpp).
//
// Plain C++ that does not see R: the R side (geojson_r.cpp) converts the
// arguments and hands the errors, std::runtime_error with the file's name
// and the system's reason, on to R.
#ifndef MORVATEX_GEOJSON_H
#define MORVATEX_GEOJSON_H

#include "polygons.h"

#include <string>
#include <vector>

namespace morvatex {

// The file that a GeoJSON file named `given` replaces: the end of its
// chain of symbolic links, which must be a regular file or nothing (in a
// directory that exists).  Throws std::runtime_error naming the file (as
// the argument `file`), and the system's reason where there is one,
// otherwise.
struct FileTarget {
    std::string given;
    std::string path;
    bool exists = false;
    unsigned mode = 0;  // the permission bits of the file replaced
    [[noreturn]] void fail(const std::string& what, int err, const char* then = nullptr) const;
};
FileTarget geojson_target(const char* given);

// The cells as a GeoJSON FeatureCollection written to geojson_target(path),
// whole or not at all: a Feature per cell with properties objectType, name
// (the id) and measurements, the finite values of the row of `ids` that
// holds the cell's id (values are column-major, ids.size() rows, one
// column per name).
struct Measurements {
    std::vector<double> ids;
    std::vector<const char*> names;  // UTF-8
    const double* values = nullptr;
};
void write_geojson(const CellRings& cells, const char* path, const char* object_type,
                   const Measurements& measures);

}  // namespace morvatex

#endif
