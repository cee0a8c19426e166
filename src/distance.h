// Exact distances: cell_expand's growth, cell_seeds' deepest pixels and the
// distance map of a mask (distance.cpp).
// Plain C++, as every kernel (see morvatex.h); its R side is distance_r.cpp.
#ifndef MORVATEX_DISTANCE_H
#define MORVATEX_DISTANCE_H

#include "morvatex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvatex {

// distance.cpp, exact Euclidean distances between pixel centres.
// squared_limit gives the largest whole number at most distance^2 (every
// squared distance between pixels is whole), or INT64_MAX when no two
// pixels can be that far apart.  expand_cells writes the label image to
// `out` with every pixel of 0 (or -0.0) whose squared distance to the
// nearest cell pixel (a positive value) is at most `limit` set to the id of
// that cell, the smallest id when several cells are as near; with
// keep_cells false the cells' own pixels become 0.  Every other value is
// copied.  It returns the flat index of the first positive value that is no
// whole number up to 2^53, or -1; `out` is then incomplete.
std::int64_t squared_limit(double distance);
index_t expand_cells(const int* labels, int nrow, int ncol, std::int64_t limit, bool keep_cells,
                     int* out);
index_t expand_cells(const double* labels, int nrow, int ncol, std::int64_t limit, bool keep_cells,
                     double* out);
// deepest_pixels finds, for every id of a label image, its pixel farthest
// from every pixel of another value and from the image's outside (depth:
// the squared distance to the nearest of those), the first in column-major
// order of equals, ids ascending.  Same refusals as expand_cells.
struct DeepPixel {
    double id;  // whole, so exact for int ids too
    std::int64_t depth;
    index_t pixel;
};
index_t deepest_pixels(const int* labels, int nrow, int ncol, std::vector<DeepPixel>& found);
index_t deepest_pixels(const double* labels, int nrow, int ncol, std::vector<DeepPixel>& found);
// distance_map writes, for every pixel of a logical mask (R's int values),
// the Euclidean distance between its centre and that of the nearest pixel
// that is FALSE, 0 at those, and infinity everywhere when there is none.
// It returns the flat index of the first NA, or -1; `out` is then
// incomplete.
index_t distance_map(const int* mask, int nrow, int ncol, double* out);

}  // namespace morvatex

#endif
