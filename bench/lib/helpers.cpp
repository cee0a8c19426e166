// What the benchmark's timing needs beside the package: identity of R
// objects, the floors (one read of an image, a fresh image at the least
// cost), putting an argument changed in place back, and the cost of pages
// fresh from the kernel.  Compiled by bench/measure.R with
// Rcpp::sourceCpp() and the package's src/ on the include path, so that the
// huge-page hint is the package's own (morvatex::prefer_huge_pages).
#include <Rcpp.h>

#include "morvatex.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

// Whether two R values are the very same object: the in-place routines must
// hand back the caller's matrices, not copies.
// [[Rcpp::export]]
bool same_object(SEXP a, SEXP b) {
    return a == b;
}

// One read of every pixel in storage order, the least that any routine of
// the package does: a count of the pixels that are not 0.  Unlike the unit
// sum(image), whose long double additions keep the processor busy, this
// pass waits on memory, so its growth from one side to the next shows what
// the memory of this machine does to a routine that reads its image once.
// [[Rcpp::export]]
double read_once(Rcpp::NumericMatrix image) {
    const double* p = image.begin();
    const R_xlen_t count = image.size();
    R_xlen_t set = 0;
    for (R_xlen_t i = 0; i < count; ++i) set += p[i] != 0.0;
    return static_cast<double>(set);
}

// The sum of every value of a double array in storage order, by four
// partial sums as numpy's sum() does: one read of every value of every
// channel, the floor under any per-cell statistic of all the channels on
// one thread (numpy's own sum() is the same floor where numpy is there).
// [[Rcpp::export]]
double plain_sum(Rcpp::NumericVector values) {
    const double* p = values.begin();
    const R_xlen_t count = values.size();
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    R_xlen_t i = 0;
    for (; i + 4 <= count; i += 4) {
        s0 += p[i];
        s1 += p[i + 1];
        s2 += p[i + 2];
        s3 += p[i + 3];
    }
    for (; i < count; ++i) s0 += p[i];
    return (s0 + s1) + (s2 + s3);
}

// A new zero-filled image at the least cost this machine offers: the floor
// under any routine that returns a new image, with the package's hint for
// huge pages.
// [[Rcpp::export]]
Rcpp::NumericMatrix new_image(int nrow, int ncol) {
    Rcpp::NumericMatrix m(Rcpp::no_init(nrow, ncol));
    double* data = m.begin();
    const R_xlen_t count = m.size();
    morvatex::prefer_huge_pages(data, static_cast<std::size_t>(count) * sizeof(double));
    std::fill(data, data + count, 0.0);
    return m;
}

// Writes the contents of `from` over `into`, in place and without
// allocating: an argument that a routine changes in place is put back to its
// starting state between two timed calls, so that at most one working copy
// of a large image is alive, and the copy lands in pages that are already
// backed.
// [[Rcpp::export]]
void copy_into(SEXP into, SEXP from) {
    if (TYPEOF(into) != TYPEOF(from) || XLENGTH(into) != XLENGTH(from))
        Rcpp::stop("copy_into: the two objects differ in type or length");
    switch (TYPEOF(into)) {
    case REALSXP:
        std::copy(REAL(from), REAL(from) + XLENGTH(from), REAL(into));
        break;
    case INTSXP:
        std::copy(INTEGER(from), INTEGER(from) + XLENGTH(from), INTEGER(into));
        break;
    case LGLSXP:
        std::copy(LOGICAL(from), LOGICAL(from) + XLENGTH(from), LOGICAL(into));
        break;
    default:
        Rcpp::stop("copy_into: only double, integer and logical vectors are put back");
    }
}

// Seconds to write `bytes` of pages just mapped, with the same hint as
// new_image(), but always from the kernel (malloc may hand out memory it
// kept): after the first call these are the pages the last call gave back,
// so this is what fresh memory costs when the host need not back it again.
// NA where there is no mmap.
// [[Rcpp::export]]
double mapped_pages_seconds(double bytes) {
#if defined(MAP_ANONYMOUS)
    const std::size_t n = static_cast<std::size_t>(bytes) / sizeof(double) * sizeof(double);
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return NA_REAL;
    morvatex::prefer_huge_pages(p, n);
    double* d = static_cast<double*>(p);
    const auto t0 = std::chrono::steady_clock::now();
    std::fill(d, d + n / sizeof(double), 0.0);
    const auto t1 = std::chrono::steady_clock::now();
    munmap(p, n);
    return std::chrono::duration<double>(t1 - t0).count();
#else
    (void)bytes;
    return NA_REAL;
#endif
}
