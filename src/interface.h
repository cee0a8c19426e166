// The frame of the R interface's routines, for the units beside init.cpp
// that hold the R side of a kernel without Rcpp: R's C API only, and the
// frame of init.cpp around it (the thread count of the call, interrupts,
// C++ exceptions turned into R errors).
#ifndef MORVATEX_INTERFACE_H
#define MORVATEX_INTERFACE_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <R.h>
#include <Rinternals.h>

#include <stdexcept>

namespace morvatex {

typedef SEXP (*InterfaceBody)(void* context);
// Runs body(context) in the frame; what it returns must be unprotected
// when it returns, and it allocates R objects before any C++ buffer.
SEXP interface_call(InterfaceBody body, void* context);

template <typename Body>
SEXP in_interface_frame(Body body) {
    return interface_call([](void* b) -> SEXP { return (*static_cast<Body*>(b))(); }, &body);
}

// The rows and columns of a matrix of R type `type` (or, with `arrays`, of
// each channel of an array of three dimensions), which the R side has
// checked; anything else, passed to the routine directly, is refused.
inline void matrix_size(SEXP x, SEXPTYPE type, int& nrow, int& ncol, bool arrays = false) {
    const SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    const int dims = TYPEOF(dim) == INTSXP ? Rf_length(dim) : 0;
    if (TYPEOF(x) != type || !(dims == 2 || (arrays && dims == 3)))
        throw std::invalid_argument(type == LGLSXP ? "not a logical matrix"
                                                   : "not a double matrix");
    nrow = INTEGER(dim)[0];
    ncol = INTEGER(dim)[1];
}

// A length-one vector of R type `type`, or a refusal.
inline void check_scalar(SEXP x, SEXPTYPE type, const char* what) {
    if (TYPEOF(x) != type || Rf_xlength(x) != 1) throw std::invalid_argument(what);
}

}  // namespace morvatex

#endif
