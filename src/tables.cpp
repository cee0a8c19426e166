// Per-cell summaries of a label image: one read of the image by runs of
// equal values down each column, by blocks of columns on the worker
// threads, each block with a table of its own; the tables are then merged
// in block order.  Every sum is an integer, and the minima and maxima do
// not depend on the order either, so the result is the same at every
// thread count.
#include "tables.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace {

using morvatex::index_t;

// What one cell has gathered so far.  Rows and columns are 0-based here;
// sums are exact in 64 bits for any image R can hold in memory.
typedef morvatex::CellSummary CellStats;

// A block's columns come after those of the blocks before it, and columns
// are visited in increasing order, so the last column seen is the largest.
inline void add_run(CellStats& s, int x0, int x1, int y) {
    const index_t len = static_cast<index_t>(x1) - x0 + 1;
    if (s.area == 0) {
        s.row_min = x0;
        s.row_max = x1;
        s.col_min = y;
    } else {
        if (x0 < s.row_min) s.row_min = x0;
        if (x1 > s.row_max) s.row_max = x1;
    }
    s.col_max = y;
    s.area += len;
    s.row_sum += (static_cast<index_t>(x0) + x1) * len / 2;
    s.col_sum += static_cast<index_t>(y) * len;
}

// Adds to `s` what a block gathered in columns after all of those of `s`.
inline void absorb(CellStats& s, const CellStats& later) {
    if (s.area == 0) {
        s = later;
        return;
    }
    s.area += later.area;
    s.row_sum += later.row_sum;
    s.col_sum += later.col_sum;
    s.row_min = std::min(s.row_min, later.row_min);
    s.row_max = std::max(s.row_max, later.row_max);
    s.col_max = later.col_max;
}

// Ids up to `dense_limit` index a vector directly, grown as larger ids turn
// up, so a label image numbered 1..n costs n entries.  Ids beyond it (sparse
// or very large numbering) go to a hash table: with the run merging below,
// that costs one lookup per run of equal pixels down a column, not one per
// pixel.
//
// A block's table sets its limit by the block's pixels, so that the dense
// parts of all blocks together are bounded as one table for the whole image
// would be.
class CellTable {
  public:
    explicit CellTable(index_t npix)
        : dense_limit_(static_cast<std::size_t>(std::max<index_t>(npix / 4, index_t(1) << 16))) {}

    CellStats& at(double id) {
        if (id <= static_cast<double>(dense_limit_)) {
            const std::size_t k = static_cast<std::size_t>(id);
            if (k >= dense_.size()) {
                std::size_t size = std::max<std::size_t>(dense_.size() * 2, 1024);
                while (size <= k) size *= 2;
                dense_.resize(std::min(size, dense_limit_ + 1), CellStats());
            }
            return dense_[k];
        }
        return sparse_[id];
    }

    const std::vector<CellStats>& dense() const { return dense_; }
    const std::unordered_map<double, CellStats>& sparse() const { return sparse_; }

  private:
    std::size_t dense_limit_;
    std::vector<CellStats> dense_;
    std::unordered_map<double, CellStats> sparse_;
};

using morvatex::bad_id;

// Walks columns y0 .. y1 - 1 as runs of equal values.  Returns the 0-based
// flat index of the first positive value that is no usable id, or -1.
template <typename T>
index_t scan_cells(const T* data, int nrow, int y0, int y1, CellTable& table) {
    for (int y = y0; y < y1; ++y) {
        const T* col = data + static_cast<index_t>(y) * nrow;
        const int stop = morvatex::for_each_cell_run(col, nrow, [&](int start, int end, T v) {
            CellStats& s = table.at(static_cast<double>(v));
            if (s.area == 0) s.id = static_cast<double>(v);
            add_run(s, start, end - 1, y);
        });
        if (stop >= 0) return morvatex::pixel_index(stop, y, nrow);
    }
    return -1;
}

// The tables of blocks of columns, in column order, merged into rows of
// ascending ids.  The blocks' tables share one dense limit, so the dense
// ids of every table come before the sparse ids of every table.  The dense
// ids are merged by ranges of ids on the threads, each range over every
// table in order; at 8192^2 and 8 threads a merge on the calling thread
// alone took a third of the call.
std::vector<CellStats> merge_tables(const std::vector<CellTable>& tables, int threads) {
    std::size_t dense = 0;
    for (const CellTable& t : tables) dense = std::max(dense, t.dense().size());
    const morvatex::Split ranges =
        morvatex::split_for_threads(static_cast<index_t>(dense), threads);
    std::vector<std::vector<CellStats>> merged = morvatex::gather_blocks<std::vector<CellStats>>(
        ranges, threads, [&](index_t, index_t first, index_t last, std::vector<CellStats>& out) {
            const std::size_t begin = std::max<std::size_t>(1, static_cast<std::size_t>(first));
            const std::size_t end = static_cast<std::size_t>(last);
            for (std::size_t id = begin; id < end; ++id) {
                CellStats s = CellStats();
                for (const CellTable& t : tables)
                    if (id < t.dense().size() && t.dense()[id].area > 0) absorb(s, t.dense()[id]);
                if (s.area > 0) out.push_back(s);
            }
        });
    std::vector<CellStats> cells;
    std::size_t count = 0;
    for (const std::vector<CellStats>& m : merged) count += m.size();
    std::vector<double> keys;
    for (const CellTable& t : tables)
        for (const auto& e : t.sparse()) keys.push_back(e.first);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    cells.reserve(count + keys.size());
    for (const std::vector<CellStats>& m : merged) cells.insert(cells.end(), m.begin(), m.end());
    for (const double id : keys) {
        CellStats s = CellStats();
        for (const CellTable& t : tables) {
            const auto e = t.sparse().find(id);
            if (e != t.sparse().end()) absorb(s, e->second);
        }
        cells.push_back(s);
    }
    return cells;
}

// Blocks of columns, scanned apart and merged in order.  The first bad
// value in storage order is the first of the lowest block that met one:
// every block before it has none.
// One table per thread (more would each grow to the largest id), so one
// block per thread.
template <typename T>
morvatex::CellSummaries summarise(const T* data, int nrow, int ncol) {
    const index_t npix = static_cast<index_t>(nrow) * ncol;
    const int threads = ncol > 1 ? morvatex::threads_for(npix, morvatex::Work::copies) : 1;
    const morvatex::Split blocks = morvatex::split_for_threads(ncol, threads, 1);
    std::vector<CellTable> tables;
    tables.reserve(static_cast<std::size_t>(blocks.blocks));
    for (index_t k = 0; k < blocks.blocks; ++k) tables.emplace_back(npix / blocks.blocks);
    morvatex::CellSummaries out;
    out.bad = morvatex::first_found(blocks, threads, [&](index_t k, index_t y0, index_t y1) {
        return scan_cells(data, nrow, static_cast<int>(y0), static_cast<int>(y1),
                          tables[static_cast<std::size_t>(k)]);
    });
    if (out.bad >= 0) return out;
    morvatex::poll_interrupt();
    out.cells = merge_tables(tables, threads);
    return out;
}

}  // namespace

morvatex::CellSummaries morvatex::summarise_cells(const double* labels, int nrow, int ncol) {
    return summarise(labels, nrow, ncol);
}

morvatex::CellSummaries morvatex::summarise_cells(const int* labels, int nrow, int ncol) {
    return summarise(labels, nrow, ncol);
}
