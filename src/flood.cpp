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
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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

    Grid(int rows, int cols, int connectivity) : nrow(rows), ncol(cols), count(0) {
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
    template <typename Visit>
    void neighbours(index_t p, Visit visit) const {
        const index_t c = p / nrow;
        const index_t r = p - c * nrow;
        if (r >= 1 && r + 1 < nrow && c >= 1 && c + 1 < ncol) {
            for (int k = 0; k < count; ++k) visit(p + offset[k], k);
            return;
        }
        for (int k = 0; k < count; ++k) {
            const index_t rr = r + drow[k];
            const index_t cc = c + dcol[k];
            if (static_cast<std::uint64_t>(rr) < static_cast<std::uint64_t>(nrow) &&
                static_cast<std::uint64_t>(cc) < static_cast<std::uint64_t>(ncol))
                visit(p + offset[k], k);
        }
    }
};

struct Field {
    const double* image;
    const int* mask;
    int* labels;
    bool floodable(index_t q) const {
        return (mask == nullptr || mask[q] != 0) && !std::isnan(image[q]);
    }
    // Free: floodable and in no cell yet.
    bool free(index_t q) const { return labels[q] == 0 && floodable(q); }
};

// Whether p, of `cell`, has a neighbour in another cell.
bool meets_other_cell(const Grid& g, const int* labels, index_t p, int cell) {
    bool meets = false;
    g.neighbours(p, [&](index_t q, int) {
        const int l = labels[q];
        if (l > 0 && l != cell) meets = true;
    });
    return meets;
}

// The marker pixels in storage order, listed before the first is flooded:
// flooding labels their neighbours, which must not be taken for markers.
// sizeof(I) bytes a marker pixel.
template <typename I>
std::vector<I> marker_pixels(const Field& f, index_t n) {
    std::vector<I> found;
    for (index_t p = 0; p < n; ++p)
        if (f.labels[p] > 0) found.push_back(static_cast<I>(p));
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
            if (f.labels[p] != 0) continue;  // flooded from an earlier entry
            f.labels[p] = f.labels[e.source];
        }
        if (o.lines && meets_other_cell(g, f.labels, p, f.labels[p])) {
            f.labels[p] = -1;
            continue;
        }
        spread(p, e.priority, e.source);
    }
}

// The bucket queue: one FIFO list per level, linked through next[], with
// its head and tail per level.  I is the pixel index type (32 bits when the
// image has fewer than 2^32 - 1 pixels).  level(q) gives the level of a
// queued pixel, 0 .. levels - 1, ascending with its value, equal values
// sharing a level.
//
// Why it gives the heap's result (compactness 0).  Write L(q) for the
// level of q; the heap's priority max(value(q), level) becomes
// max(L(q), l) here, and since L is strictly increasing in the value the
// two orders of priorities agree.  Claim: at every step, the pixel flooded
// here is the one the heap floods.  The lists hold exactly the queued,
// unflooded pixels, and all of them sit at a level >= l, the list being
// emptied: a pixel is queued at max(L(q), l), and l grows only once list l
// is empty.  So the lowest priority queued is l while list l is not empty.
// Within list l, pixels are in the order they were queued, which is the
// order of their ages, and a pixel queued while list l empties is queued at
// level l at the latest (it is a neighbour of a pixel flooded at l) and so
// joins a list >= l at its tail: the order of ages holds in every list.
// The head of list l is then the entry of lowest (priority, age), as the
// heap gives it.  Both start from the markers, flooded in storage order
// (the heap's markers have priority -inf and the lowest ages), and a pixel
// is queued once, labelled as it is queued, in both; so they flood the
// same pixels in the same order, and write the same labels and lines.
// An interrupt aside, the run is linear: every pixel is queued and flooded
// at most once, and every level visited once.
//
// Memory: next[] takes sizeof(I) bytes a pixel (4 below 2^32 pixels), and
// the heads and tails 2 * sizeof(I) bytes a level.
template <typename I, typename Level>
void flood_by_buckets(const Field& f, const Grid& g, const FloodOptions& o, index_t levels,
                      Level level) {
    const index_t n = g.nrow * g.ncol;
    const I none = std::numeric_limits<I>::max();
    std::vector<I> next(static_cast<std::size_t>(n));
    std::vector<I> head(static_cast<std::size_t>(levels), none);
    std::vector<I> tail(static_cast<std::size_t>(levels), none);
    auto queue = [&](index_t b, index_t q) {
        next[q] = none;
        if (head[b] == none)
            head[b] = static_cast<I>(q);
        else
            next[tail[b]] = static_cast<I>(q);
        tail[b] = static_cast<I>(q);
    };
    auto spread = [&](index_t p, index_t at) {
        const int cell = f.labels[p];
        g.neighbours(p, [&](index_t q, int) {
            if (!f.free(q)) return;
            f.labels[q] = cell;
            const index_t lq = level(q);
            queue(lq < at ? at : lq, q);
        });
    };
    for (const I p : marker_pixels<I>(f, n)) spread(p, 0);
    index_t flooded = 0;
    for (index_t l = 0; l < levels; ++l) {
        while (head[l] != none) {
            const index_t p = head[l];
            head[l] = next[p];
            if (++flooded % poll_every == 0) poll_interrupt();
            if (o.lines && meets_other_cell(g, f.labels, p, f.labels[p])) {
                f.labels[p] = -1;
                continue;
            }
            spread(p, l);
        }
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

// The rank of the value of every pixel to flood (floodable, no marker):
// equal values (and -0 with 0) one rank, ranks 0 .. levels - 1 ascending.
// The values are sorted once, least significant digit first, 11 bits at a
// time, digits that all keys share being skipped; ranks are then read off
// the sorted keys.  The sort is linear; its keys and positions take
// 2 * (8 + sizeof(I)) bytes a pixel to flood while it runs, freed before the
// flood.  Pixels outside the flood keep rank 0, which is never read.
template <typename I>
index_t rank_values(const Field& f, index_t n, std::vector<I>& rank) {
    std::size_t to_flood = 0;
    for (index_t p = 0; p < n; ++p) to_flood += f.labels[p] == 0 && f.floodable(p);
    std::vector<std::uint64_t> key;
    std::vector<I> at;
    key.reserve(to_flood);
    at.reserve(to_flood);
    for (index_t p = 0; p < n; ++p)
        if (f.labels[p] == 0 && f.floodable(p)) {
            key.push_back(order_key(f.image[p]));
            at.push_back(static_cast<I>(p));
        }
    rank.assign(static_cast<std::size_t>(n), 0);
    const std::size_t m = key.size();
    if (m == 0) return 0;
    std::uint64_t differ = 0;
    for (std::size_t i = 1; i < m; ++i) differ |= key[i] ^ key[0];
    std::vector<std::uint64_t> key2(m);
    std::vector<I> at2(m);
    const int bits = 11;
    const std::size_t radix = std::size_t(1) << bits;
    std::vector<std::size_t> count(radix);
    for (int shift = 0; shift < 64; shift += bits) {
        const std::uint64_t digit_mask = radix - 1;
        if (((differ >> shift) & digit_mask) == 0) continue;
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t i = 0; i < m; ++i) ++count[(key[i] >> shift) & digit_mask];
        std::size_t sum = 0;
        for (std::size_t d = 0; d < radix; ++d) {
            const std::size_t c = count[d];
            count[d] = sum;
            sum += c;
        }
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t to = count[(key[i] >> shift) & digit_mask]++;
            key2[to] = key[i];
            at2[to] = at[i];
        }
        key.swap(key2);
        at.swap(at2);
        poll_interrupt();
    }
    I r = 0;
    for (std::size_t i = 0; i < m; ++i) {
        if (i > 0 && key[i] != key[i - 1]) ++r;
        rank[at[i]] = r;
    }
    return static_cast<index_t>(r) + 1;
}

template <typename I>
int flood_fast(const Field& f, const Grid& g, const FloodOptions& o) {
    const index_t n = g.nrow * g.ncol;
    // The levels of an image of whole numbers: min .. max of the pixels to
    // flood, when there are at most flood_max_levels of them.
    bool whole = o.queue != flood_ranks;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (index_t p = 0; p < n && whole; ++p) {
        if (f.labels[p] != 0 || !f.floodable(p)) continue;
        const double v = f.image[p];
        if (!(v == std::floor(v)) || std::isinf(v)) whole = false;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    if (whole && (hi < lo || hi - lo < static_cast<double>(flood_max_levels))) {
        // hi - lo < 2^16, so every level fits an index exactly.
        const index_t levels = hi < lo ? 1 : static_cast<index_t>(hi - lo) + 1;
        const double base = hi < lo ? 0 : lo;
        flood_by_buckets<I>(f, g, o, levels,
                            [&](index_t q) { return static_cast<index_t>(f.image[q] - base); });
        return flood_levels;
    }
    std::vector<I> rank;
    const index_t levels = rank_values<I>(f, n, rank);
    flood_by_buckets<I>(f, g, o, std::max<index_t>(levels, 1),
                        [&](index_t q) { return static_cast<index_t>(rank[q]); });
    return flood_ranks;
}

}  // namespace

int flood_cells(const double* image, const int* mask, int nrow, int ncol, int* labels,
                const FloodOptions& options) {
    const Field f{image, mask, labels};
    const Grid g(nrow, ncol, options.connectivity);
    if (options.compactness > 0 || options.queue == flood_heap) {
        flood_by_heap(f, g, options);
        return flood_heap;
    }
    const index_t n = static_cast<index_t>(nrow) * ncol;
    if (n < static_cast<index_t>(std::numeric_limits<std::uint32_t>::max()))
        return flood_fast<std::uint32_t>(f, g, options);
    return flood_fast<std::uint64_t>(f, g, options);
}

}  // namespace morvatex
