// The kernels of the synthetic test images (synthetic_tissue() and
// synthetic_slide()): cells around jittered grid centres, their lines, each
// cell's main seed, and stains drawn on them.  Plain C++ that does not see
// R; the R side is synthetic_r.cpp.
#ifndef MORVATEX_SYNTHETIC_H
#define MORVATEX_SYNTHETIC_H

#include <cstdint>

#include "morvatex.h"

namespace morvatex {

// The grid of centres: centre k (0-based, k = qi + qj * gi) of grid cell
// (qi, qj) lies at row position cx[k] and column position cy[k] (pixel i
// spans [i, i + 1)); ri[i] and rj[c] are the grid row of pixel row i and the
// grid column of pixel column c, as R worked them out.
struct TissueGrid {
    int nrow, ncol, gi, gj, frame;
    const int* ri;
    const int* rj;
    const double* cx;
    const double* cy;
};

// Each cell's main seed so far: the free pixel nearest its centre, the
// lowest column and then the lowest row among equals.  d is +Inf and row
// and col -1 while the cell has none.
struct MainSeeds {
    double* d;
    int* row;
    int* col;
};

// Rows [w0, w1) of the tissue, all columns, column-major with w1 - w0 rows:
// the label (1-based centre number) of every pixel, and the image (0 free,
// -1 line or frame).  Updates seeds with the free pixels of these rows and
// returns how many there are.  The same at every thread count.
index_t tissue_lines(const TissueGrid& g, int w0, int w1, int* label, double* image,
                     const MainSeeds& seeds, int threads);

// A nucleus: an ellipse of semi-axes a >= b, its first axis at angle theta
// from the rows, centred on pixel (row, col), over the free pixels of cell
// `cell` (1-based), labelled `id`; its stain peaks at `intensity`.
struct Nucleus {
    int row, col, cell, id;
    double a, b, theta, intensity;
};

struct StainInput {
    int nrow, ncol;       // the whole image
    int w0, w1;           // the rows to draw
    int p0, p1;           // the rows of label and image: [p0, p1), covering
                          // [w0 - 1, w1 + 2) within the image
    const int* label;     // (p1 - p0) x ncol
    const double* image;  // (p1 - p0) x ncol
    int frame;
    std::uint64_t key;    // the draw's noise: a pure function of key and pixel
    const int* positive;  // per cell (1-based label - 1): expresses the marker
    const double* level;  // per cell: the marker's level
    const Nucleus* nuclei;
    index_t n_nuclei;
};

// Rows [w0, w1): the three stains (membrane, nucleus, marker), one after the
// other, each (w1 - w0) x ncol, and the nucleus label image.
void tissue_stains(const StainInput& in, double* stains, int* nuclei, int threads);

// The 0-based rows and columns of the pixels of value v in the window
// [r0, r1) x [c0, c1) of an nrow-row image whose ranks (1-based, in
// column-major order within the window) are given ascending; returns the
// count of such pixels.  With no ranks it only counts.
index_t ranked_pixels(const double* image, int nrow, double v, int r0, int r1, int c0, int c1,
                      const double* ranks, index_t n_ranks, int* row, int* col);

}  // namespace morvatex

#endif
