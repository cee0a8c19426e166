// The R side of the Gaussian smoothing (filters.cpp).
#include "filters.h"
#include "interface.h"

// A double matrix, or a double array of channels (rows x columns x
// channels), smoothed channel by channel into a new one with the same
// attributes; the R side has checked both arguments.
extern "C" SEXP _Morvatex_smooth_image(SEXP x, SEXP sigma) {
    return morvatex::in_interface_frame([&]() -> SEXP {
        int nrow = 0;
        int ncol = 0;
        morvatex::matrix_size(x, REALSXP, nrow, ncol, true);
        morvatex::check_scalar(sigma, REALSXP, "sigma is not one double");
        const double s = REAL(sigma)[0];
        const int radius = morvatex::gaussian_radius(s);
        const SEXP dim = Rf_getAttrib(x, R_DimSymbol);
        const int channels = Rf_length(dim) > 2 ? INTEGER(dim)[2] : 1;
        const SEXP out = PROTECT(Rf_allocVector(REALSXP, Rf_xlength(x)));
        DUPLICATE_ATTRIB(out, x);
        const std::vector<double> weights = morvatex::gaussian_weights(s, radius);
        const morvatex::index_t plane = static_cast<morvatex::index_t>(nrow) * ncol;
        for (int c = 0; c < channels; ++c) {
            morvatex::gaussian_smooth(REAL(x) + c * plane, nrow, ncol, weights,
                                      REAL(out) + c * plane);
            morvatex::poll_interrupt();
        }
        UNPROTECT(1);
        return out;
    });
}
