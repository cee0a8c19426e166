// Conventions shared by every routine: pixel addressing, value classes,
// integer conversion and the coordinate stack.  Each rule lives here once so
// that the subsystems cannot drift apart on, say, how NaN or -0.0 is treated.
#ifndef MORVATEX_H
#define MORVATEX_H

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace morvatex {

// Flat index into column-major data.  64 bits so that long vectors (more
// than 2^31 pixels) never wrap.
typedef std::int64_t index_t;

// Pixel (x, y) is element x + y * nrow: x is the row, y the column, both
// counted from 0.
inline index_t pixel_index(int x, int y, index_t nrow) {
    return static_cast<index_t>(x) + static_cast<index_t>(y) * nrow;
}

// One unsigned comparison per coordinate: negative values wrap to huge ones.
inline bool in_image(int x, int y, int nrow, int ncol) {
    return static_cast<unsigned>(x) < static_cast<unsigned>(nrow) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(ncol);
}

// Value classes.  Exact comparisons of doubles, so -0.0 is free and NaN is
// neither free nor a boundary.
inline bool is_free(double v) { return v == 0.0; }
inline bool is_boundary(double v) { return v == -1.0; }

// R's integer NA, the result of converting anything that has no 32-bit value.
const int NA_INT = INT_MIN;

// Truncation toward zero.  NaN, the infinities and values whose truncation
// lies outside the 32-bit range give NA_INT; the negated comparison catches
// NaN as well.
inline int to_int(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return NA_INT;
    return static_cast<int>(v);
}

// A stored value as R prints it, for the messages of argument errors.
inline std::string format_value(double v) {
    if (R_IsNA(v)) return "NA";
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// Asks the memory for the line that holds *p ahead of its use.  A hint only:
// nothing computed depends on it.
inline void prefetch(const double* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Asks for rows x0 to x1 of a column, x0 <= x1: eight doubles share a cache
// line.
inline void prefetch_rows(const double* col, int x0, int x1) {
    for (int x = x0; x < x1; x += 8) prefetch(col + x);
    prefetch(col + x1);
}

// Bit images: one bit per pixel, 64 rows of a column to a word.
typedef std::uint64_t word_t;
const int word_bits = 64;

// A pixel waiting on a fill's stack.  Both coordinates are kept so that the
// bounds test needs no division; R's dimensions fit in 32 bits each.
struct Pixel {
    int x;
    int y;
};

// Last in, first out, through push_back and pop_back.  A vector keeps its
// capacity across clear(), so one stack per call serves every fill of it.
// A fill's "top index" is size() - 1.
typedef std::vector<Pixel> CoordinateStack;

// Worker threads.  The entry frame settles the count for its call on the
// calling thread (from the session's setting, see threads.cpp); a routine
// asks how many threads a piece of work of `pixels` pixels deserves, which
// is 1 for images too small for threads to pay.
int call_threads();
int threads_for(index_t pixels);
void begin_call();
void remember_setting_process();

// Runs task(k) for k = 0 .. tasks - 1 on up to `threads` threads, the
// calling thread among them, and returns once every task has finished.
// Tasks are taken in increasing k, so when some fail, the one rethrown here
// (after every worker has joined) is that of the lowest k; tasks not yet
// taken by then are skipped.  A task must not touch R: no allocation, no
// printing, no Rcpp accessor that can throw into R.
typedef void (*TaskRunner)(void* task, index_t k);
void run_tasks(index_t tasks, int threads, TaskRunner runner, void* task);

template <typename Task>
void parallel_for(index_t tasks, int threads, Task& task) {
    run_tasks(tasks, threads, [](void* t, index_t k) { (*static_cast<Task*>(t))(k); }, &task);
}

// Splits `count` items into `parts` nearly equal ranges: range k starts at
// part_begin(count, parts, k) and ends where range k + 1 starts.
inline index_t part_begin(index_t count, index_t parts, index_t k) {
    return count / parts * k + std::min(k, count % parts);
}

}  // namespace morvatex

// The five routines that the entry points call.
Rcpp::List watershedC(Rcpp::NumericMatrix image, Rcpp::NumericMatrix seeds);
Rcpp::NumericMatrix generate_maskC(Rcpp::NumericMatrix mask, Rcpp::NumericMatrix work,
                                   Rcpp::NumericMatrix seeds);
Rcpp::List getInteractionsC(Rcpp::NumericMatrix image);
Rcpp::NumericMatrix fillMaskC(Rcpp::NumericMatrix mask, Rcpp::NumericMatrix work,
                              Rcpp::NumericMatrix seeds);
Rcpp::NumericMatrix growMarginC(Rcpp::NumericMatrix image, int radius);

#endif
