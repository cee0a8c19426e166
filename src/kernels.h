// The kernels of every routine, in plain types.  The routines (init.cpp)
// convert the arguments, allocate and print on the calling thread, and
// build R's objects around what the kernels give.  Each kernel raises the
// routine's argument errors as std::invalid_argument before it writes
// anything.
#ifndef MORVATEX_KERNELS_H
#define MORVATEX_KERNELS_H

#include "morvatex.h"

#include <cstddef>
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

// segment_cells' watershed, on its int result: `labels` holds the checked
// copy of a line image (0 and -1 only, as copy_line_labels leaves it), and
// ends as to_int of what run_watershed would leave in a double copy.  With
// `merge`, a seed that meets a cell joins it instead of contesting it.
// `outcome` gets one code per seed row; in_empty[r] is 1 when seed r
// started in a region of free pixels that ends with no cell, and `empty`
// counts those regions and their pixels.
struct EmptyRegions {
    index_t regions;
    index_t pixels;
};
WatershedCounts segment_labels(int* labels, int nrow, int ncol, double* seeds, int nseeds,
                               int seed_columns, std::size_t abandon_at, bool merge, int* outcome,
                               int* in_empty, EmptyRegions& empty);

// The outcome codes: 0 .. outcome_count() - 1, each with the status of its
// seed ("kept", "moved", "dropped" or "merged") and its reason (nullptr for
// a kept seed).  The one table that R's factors are made from.
int outcome_count();
const char* outcome_status(int code);
const char* outcome_reason(int code);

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
