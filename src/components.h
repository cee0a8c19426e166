// components.cpp: connected components of a logical mask, in plain C++;
// the R side is components_r.cpp.
#ifndef MORVATEX_COMPONENTS_H
#define MORVATEX_COMPONENTS_H

#include "morvatex.h"

namespace morvatex {

// The components of the TRUE pixels of a logical mask (R's int values:
// 0, NA_INT or anything else for TRUE), 4-connected (edges) or 8-connected
// (edges and corners), written to `labels` as 1, 2, ... in the order of
// each component's first pixel in column-major order, 0 elsewhere; *count
// gets the number of components.  Returns the flat index of the first NA,
// or -1; `labels` is then incomplete.  Masks of more than 2^32 pixels are
// refused (std::length_error).
index_t label_mask(const int* mask, int nrow, int ncol, int connectivity, int* labels,
                   index_t* count);

// label_components numbers the 4-connected components of the TRUE pixels of
// a logical mask as label_mask does (cell_seeds' nuclei); it returns the
// flat index of the first NA, or -1.
index_t label_components(const int* mask, int nrow, int ncol, int* labels);

// Drops the components of fewer than min_area pixels from a label image
// that label_mask made with `count` components, renumbering those left
// 1, 2, ... in the same order; returns how many are left.
index_t drop_small_components(int* labels, index_t pixels, index_t count, index_t min_area);

}  // namespace morvatex

#endif
