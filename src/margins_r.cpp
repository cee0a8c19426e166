// The R side of the margins (margins.h): growMarginC, and cell_margin of
// the R interface.
#include <Rcpp.h>

#include "glue.h"
#include "margins.h"

#include <algorithm>
#include <vector>

namespace glue {

// The radius is checked and its ring laid out before the result exists,
// which is allocated under the guard since the ring is alive.
SEXP growMarginC(Rcpp::NumericMatrix image, int radius) {
    const int nrow = image.nrow();
    const int ncol = image.ncol();
    const morvatex::RingTable ring = morvatex::margin_ring(radius, nrow, ncol);
    const Protected margin(r_result([&] { return Rf_allocMatrix(REALSXP, nrow, ncol); }));
    morvatex::grow_margin(image.begin(), nrow, ncol, ring, REAL(margin.get()));
    return margin.get();
}

// The margin of the chosen cells as a logical matrix, and for every
// element of `cells` whether it occurs (the margin is NULL when one does
// not).
SEXP cell_margin(SEXP labels, Rcpp::NumericVector cells, int radius, bool include_cells,
                 bool disk) {
    const Dims d = dims_of(labels);
    const Protected margin(r_result([&] { return Rf_allocMatrix(LGLSXP, d.nrow, d.ncol); }));
    const std::vector<unsigned char> met = with_labels(labels, [&](const auto* v) {
        return morvatex::chosen_margin(v, d.nrow, d.ncol, cells.begin(), cells.size(), radius, disk,
                                       include_cells, LOGICAL(margin.get()));
    });
    const bool all = std::find(met.begin(), met.end(), 0) == met.end();
    return r_result([&] {
        const char* names[] = {"margin", "found", ""};
        SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(out, 0, all ? margin.get() : R_NilValue);
        SET_VECTOR_ELT(out, 1, vector_of(LGLSXP, met.data(), met.size()));
        UNPROTECT(1);
        return out;
    });
}

}  // namespace glue
