// The h-maxima of an image, by one pass over its pixels from the highest
// down, joining each pixel with its neighbours already passed (union-find).
//
// Why this is the reconstruction rule: a pixel p is kept when every path
// from it to a higher pixel dips to f(p) - h or below.  Passing pixels from
// the highest down, the sets joined so far are the components of the pixels
// at or above the current value v, and two sets first meet at the value v
// of the pixel that joins them: the highest value at which any path between
// them stays, its lowest point.  Each set's root is a pixel of its highest
// value (its peak), and it lists the pixels of the set at that value.  When
// two sets of different peaks meet at v, every pixel listed by the lower
// set A has, for the first time, a higher pixel within reach, and the
// lowest point of the best path to it is v: its fate is settled, kept when
// peak(A) - v >= h, and A's list is dropped from the merged set, whose peak
// is the other's.  Sets of equal peaks pool their lists, since a pixel as
// high as p is no higher pixel.  Every list left at the end has no higher
// pixel at all within reach, and is kept when h is at most the span of the
// image, since then f - h reconstructs to f - h there; beyond the span the
// rule keeps nothing.  The order among pixels of equal values changes which
// unions happen first, never at which value two sets meet, so nothing
// depends on it.
//
// The pixels are ordered by a radix sort of their values' bits: eight
// passes of 8 bits (those whose digit is the same for every pixel are
// skipped), linear in the pixels where a comparison sort would take
// n log n.  Digits of 16 bits scatter into 65536 places at once, which at
// 4096^2 took 300 to 800 ms for the four passes; 256 places stay in the
// cache.
#include "maxima.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using morvatex::index_t;
typedef std::uint32_t Pix;
const Pix none = std::numeric_limits<Pix>::max();

// Whether a - b >= h for the exact difference.  Rounding to nearest is
// monotone, so a rounded difference above (below) h means an exact one
// above (below) it; when it rounds to h, the error of the subtraction,
// which the two-sum gives exactly, tells.
inline bool at_least(double a, double b, double h) {
    const double d = a - b;
    if (d != h) return d > h;
    const double bv = d - a;
    const double e = (a - (d - bv)) + (-b - bv);
    return e >= 0;
}

// Keys that order as the values do (NaN excluded): the sign bit set on
// positive values, every bit flipped on negative ones.
inline std::uint64_t order_key(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u >> 63) ? ~u : (u | (std::uint64_t(1) << 63));
}

// n values that nothing has written yet, on huge pages where the system
// gives them: every buffer here is written whole before it is read, and a
// zeroed vector would touch its pages twice.
template <typename T>
std::unique_ptr<T[]> fresh(std::size_t n) {
    std::unique_ptr<T[]> p(new T[std::max<std::size_t>(n, 1)]);
    morvatex::prefer_huge_pages(p.get(), n * sizeof(T));
    return p;
}

// The n pixels ordered by increasing value, ties in increasing index, in
// `pixels` (which holds them in increasing index).
void sort_by_value(const double* image, std::unique_ptr<Pix[]>& pixels, std::size_t n) {
    std::unique_ptr<std::uint64_t[]> key = fresh<std::uint64_t>(n);
    for (std::size_t i = 0; i < n; ++i) key[i] = order_key(image[pixels[i]]);
    std::vector<std::uint32_t> counts(8 * 256, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (int d = 0; d < 8; ++d)
            ++counts[static_cast<std::size_t>(d) * 256 + ((key[i] >> (8 * d)) & 0xFF)];
    std::unique_ptr<Pix[]> order2;
    std::unique_ptr<std::uint64_t[]> key2;
    for (int d = 0; d < 8; ++d) {
        std::uint32_t* c = counts.data() + static_cast<std::size_t>(d) * 256;
        const std::uint64_t digit0 = n ? (key[0] >> (8 * d)) & 0xFF : 0;
        if (n == 0 || c[digit0] == n) continue;
        if (!order2) {
            order2 = fresh<Pix>(n);
            key2 = fresh<std::uint64_t>(n);
        }
        std::uint32_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t k = c[b];
            c[b] = sum;
            sum += k;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t at = c[(key[i] >> (8 * d)) & 0xFF]++;
            key2[at] = key[i];
            order2[at] = pixels[i];
        }
        key.swap(key2);
        pixels.swap(order2);
    }
}

// A pixel's union-find parent (`none` until it is passed) and its place in
// the list of its set's peak pixels (tail at roots only), side by side:
// pixels are passed in the order of their values, which jumps about the
// image, and one cache line then holds all that a visit reads.
struct Node {
    Pix parent;
    Pix next;
    Pix tail;
};

inline Pix find_root(Node* node, Pix p) {
    while (node[p].parent != p) {
        node[p].parent = node[node[p].parent].parent;
        p = node[p].parent;
    }
    return p;
}

}  // namespace

namespace morvatex {

index_t h_maxima(const double* image, const int* mask, int nrow, int ncol, double h,
                 int connectivity, int* marked) {
    if (!(h > 0) || !(h < std::numeric_limits<double>::infinity()))
        throw std::invalid_argument("h must be a finite number above 0");
    if (connectivity != 4 && connectivity != 8)
        throw std::invalid_argument("connectivity must be 4 or 8");
    const index_t count = static_cast<index_t>(nrow) * ncol;
    if (count >= static_cast<index_t>(none))
        throw std::length_error("an image for maxima may have fewer than 2^32 - 1 pixels");
    std::fill(marked, marked + count, 0);
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    std::size_t n = 0;
    for (index_t p = 0; p < count; ++p) {
        if (mask) {
            if (mask[p] == NA_INT) return p;
            if (!mask[p]) continue;
        }
        const double v = image[p];
        if (v != v) continue;
        ++n;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    if (n == 0) return -1;
    std::unique_ptr<Pix[]> order = fresh<Pix>(n);
    for (index_t p = 0, i = 0; p < count; ++p)
        if ((!mask || mask[p]) && image[p] == image[p]) order[i++] = static_cast<Pix>(p);
    sort_by_value(image, order, n);
    poll_interrupt();

    // parent: `none` until a pixel is passed; tail and next: the lists of
    // the peaks, each from its root (tail at roots only).
    std::unique_ptr<Node[]> nodes = fresh<Node>(static_cast<std::size_t>(count));
    Node* up = nodes.get();
    for (index_t p = 0; p < count; ++p) up[p].parent = none;
    auto keep_list = [&](Pix r) {
        for (Pix q = r; q != none; q = up[q].next) marked[q] = 1;
    };
    const int dx[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
    const int dy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
    const int neighbours = connectivity;
    std::size_t since_poll = 0;
    for (std::size_t k = n; k-- > 0;) {
        if (++since_poll == (1u << 20)) {
            since_poll = 0;
            poll_interrupt();
        }
        const Pix p = order[k];
        const double v = image[p];
        up[p] = {p, none, p};
        const int x = static_cast<int>(p % static_cast<Pix>(nrow));
        const int y = static_cast<int>(p / static_cast<Pix>(nrow));
        Pix b = p;  // the root of p's set, kept through the unions
        for (int j = 0; j < neighbours; ++j) {
            const int qx = x + dx[j];
            const int qy = y + dy[j];
            if (static_cast<unsigned>(qx) >= static_cast<unsigned>(nrow) ||
                static_cast<unsigned>(qy) >= static_cast<unsigned>(ncol))
                continue;
            const Pix q = static_cast<Pix>(static_cast<index_t>(qy) * nrow + qx);
            if (up[q].parent == none) continue;
            const Pix a = find_root(up, q);
            if (a == b) continue;
            const double pa = image[a];
            const double pb = image[b];
            if (pa == pb) {
                const Pix root = std::min(a, b);
                const Pix other = std::max(a, b);
                up[up[root].tail].next = other;
                up[root].tail = up[other].tail;
                up[other].parent = root;
                b = root;
                continue;
            }
            const Pix lower = pa < pb ? a : b;
            const Pix higher = pa < pb ? b : a;
            if (at_least(image[lower], v, h)) keep_list(lower);
            up[lower].parent = higher;
            b = higher;
        }
    }
    if (at_least(highest, lowest, h))
        for (std::size_t k = 0; k < n; ++k)
            if (up[order[k]].parent == order[k]) keep_list(order[k]);
    return -1;
}

}  // namespace morvatex
