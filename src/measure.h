// Per-cell measurements and the points' cells (measure.cpp).
// Plain C++, as every kernel (see morvatex.h); its R side is measure_r.cpp.
#ifndef MORVATEX_MEASURE_H
#define MORVATEX_MEASURE_H

#include "morvatex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvatex {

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
// points in no cell, outside those of them outside the image (NaN
// included), no_feature those in a cell without a feature.
struct CellCounts {
    std::vector<index_t> p;
    std::vector<int> i;
    std::vector<double> x;
    index_t no_cell = 0;
    index_t outside = 0;
    index_t no_feature = 0;
};
CellCounts count_points(const LabelImage& labels, const CellSet& cells, const double* row,
                        const double* col, const int* feature, index_t n, int nfeatures,
                        int threads);

}  // namespace morvatex

#endif
