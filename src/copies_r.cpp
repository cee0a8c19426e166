// The R side of the value checks (copies.h): the first value of a line
// image, or of a label image, that the R interface refuses.  R's C API only.
#include "copies.h"
#include "glue.h"

#include <stdexcept>

namespace glue {

// 1-based index of the first value of a line image that is neither 0 nor -1
// (NA included), or 0 when there is none.  Logical images hold lines as TRUE,
// so only their NA is refused.
double first_non_line(SEXP lines) {
    const index_t n = Rf_xlength(lines);
    switch (TYPEOF(lines)) {
        case REALSXP:
            return static_cast<double>(morvatex::first_non_line(REAL(lines), n) + 1);
        case INTSXP:
            return static_cast<double>(morvatex::first_non_line(INTEGER(lines), n) + 1);
        case LGLSXP:
            return static_cast<double>(morvatex::first_na_logical(LOGICAL(lines), n) + 1);
        default:
            throw std::invalid_argument(not_line_image);
    }
}

// 1-based index of the first positive value of a label image that is no int
// id, or 0 when there is none; integer images hold none.
double first_bad_id(SEXP labels) {
    switch (TYPEOF(labels)) {
        case REALSXP:
            return static_cast<double>(
                morvatex::first_bad_int_id(REAL(labels), Rf_xlength(labels)) + 1);
        case INTSXP:
            return 0;
        default:
            throw std::invalid_argument(not_label_image);
    }
}

}  // namespace glue
