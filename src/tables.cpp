// Per-cell summaries of a label image, and the value check of line images.
// Both are single reads of the image that allocate nothing per pixel; the
// R side turns what they find into data frames and error messages.  R's C
// interface is all they need: Rcpp's debug information alone would cost
// more than the rest of this unit.
#include "morvatex.h"

#define R_NO_REMAP
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <unordered_map>
#include <vector>

namespace {

using morvatex::index_t;

// Largest double below which every whole number is exact: ids above it could
// not be told apart from their neighbours.
const double largest_exact_id = 9007199254740992.0;  // 2^53

// What one cell has gathered so far.  Rows and columns are 0-based here;
// sums are exact in 64 bits for any image R can hold in memory.
struct CellStats {
    index_t area;
    index_t row_sum;
    index_t col_sum;
    int row_min;
    int row_max;
    int col_min;
    int col_max;
};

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
    // Columns are visited in increasing order, so the last one seen is the
    // largest.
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

// Walks each column as runs of equal values.  Returns the 0-based flat index
// of the first positive value that is no usable id, or -1.
template <typename T>
index_t scan_cells(const T* data, int nrow, int ncol, CellTable& table) {
    for (int y = 0; y < ncol; ++y) {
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
            add_run(table.at(static_cast<double>(v)), start, x - 1, y);
        }
    }
    return -1;
}

// The columns of the table, and `bad`: 0, or the 1-based index of the first
// positive value that is not a whole number (the columns are then empty).
SEXP cell_table_result(const CellTable& table, double bad) {
    const R_xlen_t n = bad >= 0 ? 0 : static_cast<R_xlen_t>(table.size());
    const char* names[] = {"id",      "area",    "row",     "col", "row_min",
                           "row_max", "col_min", "col_max", "bad", ""};
    SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
    for (int c = 0; c < 4; ++c) SET_VECTOR_ELT(result, c, Rf_allocVector(REALSXP, n));
    for (int c = 4; c < 8; ++c) SET_VECTOR_ELT(result, c, Rf_allocVector(INTSXP, n));
    SET_VECTOR_ELT(result, 8, Rf_ScalarReal(bad < 0 ? 0.0 : bad + 1.0));
    double* id = REAL(VECTOR_ELT(result, 0));
    double* area = REAL(VECTOR_ELT(result, 1));
    double* row = REAL(VECTOR_ELT(result, 2));
    double* col = REAL(VECTOR_ELT(result, 3));
    int* row_min = INTEGER(VECTOR_ELT(result, 4));
    int* row_max = INTEGER(VECTOR_ELT(result, 5));
    int* col_min = INTEGER(VECTOR_ELT(result, 6));
    int* col_max = INTEGER(VECTOR_ELT(result, 7));
    if (bad < 0) {
        R_xlen_t i = 0;
        table.each([&](double k, const CellStats& s) {
            const double a = static_cast<double>(s.area);
            id[i] = k;
            area[i] = a;
            row[i] = static_cast<double>(s.row_sum) / a + 1.0;
            col[i] = static_cast<double>(s.col_sum) / a + 1.0;
            row_min[i] = s.row_min + 1;
            row_max[i] = s.row_max + 1;
            col_min[i] = s.col_min + 1;
            col_max[i] = s.col_max + 1;
            ++i;
        });
    }
    UNPROTECT(1);
    return result;
}

SEXP cell_table(SEXP labels, int nrow, int ncol) {
    CellTable table(static_cast<index_t>(nrow) * ncol);
    const index_t bad = TYPEOF(labels) == REALSXP ? scan_cells(REAL(labels), nrow, ncol, table)
                                                  : scan_cells(INTEGER(labels), nrow, ncol, table);
    return cell_table_result(table, static_cast<double>(bad));
}

}  // namespace

// Label image (integer or double matrix) to the columns of the per-cell
// table, ids ascending.  The table's own memory can run out: that becomes an
// R error once the table is gone, never a jump over its destructor.
extern "C" SEXP _Morvatex_cell_table(SEXP labelsSEXP) {
    if (!Rf_isMatrix(labelsSEXP)) Rf_error("Not a matrix.");
    if (TYPEOF(labelsSEXP) != REALSXP && TYPEOF(labelsSEXP) != INTSXP)
        Rf_error("a label image must be an integer or double matrix");
    SEXP dim = Rf_getAttrib(labelsSEXP, R_DimSymbol);
    char failure[256] = "";
    SEXP result = R_NilValue;
    try {
        result = cell_table(labelsSEXP, INTEGER(dim)[0], INTEGER(dim)[1]);
    } catch (const std::exception& e) {
        std::snprintf(failure, sizeof failure, "%s", e.what());
    }
    if (failure[0] != '\0') Rf_error("%s", failure);
    return result;
}

// 1-based index of the first value of a line image that is neither 0 nor -1
// (NA included), or 0 when there is none.  Logical images hold lines as TRUE,
// so only their NA is refused.
extern "C" SEXP _Morvatex_first_non_line(SEXP linesSEXP) {
    const index_t n = Rf_xlength(linesSEXP);
    index_t bad = -1;
    switch (TYPEOF(linesSEXP)) {
        case REALSXP:
            bad = morvatex::first_non_line(REAL(linesSEXP), 0, n);
            break;
        case INTSXP:
            bad = morvatex::first_non_line(INTEGER(linesSEXP), 0, n);
            break;
        case LGLSXP: {
            const int* v = LOGICAL(linesSEXP);
            for (index_t i = 0; i < n; ++i)
                if (v[i] == NA_LOGICAL) {
                    bad = i;
                    break;
                }
            break;
        }
        default:
            Rf_error("a line image must be a logical, integer or double matrix");
    }
    return Rf_ScalarReal(static_cast<double>(bad + 1));
}
