// The R side of the Gaussian smoothing (filters.h).
#include "filters.h"
#include "glue.h"

#include <vector>

namespace glue {

// A double matrix, or a double array of channels (rows x columns x
// channels), smoothed channel by channel into a new one with the same
// attributes; the R side has checked both arguments.
SEXP smooth_image(SEXP x, SEXP sigma) {
    const SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    const int dims = TYPEOF(dim) == INTSXP ? Rf_length(dim) : 0;
    if (TYPEOF(x) != REALSXP || (dims != 2 && dims != 3))
        throw std::invalid_argument("not a double matrix or array of channels");
    if (TYPEOF(sigma) != REALSXP || Rf_xlength(sigma) != 1)
        throw std::invalid_argument("sigma is not one double");
    const int nrow = INTEGER(dim)[0];
    const int ncol = INTEGER(dim)[1];
    const int channels = dims == 3 ? INTEGER(dim)[2] : 1;
    const double s = REAL(sigma)[0];
    const int radius = morvatex::gaussian_radius(s);
    const SEXP out = PROTECT(Rf_allocVector(REALSXP, Rf_xlength(x)));
    DUPLICATE_ATTRIB(out, x);
    {
        const std::vector<double> weights = morvatex::gaussian_weights(s, radius);
        const index_t plane = static_cast<index_t>(nrow) * ncol;
        for (int c = 0; c < channels; ++c) {
            morvatex::gaussian_smooth(REAL(x) + c * plane, nrow, ncol, weights,
                                      REAL(out) + c * plane);
            morvatex::poll_interrupt();
        }
    }
    UNPROTECT(1);
    return out;
}

}  // namespace glue
