// Cell contacts: for every value met in a label image, the distinct positive
// ids found two pixels away along its row and column.
#include "contacts.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#if MORVATEX_SIMD
#include <emmintrin.h>
#endif

namespace {

using morvatex::index_t;
using morvatex::to_int;
using morvatex::word_bits;
using morvatex::word_t;

// A (key, value) pair packed in 64 bits, key in the high half, the sign bit
// of each half flipped: unsigned order of the codes is then signed order of
// key, then value, so that one sort of the codes orders the whole table.
const std::uint64_t sign_bits = 0x8000000080000000u;

inline std::uint64_t pair_code(int key, int value) {
    return ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) << 32) |
            static_cast<std::uint32_t>(value)) ^
           sign_bits;
}

inline int code_key(std::uint64_t code) {
    return static_cast<int>(static_cast<std::uint32_t>((code ^ sign_bits) >> 32));
}

inline int code_value(std::uint64_t code) {
    return static_cast<int>(static_cast<std::uint32_t>(code ^ sign_bits));
}

// Neighbouring pixels record the same few pairs over and over.  `recent` is a
// memory of pairs already appended, two to a set, the newer first: a pair
// found there is not appended again.  A pair that was pushed out of it is
// appended twice, and the final sort and dedup removes the repeat, so the
// lists come out the same.  Two ways catch nearly every repeat of a label
// image, where one way of the same size lets many more through: the pairs of
// a long column crowd a direct-mapped memory.
const int recent_bits = 12;

inline std::size_t pair_slot(std::uint64_t code) {
    return static_cast<std::size_t>((code * 0x9E3779B97F4A7C15u) >> (64 - recent_bits));
}

// `pairs` holds every pair appended, in scan order; one sort at the end
// groups them by key and orders each key's values.
// `bad_id` is set when the scan was asked to check ids and met a positive
// value that is no int id (morvatex::is_bad_int_id).
struct ContactScan {
    std::vector<std::uint64_t> recent;
    std::vector<std::uint64_t> pairs;
    bool bad_id = false;
};

// Contact values are positive doubles converted, so never -1: a slot holding
// value -1 is empty.
ContactScan start_scan() {
    ContactScan scan;
    scan.recent.assign(std::size_t(2) << recent_bits, pair_code(0, -1));
    return scan;
}

inline void record(ContactScan& scan, std::uint64_t code) {
    std::uint64_t* set = scan.recent.data() + 2 * pair_slot(code);
    if ((set[0] == code) | (set[1] == code)) return;
    set[1] = set[0];
    set[0] = code;
    scan.pairs.push_back(code);
}

// Bit planes of the image, one bit per row and 64 rows to a word, bits past
// the last row 0.  All comparisons are of doubles: NaN differs from
// everything, -0.0 equals 0.0.  For a column j:
//   positive  the value is > 0;
//   down      it differs from the value two rows down;
//   right     (kept for column j - 2) the value of column j - 2 differs from
//             the one in column j;
//   run       it equals the value one row down;
//   flat      it equals the value one column left.
// A probe counts when it is positive and differs from the centre, and != is
// symmetric, so positive, down and right hold every probe test of the scan:
// three compares per pixel instead of eight, and words without a hit are
// passed over.  run and flat tell when a probe repeats the pair of the pixel
// above it or left of it, so that most repeats never reach `recent`.
struct WordPlanes {
    word_t positive;
    word_t down;
    word_t right;
    word_t run;
    word_t flat;
};

// Planes of the columns j - 4 ... j, slot j % 8, so that j - 2, j and j + 2
// never share one.
const int plane_slots = 8;

struct ColumnPlanes {
    std::vector<WordPlanes> slots;
    index_t words;

    WordPlanes* column(index_t j) { return slots.data() + (j % plane_slots) * words; }
    const WordPlanes* column(index_t j) const { return slots.data() + (j % plane_slots) * words; }
};

#if MORVATEX_SIMD
// One bit per pixel for four pixels whose tests are the 64-bit lanes of lo
// and hi: the low halves of the lanes are picked and their signs gathered.
inline word_t lane_bits(__m128d lo, __m128d hi) {
    const __m128 both =
        _mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
    return static_cast<word_t>(_mm_movemask_ps(both));
}
#endif

// The planes of rows x0 ... x0 + 63 of column a, for a word whose rows and
// the two values after them lie in the image.  Those two may belong to the
// next column, and then the down bits of rows n - 2 and n - 1 and the run
// bit of row n - 1 compare values of two columns: no visited pixel reads
// them, since rows go up to n - 3 and a hit of row x reads down up to row x
// and run up to row x + 1.  The column has two columns of image to its left
// (n rows apart); the right bits go to `right`, the other planes to `here`.
inline void full_word(const double* a, index_t n, index_t x0, WordPlanes& here, word_t& right) {
    const double* left1 = a - n;
    const double* left2 = a - 2 * n;
    word_t p = 0, d = 0, r = 0, u = 0, f = 0;
    int b = 0;
#if MORVATEX_SIMD
    const __m128d zero = _mm_setzero_pd();
    for (; b < word_bits; b += 4) {
        const double* q = a + x0 + b;
        const __m128d v0 = _mm_loadu_pd(q);
        const __m128d v1 = _mm_loadu_pd(q + 2);
        const __m128d v2 = _mm_loadu_pd(q + 4);
        p |= lane_bits(_mm_cmpgt_pd(v0, zero), _mm_cmpgt_pd(v1, zero)) << b;
        d |= lane_bits(_mm_cmpneq_pd(v0, v1), _mm_cmpneq_pd(v1, v2)) << b;
        u |= lane_bits(_mm_cmpeq_pd(v0, _mm_shuffle_pd(v0, v1, 1)),
                       _mm_cmpeq_pd(v1, _mm_shuffle_pd(v1, v2, 1)))
             << b;
        const double* l1 = left1 + x0 + b;
        f |= lane_bits(_mm_cmpeq_pd(v0, _mm_loadu_pd(l1)), _mm_cmpeq_pd(v1, _mm_loadu_pd(l1 + 2)))
             << b;
        const double* l2 = left2 + x0 + b;
        r |= lane_bits(_mm_cmpneq_pd(v0, _mm_loadu_pd(l2)), _mm_cmpneq_pd(v1, _mm_loadu_pd(l2 + 2)))
             << b;
    }
#endif
    for (; b < word_bits; ++b) {
        const index_t x = x0 + b;
        p |= static_cast<word_t>(a[x] > 0) << b;
        d |= static_cast<word_t>(a[x] != a[x + 2]) << b;
        u |= static_cast<word_t>(a[x] == a[x + 1]) << b;
        f |= static_cast<word_t>(a[x] == left1[x]) << b;
        r |= static_cast<word_t>(a[x] != left2[x]) << b;
    }
    here = {p, d, 0, u, f};
    right = r;
}

// The same for the first two columns, whose columns to the left are missing
// (left1, left2 null), and for the last rows of a column, where a word may be
// partial and the rows one or two further down may lie outside the image.
inline void tail_word(const double* a, const double* left1, const double* left2, index_t x0,
                      index_t n, WordPlanes& here, word_t& right) {
    word_t p = 0, d = 0, r = 0, u = 0, f = 0;
    const int len = static_cast<int>(std::min<index_t>(word_bits, n - x0));
    for (int b = 0; b < len; ++b) {
        const index_t x = x0 + b;
        p |= static_cast<word_t>(a[x] > 0) << b;
        if (x + 2 < n) d |= static_cast<word_t>(a[x] != a[x + 2]) << b;
        if (x + 1 < n) u |= static_cast<word_t>(a[x] == a[x + 1]) << b;
        if (left1) f |= static_cast<word_t>(a[x] == left1[x]) << b;
        if (left2) r |= static_cast<word_t>(a[x] != left2[x]) << b;
    }
    here = {p, d, 0, u, f};
    right = r;
}

// Fills the planes of column j, and the right plane of column j - 2 when
// j >= 2.  From the third column on, whole words go through full_word as
// long as the two values after them lie in the image; in the last column the
// final word of rows takes the slower tail_word, and so do the first two
// columns.
void column_planes(ColumnPlanes& planes, const double* p, index_t n, index_t ncol, index_t j) {
    const index_t words = planes.words;
    const double* a = p + j * n;
    const double* left1 = j >= 1 ? a - n : nullptr;
    const double* left2 = j >= 2 ? a - 2 * n : nullptr;
    WordPlanes* here = planes.column(j);
    WordPlanes* before = planes.column(j + plane_slots - 2);
    word_t unused;
    // Rows of this column that full_word may cover.
    const index_t readable = j < 2 ? 0 : j + 1 < ncol ? n : n - 2;
    index_t w = 0;
    for (; w * word_bits + word_bits <= readable; ++w)
        full_word(a, n, w * word_bits, here[w], before[w].right);
    for (; w < words; ++w)
        tail_word(a, left1, left2, w * word_bits, n, here[w], left2 ? before[w].right : unused);
}

// The position of the lowest set bit of a non-zero word, by de Bruijn
// multiplication: the isolated bit times the constant puts a distinct pattern
// in the top six bits.
inline int lowest_bit(word_t v) {
    // clang-format off
    static const unsigned char position[64] = {
        0,  1,  48, 2,  57, 49, 28, 3,  61, 58, 50, 42, 38, 29, 17, 4,
        62, 55, 59, 36, 53, 51, 43, 22, 45, 39, 33, 30, 24, 18, 12, 5,
        63, 47, 56, 27, 60, 41, 37, 16, 54, 35, 52, 21, 44, 32, 23, 11,
        46, 26, 40, 15, 34, 20, 31, 10, 25, 14, 19, 9,  13, 8,  7,  6};
    // clang-format on
    return position[((v & (~v + 1)) * 0x03f79d71b4cb0a89u) >> 58];
}

// Appends at out the pair (centre, probe) of every pixel of the word at col
// whose bit is set in hits, the probe lying `offset` elements away.
inline std::uint64_t* gather_pairs(std::uint64_t* out, word_t hits, const double* col,
                                   index_t offset) {
    while (hits) {
        const double* q = col + lowest_bit(hits);
        hits &= hits - 1;
        *out++ = pair_code(to_int(q[0]), to_int(q[offset]));
    }
    return out;
}

// The hits of the four probes, in the order (x - 2, y), (x, y - 2),
// (x + 2, y), (x, y + 2), of one word of pixels.
struct WordHits {
    word_t probe[4];
};

// Records the pairs of visited column y, whose neighbours' planes are ready.
// A hit repeats the pair of the pixel one row up (or one column left) when
// that pixel has the same hit and both centres and both probes are equal as
// doubles; its pair is recorded there, or repeats one recorded further
// back, so it is left out.  Repeats are only looked for within a word.
// `previous` holds the hits of column y - 1 and receives those of y.
void visit_column(ContactScan& scan, const ColumnPlanes& planes, const double* p, index_t n,
                  index_t y, const std::vector<word_t>& visited, std::vector<WordHits>& previous,
                  std::vector<std::uint64_t>& gathered) {
    const WordPlanes* here = planes.column(y);
    const WordPlanes* before = planes.column(y + plane_slots - 2);
    const WordPlanes* after = planes.column(y + 2);
    const index_t offset[4] = {-2, -2 * n, 2, 2 * n};
    const double* col = p + y * n;
    word_t carry_up = 0;
    for (index_t w = 0; w < planes.words; ++w) {
        const WordPlanes& c = here[w];
        // A positive value differing from the one two rows down counts as the
        // probe (x - 2, y) of the pixel two rows down.
        const word_t up = c.positive & c.down;
        const word_t next_positive = w + 1 < planes.words ? here[w + 1].positive : 0;
        WordHits hits;
        hits.probe[0] = (up << 2 | carry_up) & visited[w];
        carry_up = up >> (word_bits - 2);
        hits.probe[1] = before[w].positive & before[w].right & visited[w];
        hits.probe[2] = (c.positive >> 2 | next_positive << (word_bits - 2)) & c.down & visited[w];
        hits.probe[3] = after[w].positive & c.right & visited[w];
        const WordHits last = previous[w];
        previous[w] = hits;
        if ((hits.probe[0] | hits.probe[1] | hits.probe[2] | hits.probe[3]) == 0) continue;

        // Bit x of same: pixel x equals pixel x - 1.
        const word_t same = c.run << 1;
        const word_t same_row[4] = {same & same << 2, same & before[w].run << 1, same & c.run >> 1,
                                    same & after[w].run << 1};
        const word_t same_column[4] = {c.flat & c.flat << 2, c.flat & before[w].flat,
                                       c.flat & c.flat >> 2, c.flat & after[w].flat};
        const double* first = col + w * word_bits;
        std::uint64_t* out = gathered.data();
        for (int k = 0; k < 4; ++k) {
            const word_t h = hits.probe[k];
            const word_t repeats = (h << 1 & same_row[k]) | (last.probe[k] & same_column[k]);
            out = gather_pairs(out, h & ~repeats, first, offset[k]);
        }
        for (const std::uint64_t* code = gathered.data(); code != out; ++code) record(scan, *code);
    }
}

// Rows 2 ... nrow - 3 of a word: the rows whose probes lie inside the image.
std::vector<word_t> visited_rows(index_t n, index_t words) {
    std::vector<word_t> rows(static_cast<std::size_t>(words), 0);
    for (index_t x = 2; x < n - 2; ++x) rows[x / word_bits] |= word_t(1) << (x % word_bits);
    return rows;
}

// Visits columns y0 .. y1 - 1 of the pixels with two rows and two columns
// of image on each side (2 <= y0, y1 <= ncol - 2), so every probe lies
// inside the image.  Lists are sorted at the end, so storage order is as
// good as any and the cheapest to read.  Column j's planes are made as soon
// as it is read; column j - 2 is visited then, its neighbours' planes being
// ready.  The planes of a column depend on the image alone, so a block
// starts two columns before its first visited column.
// With `check_ids`, every column read is also checked for bad ids while it
// is still in the cache: a pass of its own over the image would cost a
// third of the scan at 4096^2.  The blocks' columns, two either side
// included, cover the image.
void scan_contacts(ContactScan& scan, const double* p, int nrow, int ncol, index_t y0, index_t y1,
                   bool check_ids) {
    const index_t n = nrow;
    ColumnPlanes planes;
    planes.words = (n + word_bits - 1) / word_bits;
    planes.slots.assign(static_cast<std::size_t>(plane_slots * planes.words), WordPlanes());
    const std::vector<word_t> visited = visited_rows(n, planes.words);
    std::vector<WordHits> previous(static_cast<std::size_t>(planes.words), WordHits());
    std::vector<std::uint64_t> gathered(4 * word_bits);  // one word's pairs
    for (index_t j = y0 - 2; j < y1 + 2; ++j) {
        morvatex::poll_interrupt();
        column_planes(planes, p, n, ncol, j);
        if (check_ids) scan.bad_id |= morvatex::any_bad_int_id(p + j * n, n);
        if (j - 2 >= y0) visit_column(scan, planes, p, n, j - 2, visited, previous, gathered);
    }
}

// Sorts the codes ascending, a byte at a time from the lowest (a stable
// counting pass per byte), in time linear in their number.  A byte that is
// the same in every code orders nothing, and its pass is left out: contact
// values below 2^16 leave two of the eight out.
void sort_codes(std::vector<std::uint64_t>& codes) {
    const std::size_t n = codes.size();
    if (n < 2) return;
    std::vector<std::size_t> count(8 * 256, 0);
    for (const std::uint64_t code : codes)
        for (int d = 0; d < 8; ++d) ++count[256 * d + (code >> (8 * d) & 0xffu)];
    std::vector<std::uint64_t> buffer(n);
    std::uint64_t* from = codes.data();
    std::uint64_t* to = buffer.data();
    for (int d = 0; d < 8; ++d) {
        std::size_t* start = count.data() + 256 * d;
        if (start[from[0] >> (8 * d) & 0xffu] == n) continue;
        std::size_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            const std::size_t here = start[b];
            start[b] = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) to[start[from[i] >> (8 * d) & 0xffu]++] = from[i];
        std::swap(from, to);
    }
    if (from != codes.data()) std::copy(from, from + n, codes.data());
}

typedef std::vector<std::uint64_t> CodeLog;

// The lowest code of the key of `code`: its value half is all zeros.
inline std::uint64_t key_start(std::uint64_t code) { return code & ~std::uint64_t(0xffffffffu); }

// Sorted logs without repeats, one per block of columns, merged into runs of
// whole keys: run r holds, sorted and without repeats, every code from
// bounds[r] up to bounds[r + 1].  The bounds are key starts drawn from a
// sample of every log, so that the runs are of similar size; blocks of
// columns hold keys of their own part of the image, so no one log would do.
std::vector<CodeLog> merge_logs(std::vector<CodeLog>& logs, int threads) {
    std::vector<CodeLog> runs;
    if (logs.size() == 1) {
        runs.push_back(CodeLog());
        runs[0].swap(logs[0]);
        return runs;
    }
    std::size_t total = 0;
    for (const CodeLog& log : logs) total += log.size();
    const std::size_t parts =
        std::max<std::size_t>(1, std::min<std::size_t>(4 * threads, total / 4096));
    const std::size_t every = std::max<std::size_t>(1, total / (parts * 16));
    CodeLog sample;
    for (const CodeLog& log : logs)
        for (std::size_t i = every / 2; i < log.size(); i += every) sample.push_back(log[i]);
    std::sort(sample.begin(), sample.end());
    if (sample.empty()) sample.push_back(0);
    // bounds[0] = 0 and the last bound is "past every code", kept apart as
    // `open` since no 64-bit code lies above the largest.
    CodeLog bounds(1, 0);
    for (std::size_t r = 1; r < parts; ++r) {
        const std::uint64_t b = key_start(sample[r * sample.size() / parts]);
        if (b > bounds.back()) bounds.push_back(b);
    }
    runs.resize(bounds.size());
    auto merge_run = [&](index_t r) {
        const std::size_t k = static_cast<std::size_t>(r);
        const bool open = k + 1 == bounds.size();
        CodeLog& run = runs[k];
        for (const CodeLog& log : logs) {
            const auto from = std::lower_bound(log.begin(), log.end(), bounds[k]);
            const auto to = open ? log.end() : std::lower_bound(from, log.end(), bounds[k + 1]);
            run.insert(run.end(), from, to);
        }
        sort_codes(run);
        run.erase(std::unique(run.begin(), run.end()), run.end());
    };
    morvatex::parallel_for(static_cast<index_t>(runs.size()), threads, merge_run);
    return runs;
}

// Every key with its values, from runs of sorted codes without repeats that
// each hold whole keys, in ascending order: cut where the key changes.
morvatex::ContactLists contact_lists(const std::vector<CodeLog>& runs) {
    morvatex::ContactLists lists;
    std::size_t pairs = 0;
    for (const CodeLog& run : runs) pairs += run.size();
    lists.values.reserve(pairs);
    for (const CodeLog& run : runs) {
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (i == 0 || run[i] >> 32 != run[i - 1] >> 32) {
                if (i > 0) lists.ends.push_back(lists.values.size());
                lists.keys.push_back(code_key(run[i]));
            }
            lists.values.push_back(code_value(run[i]));
        }
        if (!run.empty()) lists.ends.push_back(lists.values.size());
    }
    return lists;
}

}  // namespace

// Blocks of visited columns are scanned apart, each with its own memory of
// recent pairs and its own log, sorted and freed of repeats in its thread;
// the logs are then merged.  The lists are the sorted distinct pairs, so
// they do not depend on how the columns were split, as long as every pair
// that some pixel finds is in some log.  It is: a pair is left out of a log
// only as a repeat of one in the same log.  A pair found in `recent` was
// appended by the same scan.  A hit skipped by visit_column repeats the
// pixel one row up in the same word, or the pixel one column left when
// `previous` holds that column's hits; a block starts with `previous`
// empty, so the first column of a block skips only within its words, and
// every chain of skips ends at a pixel of the same block whose pair was
// gathered.
// With bad_id, the image's ids are checked too: *bad_id tells whether a
// positive value is no int id, and the lists are then empty.
morvatex::ContactLists morvatex::find_contacts(const double* image, int nrow, int ncol,
                                               bool* bad_id) {
    const index_t visited = nrow > 4 && ncol > 4 ? static_cast<index_t>(nrow - 4) * (ncol - 4) : 0;
    const bool check_ids = bad_id != nullptr;
    if (check_ids) {
        // Images without visited pixels are not scanned, and are small.
        *bad_id = visited == 0 && any_bad_int_id(image, static_cast<index_t>(nrow) * ncol);
        if (*bad_id) return ContactLists();
    }
    std::vector<CodeLog> runs;
    if (visited > 0) {
        const double* p = image;
        const int threads = morvatex::threads_for(visited, morvatex::Work::contacts);
        const index_t columns = ncol - 4;
        const morvatex::Split blocks = morvatex::split_for_threads(columns, threads);
        std::vector<CodeLog> logs(static_cast<std::size_t>(blocks.blocks));
        // A block that meets a bad id ends the scan (the lists are then
        // empty), so the blocks after it need not run.
        const index_t bad =
            morvatex::first_found(blocks, threads, [&](index_t k, index_t y0, index_t y1) {
                ContactScan scan = start_scan();
                scan_contacts(scan, p, nrow, ncol, 2 + y0, 2 + y1, check_ids);
                if (scan.bad_id) return k;
                sort_codes(scan.pairs);
                scan.pairs.erase(std::unique(scan.pairs.begin(), scan.pairs.end()),
                                 scan.pairs.end());
                logs[static_cast<std::size_t>(k)].swap(scan.pairs);
                return index_t(-1);
            });
        if (check_ids && bad >= 0) {
            *bad_id = true;
            return ContactLists();
        }
        morvatex::poll_interrupt();
        runs = merge_logs(logs, threads);
    }
    return contact_lists(runs);
}

// The touching pairs of cells: every key above 0 with each of its values
// other than itself, folded onto cell < neighbour, since a pair can be seen
// from one side only (a cell on the image's two-pixel rim is never a key).
// Codes of the folded pairs sort in (cell, neighbour) order, both being
// positive.
morvatex::ContactPairs morvatex::contact_pairs(const ContactLists& lists) {
    CodeLog codes;
    std::size_t begin = 0;
    for (std::size_t k = 0; k < lists.keys.size(); ++k) {
        const int key = lists.keys[k];
        const std::size_t end = lists.ends[k];
        if (key > 0) {
            for (std::size_t i = begin; i < end; ++i) {
                const int v = lists.values[i];
                if (v != key) codes.push_back(pair_code(std::min(key, v), std::max(key, v)));
            }
        }
        begin = end;
    }
    sort_codes(codes);
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    ContactPairs pairs;
    pairs.cell.resize(codes.size());
    pairs.neighbour.resize(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        pairs.cell[i] = code_key(codes[i]);
        pairs.neighbour[i] = code_value(codes[i]);
    }
    return pairs;
}
