// Margin growing: pixel (x, y) of the margin image is 1 when some point
// (dx, dy) of a ring around it puts (x + dx, y + dy) inside the image on a set
// pixel (any value other than 0, NaN included).
//
// Probing pixel by pixel costs up to 4 * radius reads per pixel.  Instead the
// set pixels are packed into bit columns, one bit per row, and every column of
// the margin is the OR of its neighbouring bit columns moved by the ring
// offsets: 64 pixels per operation, the same work for sparse and dense
// images, and the answer for every pixel at once.
#include "kernels.h"

#include <algorithm>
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
    const int limit = 1 << 29;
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

// Every column of the margin depends on the bit columns alone, and each bit
// column on its own image column, so both passes split into blocks of
// columns that share nothing they write; the bit image is complete before
// the second pass starts.  Threads write disjoint columns of a result that
// was allocated before they started, and the values are those of one
// thread.
void expand(const double* in, int nrow, int ncol, const RingTable& offsets, double* out) {
    const index_t count = static_cast<index_t>(nrow) * ncol;
    morvatex::prefer_huge_pages(out, static_cast<std::size_t>(count) * sizeof(double));
    const int threads = morvatex::threads_for(count, morvatex::Work::margins);
    const morvatex::ColumnBlocks split = morvatex::column_blocks(ncol, threads);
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

}  // namespace

namespace morvatex {

RingTable margin_ring(int radius, int nrow, int ncol) {
    check_radius(radius);
    const int count = 4 * radius;
    return getCircleCoordinates(radius, count, nrow, ncol);
}

void grow_margin(const double* image, int nrow, int ncol, const RingTable& ring, double* margin) {
    expand(image, nrow, ncol, ring, margin);
}

}  // namespace morvatex
