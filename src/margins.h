// The margins of growMarginC and cell_margin (margins.cpp).
// Plain C++, as every kernel (see morvatex.h); its R side is margins_r.cpp.
#ifndef MORVATEX_MARGINS_H
#define MORVATEX_MARGINS_H

#include "morvatex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvatex {

// margins.cpp.  The ring of a radius, checked and reduced to the points that
// can land inside an nrow x ncol image, then the margin that it grows
// around the set pixels of `image`, written to every element of `margin`.
struct RingPoint {
    int dx;
    int dy;
};
typedef std::vector<RingPoint> RingTable;
RingTable margin_ring(int radius, int nrow, int ncol);
void grow_margin(const double* image, int nrow, int ncol, const RingTable& ring, double* margin);
// Radii must lie strictly between -margin_radius_limit and it, so that the
// ring's 4 * radius points fit in 32 bits; the R interface asks for the
// limit instead of repeating it.
const int margin_radius_limit = 1 << 29;
// The margin of the cells of a label image whose ids are among cells[0 ..
// ncells - 1], written to `out` as R's logical values: by growMarginC's
// ring rule, or with `disk` every pixel within `radius` of a chosen pixel
// (squared distances between pixel centres at most radius^2); the chosen
// pixels themselves are in it with include_cells and out of it without.
// Labels hold whole ids up to INT_MAX where positive.  Returns, for each
// element of `cells`, whether that id occurs; when one does not, `out` is
// not written.
std::vector<unsigned char> chosen_margin(const int* labels, int nrow, int ncol, const double* cells,
                                         index_t ncells, int radius, bool disk, bool include_cells,
                                         int* out);
std::vector<unsigned char> chosen_margin(const double* labels, int nrow, int ncol,
                                         const double* cells, index_t ncells, int radius, bool disk,
                                         bool include_cells, int* out);

}  // namespace morvatex

#endif
