// The R side of the labelling of a mask's components (components.cpp).
#include "components.h"
#include "interface.h"

// The label image of a logical matrix, with its dimnames, and the number
// of components left; or `bad`, the 1-based index of the first NA.
extern "C" SEXP _Morvatex_label_components(SEXP mask, SEXP connectivity, SEXP min_area) {
    return morvatex::in_interface_frame([&]() -> SEXP {
        int nrow = 0;
        int ncol = 0;
        morvatex::matrix_size(mask, LGLSXP, nrow, ncol);
        morvatex::check_scalar(connectivity, INTSXP, "connectivity is not one integer");
        morvatex::check_scalar(min_area, REALSXP, "min_area is not one double");
        const SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
        const SEXP labels = Rf_allocMatrix(INTSXP, nrow, ncol);
        SET_VECTOR_ELT(result, 0, labels);
        morvatex::index_t count = 0;
        const morvatex::index_t bad = morvatex::label_mask(
            LOGICAL(mask), nrow, ncol, INTEGER(connectivity)[0], INTEGER(labels), &count);
        if (bad >= 0) {
            SET_VECTOR_ELT(result, 1, Rf_ScalarReal(static_cast<double>(bad + 1)));
            UNPROTECT(1);
            return result;
        }
        const morvatex::index_t pixels = static_cast<morvatex::index_t>(nrow) * ncol;
        morvatex::drop_small_components(INTEGER(labels), pixels, count,
                                        static_cast<morvatex::index_t>(REAL(min_area)[0]));
        Rf_setAttrib(labels, R_DimNamesSymbol, Rf_getAttrib(mask, R_DimNamesSymbol));
        SET_VECTOR_ELT(result, 1, Rf_ScalarReal(0));
        UNPROTECT(1);
        return result;
    });
}
