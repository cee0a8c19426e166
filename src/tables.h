// The per-cell table of the R interface (tables.cpp).
// Plain C++, as every kernel (see morvatex.h); its R side is tables_r.cpp.
#ifndef MORVATEX_TABLES_H
#define MORVATEX_TABLES_H

#include "morvatex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvatex {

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

}  // namespace morvatex

#endif
