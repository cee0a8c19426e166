// Outline and filled masks: depth-first region walks from seed points over a
// work image of free (0) and boundary (-1) pixels.
#include "morvatex.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using morvatex::CoordinateStack;
using morvatex::index_t;
using morvatex::is_boundary;
using morvatex::is_free;
using morvatex::Pixel;
using morvatex::pixel_index;

// A fill stops once more than this many pixels wait after a step.  A step
// starts with at most this many and pushes at most three more.
const CoordinateStack::size_type FILL_BOUND = 1000;

// Value read for a neighbour beyond the image's edge: NaN is neither free
// nor a boundary, so the edge blocks a walk without outlining it.
const double OUTSIDE = std::numeric_limits<double>::quiet_NaN();

// What every walk of a call needs, read from the handles once.
struct Images {
    double* work;
    index_t nrow;           // rows of work
    int rows, cols;         // of work, for the bounds test
    unsigned inner_rows;    // rows with both row neighbours inside: rows - 2
    unsigned inner_cols;    // likewise for columns
    double* mask;
    index_t mask_nrow;      // the mask is addressed with its own row count
};

Images images_of(Rcpp::NumericMatrix& mask, Rcpp::NumericMatrix& work) {
    Images im;
    im.work = work.begin();
    im.rows = work.nrow();
    im.cols = work.ncol();
    im.nrow = im.rows;
    im.inner_rows = im.rows >= 2 ? static_cast<unsigned>(im.rows - 2) : 0u;
    im.inner_cols = im.cols >= 2 ? static_cast<unsigned>(im.cols - 2) : 0u;
    im.mask = mask.begin();
    im.mask_nrow = mask.nrow();
    return im;
}

// All eight neighbours of an interior pixel lie inside the image, so its
// reads need no bounds test.  x - 1 wraps to a huge unsigned value for x = 0.
inline bool is_interior(const Images& im, int x, int y) {
    return static_cast<unsigned>(x - 1) < im.inner_rows &&
           static_cast<unsigned>(y - 1) < im.inner_cols;
}

inline double work_at(const Images& im, int x, int y) {
    return morvatex::in_image(x, y, im.rows, im.cols) ? im.work[pixel_index(x, y, im.nrow)]
                                                      : OUTSIDE;
}

// The four direct neighbours of (x, y), at flat index i, in the walk's order
// (x - 1, y), (x, y - 1), (x + 1, y), (x, y + 1).
inline void read_direct(const Images& im, index_t i, int x, int y, bool interior, double v[4]) {
    if (interior) {
        v[0] = im.work[i - 1];
        v[1] = im.work[i - im.nrow];
        v[2] = im.work[i + 1];
        v[3] = im.work[i + im.nrow];
    } else {
        v[0] = work_at(im, x - 1, y);
        v[1] = work_at(im, x, y - 1);
        v[2] = work_at(im, x + 1, y);
        v[3] = work_at(im, x, y + 1);
    }
}

// Outline test on the direct neighbours `v` read before this step's spread,
// then on the diagonals.  The walk only turns free pixels into 1 while it
// runs, so no pixel stops or starts being a boundary during a trace.
inline bool touches_boundary(const Images& im, index_t i, int x, int y, bool interior,
                             const double v[4]) {
    if (is_boundary(v[0]) || is_boundary(v[1]) || is_boundary(v[2]) || is_boundary(v[3]))
        return true;
    if (interior) {
        const double* p = im.work + i;
        const index_t n = im.nrow;
        return is_boundary(p[-1 - n]) || is_boundary(p[-1 + n]) || is_boundary(p[1 - n]) ||
               is_boundary(p[1 + n]);
    }
    return is_boundary(work_at(im, x - 1, y - 1)) || is_boundary(work_at(im, x - 1, y + 1)) ||
           is_boundary(work_at(im, x + 1, y - 1)) || is_boundary(work_at(im, x + 1, y + 1));
}

// A pixel is marked when it is pushed, so it enters the stack at most once
// per walk.  A free neighbour is always inside the image.
inline void spread(const Images& im, index_t i, int x, int y, const double v[4],
                   CoordinateStack& stack) {
    if (is_free(v[0])) {
        im.work[i - 1] = 1.0;
        stack.push_back(Pixel{x - 1, y});
    }
    if (is_free(v[1])) {
        im.work[i - im.nrow] = 1.0;
        stack.push_back(Pixel{x, y - 1});
    }
    if (is_free(v[2])) {
        im.work[i + 1] = 1.0;
        stack.push_back(Pixel{x + 1, y});
    }
    if (is_free(v[3])) {
        im.work[i + im.nrow] = 1.0;
        stack.push_back(Pixel{x, y + 1});
    }
}

inline void start_walk(const Images& im, int x, int y, CoordinateStack& stack) {
    im.work[pixel_index(x, y, im.nrow)] = 1.0;
    stack.clear();
    stack.push_back(Pixel{x, y});
}

// The stack grows with the region: a compact region keeps about half of
// its pixels waiting at the peak.
void outline_cells(const Images& im, int x, int y, CoordinateStack& stack) {
    start_walk(im, x, y, stack);
    while (!stack.empty()) {
        const Pixel p = stack.back();
        stack.pop_back();
        const index_t i = pixel_index(p.x, p.y, im.nrow);
        const bool interior = is_interior(im, p.x, p.y);
        double v[4];
        read_direct(im, i, p.x, p.y, interior, v);
        if (touches_boundary(im, i, p.x, p.y, interior, v))
            im.mask[pixel_index(p.x, p.y, im.mask_nrow)] = 1.0;
        spread(im, i, p.x, p.y, v, stack);
    }
}

// Stops at the bound without undoing anything: the pixels still waiting keep
// their 1 in the work image and never get 2 in the mask.
void fill_mask(const Images& im, int x, int y, CoordinateStack& stack) {
    start_walk(im, x, y, stack);
    while (!stack.empty()) {
        const Pixel p = stack.back();
        stack.pop_back();
        const index_t i = pixel_index(p.x, p.y, im.nrow);
        im.mask[pixel_index(p.x, p.y, im.mask_nrow)] = 2.0;
        double v[4];
        read_direct(im, i, p.x, p.y, is_interior(im, p.x, p.y), v);
        spread(im, i, p.x, p.y, v, stack);
        if (stack.size() > FILL_BOUND) {
            Rprintf("STACK issue that shouldn't exist!\n");
            Rprintf("x: %d y: %d\n", x, y);
            return;
        }
    }
}

// A stored value as R prints it, for error messages.
std::string format_value(double v) {
    if (R_IsNA(v)) return "NA";
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

std::string seed_error(index_t row, const char* coordinate, double value, const char* extent,
                       int size) {
    return "seeds row " + std::to_string(row + 1) + ": " + coordinate + " = " +
           format_value(value) + " lies outside work (" + extent + " " + std::to_string(size) +
           ")";
}

// Every check comes before the first write, so a rejected call changes
// nothing.  The seeds are copied out here, which also keeps the pass sound
// when the seed table is the very object that the walks write into.
CoordinateStack checked_seeds(Rcpp::NumericMatrix& mask, Rcpp::NumericMatrix& work,
                              Rcpp::NumericMatrix& seeds) {
    if (seeds.ncol() < 2)
        throw std::invalid_argument("seeds must have at least 2 columns (x, y), not " +
                                    std::to_string(seeds.ncol()));
    const int rows = work.nrow(), cols = work.ncol();
    if (mask.nrow() < rows || mask.ncol() < cols)
        throw std::invalid_argument(
            "mask must have at least as many rows and columns as work: mask is " +
            std::to_string(mask.nrow()) + " x " + std::to_string(mask.ncol()) +
            ", work is " + std::to_string(rows) + " x " + std::to_string(cols));
    const index_t n = seeds.nrow();
    const double* sx = seeds.begin();
    const double* sy = sx + n;
    CoordinateStack used;
    for (index_t r = 0; r < n; ++r) {
        const int x = morvatex::to_int(sx[r]);
        if (x < 1) continue;
        if (x >= rows) throw std::invalid_argument(seed_error(r, "x", sx[r], "nrow", rows));
        const int y = morvatex::to_int(sy[r]);
        if (static_cast<unsigned>(y) >= static_cast<unsigned>(cols))
            throw std::invalid_argument(seed_error(r, "y", sy[r], "ncol", cols));
        used.push_back(Pixel{x, y});
    }
    return used;
}

}  // namespace

Rcpp::NumericMatrix generate_maskC(Rcpp::NumericMatrix mask, Rcpp::NumericMatrix work,
                                   Rcpp::NumericMatrix seeds) {
    const CoordinateStack used = checked_seeds(mask, work, seeds);
    const Images im = images_of(mask, work);
    CoordinateStack stack;
    for (const Pixel& s : used) outline_cells(im, s.x, s.y, stack);
    return mask;
}

Rcpp::NumericMatrix fillMaskC(Rcpp::NumericMatrix mask, Rcpp::NumericMatrix work,
                              Rcpp::NumericMatrix seeds) {
    const CoordinateStack used = checked_seeds(mask, work, seeds);
    const Images im = images_of(mask, work);
    CoordinateStack stack;
    stack.reserve(FILL_BOUND + 3);
    for (const Pixel& s : used) fill_mask(im, s.x, s.y, stack);
    return mask;
}
