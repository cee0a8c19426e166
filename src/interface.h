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

namespace morvatex {

typedef SEXP (*InterfaceBody)(void* context);
// Runs body(context) in the frame; what it returns must be unprotected
// when it returns, and it allocates R objects before any C++ buffer.
SEXP interface_call(InterfaceBody body, void* context);

template <typename Body>
SEXP in_interface_frame(Body body) {
    return interface_call([](void* b) -> SEXP { return (*static_cast<Body*>(b))(); }, &body);
}

// The rows and columns of a matrix, or of each channel of a 3-D array.
inline void matrix_size(SEXP x, int& nrow, int& ncol) {
    const SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    nrow = INTEGER(dim)[0];
    ncol = INTEGER(dim)[1];
}

}  // namespace morvatex

#endif
