// The value checks of the R interface's images and the conversion that the
// contact scan needs, as passes over blocks of the image on the worker
// threads.  A check gives the first failing pixel in storage order, which
// the R side names in its error: each block finds its own first, and the
// lowest block that found one wins, so the answer is that of one thread.
#include "checks.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using morvatex::index_t;

// Values per block of a pass; a block with a bad value is searched again.
const index_t check_block = 4096;

index_t first_bad_id_in(const double* v, index_t begin, index_t end) {
    for (index_t start = begin; start < end; start += check_block) {
        const index_t stop = std::min(end, start + check_block);
        if (morvatex::any_bad_int_id(v + start, stop - start))
            return morvatex::find_bad_int_id(v, start, stop);
    }
    return -1;
}

// The first index that `find(begin, end)` gives over [0, n), by parts on
// the worker threads: the lowest part's own first.
template <typename Find>
index_t first_of_parts(index_t n, Find find) {
    const int threads = morvatex::threads_for(n, morvatex::Work::copies);
    if (threads == 1) return find(index_t(0), n);
    const index_t parts = 4 * static_cast<index_t>(threads);
    std::vector<index_t> found(static_cast<std::size_t>(parts), -1);
    auto part = [&](index_t k) {
        found[static_cast<std::size_t>(k)] =
            find(morvatex::part_begin(n, parts, k), morvatex::part_begin(n, parts, k + 1));
    };
    morvatex::parallel_for(parts, threads, part);
    for (const index_t at : found)
        if (at >= 0) return at;
    return -1;
}

}  // namespace

index_t morvatex::first_non_line(const double* lines, index_t n) {
    return first_of_parts(n, [&](index_t b, index_t e) { return first_non_line(lines, b, e); });
}

index_t morvatex::first_non_line(const int* lines, index_t n) {
    return first_of_parts(n, [&](index_t b, index_t e) { return first_non_line(lines, b, e); });
}

// R's logical NA is INT_MIN, as its integer NA.
index_t morvatex::first_na_logical(const int* lines, index_t n) {
    return first_of_parts(n, [&](index_t b, index_t e) {
        for (index_t i = b; i < e; ++i)
            if (lines[i] == NA_INT) return i;
        return index_t(-1);
    });
}

index_t morvatex::first_bad_int_id(const double* labels, index_t n) {
    return first_of_parts(n, [&](index_t b, index_t e) { return first_bad_id_in(labels, b, e); });
}

void morvatex::to_doubles(const int* image, index_t n, double* out) {
    // R's NA_real_: a NaN whose low word is 1954 (see is_na_real).
    const std::uint64_t na_bits = 0x7ff00000000007a2u;
    double na;
    std::memcpy(&na, &na_bits, sizeof na);
    const int threads = threads_for(n, Work::copies);
    const index_t parts = threads == 1 ? 1 : 4 * static_cast<index_t>(threads);
    auto part = [&](index_t k) {
        const index_t end = part_begin(n, parts, k + 1);
        for (index_t i = part_begin(n, parts, k); i < end; ++i)
            out[i] = image[i] == NA_INT ? na : static_cast<double>(image[i]);
    };
    parallel_for(parts, threads, part);
}
