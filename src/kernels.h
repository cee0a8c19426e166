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
// values[start .. ends[k]), where start is ends[k - 1], or 0 for k = 0.
// With bad_id, the ids are checked in the same pass (see is_bad_int_id):
// *bad_id says whether one is bad, and the lists are then empty.
// contact_pairs folds the lists of a checked image into the touching pairs
// of cells, cell < neighbour, ascending, each once.
struct ContactLists {
    std::vector<int> keys;
    std::vector<std::size_t> ends;
    std::vector<int> values;
};
ContactLists find_contacts(const double* image, int nrow, int ncol, bool* bad_id = nullptr);
struct ContactPairs {
    std::vector<int> cell;
    std::vector<int> neighbour;
};
ContactPairs contact_pairs(const ContactLists& lists);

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
// the first value that is neither 0 nor -1 (NaN included), or -1;
// copy_line_labels does the same into an int image, which then holds
// to_int of every pixel when there is no such value (and anything else
// when there is).
// to_flags writes 1 for every pixel other than 0 (and -0.0), 0 for the
// others.
index_t copy_line_image(const double* lines, int nrow, int ncol, double* work);
index_t copy_line_labels(const double* lines, int nrow, int ncol, int* labels);
void to_flags(const double* mask, int nrow, int ncol, int* flags);

// polygons.cpp.  The outline of every cell of a label image along the
// pixels' edges, corners only: pixel (i, j), 0-based, is the square
// x in [j, j + 1], y in [i, i + 1].  Cells by id ascending, the parts
// (4-connected sets) of cell k are part_end[cell_end[k - 1] .. cell_end[k]),
// the rings of part p are ring_end[part_end[p - 1] .. part_end[p]), shell
// first, and ring r holds corners x, y [ring_end[r - 1], ring_end[r]),
// closed (the first corner repeated at the end); the end before the first
// is 0.  Shells run counter-clockwise in (x, y), holes clockwise.  `bad` is
// the flat index of the first positive value that is no usable id (not
// whole, or above 2^53), the rest then empty; or -1.
struct CellRings {
    std::vector<double> ids;
    std::vector<std::size_t> cell_end;
    std::vector<std::size_t> part_end;
    std::vector<std::size_t> ring_end;
    std::vector<int> x;
    std::vector<int> y;
    index_t bad = -1;
};
CellRings trace_cell_rings(const double* labels, int nrow, int ncol);
CellRings trace_cell_rings(const int* labels, int nrow, int ncol);

// The cells as a GeoJSON FeatureCollection written to `path`: a Feature
// per cell with properties objectType, name (the id) and measurements, the
// finite values of the row of `ids` that holds the cell's id (values are
// column-major, ids.size() rows, one column per name).
struct Measurements {
    std::vector<double> ids;
    std::vector<const char*> names;  // UTF-8
    const double* values = nullptr;
};
void write_geojson(const CellRings& cells, const char* path, const char* object_type,
                   const Measurements& measures);

// tables.cpp.  One row per cell of a label image, ids ascending: pixels
// above 0 are cells, the others (NaN and NA included) are not.  Rows and
// columns are 0-based; the sums are exact.  `bad` is the flat index of the
// first positive value of a double image that is no whole number up to
// 2^53, or -1; the table is then empty.
struct CellSummary {
    double id;
    index_t area;
    index_t row_sum;
    index_t col_sum;
    int row_min;
    int row_max;
    int col_min;
    int col_max;
};
struct CellSummaries {
    std::vector<CellSummary> cells;
    index_t bad;
};
CellSummaries summarise_cells(const double* labels, int nrow, int ncol);
CellSummaries summarise_cells(const int* labels, int nrow, int ncol);

// copies.cpp also holds the value checks of the R interface's images, on
// the worker threads.  Each returns the flat index of the first value that fails, or
// -1: a line image's values that are neither 0 nor -1 (NaN and NA
// included), a logical line image's NA, a label image's bad int ids (see
// is_bad_int_id).  to_doubles converts an integer image for the kernels
// that read doubles, NA to R's NA_real_.
index_t first_non_line(const double* lines, index_t n);
index_t first_non_line(const int* lines, index_t n);
index_t first_na_logical(const int* lines, index_t n);
index_t first_bad_int_id(const double* labels, index_t n);
void to_doubles(const int* image, index_t n, double* out);

// measure.cpp, per-cell measurements.  A label image is double or integer
// (one pointer set); positive whole numbers up to 2^53 are cell ids, and
// 0, negative values, NA and NaN are no cell.
struct LabelImage {
    const double* real;
    const int* integer;
    int nrow;
    int ncol;
};

// The cells of a label image, ids ascending, found on up to `threads`
// threads; `bad` is the flat index of the first positive value that is no
// id (the ids are then empty), or -1.  slot(id) is the place of a present
// id in `ids`.
struct CellSet {
    index_t bad = -1;
    std::vector<double> ids;
    std::vector<int> dense;  // the slot of id k at dense[k], when ids are few enough
    int slot(double id) const;
};
CellSet find_cells(const LabelImage& labels, int threads);

// One channel of nrow x ncol values, double or integer (one pointer set).
struct ChannelSource {
    const double* real;
    const int* integer;
};
enum MeasureStat { stat_mean = 1, stat_sum, stat_sd, stat_min, stat_max, stat_median };

// Writes statistic stats[s] of channel c of every cell into column
// c * stats.size() + s of `result` (ids.size() rows, column-major), as R's
// own functions give it on the cell's pixels in column-major order, NaN
// values removed with `na_rm`.  Returns how many cell and channel pairs had
// no value to take a minimum or maximum of (counted only when one is asked).
index_t measure_cells(const LabelImage& labels, const CellSet& cells,
                      const std::vector<ChannelSource>& channels, const std::vector<int>& stats,
                      bool na_rm, double* result, int threads);

// The label under each of n points (row, col 1-based, the nearest pixel
// centre), 0 for pixels of no cell, NA outside the image.  Assumes that
// find_cells() found no bad value.
void assign_points(const LabelImage& labels, const double* row, const double* col, index_t n,
                   double* id, int threads);

// Points per cell and feature (feature codes 1 .. nfeatures, NA_INT for
// none; null for a single feature), as the columns p, rows i (cell slots)
// and counts x of a compressed sparse column matrix; no_cell counts the
// points in no cell, no_feature those in a cell without a feature.
struct CellCounts {
    std::vector<index_t> p;
    std::vector<int> i;
    std::vector<double> x;
    index_t no_cell = 0;
    index_t no_feature = 0;
};
CellCounts count_points(const LabelImage& labels, const CellSet& cells, const double* row,
                        const double* col, const int* feature, index_t n, int nfeatures,
                        int threads);

}  // namespace morvatex

#endif
