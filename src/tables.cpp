// Per-cell summaries of a label image: one read of the image by runs of
// equal values down each column, by blocks of columns on the worker
// threads, each block with a table of its own; the tables are then merged
// in block order.  Every sum is an integer, and the minima and maxima do
// not depend on the order either, so the result is the same at every
// thread count.
#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace {

using morvatex::index_t;

// Largest double below which every whole number is exact: ids above it could
// not be told apart from their neighbours.
const double largest_exact_id = 9007199254740992.0;  // 2^53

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

    // Adds what another table gathered over columns after all of this
    // table's.
    void absorb(const CellTable& later) {
        later.each([&](double id, const CellStats& t) {
            CellStats& s = at(id);
            if (s.area == 0) {
                s = t;
                return;
            }
            s.area += t.area;
            s.row_sum += t.row_sum;
            s.col_sum += t.col_sum;
            s.row_min = std::min(s.row_min, t.row_min);
            s.row_max = std::max(s.row_max, t.row_max);
            s.col_max = t.col_max;
        });
    }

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

    // Ids in increasing order: the dense ids all come before the sparse ones.
    template <typename Visit>
    void each(Visit visit) const {
        for (std::size_t k = 1; k < dense_.size(); ++k)
            if (dense_[k].area > 0) visit(static_cast<double>(k), dense_[k]);
        std::vector<double> keys;
        keys.reserve(sparse_.size());
        for (const auto& e : sparse_) keys.push_back(e.first);
        std::sort(keys.begin(), keys.end());
        for (double k : keys) visit(k, sparse_.at(k));
    }

    std::size_t size() const {
        std::size_t n = sparse_.size();
        for (std::size_t k = 1; k < dense_.size(); ++k) n += dense_[k].area > 0;
        return n;
    }

  private:
    std::size_t dense_limit_;
    std::vector<CellStats> dense_;
    std::unordered_map<double, CellStats> sparse_;
};

inline bool bad_id(double v) { return v != std::trunc(v) || v > largest_exact_id; }
inline bool bad_id(int) { return false; }

// Walks columns y0 .. y1 - 1 as runs of equal values.  Returns the 0-based
// flat index of the first positive value that is no usable id, or -1.
template <typename T>
index_t scan_cells(const T* data, int nrow, int y0, int y1, CellTable& table) {
    for (int y = y0; y < y1; ++y) {
        const T* col = data + static_cast<index_t>(y) * nrow;
        int x = 0;
        while (x < nrow) {
            const T v = col[x];
            // NaN, NA, 0 and every negative value are not cells.
            if (!(v > 0)) {
                ++x;
                continue;
            }
            const int start = x;
            while (++x < nrow && col[x] == v) {
            }
            if (bad_id(v)) return morvatex::pixel_index(start, y, nrow);
            CellStats& s = table.at(static_cast<double>(v));
            if (s.area == 0) s.id = static_cast<double>(v);
            add_run(s, start, x - 1, y);
        }
    }
    return -1;
}

// Blocks of columns, scanned apart and merged in order.  The first bad
// value in storage order is the first of the lowest block that met one:
// every block before it has none.
template <typename T>
morvatex::CellSummaries summarise(const T* data, int nrow, int ncol) {
    const index_t npix = static_cast<index_t>(nrow) * ncol;
    const int threads = ncol > 1 ? morvatex::threads_for(npix, morvatex::Work::copies) : 1;
    const index_t blocks = std::min<index_t>(ncol, threads == 1 ? 1 : 2 * threads);
    std::vector<CellTable> tables;
    tables.reserve(static_cast<std::size_t>(blocks));
    for (index_t k = 0; k < blocks; ++k) tables.emplace_back(npix / blocks);
    std::vector<index_t> bad(static_cast<std::size_t>(blocks), -1);
    auto scan_block = [&](index_t k) {
        const int y0 = static_cast<int>(morvatex::part_begin(ncol, blocks, k));
        const int y1 = static_cast<int>(morvatex::part_begin(ncol, blocks, k + 1));
        bad[static_cast<std::size_t>(k)] =
            scan_cells(data, nrow, y0, y1, tables[static_cast<std::size_t>(k)]);
    };
    morvatex::parallel_for(blocks, threads, scan_block);
    morvatex::CellSummaries out;
    out.bad = -1;
    for (const index_t at : bad)
        if (at >= 0) {
            out.bad = at;
            return out;
        }
    morvatex::poll_interrupt();
    CellTable& table = tables[0];
    for (std::size_t k = 1; k < tables.size(); ++k) table.absorb(tables[k]);
    out.cells.reserve(table.size());
    table.each([&](double, const CellStats& s) { out.cells.push_back(s); });
    return out;
}

}  // namespace

morvatex::CellSummaries morvatex::summarise_cells(const double* labels, int nrow, int ncol) {
    return summarise(labels, nrow, ncol);
}

morvatex::CellSummaries morvatex::summarise_cells(const int* labels, int nrow, int ncol) {
    return summarise(labels, nrow, ncol);
}
