// The R side of the h-maxima (maxima.cpp), labelled as marker regions by
// components.cpp.
#include "components.h"
#include "interface.h"
#include "maxima.h"

#include <memory>

// The marker regions of a double matrix, ids in storage order, with its
// dimnames; `mask` is a logical matrix of the same size or NULL.  Or `bad`,
// the 1-based index of the first NA of the mask.
extern "C" SEXP _Morvatex_find_maxima(SEXP image, SEXP h, SEXP mask, SEXP connectivity) {
    return morvatex::in_interface_frame([&]() -> SEXP {
        int nrow = 0;
        int ncol = 0;
        morvatex::matrix_size(image, REALSXP, nrow, ncol);
        morvatex::check_scalar(h, REALSXP, "h is not one double");
        morvatex::check_scalar(connectivity, INTSXP, "connectivity is not one integer");
        if (!Rf_isNull(mask)) {
            int mrow = 0;
            int mcol = 0;
            morvatex::matrix_size(mask, LGLSXP, mrow, mcol);
            if (mrow != nrow || mcol != ncol)
                throw std::invalid_argument("the mask is not of the image's size");
        }
        const int conn = INTEGER(connectivity)[0];
        const SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
        const SEXP labels = Rf_allocMatrix(INTSXP, nrow, ncol);
        SET_VECTOR_ELT(result, 0, labels);
        SET_VECTOR_ELT(result, 1, Rf_ScalarReal(0));
        const morvatex::index_t pixels = static_cast<morvatex::index_t>(nrow) * ncol;
        morvatex::index_t bad = -1;
        {
            // The marks live only here, so that no C++ buffer is alive when
            // R allocates the attributes below.
            std::unique_ptr<int[]> marked(
                new int[static_cast<std::size_t>(pixels > 0 ? pixels : 1)]);
            bad = morvatex::h_maxima(REAL(image), Rf_isNull(mask) ? nullptr : LOGICAL(mask), nrow,
                                     ncol, REAL(h)[0], conn, marked.get());
            morvatex::index_t count = 0;
            if (bad < 0)
                morvatex::label_mask(marked.get(), nrow, ncol, conn, INTEGER(labels), &count);
        }
        if (bad >= 0)
            REAL(VECTOR_ELT(result, 1))[0] = static_cast<double>(bad + 1);
        else
            Rf_setAttrib(labels, R_DimNamesSymbol, Rf_getAttrib(image, R_DimNamesSymbol));
        UNPROTECT(1);
        return result;
    });
}
