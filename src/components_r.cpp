// The R side of the labelling of a mask's components (components.h).
#include "components.h"
#include "glue.h"

namespace glue {

// The label image of a logical matrix, with its dimnames: list(labels,
// bad), `bad` the 1-based index of the first NA or 0.
SEXP label_components(SEXP mask, SEXP connectivity, SEXP min_area) {
    if (TYPEOF(connectivity) != INTSXP || Rf_xlength(connectivity) != 1)
        throw std::invalid_argument("connectivity is not one integer");
    if (TYPEOF(min_area) != REALSXP || Rf_xlength(min_area) != 1)
        throw std::invalid_argument("min_area is not one double");
    int nrow = 0;
    int ncol = 0;
    mask_dims(mask, nrow, ncol);
    const SEXP result = PROTECT(image_and_bad(INTSXP, nrow, ncol));
    const SEXP labels = VECTOR_ELT(result, 0);
    index_t count = 0;
    const index_t bad = morvatex::label_mask(LOGICAL(mask), nrow, ncol, INTEGER(connectivity)[0],
                                             INTEGER(labels), &count);
    if (bad < 0)
        morvatex::drop_small_components(INTEGER(labels), static_cast<index_t>(nrow) * ncol, count,
                                        static_cast<index_t>(REAL(min_area)[0]));
    settle_image_and_bad(result, bad, mask);
    UNPROTECT(1);
    return result;
}

}  // namespace glue
