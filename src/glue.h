// What the R side of every subsystem (<subsystem>_r.cpp, beside the
// subsystem's kernel) shares: the dispatch on a label image's type, the
// dimensions of a checked matrix, the result for an unusable id, one text
// for each error, scratch memory, and the guard under which a result is
// built while C++ buffers are alive.  The entry frames and the registration
// table that call the R sides are in init.cpp.  The R sides run on the
// calling thread only; R's C API here, so that a unit that needs no Rcpp
// does without its debug information (about a megabyte per unit).
#ifndef MORVATEX_GLUE_H
#define MORVATEX_GLUE_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "morvatex.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

namespace glue {

using morvatex::index_t;

// The texts of the errors that several R sides raise.  The R functions
// check their arguments first, so these reach a user only through a call
// of the native routine itself.
const char* const not_label_image = "a label image must be an integer or double matrix";
const char* const not_line_image = "a line image must be a logical, integer or double matrix";
const char* const not_matrix = "not a matrix";

// f(REAL(labels)) or f(INTEGER(labels)), by the type of a label image.
template <typename F>
auto with_labels(SEXP labels, F f) -> decltype(f(REAL(labels))) {
    if (TYPEOF(labels) == REALSXP) return f(REAL(labels));
    if (TYPEOF(labels) == INTSXP) return f(INTEGER(labels));
    throw std::invalid_argument(not_label_image);
}

// The matrix's dimensions, which the R side has checked to be a matrix.
struct Dims {
    int nrow;
    int ncol;
};
inline Dims dims_of(SEXP matrix) {
    const SEXP dim = Rf_getAttrib(matrix, R_DimSymbol);
    return {INTEGER(dim)[0], INTEGER(dim)[1]};
}

// The rows and columns of a matrix argument that the R side has checked.
inline void matrix_dims(SEXP x, int& nrow, int& ncol) {
    if (!Rf_isMatrix(x)) throw std::invalid_argument(not_matrix);
    const SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    nrow = INTEGER(dim)[0];
    ncol = INTEGER(dim)[1];
}

// The dimensions of a logical matrix (a mask), or a refusal.
inline void mask_dims(SEXP mask, int& nrow, int& ncol) {
    if (TYPEOF(mask) != LGLSXP) throw std::invalid_argument("not a logical matrix");
    matrix_dims(mask, nrow, ncol);
}

// list(image, bad): a fresh nrow x ncol matrix of R type `type` for a
// routine to fill, and `bad` 0, for the 1-based index of a refused value
// (unprotected).
inline SEXP image_and_bad(SEXPTYPE type, int nrow, int ncol) {
    const SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(result, 0, Rf_allocMatrix(type, nrow, ncol));
    SET_VECTOR_ELT(result, 1, Rf_ScalarReal(0));
    UNPROTECT(1);
    return result;
}

// Settles what image_and_bad() made once its routine has run: the 1-based
// index of the first refused value (`bad` is 0-based, below 0 for none),
// or else the dimnames of `like` on the image.  No C++ buffer may be alive:
// setting the attribute allocates.
inline void settle_image_and_bad(SEXP result, index_t bad, SEXP like) {
    if (bad >= 0)
        REAL(VECTOR_ELT(result, 1))[0] = static_cast<double>(bad + 1);
    else
        Rf_setAttrib(VECTOR_ELT(result, 0), R_DimNamesSymbol, Rf_getAttrib(like, R_DimNamesSymbol));
}

// The scratch images, freed before the call returns, ask for huge pages
// before their first write: at 4096^2 on one thread the hint alone took
// cell_masks from 240 to 140 ms (and segment_cells, while it still had a
// scratch copy, from 155 to 105).  The results do not: they live until R's garbage collector frees
// them, so calls in a row keep taking memory that the system has not handed out lately, and there
// huge pages made the calls before each collection twice as slow (measured on a virtual machine,
// where such memory is backed by the host on first touch).

// Memory for n doubles that nothing has written yet.
inline std::unique_ptr<double[]> fresh_doubles(std::size_t n) {
    std::unique_ptr<double[]> p(new double[n]);
    morvatex::prefer_huge_pages(p.get(), n * sizeof(double));
    return p;
}

// Memory for n doubles that hold 0.0, the zeros coming from the system's
// fresh pages instead of a pass over them.
struct FreeDeleter {
    void operator()(double* p) const { std::free(p); }
};
inline std::unique_ptr<double[], FreeDeleter> zero_doubles(std::size_t n) {
    std::unique_ptr<double[], FreeDeleter> p(
        static_cast<double*>(std::calloc(std::max<std::size_t>(n, 1), sizeof(double))));
    if (!p) throw std::bad_alloc();
    morvatex::prefer_huge_pages(p.get(), n * sizeof(double));
    return p;
}

// fill(data) under R_UnwindProtect, an R error in there (memory running
// out) turned into a C++ exception that the entry frame hands on to R once
// the call's C++ frames are gone (init.cpp).
SEXP unwind_protect(SEXP (*fill)(void* data), void* data);

// An R result allocated and filled by `fill`, with R's own errors in there
// (memory running out) turned into a C++ exception: the frames above it
// then unwind, freeing what they own, before the entry frame hands the
// error on to R.  A plain R error would jump over their destructors.
// `fill` owns nothing with a destructor and uses R's C API only, since the
// jump passes over its own frame.
template <typename Fill>
SEXP r_result(Fill fill) {
    return unwind_protect([](void* f) -> SEXP { return (*static_cast<Fill*>(f))(); }, &fill);
}

// An R object kept from the collector while the handle lives, on R's
// protect stack: handles end in the reverse order of their making, as
// scopes do.  For a result that is allocated (under r_result) before a
// kernel writes into it.
class Protected {
  public:
    explicit Protected(SEXP x) : x_(x) { PROTECT(x_); }
    ~Protected() { UNPROTECT(1); }
    Protected(const Protected&) = delete;
    Protected& operator=(const Protected&) = delete;
    SEXP get() const { return x_; }

  private:
    SEXP x_;
};

// A list of one number, list(name = value), built under the guard: the
// early answer of a routine while its buffers are alive.
inline SEXP number_result(const char* name, double value) {
    return r_result([&] {
        const char* names[] = {name, ""};
        SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(out, 0, Rf_ScalarReal(value));
        UNPROTECT(1);
        return out;
    });
}

// list(bad = bad + 1): the result of a routine that found, at flat index
// `bad`, a value that is no usable id (or the first NA of a mask).
inline SEXP bad_result(index_t bad) { return number_result("bad", static_cast<double>(bad + 1)); }

// A fresh R vector of `type` holding v's values, inside a fill of
// r_result.
template <typename T>
SEXP vector_of(SEXPTYPE type, const T* v, std::size_t n) {
    SEXP out = Rf_allocVector(type, static_cast<R_xlen_t>(n));
    if (type == REALSXP)
        std::copy(v, v + n, REAL(out));
    else if (type == INTSXP)
        std::copy(v, v + n, INTEGER(out));
    else
        std::copy(v, v + n, LOGICAL(out));
    return out;
}

// Settles the thread count of the call that starts, on the calling thread,
// from R's options (init.cpp).
void begin_call();

}  // namespace glue

#endif
