// The R interface's passes over whole images (copies.cpp): the value checks
// of line and label images, the copies and the conversions.  Plain C++, as
// every kernel (see morvatex.h); used by copies_r.cpp (the checks),
// watershed_r.cpp, masks_r.cpp and contacts_r.cpp, which allocate what
// these fill.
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

// The value checks, on the worker threads.  Each returns the flat index of
// the first value that fails, or -1: a line image's values that are neither
// 0 nor -1 (NaN and NA included), a logical line image's NA, a label
// image's bad int ids (see is_bad_int_id).  to_doubles converts an integer
// image for the kernels that read doubles, NA to R's NA_real_.
index_t first_non_line(const double* lines, index_t n);
index_t first_non_line(const int* lines, index_t n);
index_t first_na_logical(const int* lines, index_t n);
index_t first_bad_int_id(const double* labels, index_t n);
void to_doubles(const int* image, index_t n, double* out);

}  // namespace morvatex

#endif
