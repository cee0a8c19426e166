// The kernels of every routine, in plain types.  The routines (init.cpp)
// convert the arguments, allocate and print on the calling thread, and
// build R's objects around what the kernels give.  Each kernel raises the
// routine's argument errors as std::invalid_argument before it writes
// anything.
#ifndef MORVATEX_KERNELS_H
#define MORVATEX_KERNELS_H

#include "morvatex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvatex {

// watershed.cpp.  The watershed in place on `image` and on the seed table
// (nseeds rows, seed_columns columns: id, x, y), a fill abandoning its cell
// once abandon_at pixels wait; watershed_fill_limit is watershedC's.  With
// `outcome`, one code per seed row says what became of the seed (the
// Outcome codes of watershed.h).  Returns the counts of the summary line.
struct WatershedCounts {
    int solved;
    int issues;
};
WatershedCounts run_watershed(double* image, int nrow, int ncol, double* seeds, int nseeds,
                              int seed_columns, std::size_t abandon_at, int* outcome);
extern const std::size_t watershed_fill_limit;

// masks.cpp.  The pixels of a seed table (nseeds rows, seed_columns
// columns: x, y), checked against a mask of mask_rows x mask_cols and a
// work image of rows x cols; rows whose x is below 1 are left out unless
// `every_row`.  Then the outlines, or the fills, drawn into the mask, with
// `work` as the walks' scratch.  A fill stops with more than stop_above
// pixels waiting (mask_fill_limit is fillMaskC's), and stopped(context, k)
// is called, on the calling thread, for every seeds[k] whose fill stopped,
// as it stops.
CoordinateStack mask_seeds(int mask_rows, int mask_cols, int rows, int cols, const double* seeds,
                           index_t nseeds, int seed_columns, bool every_row);
void outline_masks(double* mask, int mask_rows, double* work, int rows, int cols,
                   const CoordinateStack& seeds);
typedef void (*FillStopped)(void* context, std::size_t k);
void fill_masks(double* mask, int mask_rows, double* work, int rows, int cols,
                const CoordinateStack& seeds, std::size_t stop_above, FillStopped stopped,
                void* context);
extern const std::size_t mask_fill_limit;

// contacts.cpp.  Every key met, ascending in signed order (NA_INT first),
// with its distinct values ascending: those of keys[k] are
// values[ends[k] - count .. ends[k]), where ends[k - 1] (or 0) is the start.
struct ContactLists {
    std::vector<int> keys;
    std::vector<std::size_t> ends;
    std::vector<int> values;
};
ContactLists find_contacts(const double* image, int nrow, int ncol);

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
// label_components numbers the 4-connected components of the TRUE pixels of
// a logical mask 1, 2, ... in the order of their first pixel in
// column-major order, 0 elsewhere; it returns the flat index of the first
// NA, or -1.
index_t label_components(const int* mask, int nrow, int ncol, int* labels);

// copies.cpp, the R interface's full-image passes, on the worker threads.
// copy_line_image copies `lines` into `work` and returns the flat index of
// the first value that is neither 0 nor -1 (NaN included), or -1.
// to_labels writes to_int of every pixel; to_flags writes 1 for every
// pixel other than 0 (and -0.0), 0 for the others.
index_t copy_line_image(const double* lines, int nrow, int ncol, double* work);
void to_labels(const double* work, int nrow, int ncol, int* labels);
void to_flags(const double* mask, int nrow, int ncol, int* flags);

}  // namespace morvatex

#endif
