// The watershed on an image: cells flood from their markers in order of the
// image's value.
//
// The rule, which the plain heap below states as code:
//   - the marker pixels are flooded first, in storage order, whatever their
//     values;
//   - flooding a pixel p queues every floodable neighbour q that is in no
//     cell yet, in the fixed order of ascending storage offset, and q joins
//     p's cell as it is queued;
//   - q is queued at priority max(value(q), level), where the level is the
//     priority at which p was flooded: a pixel lower than the level being
//     flooded waits at that level;
//   - the queue gives the pixel of lowest priority, and among equal
//     priorities the one queued first (its age).
// With `lines`, a pixel that, when it is flooded, has a neighbour in
// another cell becomes a line (-1) and queues nothing.  With compactness c
// > 0 a queued entry also carries the marker pixel its flood came from, its
// priority is max(value(q) + c * |q - source|, level), a pixel may be queued
// from several neighbours, and it joins the cell of the entry flooded first
// (entries of pixels already flooded are passed over).
//
// Every pixel that a marker reaches within the mask thus ends in the cell of
// a marker of lowest minimax path cost, and the result is a function of the
// input alone.
//
// Three queues give that rule's result: the plain binary heap on (priority,
// age), and two bucket queues, one for images of whole numbers (a queue
// per level) and one for any values, ranked once with a radix sort.  See
// flood_by_levels for why they give the heap's result.
#include "flood.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace morvatex {

namespace {

// Pixels between two polls for an interrupt.
const index_t poll_every = index_t(1) << 16;

// The neighbours of a pixel, in ascending storage offset.
struct Grid {
    index_t nrow;
    index_t ncol;
    int count;
    index_t offset[8];
    int drow[8];
    int dcol[8];
    double step[8];

    double inverse_nrow;

    // p / nrow, by a product with the reciprocal, corrected by at most one:
    // a 64-bit division cost a third of the flood's time.  For p < 2^52 the
    // product is within one of the quotient.
    index_t column(index_t p) const {
        index_t c = static_cast<index_t>(static_cast<double>(p) * inverse_nrow);
        if (c * nrow > p)
            --c;
        else if ((c + 1) * nrow <= p)
            ++c;
        MORVATEX_ASSERT(c * nrow <= p && p < (c + 1) * nrow);
        return c;
    }

    Grid(int rows, int cols, int connectivity)
        : nrow(rows), ncol(cols), count(0), inverse_nrow(1.0 / rows) {
        for (int dc = -1; dc <= 1; ++dc)
            for (int dr = -1; dr <= 1; ++dr) {
                if (dr == 0 && dc == 0) continue;
                if (connectivity == 4 && dr != 0 && dc != 0) continue;
                offset[count] = dr + dc * nrow;
                drow[count] = dr;
                dcol[count] = dc;
                step[count] = std::sqrt(static_cast<double>(dr * dr + dc * dc));
                ++count;
            }
    }

    // visit(q, k) for every neighbour q of p within the image, k its place
    // in the order.  Interior pixels skip the bound tests.
    // N, when not 0, is the count known when compiling, so that the loops
    // unroll.
    template <int N = 0, typename Visit>
    void neighbours(index_t p, Visit visit) const {
        const int n = N == 0 ? count : N;
        MORVATEX_ASSERT(n == count);
        const index_t c = column(p);
        const index_t r = p - c * nrow;
        if (r >= 1 && r + 1 < nrow && c >= 1 && c + 1 < ncol) {
            for (int k = 0; k < n; ++k) visit(p + offset[k], k);
            return;
        }
        for (int k = 0; k < n; ++k) {
            const index_t rr = r + drow[k];
            const index_t cc = c + dcol[k];
            if (static_cast<std::uint64_t>(rr) < static_cast<std::uint64_t>(nrow) &&
                static_cast<std::uint64_t>(cc) < static_cast<std::uint64_t>(ncol))
                visit(p + offset[k], k);
        }
    }
};

// The labels are the flood's whole state, one int a pixel: a cell id (> 0),
// a line (-1), 0 for a pixel that cannot be flooded (outside the mask, or
// NaN), and for a free pixel, floodable and in no cell yet, -2 - its level
// (the bucket queues) or -2 (the heap).  So the flood reads neither the mask
// nor, on the bucket queues, the image, and testing a neighbour and reading
// its level touch one cache line; free pixels that no cell reaches are set
// to 0 at the end.  A level code goes up to INT_MAX - 1, and the codes of
// flood_by_ranks, below 2 * pixels, fit for up to rank_pixels_max pixels.
const index_t rank_pixels_max = (index_t(INT_MAX) - 1) / 2;

struct Field {
    typedef int State;
    const double* image;
    int* labels;
    bool free(index_t q) const { return labels[q] < -1; }
    index_t level(index_t q) const { return -2 - static_cast<index_t>(labels[q]); }
    void set_level(index_t q, index_t l) { labels[q] = static_cast<int>(-2 - l); }
    static bool is_cell(int v) { return v > 0; }
    static const int line = -1;
};

// The same state in 16 bits, for the queue per level when the markers'
// ids and the levels fit: 0 for a pixel that cannot be flooded or that no
// cell reached, 1 for a line, 2 + k for the k-th id of the markers (ids
// ascending), and base + its level for a free pixel, base = 2 + the number
// of ids.  Two bytes a pixel more, but half the memory that the flood's
// scattered reads touch: at 4096^2 the labels no longer fit the cache
// (47 ns a pixel there against 22 at 2048^2).
struct Field16 {
    typedef std::uint16_t State;
    std::uint16_t* labels;
    std::uint16_t base;
    bool free(index_t q) const { return labels[q] >= base; }
    index_t level(index_t q) const { return static_cast<index_t>(labels[q]) - base; }
    bool is_cell(std::uint16_t v) const { return v >= 2 && v < base; }
    static const std::uint16_t line = 1;
};

// Whether p, of `cell`, has a neighbour in another cell.
template <int N = 0, typename F>
bool meets_other_cell(const Grid& g, const F& f, index_t p, typename F::State cell) {
    bool meets = false;
    g.neighbours<N>(p, [&](index_t q, int) {
        const typename F::State l = f.labels[q];
        if (f.is_cell(l) && l != cell) meets = true;
    });
    return meets;
}

// The marker pixels in storage order, listed before the first is flooded:
// flooding labels their neighbours, which must not be taken for markers.
// sizeof(I) bytes a marker pixel.
template <typename I, typename F>
std::vector<I> marker_pixels(const F& f, index_t n) {
    std::vector<I> found;
    for (index_t p = 0; p < n; ++p)
        if (f.is_cell(f.labels[p])) found.push_back(static_cast<I>(p));
    return found;
}

double max_level(double v, double level) { return v < level ? level : v; }

double distance(const Grid& g, index_t a, index_t b) {
    const double dr = static_cast<double>(a % g.nrow - b % g.nrow);
    const double dc = static_cast<double>(a / g.nrow - b / g.nrow);
    return std::sqrt(dr * dr + dc * dc);
}

// The plain rule: a binary heap of (priority, age).  An entry takes 32
// bytes, and the heap holds at most one per queued pixel (compactness 0) or
// one per pixel and neighbour (compactness > 0).
struct Entry {
    double priority;
    std::uint64_t age;
    index_t pixel;
    index_t source;
};
struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
        return a.priority > b.priority || (a.priority == b.priority && a.age > b.age);
    }
};

void flood_by_heap(const Field& f, const Grid& g, const FloodOptions& o) {
    const index_t n = g.nrow * g.ncol;
    const bool compact = o.compactness > 0;
    std::vector<Entry> heap;
    std::uint64_t age = 0;
    auto push = [&](double priority, index_t q, index_t source) {
        heap.push_back(Entry{priority, age++, q, source});
        std::push_heap(heap.begin(), heap.end(), Later());
    };
    // Queues the neighbours of p, flooded at `level`, for `cell`.
    auto spread = [&](index_t p, double level, index_t source) {
        const int cell = f.labels[p];
        g.neighbours(p, [&](index_t q, int) {
            if (!f.free(q)) return;
            if (compact) {
                push(max_level(f.image[q] + o.compactness * distance(g, q, source), level), q,
                     source);
            } else {
                f.labels[q] = cell;
                push(max_level(f.image[q], level), q, source);
            }
        });
    };
    const double lowest = -std::numeric_limits<double>::infinity();
    for (const index_t p : marker_pixels<index_t>(f, n)) spread(p, lowest, p);
    index_t flooded = 0;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), Later());
        const Entry e = heap.back();
        heap.pop_back();
        if (++flooded % poll_every == 0) poll_interrupt();
        const index_t p = e.pixel;
        if (compact) {
            if (!f.free(p)) continue;  // flooded from an earlier entry
            f.labels[p] = f.labels[e.source];
        }
        if (o.lines && meets_other_cell(g, f, p, f.labels[p])) {
            f.labels[p] = -1;
            continue;
        }
        spread(p, e.priority, e.source);
    }
}

// The bucket queues: a FIFO per level.  The free pixels of level b that
// are queued before level b is flooded go to region b of one array, in the
// order they are queued; the pixels queued while level l is flooded (its
// own and lower ones, which wait at l) go to a second FIFO, `now`, emptied
// once level l is done.  Flooding level l reads region l, then `now`, both
// in order, so that the reads are sequential and the state of the pixels
// ahead is prefetched.  I is the pixel index type.  The levels are in the
// free pixels' labels (Field), ascending with the values, equal values (and
// -0 with 0) sharing a level.
//
// Why they give the heap's result (compactness 0).  Write L(q) for the
// level of q; the heap's priority max(value(q), level) becomes max(L(q), l)
// here, and since L is strictly increasing in the value the two orders of
// priorities agree.  Claim: at every step, the pixel flooded here is the
// one the heap floods.  The queue holds exactly the queued, unflooded
// pixels, and all of them at a level >= l, the level being flooded: a pixel
// is queued at max(L(q), l), and l grows only once level l is empty.  So
// the lowest priority queued is l while level l is not empty.  Within level
// l, region l holds the pixels queued before l began, in the order they
// were queued, which is the order of their ages; `now` holds those queued
// since, all younger, in the order of their ages; region l, then `now`, is
// the order of ages.  A region never overflows: a pixel is queued once, and
// region b takes only pixels of level b, of which it has room for all.  The
// next pixel flooded here is then the queued entry of lowest (priority,
// age), as the heap gives it.  Both start from the markers, flooded in
// storage order (the heap's markers have priority -inf and the lowest
// ages), and a pixel is queued once, labelled as it is queued, in both; so
// they flood the same pixels in the same order, and write the same labels
// and lines.  An interrupt aside, the run is linear: every pixel is queued
// and flooded at most once, and every level visited once.
//
// BucketFlood holds what the two layouts of the regions share; `place`
// puts a pixel queued before its level into its region.
template <int N, typename I, typename F>
struct BucketFlood {
    F& f;
    const Grid& g;
    const FloodOptions& o;
    std::vector<I> now;  // sizeof(I) bytes a pixel queued while one level floods
    index_t l;           // the level being flooded; -1 for the markers
    index_t flooded;

    BucketFlood(F& field, const Grid& grid, const FloodOptions& options)
        : f(field), g(grid), o(options), l(-1), flooded(0) {}

    // Floods p: a line, or it queues its free neighbours, level(code)
    // giving the level of q from the code in its label and place(q, code)
    // queueing q into its region.
    template <typename Level, typename Place>
    void flood(index_t p, Level level, Place place) {
        if (++flooded % poll_every == 0) poll_interrupt();
        if (o.lines && meets_other_cell<N>(g, f, p, f.labels[p])) {
            f.labels[p] = F::line;
            return;
        }
        spread(p, level, place);
    }

    // Queues the free neighbours of p, flooded, or a marker: markers never
    // become lines.
    template <typename Level, typename Place>
    void spread(index_t p, Level level, Place place) {
        const typename F::State cell = f.labels[p];
        g.neighbours<N>(p, [&](index_t q, int) {
            if (!f.free(q)) return;
            const index_t code = f.level(q);
            f.labels[q] = cell;
            if (level(code) <= l)
                now.push_back(static_cast<I>(q));
            else
                place(q, code);
        });
    }

    void prefetch(index_t p) const {
#if defined(__GNUC__)
        __builtin_prefetch(f.labels + p);
        if (p >= g.nrow) __builtin_prefetch(f.labels + p - g.nrow);
        if (p + g.nrow < g.nrow * g.ncol) __builtin_prefetch(f.labels + p + g.nrow);
#else
        (void)p;
#endif
    }

    // Floods `now` until it is empty, at level l.
    template <typename Level, typename Place>
    void flood_now(Level level, Place place) {
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (i + ahead < now.size()) prefetch(now[i + ahead]);
            flood(now[i], level, place);
        }
        now.clear();
    }

    static const std::size_t ahead = 64;  // pixels between a prefetch and its use
};

// Levels of whole numbers: region b of `region` starts where the counts of
// the levels below end.  The regions take sizeof(I) bytes a free pixel, and
// their ends sizeof(I) bytes a level.
template <int N, typename I, typename F>
void flood_by_levels(F& f, const Grid& g, const FloodOptions& o, const std::vector<I>& count) {
    const index_t levels = static_cast<index_t>(count.size());
    std::vector<I> end(static_cast<std::size_t>(levels) + 1);
    I sum = 0;
    for (index_t b = 0; b < levels; ++b) {
        end[b] = sum;  // region b begins where it ends at first
        sum += count[b];
    }
    std::vector<I> region(sum);
    BucketFlood<N, I, F> w(f, g, o);
    auto level = [](index_t code) { return code; };
    auto place = [&](index_t q, index_t b) { region[end[b]++] = static_cast<I>(q); };
    for (const I p : marker_pixels<I>(f, g.nrow * g.ncol)) w.spread(p, level, place);
    I begin = 0;
    for (w.l = 0; w.l < levels; ++w.l) {
        const I stop = end[w.l];
        for (I i = begin; i < stop; ++i) {
            if (i + w.ahead < stop) w.prefetch(region[i + w.ahead]);
            w.flood(region[i], level, place);
        }
        begin += count[w.l];
        w.flood_now(level, place);
    }
}

// Ranked values: the levels are the groups of equal values in the sorted
// order of the free pixels, `at` (their positions, sorted), and a group's
// region is its own stretch of `at`.  A pixel's label holds 2 s + shared,
// s the position of its group's first pixel in `at` and shared 1 when the
// group has more than one pixel, so that the level order is the order of s.
// A group of one pixel q needs no room: its region holds q, queued when q
// is in a cell as its level comes.  A group of several keeps in end[s] the
// end of its queued pixels, which overwrite its stretch of `at` in the order
// they are queued (its pixels are needed no more: the labels hold their
// levels).  Memory: `at` and `end`, 2 * sizeof(I) bytes a free pixel, and a
// bit a free pixel for where the groups start.
template <int N, typename I>
void flood_by_ranks(Field& f, const Grid& g, const FloodOptions& o, std::vector<I>& at,
                    std::vector<I>& end, const std::vector<std::uint64_t>& group_starts) {
    const std::size_t m = at.size();
    BucketFlood<N, I, Field> w(f, g, o);
    auto level = [](index_t code) { return code >> 1; };
    auto place = [&](index_t q, index_t code) {
        if (code & 1) at[end[code >> 1]++] = static_cast<I>(q);
    };
    for (const I p : marker_pixels<I>(f, g.nrow * g.ncol)) w.spread(p, level, place);
    auto starts = [&](std::size_t i) { return i == m || ((group_starts[i >> 6] >> (i & 63)) & 1); };
    for (std::size_t s = 0; s < m;) {
        std::size_t e = s + 1;
        while (!starts(e)) ++e;
        w.l = static_cast<index_t>(s);
        if (e == s + 1) {
            if (s + w.ahead < m) w.prefetch(at[s + w.ahead]);
            if (f.labels[at[s]] > 0) w.flood(at[s], level, place);
        } else {
            for (std::size_t i = s; i < end[s]; ++i) w.flood(at[i], level, place);
        }
        w.flood_now(level, place);
        s = e;
    }
}

// The key of a double whose unsigned order is the value's order, -0 taken
// as 0 so that the two share a key.  NaN never gets here.
std::uint64_t order_key(double v) {
    if (v == 0) v = 0;
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u >> 63) ? ~u : (u | (std::uint64_t(1) << 63));
}

// Sorts pos[0 .. m) by (key, position), stably by key alone since pos
// comes in storage order: least significant digit first, 11 bits at a
// time, the digits below `bits` that not all keys share; then marks the
// groups of equal keys.  key and pos are this bucket's, key2 and pos2
// scratch of the same size.
template <typename I>
void sort_bucket(std::uint64_t* key, I* pos, std::uint64_t* key2, I* pos2, std::size_t m,
                 int bits) {
    std::uint64_t differ = 0;
    for (std::size_t i = 1; i < m; ++i) differ |= key[i] ^ key[0];
    const int digit = 11;
    const std::size_t radix = std::size_t(1) << digit;
    const std::uint64_t digit_mask = radix - 1;
    std::size_t bucket[std::size_t(1) << 11];
    for (int shift = 0; shift < bits; shift += digit) {
        const std::uint64_t mask =
            shift + digit <= bits ? digit_mask : (std::uint64_t(1) << (bits - shift)) - 1;
        if (((differ >> shift) & mask) == 0) continue;
        std::fill(bucket, bucket + radix, 0);
        for (std::size_t i = 0; i < m; ++i) ++bucket[(key[i] >> shift) & mask];
        std::size_t sum = 0;
        for (std::size_t d = 0; d < radix; ++d) {
            const std::size_t c = bucket[d];
            bucket[d] = sum;
            sum += c;
        }
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t to = bucket[(key[i] >> shift) & mask]++;
            key2[to] = key[i];
            pos2[to] = pos[i];
        }
        std::copy(key2, key2 + m, key);
        std::copy(pos2, pos2 + m, pos);
    }
}

// The free pixels sorted by value, for flood_by_ranks: their positions in
// `at`, the groups of equal values (and -0 with 0) marked in group_starts,
// and each pixel's level code in its label.
//
// The order keys are split first by their top 11 bits that not all keys
// share (a counting sort of the positions, stable, so each bucket holds its
// pixels in storage order); each bucket is then sorted on its own, its keys
// read again from the image, least significant digit first.  A group of
// equal keys lies within one bucket, and its start s, its position in the
// whole order, is the bucket's start plus its place in the bucket: so the
// buckets are sorted, and their codes written, independently, on up to
// `threads` threads, with the same result at every count (the bits of
// group_starts that two buckets share are set by atomic or).  Linear time;
// memory: `at`, sizeof(I) bytes a free pixel, a bit a free pixel for the
// group starts, and 2 * (8 + sizeof(I)) bytes a pixel of the buckets being
// sorted (a few thousand pixels each, unless the values crowd into one
// bucket; at worst the whole image).
template <typename I>
void rank_values(Field& f, index_t n, std::vector<I>& at, std::vector<I>& end,
                 std::vector<std::uint64_t>& group_starts) {
    std::size_t m = 0;
    std::uint64_t first = 0;
    std::uint64_t differ = 0;
    for (index_t p = 0; p < n; ++p)
        if (f.free(p)) {
            const std::uint64_t k = order_key(f.image[p]);
            if (m++ == 0) first = k;
            differ |= k ^ first;
        }
    at.resize(m);
    end.clear();
    group_starts.assign(m / 64 + 1, 0);
    if (m == 0) return;
    int top = 0;  // the bits below the top digit
    while (top < 64 && (differ >> top) > 2047) ++top;
    const std::size_t radix = std::size_t(1) << 11;
    std::vector<std::size_t> start(radix + 1);
    for (index_t p = 0; p < n; ++p)
        if (f.free(p)) ++start[((order_key(f.image[p]) >> top) & 2047) + 1];
    for (std::size_t d = 0; d < radix; ++d) start[d + 1] += start[d];
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (index_t p = 0; p < n; ++p)
            if (f.free(p)) at[next[(order_key(f.image[p]) >> top) & 2047]++] = static_cast<I>(p);
    }
    poll_interrupt();
    std::vector<std::atomic<std::uint64_t>> starts(m / 64 + 1);
    for (auto& w : starts) w.store(0, std::memory_order_relaxed);
    std::atomic<bool> shared(false);
    auto sort_one = [&](index_t d) {
        const std::size_t b = start[d];
        const std::size_t e = start[d + 1];
        const std::size_t size = e - b;
        if (size == 0 || stop_requested()) return;
        std::vector<std::uint64_t> key(size);
        std::vector<std::uint64_t> key2(size);
        std::vector<I> pos2(size);
        I* pos = at.data() + b;
        for (std::size_t i = 0; i < size; ++i) key[i] = order_key(f.image[pos[i]]);
        sort_bucket<I>(key.data(), pos, key2.data(), pos2.data(), size, top);
        for (std::size_t s = 0; s < size;) {
            std::size_t t = s + 1;
            while (t < size && key[t] == key[s]) ++t;
            const std::size_t g = b + s;
            starts[g >> 6].fetch_or(std::uint64_t(1) << (g & 63), std::memory_order_relaxed);
            const bool several = t > s + 1;
            if (several) shared.store(true, std::memory_order_relaxed);
            for (std::size_t i = s; i < t; ++i)
                f.set_level(pos[i], 2 * static_cast<index_t>(g) + several);
            s = t;
        }
    };
    parallel_for(static_cast<index_t>(radix), threads_for(static_cast<index_t>(m), Work::copies),
                 sort_one);
    poll_interrupt();
    for (std::size_t w = 0; w < starts.size(); ++w)
        group_starts[w] = starts[w].load(std::memory_order_relaxed);
    if (!shared.load()) return;
    end.resize(m);
    for (std::size_t s = 0; s < m; ++s) end[s] = static_cast<I>(s);
}

// The distinct ids of the markers, ascending.
std::vector<int> marker_ids(const Field& f, index_t n) {
    std::vector<int> ids;
    int last = 0;
    for (index_t p = 0; p < n; ++p) {
        const int v = f.labels[p];
        if (v > 0 && v != last) {
            ids.push_back(v);
            last = v;
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// flood_by_levels on the state in 16 bits (Field16), the labels (their
// levels set) encoded into it first and decoded from it after: the same
// flood, step for step, since the codes keep every test the flood makes
// (free, level, cell, same cell, line) and ids map one to one onto codes.
template <typename I>
void flood_in_16_bits(Field& f, const Grid& g, const FloodOptions& o, const std::vector<I>& count,
                      const std::vector<int>& ids) {
    const index_t n = g.nrow * g.ncol;
    std::unique_ptr<std::uint16_t[]> state(new std::uint16_t[static_cast<std::size_t>(n)]);
    prefer_huge_pages(state.get(), static_cast<std::size_t>(n) * sizeof(std::uint16_t));
    const index_t base = 2 + static_cast<index_t>(ids.size());
    int last = 0;
    std::uint16_t last_code = 0;
    for (index_t p = 0; p < n; ++p) {
        const int v = f.labels[p];
        if (v > 0) {
            if (v != last) {
                last = v;
                last_code = static_cast<std::uint16_t>(
                    2 + (std::lower_bound(ids.begin(), ids.end(), v) - ids.begin()));
            }
            state[p] = last_code;
        } else {
            state[p] = v < -1 ? static_cast<std::uint16_t>(base + f.level(p)) : 0;
        }
    }
    Field16 h{state.get(), static_cast<std::uint16_t>(base)};
    if (g.count == 4)
        flood_by_levels<4, I>(h, g, o, count);
    else
        flood_by_levels<8, I>(h, g, o, count);
    for (index_t p = 0; p < n; ++p) {
        const std::uint16_t v = state[p];
        f.labels[p] = v == 1 ? -1 : (v >= 2 && v < base) ? ids[v - 2] : 0;
    }
}

template <typename I>
int flood_fast(Field& f, const Grid& g, const FloodOptions& o) {
    const index_t n = g.nrow * g.ncol;
    // The levels of an image of whole numbers: min .. max of the pixels to
    // flood, when there are at most flood_max_levels of them.
    bool whole = o.queue != flood_ranks;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (index_t p = 0; p < n && whole; ++p) {
        if (!f.free(p)) continue;
        const double v = f.image[p];
        if (!(v == std::floor(v)) || std::isinf(v)) whole = false;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    if (whole && (hi < lo || hi - lo < static_cast<double>(flood_max_levels))) {
        // hi - lo < 2^16, so every level is exact.
        std::vector<I> count(hi < lo ? 1 : static_cast<std::size_t>(hi - lo) + 1, 0);
        for (index_t p = 0; p < n; ++p)
            if (f.free(p)) {
                const index_t b = static_cast<index_t>(f.image[p] - lo);
                f.set_level(p, b);
                ++count[b];
            }
        poll_interrupt();
        std::vector<int> ids = marker_ids(f, n);
        // Forcing flood_levels keeps the labels' own state, so that the
        // tests reach both.
        // The highest code, base + the top level, is 1 + ids + levels.
        if (o.queue != flood_levels && 2 + ids.size() + count.size() <= 65536) {
            flood_in_16_bits<I>(f, g, o, count, ids);
            return flood_levels_16;
        }
        if (g.count == 4) {
            flood_by_levels<4, I>(f, g, o, count);
        } else {
            flood_by_levels<8, I>(f, g, o, count);
        }
        return flood_levels;
    }
    std::vector<I> at;
    std::vector<I> end;
    std::vector<std::uint64_t> group_starts;
    rank_values<I>(f, n, at, end, group_starts);
    poll_interrupt();
    if (g.count == 4)
        flood_by_ranks<4, I>(f, g, o, at, end, group_starts);
    else
        flood_by_ranks<8, I>(f, g, o, at, end, group_starts);
    return flood_ranks;
}

}  // namespace

int flood_cells(const double* image, const int* mask, int nrow, int ncol, int* labels,
                const FloodOptions& options) {
    const index_t n = static_cast<index_t>(nrow) * ncol;
    for (index_t p = 0; p < n; ++p) {
        if (labels[p] > 0) continue;
        MORVATEX_ASSERT(labels[p] == 0);
        labels[p] = (mask != nullptr && mask[p] == 0) || std::isnan(image[p]) ? 0 : -2;
    }
    Field f{image, labels};
    const Grid g(nrow, ncol, options.connectivity);
    int queue = flood_heap;
    // Images of more than rank_pixels_max pixels (whose level codes might
    // not fit the labels) and compactness take the heap; below it, 32-bit
    // indices hold every pixel.
    if (options.compactness > 0 || options.queue == flood_heap || n > rank_pixels_max)
        flood_by_heap(f, g, options);
    else
        queue = flood_fast<std::uint32_t>(f, g, options);
    for (index_t p = 0; p < n; ++p)
        if (labels[p] < -1) labels[p] = 0;
    return queue;
}

}  // namespace morvatex
