// The R side of the per-cell table (tables.h).  R's C API only.
#include "glue.h"
#include "tables.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace glue {

// The columns of the per-cell table, ids ascending, 1-based rows and
// columns, and `bad`: 0, or the 1-based index of the first positive value
// that is not a whole number (the columns are then empty).
SEXP cell_table(SEXP labels) {
    int nrow = 0, ncol = 0;
    matrix_dims(labels, nrow, ncol);
    if (TYPEOF(labels) != REALSXP && TYPEOF(labels) != INTSXP)
        throw std::invalid_argument(not_label_image);
    const morvatex::CellSummaries found =
        TYPEOF(labels) == REALSXP ? morvatex::summarise_cells(REAL(labels), nrow, ncol)
                                  : morvatex::summarise_cells(INTEGER(labels), nrow, ncol);
    return r_result([&] {
        const std::vector<morvatex::CellSummary>& cells = found.cells;
        const R_xlen_t n = static_cast<R_xlen_t>(cells.size());
        const char* names[] = {"id",      "area",    "row",     "col", "row_min",
                               "row_max", "col_min", "col_max", "bad", ""};
        SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
        for (int c = 0; c < 4; ++c) SET_VECTOR_ELT(result, c, Rf_allocVector(REALSXP, n));
        for (int c = 4; c < 8; ++c) SET_VECTOR_ELT(result, c, Rf_allocVector(INTSXP, n));
        SET_VECTOR_ELT(result, 8, Rf_ScalarReal(static_cast<double>(found.bad + 1)));
        double* id = REAL(VECTOR_ELT(result, 0));
        double* area = REAL(VECTOR_ELT(result, 1));
        double* row = REAL(VECTOR_ELT(result, 2));
        double* col = REAL(VECTOR_ELT(result, 3));
        int* row_min = INTEGER(VECTOR_ELT(result, 4));
        int* row_max = INTEGER(VECTOR_ELT(result, 5));
        int* col_min = INTEGER(VECTOR_ELT(result, 6));
        int* col_max = INTEGER(VECTOR_ELT(result, 7));
        for (R_xlen_t i = 0; i < n; ++i) {
            const morvatex::CellSummary& s = cells[static_cast<std::size_t>(i)];
            const double a = static_cast<double>(s.area);
            id[i] = s.id;
            area[i] = a;
            row[i] = static_cast<double>(s.row_sum) / a + 1.0;
            col[i] = static_cast<double>(s.col_sum) / a + 1.0;
            row_min[i] = s.row_min + 1;
            row_max[i] = s.row_max + 1;
            col_min[i] = s.col_min + 1;
            col_max[i] = s.col_max + 1;
        }
        UNPROTECT(1);
        return result;
    });
}

}  // namespace glue
