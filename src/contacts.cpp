// Cell contacts: for every value met in a label image, the distinct positive
// ids found two pixels away along its row and column.
#include "morvatex.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// Neighbouring pixels record the same few pairs over and over.  `recent` is a
// direct-mapped memory of pairs already appended: a pair found there is not
// appended again.  A pair that was pushed out of it is appended twice, and the
// final sort and dedup removes the repeat, so the lists come out the same.
const int recent_bits = 12;

inline std::uint64_t pair_code(int key, int value) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) << 32) |
           static_cast<std::uint32_t>(value);
}

inline std::size_t pair_slot(int key, int value) {
    const std::uint32_t h = static_cast<std::uint32_t>(key) * 0x9E3779B1u +
                            static_cast<std::uint32_t>(value) * 0x85EBCA77u;
    return h >> (32 - recent_bits);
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

void record(ContactScan& scan, int key, int value) {
    std::uint64_t& seen = scan.recent[pair_slot(key, value)];
    const std::uint64_t code = pair_code(key, value);
    if (seen == code) return;
    seen = code;
    if (key != scan.cached_key || scan.cached_list == nullptr) {
        scan.cached_list = &contact_list(scan.table, key);
        scan.cached_key = key;
    }
    ContactList& list = *scan.cached_list;
    if (list.empty() || list.back() != value) list.push_back(value);
}

// A probe counts when it holds a positive value other than the centre's,
// compared as doubles: a NaN probe never counts, a NaN centre differs from
// every probe.
inline void probe(ContactScan& scan, double centre, double value) {
    if (value > 0 && value != centre) record(scan, to_int(centre), to_int(value));
}

// Every pixel with two rows and two columns of image on each side, so every
// probe lies inside the image.  Lists are sorted at the end, so storage order
// is as good as any and the cheapest to read.
void scan_contacts(ContactScan& scan, const double* p, int nrow, int ncol) {
    const index_t n = nrow;
    for (index_t y = 2; y < ncol - 2; ++y) {
        const double* col = p + y * n;
        for (index_t x = 2; x < nrow - 2; ++x) {
            const double* q = col + x;
            const double c = *q;
            probe(scan, c, q[-2]);
            probe(scan, c, q[-2 * n]);
            probe(scan, c, q[2]);
            probe(scan, c, q[2 * n]);
        }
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
