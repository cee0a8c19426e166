// Conventions shared by every routine: pixel addressing, value classes,
// integer conversion, bounds, runs, fill limits and the coordinate stack;
// the worker threads and their splits of work are in threads.h, which this
// header includes.  Each rule lives here once so that the subsystems
// cannot drift apart on, say, how NaN or -0.0 is treated.
//
// Plain C++ only: this header does not see R.  The kernels include it and
// nothing of R's, so code that runs on worker threads cannot touch R by
// construction.  R is seen only by the R sides (*_r.cpp, glue.h) and the
// entry frames (init.cpp): each subsystem's header (masks.h, ...) declares
// its kernels in plain types, and its R side converts the arguments,
// allocates and builds R's objects on the calling thread.  A kernel raises
// its routine's argument errors as std::invalid_argument before it writes
// anything.
#ifndef MORVATEX_H
#define MORVATEX_H

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One switch for every SIMD path: MORVATEX_SIMD is 1 where SSE2 is there to
// use and the build did not ask for MORVATEX_NO_SIMD.  Each SIMD path has a
// scalar twin that gives the same bits; building with -DMORVATEX_NO_SIMD is
// how the tests reach the twins on x86-64, where SSE2 is always present.
#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__) && !defined(MORVATEX_NO_SIMD)
#define MORVATEX_SIMD 1
#include <emmintrin.h>
#else
#define MORVATEX_SIMD 0
#endif

// MORVATEX_ASSERT(condition) states a precondition that the code relies on
// but does not test.  Builds with -DMORVATEX_DEBUG (the sanitizer builds)
// check it and stop the process at the first one broken; other builds
// compile it away, so it costs nothing in the hot loops.
#if defined(MORVATEX_DEBUG)
#define MORVATEX_ASSERT(condition)      \
    ((condition) ? static_cast<void>(0) \
                 : morvatex::assertion_failed(#condition, __FILE__, __LINE__))
#else
#define MORVATEX_ASSERT(condition) static_cast<void>(0)
#endif

namespace morvatex {

#if defined(MORVATEX_DEBUG)
[[noreturn]] inline void assertion_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "morvatex: %s:%d: precondition failed: %s\n", file, line, condition);
    std::abort();
}
#endif

// Flat index into column-major data.  64 bits so that long vectors (more
// than 2^31 pixels) never wrap.
typedef std::int64_t index_t;

// Pixel (x, y) is element x + y * nrow: x is the row, y the column, both
// counted from 0.
inline index_t pixel_index(int x, int y, index_t nrow) {
    return static_cast<index_t>(x) + static_cast<index_t>(y) * nrow;
}

// Bounds.  0 <= v < n by one unsigned comparison: a negative v wraps to a
// value above every int.  n >= 0.
inline bool in_range(int v, int n) { return static_cast<unsigned>(v) < static_cast<unsigned>(n); }

inline bool in_image(int x, int y, int nrow, int ncol) {
    return in_range(x, nrow) && in_range(y, ncol);
}

// The pixels whose four direct neighbours all lie inside the image: rows
// 1 .. nrow - 2 and columns 1 .. ncol - 2.  Walks decide once per pixel
// whether it is one, and read its neighbours without bounds tests if so.
struct Interior {
    unsigned rows;  // nrow - 2, or 0 when there are no such rows
    unsigned cols;

    Interior(int nrow, int ncol) : rows(inner(nrow)), cols(inner(ncol)) {}
    // x - 1 wraps to a huge unsigned value for x = 0.
    bool contains(int x, int y) const {
        return static_cast<unsigned>(x - 1) < rows && static_cast<unsigned>(y - 1) < cols;
    }

  private:
    static unsigned inner(int n) { return n > 2 ? static_cast<unsigned>(n - 2) : 0u; }
};

// Value classes.  Exact comparisons of doubles, so -0.0 is free and NaN is
// neither free nor a boundary.
//
// -0.0 is free wherever a pixel is tested, but a pixel written back must
// keep its sign, and the units get that in two ways, each for its reason:
// - the watershed's flood (fill.cpp) gives up on a region that holds a
//   -0.0 and leaves it to the step-by-step fill, which never writes a free
//   pixel back: callers hardly ever pass -0.0, and a flood that gives up
//   costs only time;
// - the mask walks (masks.cpp) list the -0.0 pixels that they claim and
//   restore them when they give a walk back: giving walks back is part of
//   their normal two-round pass, so a -0.0 must not send a region to the
//   slow round.
// The contacts and the margins only read, and compare -0.0 equal to 0.0.
inline bool is_free(double v) { return v == 0.0; }
inline bool is_boundary(double v) { return v == -1.0; }

// What a line image may hold: 0 (or -0.0) and -1, for double and integer
// images alike.  The | rather than || keeps the test free of branches, so
// that a loop over many values can test them at once.
template <typename T>
inline bool is_line_value(T v) {
    return (v == 0) | (v == -1);
}

// The first index of [begin, end) whose value is no line value, or -1.
template <typename T>
index_t find_non_line(const T* v, index_t begin, index_t end) {
    for (index_t i = begin; i < end; ++i)
        if (!is_line_value(v[i])) return i;
    return -1;
}

// The same by stretches, calling visit(i, v[i]) on the way: for every index
// when every value is a line value, else at least up to the first that is
// not.  A stretch has no early exit, so that the compiler can test (and
// visit) many values at once; only the stretch that holds a bad value is
// searched again.  The checked copies of line images and the line check of
// the R interface are this one scan.
// The stretch of that scan, in values.
const index_t line_stretch = 4096;

struct NoVisit {
    template <typename T>
    void operator()(index_t, T) const {}
};

template <typename T, typename Visit>
index_t first_non_line(const T* v, index_t begin, index_t end, Visit visit) {
    for (index_t start = begin; start < end; start += line_stretch) {
        const index_t stop = std::min(end, start + line_stretch);
        bool bad = false;
        for (index_t i = start; i < stop; ++i) {
            const T x = v[i];
            visit(i, x);
            bad |= !is_line_value(x);
        }
        if (bad) return find_non_line(v, start, stop);
    }
    return -1;
}

template <typename T>
index_t first_non_line(const T* v, index_t begin, index_t end) {
    return first_non_line(v, begin, end, NoVisit());
}

// R's integer NA, the result of converting anything that has no 32-bit value.
const int NA_INT = INT_MIN;

// Truncation toward zero.  NaN, the infinities and values whose truncation
// lies outside the 32-bit range give NA_INT.  SSE2's cvttsd2si gives
// exactly that in one instruction (0x80000000, its "integer indefinite",
// for every value it cannot convert); the scalar form gets it from one
// negated comparison, which catches NaN as well.
inline int to_int(double v) {
#if MORVATEX_SIMD
    return _mm_cvttsd_si32(_mm_set_sd(v));
#else
    if (!(v > -2147483649.0 && v < 2147483648.0)) return NA_INT;
    return static_cast<int>(v);
#endif
}

// Seeds.  A coordinate of a seed is its value truncated toward zero and
// counted from 0: x the row, y the column.  NaN and values with no 32-bit
// value become NA_INT, which lies in no image, so one unsigned comparison
// against the extent decides whether a coordinate is inside.
inline int seed_coordinate(double v) { return to_int(v); }
inline bool seed_inside(int coordinate, int extent) { return in_range(coordinate, extent); }

// Cell ids of the R interface's contact and margin routines, which hold them
// as int.  A positive value must be a whole number up to INT_MAX; 0, negative
// values, NaN and NA are pixels of no cell.  A truncation that does not give
// the value back is either a fraction or a value with no 32-bit value (to_int
// gives NA_INT, which is negative), which is the whole rule in one compare.
inline bool is_bad_int_id(double v) { return (v > 0) & (static_cast<double>(to_int(v)) != v); }

// Whether any of v[0 .. n) is a bad id, without an early exit, so that the
// loop tests many values at once; the SIMD form is the same rule on two
// lanes: cvttpd2dq gives 0x80000000 for what it cannot convert, as to_int.
inline bool any_bad_int_id(const double* v, index_t n) {
    index_t i = 0;
    bool bad = false;
#if MORVATEX_SIMD
    const __m128d zero = _mm_setzero_pd();
    __m128d acc = zero;
    for (; i + 2 <= n; i += 2) {
        const __m128d x = _mm_loadu_pd(v + i);
        const __m128d back = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
        acc = _mm_or_pd(acc, _mm_and_pd(_mm_cmpgt_pd(x, zero), _mm_cmpneq_pd(back, x)));
    }
    bad = _mm_movemask_pd(acc) != 0;
#endif
    for (; i < n; ++i) bad |= is_bad_int_id(v[i]);
    return bad;
}

// The first index of [begin, end) that holds a bad id, or -1.
inline index_t find_bad_int_id(const double* v, index_t begin, index_t end) {
    for (index_t i = begin; i < end; ++i)
        if (is_bad_int_id(v[i])) return i;
    return -1;
}

// Cell ids of the per-cell tables, outlines and seeds, which hold them as
// double: a positive value must be a whole number up to 2^53, beyond which
// doubles no longer tell neighbouring ids apart.  Every positive int is one.
const double largest_id = 9007199254740992.0;  // 2^53
inline bool bad_id(double v) { return v != std::trunc(v) || v > largest_id; }
inline bool bad_id(int) { return false; }

// Walks a column of `nrow` values as runs of equal cell ids, calling
// visit(start, end, v) for each run of rows [start, end) holding id v.  NaN,
// NA, 0 and every negative value are no cell.  The walk stops at the first
// run whose value is a bad id, returning its first row; -1 after the whole
// column.
template <typename T, typename Visit>
inline int for_each_cell_run(const T* col, int nrow, Visit visit) {
    int x = 0;
    while (x < nrow) {
        const T v = col[x];
        if (!(v > 0)) {
            ++x;
            continue;
        }
        const int start = x;
        while (++x < nrow && col[x] == v) {
        }
        if (bad_id(v)) return start;
        visit(start, x, v);
    }
    return -1;
}

// R's NA_real_ is the NaN whose low 32 bits hold 1954; every other NaN
// prints as NaN.  The same test as R_IsNA, and the same value as
// NA_REAL, without R.
const std::uint32_t na_real_low_word = 1954u;
inline bool is_na_real(double v) {
    if (!std::isnan(v)) return false;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0xffffffffu) == na_real_low_word;
}
inline double na_real() {
    const std::uint64_t bits = 0x7ff0000000000000u | na_real_low_word;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A stored value as R prints it, for the messages of argument errors.
inline std::string format_value(double v) {
    if (is_na_real(v)) return "NA";
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// Asks the memory for the line that holds *p ahead of its use.  A hint only:
// nothing computed depends on it.
inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Asks for rows x0 to x1 of a column, x0 <= x1: a cache line holds 64
// bytes, eight doubles or sixteen ints.
template <typename T>
inline void prefetch_rows(const T* col, int x0, int x1) {
    MORVATEX_ASSERT(x0 <= x1);
    const int per_line = static_cast<int>(64 / sizeof(T));
    for (int x = x0; x < x1; x += per_line) prefetch(col + x);
    prefetch(col + x1);
}

// A fresh result of many megabytes is first touched by the routine that
// fills it, one page fault per 4 KiB page; asking for huge pages where the
// system offers them on request saves most of those faults (at 4096^2 about
// 600 faults instead of 33 000 for a double image, and a quarter of the
// margins' time).  Only a hint: nothing changes if it is refused.  What
// stays is the kernel clearing each page before it is written, and on a
// virtual machine, for pages the host has taken back, the host backing them
// again; neither depends on the order or size of the writes.  Called on the
// fresh memory before its first write, from the calling thread.  For
// memory that outlives the call, see the note in glue.h: a result that R
// keeps until its next collection can lose more than the hint saves.
inline void prefer_huge_pages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    const std::uintptr_t huge = std::uintptr_t(1) << 21;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (first + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (first + bytes) & ~(huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Asks the system for every page of fresh memory at once, before its first
// write, instead of one fault per 4 KiB page as the writes reach them: the
// same zeroed pages, got in one request (Linux 5.14 and later; elsewhere,
// or when refused, nothing changes).  Unlike huge pages, it asks for no
// memory that the system must first gather, so it suits results that R
// keeps.  Called from the calling thread.
inline void populate_pages(void* data, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    const std::uintptr_t page = 4096;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (first + page - 1) & ~(page - 1);
    const std::uintptr_t end = (first + bytes) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Bit images: one bit per pixel, 64 rows of a column to a word.
typedef std::uint64_t word_t;
const int word_bits = 64;

// Rows x0 .. x1 (inclusive, x0 <= x1) of column y, taken together by a walk.
struct Run {
    int x0;
    int x1;
    int y;
};

// Fill limits.  Every fill counts the pixels waiting on its stack after each
// step and ends once they reach `ends_at`: the watershed abandons its cell at
// 1000 waiting (size >= 1000), the mask fill stops with more than 1000
// waiting (size > 1000, so ends_at = 1001).
//
// Below a size that follows from ends_at, a region cannot reach the limit
// whatever the order of visits, so a fill of it may claim it whole in any
// order.  After step k >= 1, k pixels have been visited, and the waiting
// pixels are distinct pixels of the region that are neither the seed nor
// visited: at most R - k of a region of R pixels.  The seed's step pushes
// four pixels at most and every later step three, its own pusher being
// claimed already, so at most 2k + 2 wait.  Reaching ends_at = W therefore
// needs k >= max(1, (W - 1) / 2) (integer division: 2k + 2 >= W) and
// R >= k + W, and a region of at most W + max(1, (W - 1) / 2) - 1 pixels
// never ends early: 1498 for the watershed's 1000, 1500 for the mask fill's
// 1001.
constexpr std::size_t sure_region(std::size_t ends_at) {
    if (ends_at == std::numeric_limits<std::size_t>::max()) return ends_at;
    const std::size_t steps = (ends_at - 1) / 2;
    return ends_at + (steps > 1 ? steps : 1) - 1;
}

// The ends_at of a limit given as a double: the fill ends once `waiting`
// pixels wait with `at_least`, once more than `waiting` wait without.  +Inf
// and values too large to be reached give the largest size_t, which no
// stack reaches.
inline std::size_t waiting_limit(double waiting, bool at_least) {
    const double whole = at_least ? std::ceil(waiting) : std::floor(waiting) + 1.0;
    if (!(whole < 4.0e18)) return std::numeric_limits<std::size_t>::max();
    return whole < 1.0 ? 1u : static_cast<std::size_t>(whole);
}

// A pixel waiting on a fill's stack.  Both coordinates are kept so that the
// bounds test needs no division; R's dimensions fit in 32 bits each.
struct Pixel {
    int x;
    int y;
};

// Union-find with path halving over parent[], the root of a set always
// its smallest member: join_sets links the larger root below the smaller,
// so the root of a set does not depend on the order of the joins, and a
// member's parent is never after it.
template <typename P>
inline P find_root(P* parent, P p) {
    while (parent[p] != p) {
        parent[p] = parent[parent[p]];
        p = parent[p];
    }
    return p;
}

template <typename P>
inline void join_sets(P* parent, P a, P b) {
    a = find_root(parent, a);
    b = find_root(parent, b);
    if (a < b) parent[b] = a;
    if (b < a) parent[a] = b;
}

// Last in, first out, through push_back and pop_back.  A vector keeps its
// capacity across clear(), so one stack per call serves every fill of it.
// A fill's "top index" is size() - 1.
typedef std::vector<Pixel> CoordinateStack;

}  // namespace morvatex

// The worker threads, their splits of work and the interrupt polls.
#include "threads.h"

#endif
