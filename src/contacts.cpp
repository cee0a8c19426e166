// Cell contacts: for every value met in a label image, the distinct positive
// ids found two pixels away along its row and column.
#include "morvatex.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using morvatex::index_t;
using morvatex::NA_INT;
using morvatex::to_int;

typedef std::vector<int> ContactList;

// Keys -1 ... dense.size() - 2 (lines, background and the ids of a label
// image) are found by indexing; any other key (NA, other negatives, ids past
// the dense range) lives in the ordered map.  The dense range is capped so
// that a few huge ids cannot make it large.
struct ContactTable {
    std::vector<ContactList> dense;
    std::map<int, ContactList> sparse;
    index_t dense_limit;
};

ContactList& contact_list(ContactTable& table, int key) {
    if (key >= -1 && key < table.dense_limit) {
        const std::size_t slot = static_cast<std::size_t>(key) + 1;
        if (slot >= table.dense.size()) {
            const std::size_t cap = static_cast<std::size_t>(table.dense_limit) + 1;
            table.dense.resize(std::min(cap, std::max(slot + 1, 2 * table.dense.size())));
        }
        return table.dense[slot];
    }
    return table.sparse[key];
}

// A (key, value) pair packed in 64 bits, key in the high half.
inline std::uint64_t pair_code(int key, int value) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) << 32) |
           static_cast<std::uint32_t>(value);
}

inline int code_key(std::uint64_t code) {
    return static_cast<int>(static_cast<std::uint32_t>(code >> 32));
}

inline int code_value(std::uint64_t code) {
    return static_cast<int>(static_cast<std::uint32_t>(code));
}

// Neighbouring pixels record the same few pairs over and over.  `recent` is a
// direct-mapped memory of pairs already appended: a pair found there is not
// appended again.  A pair that was pushed out of it is appended twice, and the
// final sort and dedup removes the repeat, so the lists come out the same.
const int recent_bits = 12;

inline std::size_t pair_slot(std::uint64_t code) {
    return static_cast<std::size_t>((code * 0x9E3779B97F4A7C15u) >> (64 - recent_bits));
}

struct ContactScan {
    ContactTable table;
    std::vector<std::uint64_t> recent;
    int cached_key;
    ContactList* cached_list;
};

// Contact values are positive doubles converted, so never -1: a slot holding
// value -1 is empty.
ContactScan start_scan(index_t visited) {
    ContactScan scan;
    scan.table.dense_limit = std::max<index_t>(4096, visited / 8);
    scan.recent.assign(std::size_t(1) << recent_bits, pair_code(0, -1));
    scan.cached_key = 0;
    scan.cached_list = nullptr;
    return scan;
}

void record(ContactScan& scan, std::uint64_t code) {
    std::uint64_t& seen = scan.recent[pair_slot(code)];
    if (seen == code) return;
    seen = code;
    const int key = code_key(code);
    if (key != scan.cached_key || scan.cached_list == nullptr) {
        scan.cached_list = &contact_list(scan.table, key);
        scan.cached_key = key;
    }
    ContactList& list = *scan.cached_list;
    const int value = code_value(code);
    if (list.empty() || list.back() != value) list.push_back(value);
}

// A probe counts when it holds a positive value other than the centre's,
// compared as doubles: a NaN probe never counts, a NaN centre differs from
// every probe.  Bitwise & keeps the test free of branches.
inline unsigned counts(double centre, double value) {
    return static_cast<unsigned>(value > 0) & static_cast<unsigned>(value != centre);
}

// Bit k of hits[x] tells whether probe k of pixel (x, y) counts, probes in
// the order (x - 2, y), (x, y - 2), (x + 2, y), (x, y + 2).  SSE2 compares
// two pixels at once with the same rules: cmpgt is false on NaN, cmpneq true
// on NaN.
void column_hits(std::uint8_t* hits, const double* col, index_t n, index_t x0, index_t x1) {
    index_t x = x0;
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd();
    for (; x + 2 <= x1; x += 2) {
        const double* q = col + x;
        const __m128d c = _mm_loadu_pd(q);
        const __m128d p0 = _mm_loadu_pd(q - 2);
        const __m128d p1 = _mm_loadu_pd(q - 2 * n);
        const __m128d p2 = _mm_loadu_pd(q + 2);
        const __m128d p3 = _mm_loadu_pd(q + 2 * n);
        const int m0 = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(p0, zero), _mm_cmpneq_pd(p0, c)));
        const int m1 = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(p1, zero), _mm_cmpneq_pd(p1, c)));
        const int m2 = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(p2, zero), _mm_cmpneq_pd(p2, c)));
        const int m3 = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(p3, zero), _mm_cmpneq_pd(p3, c)));
        hits[x] = static_cast<std::uint8_t>((m0 & 1) | (m1 & 1) << 1 | (m2 & 1) << 2 | (m3 & 1) << 3);
        hits[x + 1] = static_cast<std::uint8_t>(m0 >> 1 | (m1 >> 1) << 1 | (m2 >> 1) << 2 | (m3 >> 1) << 3);
    }
#endif
    for (; x < x1; ++x) {
        const double* q = col + x;
        const double c = q[0];
        hits[x] = static_cast<std::uint8_t>(counts(c, q[-2]) | counts(c, q[-2 * n]) << 1 |
                                            counts(c, q[2]) << 2 | counts(c, q[2 * n]) << 3);
    }
}

// The rows x0 <= x < x1 with a non-zero hit, in order.  Runs of eight zero
// bytes are passed over at once; inside a run that has a hit, rows are kept
// without a branch.  hits is zero outside x0 ... x1 - 1 and has eight bytes
// to spare past x1, so the reads stay inside it and add no rows.
std::size_t hit_rows(index_t* rows, const std::uint8_t* hits, index_t x0, index_t x1) {
    std::size_t m = 0;
    for (index_t x = x0; x < x1; x += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, hits + x, sizeof eight);
        if (eight == 0) continue;
        for (index_t k = x; k < x + 8; ++k) {
            rows[m] = k;
            m += hits[k] != 0;
        }
    }
    return m;
}

// Appends at out the pairs (centre, probe k) for the bits k set in h and
// returns the end.  Every pair is written, and only the end moves by the bit,
// so there is no branch.  cvttpd2dq gives INT_MIN for NaN and for values out
// of range, which is exactly what to_int gives, and converts two at once.
inline std::uint64_t* gather_pairs(std::uint64_t* out, const double* q, index_t n, unsigned h) {
#if defined(__SSE2__)
    const __m128i key = _mm_set1_epi32(_mm_cvttsd_si32(_mm_load_sd(q)));
    const __m128i v01 = _mm_cvttpd_epi32(_mm_set_pd(q[-2 * n], q[-2]));
    const __m128i v23 = _mm_cvttpd_epi32(_mm_set_pd(q[2 * n], q[2]));
    // Value in the low half, key in the high half of each 64-bit lane.
    const __m128i c01 = _mm_unpacklo_epi32(v01, key);
    const __m128i c23 = _mm_unpacklo_epi32(v23, key);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), c01);
    out += h & 1u;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(c01, c01));
    out += h >> 1 & 1u;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), c23);
    out += h >> 2 & 1u;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(c23, c23));
    out += h >> 3 & 1u;
#else
    const int key = to_int(q[0]);
    *out = pair_code(key, to_int(q[-2]));
    out += h & 1u;
    *out = pair_code(key, to_int(q[-2 * n]));
    out += h >> 1 & 1u;
    *out = pair_code(key, to_int(q[2]));
    out += h >> 2 & 1u;
    *out = pair_code(key, to_int(q[2 * n]));
    out += h >> 3 & 1u;
#endif
    return out;
}

// Every pixel with two rows and two columns of image on each side, so every
// probe lies inside the image.  Lists are sorted at the end, so storage order
// is as good as any and the cheapest to read.  Most pixels of a label image
// have no counting probe: the tests are made without branches for a whole
// column first, and only the pixels with a hit are converted, their pairs
// gathered without a branch before they go through `recent`.
void scan_contacts(ContactScan& scan, const double* p, int nrow, int ncol) {
    const index_t n = nrow;
    std::vector<std::uint8_t> hits(static_cast<std::size_t>(n) + 8, 0);
    std::vector<index_t> rows(static_cast<std::size_t>(n) + 8);
    std::vector<std::uint64_t> pairs(4 * static_cast<std::size_t>(n));
    for (index_t y = 2; y < ncol - 2; ++y) {
        const double* col = p + y * n;
        column_hits(hits.data(), col, n, 2, n - 2);
        const std::size_t m = hit_rows(rows.data(), hits.data(), 2, n - 2);
        std::size_t k = 0;
        for (std::size_t i = 0; i < m; ++i)
            k = gather_pairs(pairs.data() + k, col + rows[i], n, hits[rows[i]]) - pairs.data();
        for (std::size_t i = 0; i < k; ++i) record(scan, pairs[i]);
    }
}

void finish_list(ContactList& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

SEXP key_name(int key) {
    return key == NA_INT ? NA_STRING : Rf_mkChar(std::to_string(key).c_str());
}

// The named list of integer vectors, keys in ascending signed order: map keys
// below the dense range, the dense keys, then map keys above it.
Rcpp::List contact_result(ContactTable& table) {
    std::size_t keys = table.sparse.size();
    for (ContactList& list : table.dense) {
        if (list.empty()) continue;
        finish_list(list);
        ++keys;
    }
    for (auto& entry : table.sparse) finish_list(entry.second);

    Rcpp::List lists(keys);
    Rcpp::CharacterVector names(keys);
    R_xlen_t k = 0;
    auto put = [&](int key, const ContactList& list) {
        lists[k] = Rcpp::IntegerVector(list.begin(), list.end());
        names[k] = key_name(key);
        ++k;
    };
    auto above = table.sparse.lower_bound(-1);
    for (auto it = table.sparse.begin(); it != above; ++it) put(it->first, it->second);
    for (std::size_t slot = 0; slot < table.dense.size(); ++slot)
        if (!table.dense[slot].empty()) put(static_cast<int>(slot) - 1, table.dense[slot]);
    for (auto it = above; it != table.sparse.end(); ++it) put(it->first, it->second);
    lists.attr("names") = names;

    Rcpp::List result(1);
    result[0] = lists;
    return result;
}

}  // namespace

Rcpp::List getInteractionsC(Rcpp::NumericMatrix image) {
    const int nrow = image.nrow();
    const int ncol = image.ncol();
    const index_t visited =
        nrow > 4 && ncol > 4 ? static_cast<index_t>(nrow - 4) * (ncol - 4) : 0;
    ContactScan scan = start_scan(visited);
    if (visited > 0) scan_contacts(scan, image.begin(), nrow, ncol);
    return contact_result(scan.table);
}
