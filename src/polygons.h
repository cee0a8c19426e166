// The cells' outlines as polygons (polygons.cpp); their GeoJSON is in
// geojson.h.  Plain C++, as every kernel (see morvatex.h); its R side is
// polygons_r.cpp.
#ifndef MORVATEX_POLYGONS_H
#define MORVATEX_POLYGONS_H

#include "morvatex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvatex {

// polygons.cpp.  The outline of every cell of a label image along the
// pixels' edges, corners only: pixel (i, j), 0-based, is the square
// x in [j, j + 1], y in [i, i + 1].  Cells by id ascending, the parts
// (4-connected sets) of cell k are part_end[cell_end[k - 1] .. cell_end[k]),
// the rings of part p are ring_end[part_end[p - 1] .. part_end[p]), shell
// first, and ring r holds corners x, y [ring_end[r - 1], ring_end[r]),
// closed (the first corner repeated at the end); the end before the first
// is 0.  Shells run counter-clockwise in (x, y), holes clockwise.  `bad` is
// the flat index of the first positive value that is no usable id (not
// whole, or above 2^53), the rest then empty; or -1.
struct CellRings {
    std::vector<double> ids;
    std::vector<std::size_t> cell_end;
    std::vector<std::size_t> part_end;
    std::vector<std::size_t> ring_end;
    std::vector<int> x;
    std::vector<int> y;
    index_t bad = -1;
};
CellRings trace_cell_rings(const double* labels, int nrow, int ncol);
CellRings trace_cell_rings(const int* labels, int nrow, int ncol);

}  // namespace morvatex

#endif
