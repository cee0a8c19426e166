// The R side of the distance map of a mask (distance.cpp).
#include "interface.h"
#include "kernels.h"

// The distances of a logical matrix's pixels to the nearest FALSE pixel,
// with its dimnames; or `bad`, the 1-based index of the first NA.
extern "C" SEXP _Morvatex_distance_map(SEXP mask) {
    return morvatex::in_interface_frame([&]() -> SEXP {
        int nrow = 0;
        int ncol = 0;
        morvatex::matrix_size(mask, LGLSXP, nrow, ncol);
        const SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
        const SEXP out = Rf_allocMatrix(REALSXP, nrow, ncol);
        SET_VECTOR_ELT(result, 0, out);
        const morvatex::index_t bad = morvatex::distance_map(LOGICAL(mask), nrow, ncol, REAL(out));
        Rf_setAttrib(out, R_DimNamesSymbol, Rf_getAttrib(mask, R_DimNamesSymbol));
        SET_VECTOR_ELT(result, 1, Rf_ScalarReal(bad >= 0 ? static_cast<double>(bad + 1) : 0.0));
        UNPROTECT(1);
        return result;
    });
}
