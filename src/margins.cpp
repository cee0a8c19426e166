// Margin growing: pixel (x, y) of the margin image is 1 when some point
// (dx, dy) of a ring around it puts (x + dx, y + dy) inside the image on a set
// pixel (any value other than 0, NaN included).
//
// Probing pixel by pixel costs up to 4 * radius reads per pixel.  Instead the
// set pixels are packed into bit columns, one bit per row, and every column of
// the margin is the OR of its neighbouring bit columns moved by the ring
// offsets: 64 pixels per operation, the same work for sparse and dense
// images, and the answer for every pixel at once.
#include "margins.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#if MORVATEX_SIMD
#include <emmintrin.h>
#endif

namespace {

using morvatex::index_t;
using morvatex::RingPoint;
using morvatex::RingTable;
using morvatex::word_bits;
using morvatex::word_t;

bool ring_order(const RingPoint& a, const RingPoint& b) {
    return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx;
}

bool same_point(const RingPoint& a, const RingPoint& b) { return a.dx == b.dx && a.dy == b.dy; }

// 4 * radius has to fit in 32 bits.  R's NA arrives as INT_MIN and is caught
// by the lower bound.
void check_radius(int radius) {
    const int limit = morvatex::margin_radius_limit;
    if (radius >= limit || radius <= -limit)
        throw std::invalid_argument("radius must not be NA and must be below 2^29 in magnitude");
}

// Whether a ring of this radius can have a point with |dx| < nrow and
// |dy| < ncol.  Such a point needs radius^2 < nrow^2 + ncol^2 in exact
// arithmetic; the extra row and column absorb the rounding of cos and sin,
// so a ring that is declared out of reach truly is.
bool ring_can_land(int radius, int nrow, int ncol) {
    const std::int64_t r = radius;
    const std::int64_t h = static_cast<std::int64_t>(nrow) + 1;
    const std::int64_t w = static_cast<std::int64_t>(ncol) + 1;
    return r * r < h * h + w * w;
}

// The count ring points of the radius, each dx = trunc(radius * cos(theta)),
// dy = trunc(radius * sin(theta)), theta = i * 2 pi / count.  Only points that
// can land inside an nrow x ncol image are kept, once each, ordered by dy and
// dx: which point hits first never changes a margin pixel.
RingTable getCircleCoordinates(int radius, int count, int nrow, int ncol) {
    if (count < 0) throw std::bad_alloc();
    RingTable offsets;
    if (count == 0 || !ring_can_land(radius, nrow, ncol)) return offsets;
    const double step = 6.283185307179586 / count;
    for (int i = 0; i < count; ++i) {
        const double theta = i * step;
        const double px = radius * std::cos(theta);
        const double py = radius * std::sin(theta);
        const int dx = static_cast<int>(px);
        const int dy = static_cast<int>(py);
        if (std::abs(dx) < nrow && std::abs(dy) < ncol) offsets.push_back({dx, dy});
    }
    std::sort(offsets.begin(), offsets.end(), ring_order);
    offsets.erase(std::unique(offsets.begin(), offsets.end(), same_point), offsets.end());
    return offsets;
}

// Bit b of the result is set when col[b] is set, for the n <= 64 pixels that
// exist.  SSE2's cmpneq is true on NaN and false on -0.0, like !=.
word_t pack_word(const double* col, int n) {
    word_t v = 0;
    int b = 0;
#if MORVATEX_SIMD
    const __m128d zero = _mm_setzero_pd();
    for (; b + 8 <= n; b += 8) {
        const int m = _mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(col + b), zero)) |
                      _mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(col + b + 2), zero)) << 2 |
                      _mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(col + b + 4), zero)) << 4 |
                      _mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(col + b + 6), zero)) << 6;
        v |= static_cast<word_t>(m) << b;
    }
#endif
    for (; b < n; ++b) v |= static_cast<word_t>(col[b] != 0.0) << b;
    return v;
}

// Bit x % 64 of word x / 64 of column y is set when pixel (x, y) is set, for
// the columns y0 .. y1 - 1.  Bits past the last row stay 0, so a shift that
// pulls them in reads "not set".
void pack_set_pixels(const double* p, int nrow, index_t y0, index_t y1, index_t words,
                     word_t* bits) {
    for (index_t y = y0; y < y1; ++y) {
        const double* col = p + y * nrow;
        word_t* out = bits + y * words;
        for (index_t w = 0; w < words; ++w) {
            const index_t x0 = w * word_bits;
            out[w] = pack_word(col + x0, static_cast<int>(std::min<index_t>(word_bits, nrow - x0)));
        }
    }
}

// A ring offset split for the bit columns: bit x of a margin column takes bit
// x + dx of the source column, which is bit `shift` of word w + `word` when
// words are counted from the margin column's word w.
struct ColumnShift {
    int dy;
    index_t word;
    int shift;
};

ColumnShift column_shift(const RingPoint& point) {
    const index_t dx = point.dx;
    const index_t word = dx >= 0 ? dx / word_bits : -((-dx + word_bits - 1) / word_bits);
    return {point.dy, word, static_cast<int>(dx - word * word_bits)};
}

// dst |= src moved by the offset's dx; words outside src read as 0.
void or_shifted(word_t* dst, const word_t* src, index_t words, const ColumnShift& s) {
    const index_t q = s.word;
    if (s.shift == 0) {
        const index_t lo = std::max<index_t>(0, -q);
        const index_t hi = std::min<index_t>(words, words - q);
        for (index_t w = lo; w < hi; ++w) dst[w] |= src[w + q];
        return;
    }
    const int up = word_bits - s.shift;
    // Word w combines the high bits of src[w + q] with the low bits of
    // src[w + q + 1]; at the two ends only one of them exists.
    const index_t first = -q - 1;
    if (first >= 0 && first < words) dst[first] |= src[0] << up;
    const index_t lo = std::max<index_t>(0, -q);
    const index_t hi = std::min<index_t>(words, words - q - 1);
    index_t w = lo;
#if MORVATEX_SIMD
    // Two words at a time: SSE2 shifts both 64-bit lanes by one count.
    const __m128i down_by = _mm_cvtsi32_si128(s.shift);
    const __m128i up_by = _mm_cvtsi32_si128(up);
    for (; w + 2 <= hi; w += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + w + q));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + w + q + 1));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + w));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(dst + w),
            _mm_or_si128(d, _mm_or_si128(_mm_srl_epi64(a, down_by), _mm_sll_epi64(b, up_by))));
    }
#endif
    for (; w < hi; ++w) dst[w] |= (src[w + q] >> s.shift) | (src[w + q + 1] << up);
    const index_t last = words - q - 1;
    if (last >= 0 && last < words) dst[last] |= src[words - 1] >> s.shift;
}

// Row b of the table holds the eight values 0.0 or 1.0 of the bits of byte b,
// lowest bit first, so a column is written eight pixels per copy.
typedef std::vector<double> ByteTable;

ByteTable byte_table() {
    ByteTable table(256 * 8);
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k) table[8 * b + k] = (b >> k) & 1;
    return table;
}

void unpack_column(double* out, const word_t* bits, int nrow, const ByteTable& table) {
    index_t x = 0;
    for (; x + 8 <= nrow; x += 8) {
        const unsigned byte = (bits[x / word_bits] >> (x % word_bits)) & 0xffu;
        std::memcpy(out + x, table.data() + 8 * byte, 8 * sizeof(double));
    }
    for (; x < nrow; ++x) out[x] = static_cast<int>((bits[x / word_bits] >> (x % word_bits)) & 1u);
}

}  // namespace

namespace morvatex {

RingTable margin_ring(int radius, int nrow, int ncol) {
    check_radius(radius);
    const int count = 4 * radius;
    return getCircleCoordinates(radius, count, nrow, ncol);
}

// Every column of the margin depends on the bit columns alone, and each bit
// column on its own image column, so both passes split into blocks of
// columns that share nothing they write; the bit image is complete before
// the second pass starts.  Threads write disjoint columns of a result that
// was allocated before they started, and the values are those of one
// thread.
void grow_margin(const double* in, int nrow, int ncol, const RingTable& offsets, double* out) {
    const index_t count = static_cast<index_t>(nrow) * ncol;
    morvatex::prefer_huge_pages(out, static_cast<std::size_t>(count) * sizeof(double));
    const int threads = morvatex::threads_for(count, morvatex::Work::margins);
    const morvatex::Split split = morvatex::split_for_threads(ncol, threads);
    const index_t blocks = split.blocks;
    auto first_column = [&](index_t k) { return split.begin(k); };
    if (offsets.empty()) {
        auto clear = [&](index_t k) {
            std::fill(out + first_column(k) * nrow, out + first_column(k + 1) * nrow, 0.0);
        };
        morvatex::parallel_for(blocks, threads, clear);
        return;
    }

    const index_t words = (static_cast<index_t>(nrow) + word_bits - 1) / word_bits;
    // Every word is written by the packing, hence no zero fill.
    std::unique_ptr<word_t[]> bit_image(new word_t[static_cast<std::size_t>(words * ncol)]);
    word_t* bits = bit_image.get();
    std::vector<ColumnShift> shifts;
    shifts.reserve(offsets.size());
    for (const RingPoint& point : offsets) shifts.push_back(column_shift(point));
    const ByteTable table = byte_table();

    auto pack = [&](index_t k) {
        pack_set_pixels(in, nrow, first_column(k), first_column(k + 1), words, bits);
    };
    morvatex::parallel_for(blocks, threads, pack);
    morvatex::poll_interrupt();

    // unpack_column writes every element of the margin, hence no zero fill.
    auto grow = [&](index_t k) {
        std::vector<word_t> column(static_cast<std::size_t>(words));
        for (index_t y = first_column(k); y < first_column(k + 1); ++y) {
            morvatex::poll_interrupt();
            std::fill(column.begin(), column.end(), word_t(0));
            for (const ColumnShift& s : shifts) {
                const index_t source = y + s.dy;
                if (source < 0 || source >= ncol) continue;
                or_shifted(column.data(), bits + source * words, words, s);
            }
            unpack_column(out + y * nrow, column.data(), nrow, table);
        }
    };
    morvatex::parallel_for(blocks, threads, grow);
}

}  // namespace morvatex

// Margins of chosen cells, for the R interface: the chosen pixels are packed
// straight from the label image into the bit columns, the margin grown from
// them, and each column combined with the chosen bits and written as R's
// logical values, so that neither the 0/1 image of the cells nor the
// margin exists as a full image of doubles.
namespace {

using morvatex::index_t;

// The chosen ids, sorted and without repeats; a label's slot is 1 + its
// position among them, or 0 when it is not chosen.  Up to dense_ids a table
// by id gives the slot, beyond that a binary search.
class ChosenIds {
  public:
    ChosenIds(const double* cells, index_t n) {
        for (index_t i = 0; i < n; ++i)
            if (usable(cells[i])) sorted_.push_back(static_cast<int>(cells[i]));
        std::sort(sorted_.begin(), sorted_.end());
        sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
        top_ = sorted_.empty() ? 0 : sorted_.back();
        if (top_ < dense_ids) {
            slots_.assign(static_cast<std::size_t>(top_) + 1, 0);
            flags_.assign(static_cast<std::size_t>(top_) + 1, 0);
            for (std::size_t k = 0; k < sorted_.size(); ++k) {
                slots_[static_cast<std::size_t>(sorted_[k])] = static_cast<int>(k) + 1;
                flags_[static_cast<std::size_t>(sorted_[k])] = 1;
            }
        }
    }

    std::size_t size() const { return sorted_.size(); }

    // The labels of the interface hold whole ids up to INT_MAX (the R side
    // has checked them), so a chosen id of another value matches nothing.
    static bool usable(double c) { return c >= 1 && c <= INT_MAX && c == std::trunc(c); }

    int slot(double v) const { return v >= 1 && v <= top_ ? slot_of(static_cast<int>(v)) : 0; }
    int slot(int v) const { return v >= 1 && v <= top_ ? slot_of(v) : 0; }

    // The table by id, 0 .. top(), when there is one.
    bool dense() const { return top_ < dense_ids; }
    const int* table() const { return slots_.data(); }
    const unsigned char* flags() const { return flags_.data(); }
    int top() const { return top_; }

  private:
    static const int dense_ids = 1 << 22;

    int slot_of(int v) const {
        if (top_ < dense_ids) return slots_[static_cast<std::size_t>(v)];
        const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), v);
        return it != sorted_.end() && *it == v ? static_cast<int>(it - sorted_.begin()) + 1 : 0;
    }

    std::vector<int> sorted_;
    std::vector<int> slots_;
    std::vector<unsigned char> flags_;
    int top_ = 0;
};

// Where label v stands in a table of ids 0 .. top: at v itself when it is
// an id up to top, at 0 (no id) otherwise.  Negative ints wrap to values
// above top.
inline std::size_t table_index(int v, int top) {
    const unsigned u = static_cast<unsigned>(v);
    return u <= static_cast<unsigned>(top) ? u : 0u;
}
inline std::size_t table_index(double v, int top) {
    return v >= 1 && v <= top ? static_cast<std::size_t>(v) : 0u;
}

// The bits of the n <= 64 labels of col by the table of flags by id, one
// load and no branch per pixel: runs of labels down a column are short
// enough (a cell's height, and lines between cells) that a branch on each
// change of label costs more in mispredictions.
// Eight pixels make a byte with shifts by constants, so that only one shift
// by a variable count (three micro-operations on many x86 cores) is paid
// per eight pixels.
template <typename T>
inline word_t chosen_word(const T* col, int n, const unsigned char* flags, int top) {
    word_t v = 0;
    int b = 0;
    for (; b + 8 <= n; b += 8) {
        const T* c = col + b;
        const unsigned byte =
            flags[table_index(c[0], top)] | flags[table_index(c[1], top)] << 1 |
            flags[table_index(c[2], top)] << 2 | flags[table_index(c[3], top)] << 3 |
            flags[table_index(c[4], top)] << 4 | flags[table_index(c[5], top)] << 5 |
            flags[table_index(c[6], top)] << 6 | flags[table_index(c[7], top)] << 7;
        v |= static_cast<word_t>(byte) << b;
    }
    for (; b < n; ++b) v |= static_cast<word_t>(flags[table_index(col[b], top)]) << b;
    return v;
}

// The position of the lowest set bit of v != 0.
inline int lowest_bit(word_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(v);
#else
    int b = 0;
    while (!((v >> b) & 1u)) ++b;
    return b;
#endif
}

// Notes in `found` the slots of the chosen labels of columns y0 .. y1 - 1,
// visiting only the pixels whose bit is set and looking a slot up once per
// run of a label.
template <typename T>
void note_found(const T* labels, int nrow, index_t y0, index_t y1, index_t words,
                const ChosenIds& chosen, const word_t* bits, unsigned char* found) {
    for (index_t y = y0; y < y1; ++y) {
        const T* col = labels + y * nrow;
        const word_t* column = bits + y * words;
        bool any = false;
        T last = T(0);
        for (index_t w = 0; w < words; ++w) {
            for (word_t left = column[w]; left != 0; left &= left - 1) {
                const T label = col[w * word_bits + lowest_bit(left)];
                if (any && label == last) continue;
                any = true;
                last = label;
                found[chosen.slot(label)] = 1;
            }
        }
    }
}

// The chosen pixels of columns y0 .. y1 - 1 as bit columns, noting in
// `found` (one byte per slot, slot 0 for labels not chosen) the chosen ids
// that occur.  With a table by id every pixel is one lookup and no branch;
// without one, labels come in runs down a column and a slot is searched
// once per run.
template <typename T>
void pack_chosen(const T* labels, int nrow, index_t y0, index_t y1, index_t words,
                 const ChosenIds& chosen, unsigned char* found, word_t* bits) {
    if (nrow == 0) return;
    const unsigned char* flags = chosen.flags();
    const int top = chosen.top();
    for (index_t y = y0; y < y1; ++y) {
        const T* col = labels + y * nrow;
        word_t* out = bits + y * words;
        T last = col[0];
        int slot = chosen.slot(last);
        found[slot] = 1;
        for (index_t w = 0; w < words; ++w) {
            const index_t x0 = w * word_bits;
            const int n = static_cast<int>(std::min<index_t>(word_bits, nrow - x0));
            word_t v = 0;
            if (chosen.dense()) {
                v = chosen_word(col + x0, n, flags, top);
            } else {
                for (int b = 0; b < n; ++b) {
                    const T label = col[x0 + b];
                    if (!(label == last)) {
                        last = label;
                        slot = chosen.slot(label);
                        found[slot] = 1;
                    }
                    v |= static_cast<word_t>(slot != 0) << b;
                }
            }
            out[w] = v;
        }
    }
    if (chosen.dense()) note_found(labels, nrow, y0, y1, words, chosen, bits, found);
}

// column |= the source column moved by s rows toward larger rows (s > 0) or
// smaller rows (s < 0); bits moved past either end of the words are lost.
void or_moved(word_t* column, const word_t* source, index_t words, index_t s) {
    const index_t q = (s >= 0 ? s : -s) / word_bits;
    const int b = static_cast<int>((s >= 0 ? s : -s) % word_bits);
    if (q >= words) return;
    if (s >= 0) {
        for (index_t w = words - 1; w >= q; --w) {
            word_t v = source[w - q] << b;
            if (b != 0 && w - q - 1 >= 0) v |= source[w - q - 1] >> (word_bits - b);
            column[w] |= v;
        }
    } else {
        for (index_t w = 0; w + q < words; ++w) {
            word_t v = source[w + q] >> b;
            if (b != 0 && w + q + 1 < words) v |= source[w + q + 1] << (word_bits - b);
            column[w] |= v;
        }
    }
}

// Widens every run of set bits of a column by `by` rows on both sides: a
// widening by a and then by b is one by a + b, so steps of 1, 2, 4, ... and
// a last one of what remains take about log2(by) passes.  Rows that pass
// the last word or row 0 are dropped, which changes no row inside: every
// row that they would reach again lies as near to the row they came from.
void widen(word_t* column, word_t* copy, index_t words, index_t by, index_t rows) {
    by = std::min(by, rows);
    index_t done = 0;
    for (index_t step = 1; done < by; step *= 2) {
        const index_t s = std::min(step, by - done);
        std::copy(column, column + words, copy);
        or_moved(column, copy, words, s);
        or_moved(column, copy, words, -s);
        done += s;
    }
}

// Half-widths of the disk: rows within `radius` of a pixel dy columns away
// reach up to half[dy] rows from it, the largest h with h^2 + dy^2 <=
// radius^2, for dy = 0 .. n - 1.
std::vector<index_t> disk_half_widths(int radius, index_t n) {
    std::vector<index_t> half(static_cast<std::size_t>(n));
    const std::int64_t r2 = static_cast<std::int64_t>(radius) * radius;
    for (index_t dy = 0; dy < n; ++dy) {
        const std::int64_t left = r2 - dy * dy;
        // left < 2^58, so the squares below cannot overflow.
        std::int64_t h = static_cast<std::int64_t>(std::sqrt(static_cast<double>(left)));
        while (h > 0 && h * h > left) --h;
        while ((h + 1) * (h + 1) <= left) ++h;
        half[static_cast<std::size_t>(dy)] = h;
    }
    return half;
}

// Column y of the disk margin: the OR, over dy = 0 .. radius, of the
// chosen bits of columns y - dy and y + dy widened by half[dy].  Widening
// distributes over OR and widenings add up, and half[] never grows with dy,
// so the columns join one pair at a time, dy = 0, 1, .., far, the sum so far
// widened by half[dy - 1] - half[dy] before pair dy joins it and by
// half[far] at the end: pair dy is then widened by exactly half[dy].  No
// column lies farther than `far` on either side.
void disk_column(const word_t* bits, index_t words, int nrow, int ncol, index_t y,
                 const std::vector<index_t>& half, word_t* column, word_t* copy) {
    const index_t far = std::min<index_t>(static_cast<index_t>(half.size()) - 1,
                                          std::max<index_t>(y, ncol - 1 - y));
    std::copy(bits + y * words, bits + (y + 1) * words, column);
    for (index_t dy = 1; dy <= far; ++dy) {
        const index_t narrower =
            half[static_cast<std::size_t>(dy - 1)] - half[static_cast<std::size_t>(dy)];
        if (narrower > 0) widen(column, copy, words, narrower, nrow);
        for (const index_t source : {y - dy, y + dy}) {
            if (source < 0 || source >= ncol) continue;
            const word_t* src = bits + source * words;
            for (index_t w = 0; w < words; ++w) column[w] |= src[w];
        }
    }
    widen(column, copy, words, half[static_cast<std::size_t>(far)], nrow);
}

// Column y of the ring margin, by growMarginC's rule.
void ring_column(const word_t* bits, index_t words, int ncol, index_t y,
                 const std::vector<ColumnShift>& shifts, word_t* column) {
    std::fill(column, column + words, word_t(0));
    for (const ColumnShift& s : shifts) {
        const index_t source = y + s.dy;
        if (source < 0 || source >= ncol) continue;
        or_shifted(column, bits + source * words, words, s);
    }
}

// R's logical values of the bits of a column: row b of the table holds the
// eight 0/1 ints of the bits of byte b.
void unpack_logical(int* out, const word_t* bits, int nrow, const std::vector<int>& table) {
    index_t x = 0;
    for (; x + 8 <= nrow; x += 8) {
        const unsigned byte = (bits[x / word_bits] >> (x % word_bits)) & 0xffu;
        std::memcpy(out + x, table.data() + 8 * byte, 8 * sizeof(int));
    }
    for (; x < nrow; ++x) out[x] = static_cast<int>((bits[x / word_bits] >> (x % word_bits)) & 1u);
}

template <typename T>
std::vector<unsigned char> chosen_margin_with(const T* labels, int nrow, int ncol,
                                              const double* cells, index_t ncells, int radius,
                                              bool disk, bool include_cells, int* out) {
    check_radius(radius);
    const ChosenIds chosen(cells, ncells);
    const index_t count = static_cast<index_t>(nrow) * ncol;
    morvatex::prefer_huge_pages(out, static_cast<std::size_t>(count) * sizeof(int));
    const int threads = morvatex::threads_for(count, morvatex::Work::margins);
    const morvatex::Split split = morvatex::split_for_threads(ncol, threads);
    const index_t blocks = split.blocks;
    auto first_column = [&](index_t k) { return split.begin(k); };
    const index_t words = (static_cast<index_t>(nrow) + word_bits - 1) / word_bits;

    std::unique_ptr<word_t[]> bit_image(new word_t[static_cast<std::size_t>(words * ncol + 1)]);
    word_t* bits = bit_image.get();
    // One byte per slot and block, so that blocks write apart.
    const std::size_t ids = chosen.size() + 1;
    std::vector<unsigned char> found(static_cast<std::size_t>(blocks) * ids, 0);
    auto pack = [&](index_t k) {
        pack_chosen(labels, nrow, first_column(k), first_column(k + 1), words, chosen,
                    found.data() + static_cast<std::size_t>(k) * ids, bits);
    };
    morvatex::parallel_for(blocks, threads, pack);
    std::vector<unsigned char> any(ids, 0);
    for (index_t k = 0; k < blocks; ++k)
        for (std::size_t i = 0; i < ids; ++i)
            any[i] |= found[static_cast<std::size_t>(k) * ids + i];
    std::vector<unsigned char> met(static_cast<std::size_t>(ncells), 0);
    bool all = true;
    for (index_t i = 0; i < ncells; ++i) {
        const int slot = ChosenIds::usable(cells[i]) ? chosen.slot(cells[i]) : 0;
        met[static_cast<std::size_t>(i)] = slot != 0 && any[static_cast<std::size_t>(slot)];
        all = all && met[static_cast<std::size_t>(i)];
    }
    if (!all) return met;
    morvatex::poll_interrupt();

    std::vector<ColumnShift> shifts;
    std::vector<index_t> half;
    if (disk) {
        half = disk_half_widths(radius, std::min<index_t>(radius, ncol - 1) + 1);
    } else {
        for (const RingPoint& point : morvatex::margin_ring(radius, nrow, ncol))
            shifts.push_back(column_shift(point));
    }
    std::vector<int> table(256 * 8);
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k) table[static_cast<std::size_t>(8 * b + k)] = (b >> k) & 1;

    auto grow = [&](index_t k) {
        std::vector<word_t> column(static_cast<std::size_t>(words) + 1);
        std::vector<word_t> copy(static_cast<std::size_t>(words) + 1);
        for (index_t y = first_column(k); y < first_column(k + 1); ++y) {
            if (morvatex::stop_requested()) return;
            if (disk) {
                disk_column(bits, words, nrow, ncol, y, half, column.data(), copy.data());
            } else {
                ring_column(bits, words, ncol, y, shifts, column.data());
            }
            word_t* margin = column.data();
            const word_t* own = bits + y * words;
            if (include_cells) {
                for (index_t w = 0; w < words; ++w) margin[w] |= own[w];
            } else {
                for (index_t w = 0; w < words; ++w) margin[w] &= ~own[w];
            }
            unpack_logical(out + y * nrow, margin, nrow, table);
        }
    };
    morvatex::parallel_for(blocks, threads, grow);
    morvatex::poll_interrupt();
    return met;
}

}  // namespace

namespace morvatex {

std::vector<unsigned char> chosen_margin(const int* labels, int nrow, int ncol, const double* cells,
                                         index_t ncells, int radius, bool disk, bool include_cells,
                                         int* out) {
    return chosen_margin_with(labels, nrow, ncol, cells, ncells, radius, disk, include_cells, out);
}

std::vector<unsigned char> chosen_margin(const double* labels, int nrow, int ncol,
                                         const double* cells, index_t ncells, int radius, bool disk,
                                         bool include_cells, int* out) {
    return chosen_margin_with(labels, nrow, ncol, cells, ncells, radius, disk, include_cells, out);
}

}  // namespace morvatex
