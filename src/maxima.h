// maxima.cpp: the regional maxima of an image that stand at least h above
// every path to a higher pixel, in plain C++.
#ifndef MORVATEX_MAXIMA_H
#define MORVATEX_MAXIMA_H

#include "morvatex.h"

namespace morvatex {

// Writes 1 to `marked` at every pixel of the h-maxima of `image`, 0 at the
// others.  Pixels take part where `mask` (R's int values, nullptr for
// none) is TRUE and the value is not NaN; the others are 0 and are no
// neighbours.  Neighbours are the 4 along the edges, or with connectivity 8
// the corners too.  A pixel p is marked when every path from it to a
// pixel higher than it passes through a pixel of at most f(p) - h, the
// difference taken exactly, and h is at most the span (highest less lowest
// value) of the pixels taking part, as when f - h is reconstructed by
// dilation under f and the pixels where f less the reconstruction is at
// least h are kept.  h > 0, finite.  Returns the flat index of the first NA
// of the mask, or -1.
index_t h_maxima(const double* image, const int* mask, int nrow, int ncol, double h,
                 int connectivity, int* marked);

}  // namespace morvatex

#endif
