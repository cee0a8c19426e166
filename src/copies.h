// The R interface's full-image copies and conversions (copies.cpp).
// Plain C++, as every kernel (see morvatex.h); used by watershed_r.cpp
// and masks_r.cpp, which allocate what these fill.
#ifndef MORVATEX_COPIES_H
#define MORVATEX_COPIES_H

#include "morvatex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvatex {

// copies.cpp, the R interface's full-image passes, on the worker threads.
// copy_line_image copies `lines` into `work` and returns the flat index of
// the first value that is neither 0 nor -1 (NaN included), or -1;
// copy_line_labels does the same into an int image, which then holds
// to_int of every pixel when there is no such value (and anything else
// when there is).
// to_flags writes 1 for every pixel other than 0 (and -0.0), 0 for the
// others.
index_t copy_line_image(const double* lines, int nrow, int ncol, double* work);
index_t copy_line_labels(const double* lines, int nrow, int ncol, int* labels);
void to_flags(const double* mask, int nrow, int ncol, int* flags);

}  // namespace morvatex

#endif
