// The R side of the h-maxima (maxima.h), labelled as marker regions by
// components.h.
#include "components.h"
#include "glue.h"
#include "maxima.h"

#include <memory>

namespace glue {

// The marker regions of a double matrix, ids in storage order, with its
// dimnames; `mask` is a logical matrix of the same size or NULL:
// list(labels, bad), `bad` the 1-based index of the first NA of the mask
// or 0.
SEXP find_maxima(SEXP image, SEXP h, SEXP mask, SEXP connectivity) {
    if (TYPEOF(image) != REALSXP) throw std::invalid_argument("not a double matrix");
    if (TYPEOF(h) != REALSXP || Rf_xlength(h) != 1)
        throw std::invalid_argument("h is not one double");
    if (TYPEOF(connectivity) != INTSXP || Rf_xlength(connectivity) != 1)
        throw std::invalid_argument("connectivity is not one integer");
    int nrow = 0;
    int ncol = 0;
    matrix_dims(image, nrow, ncol);
    if (!Rf_isNull(mask)) {
        int mrow = 0;
        int mcol = 0;
        mask_dims(mask, mrow, mcol);
        if (mrow != nrow || mcol != ncol)
            throw std::invalid_argument("the mask is not of the image's size");
    }
    const int conn = INTEGER(connectivity)[0];
    const SEXP result = PROTECT(image_and_bad(INTSXP, nrow, ncol));
    const SEXP labels = VECTOR_ELT(result, 0);
    const index_t pixels = static_cast<index_t>(nrow) * ncol;
    index_t bad = -1;
    {
        // The marks live only here, so that no C++ buffer is alive when R
        // allocates the attributes below.
        std::unique_ptr<int[]> marked(new int[static_cast<std::size_t>(pixels > 0 ? pixels : 1)]);
        bad = morvatex::h_maxima(REAL(image), Rf_isNull(mask) ? nullptr : LOGICAL(mask), nrow, ncol,
                                 REAL(h)[0], conn, marked.get());
        index_t count = 0;
        if (bad < 0) morvatex::label_mask(marked.get(), nrow, ncol, conn, INTEGER(labels), &count);
    }
    settle_image_and_bad(result, bad, image);
    UNPROTECT(1);
    return result;
}

}  // namespace glue
