// The value checks of the R interface's images (checks.cpp).
// Plain C++, as every kernel (see morvatex.h); its R side is checks_r.cpp.
#ifndef MORVATEX_CHECKS_H
#define MORVATEX_CHECKS_H

#include "morvatex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvatex {

// checks.cpp, the value checks of the R interface's images, on the worker
// threads.  Each returns the flat index of the first value that fails, or
// -1: a line image's values that are neither 0 nor -1 (NaN and NA
// included), a logical line image's NA, a label image's bad int ids (see
// is_bad_int_id).  to_doubles converts an integer image for the kernels
// that read doubles, NA to R's NA_real_.
index_t first_non_line(const double* lines, index_t n);
index_t first_non_line(const int* lines, index_t n);
index_t first_na_logical(const int* lines, index_t n);
index_t first_bad_int_id(const double* labels, index_t n);
void to_doubles(const int* image, index_t n, double* out);

}  // namespace morvatex

#endif
