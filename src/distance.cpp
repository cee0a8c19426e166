// Exact Euclidean distances between pixel centres, for three jobs of the R
// interface: cells grown into the background, every pixel taking the id of
// its nearest cell (expand_cells), the pixel of every nucleus that lies
// deepest inside it (deepest_pixels), and the distance of every pixel of a
// mask to the nearest pixel outside it (distance_map).
//
// Both are separable, as distance transforms with nearest-feature labels
// are: squared distances are sums of a row part and a column part, so the
// nearest feature of a pixel is found by first taking, for every pixel, the
// nearest feature in its own row (two sweeps along the rows), and then, down
// every column, the lower envelope of the parabolas h(x')^2 + (x - x')^2 of
// the rows x' of that column.  Everything is integer arithmetic: squared
// distances are exact in 64 bits, the envelope's crossing points are floor
// divisions, and so ties are seen as ties and settled by a rule instead of
// by rounding.
//
// Both passes split into blocks that share nothing they write (blocks of
// rows for the sweeps, blocks of columns for the envelopes), the second
// starting once the first is complete, and nothing depends on the order in
// which blocks run: the results are the same at every thread count.
#include "distance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using morvatex::index_t;

// Rows or columns in blocks, by the one splitter of threads.cpp.
index_t block_count(index_t n, int threads) {
    return morvatex::split_for_threads(n, threads).blocks;
}

// The row phase of both sweeps: blocks of rows [x0, x1) in parallel, each
// giving the first refused index of its rows, or -1.  The first of the image
// is the smallest of them, whatever the number of blocks.
template <typename Rows>
index_t first_bad_of_rows(int nrow, int threads, Rows rows) {
    const index_t row_blocks = block_count(nrow, threads);
    std::vector<index_t> bad(static_cast<std::size_t>(row_blocks), -1);
    auto block = [&](index_t k) {
        const int x0 = static_cast<int>(morvatex::part_begin(nrow, row_blocks, k));
        const int x1 = static_cast<int>(morvatex::part_begin(nrow, row_blocks, k + 1));
        bad[static_cast<std::size_t>(k)] = rows(x0, x1);
    };
    morvatex::parallel_for(row_blocks, threads, block);
    index_t first_bad = -1;
    for (index_t b : bad)
        if (b >= 0 && (first_bad < 0 || b < first_bad)) first_bad = b;
    return first_bad;
}

// A scratch image of n values that nothing has written yet, on huge pages
// where the system gives them (see morvatex.h).
template <typename V>
std::unique_ptr<V[]> scratch(index_t n) {
    std::unique_ptr<V[]> p(new V[static_cast<std::size_t>(std::max<index_t>(n, 1))]);
    morvatex::prefer_huge_pages(p.get(), static_cast<std::size_t>(n) * sizeof(V));
    return p;
}

// floor(a / b) for b > 0.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Largest whole number whose square is at most v >= 0; the divisions keep
// the squares from overflowing near 2^63.
std::int64_t isqrt(std::int64_t v) {
    std::int64_t s = static_cast<std::int64_t>(std::sqrt(static_cast<double>(v)));
    while (s > 0 && s > v / s) --s;
    while (s + 1 <= v / (s + 1)) ++s;
    return s;
}

using morvatex::bad_id;

// One parabola of a column's envelope: h2 + (x - at)^2, and the id that it
// stands for.  Ids are held as doubles whatever the image's type: int ids
// convert exactly, and one envelope serves both types.
struct Parabola {
    int at;
    std::int64_t h2;
    double id;
};

inline std::int64_t height(const Parabola& p, int x) {
    const std::int64_t d = static_cast<std::int64_t>(x) - p.at;
    return p.h2 + d * d;
}

// Whether q, to the right of p (q.at > p.at), wins over p at x: nearer, or
// as near with a smaller id when `ids` break ties.  Once q wins it wins at
// every larger x, since height(p) - height(q) grows with x.
inline bool wins(const Parabola& q, const Parabola& p, int x, bool ids) {
    const std::int64_t hq = height(q, x);
    const std::int64_t hp = height(p, x);
    return hq < hp || (ids && hq == hp && q.id < p.id);
}

// The first x at which q wins over p (q.at > p.at): height(p) - height(q) =
// 2 (q.at - p.at) x - a, with a as below, so q is nearer once b x > a and as
// near at b x = a.
inline std::int64_t first_win(const Parabola& p, const Parabola& q, bool ids) {
    const std::int64_t pa = p.at;
    const std::int64_t qa = q.at;
    const std::int64_t a = (q.h2 + qa * qa) - (p.h2 + pa * pa);
    const std::int64_t b = 2 * (qa - pa);
    const std::int64_t f = floor_div(a, b);
    const bool exact = f * b == a;
    return exact && ids && q.id < p.id ? f : f + 1;
}

// The lower envelope of the parabolas pushed in increasing `at` over the rows
// 0 .. rows - 1: parabola k of `hull` wins from row from[k] on.  Pushing is
// the classic stack walk; with wins() a total order at each row, it keeps
// exactly the parabolas that win somewhere, each on one interval.
class Envelope {
  public:
    void reset(int rows) {
        rows_ = rows;
        hull_.clear();
        from_.clear();
    }

    void push(const Parabola& q, bool ids) {
        while (!hull_.empty() && wins(q, hull_.back(), from_.back(), ids)) {
            hull_.pop_back();
            from_.pop_back();
        }
        if (hull_.empty()) {
            hull_.push_back(q);
            from_.push_back(0);
            return;
        }
        const std::int64_t x = first_win(hull_.back(), q, ids);
        if (x >= rows_) return;  // q wins nowhere inside the column
        hull_.push_back(q);
        from_.push_back(static_cast<int>(x));
    }

    bool empty() const { return hull_.empty(); }

    // The winner at x, for x visited in increasing order after begin().
    void begin() { k_ = 0; }
    const Parabola& at(int x) {
        while (k_ + 1 < hull_.size() && from_[k_ + 1] <= x) ++k_;
        return hull_[k_];
    }

  private:
    int rows_ = 0;
    std::vector<Parabola> hull_;
    std::vector<int> from_;
    std::size_t k_ = 0;
};

// ---- Cells grown into the background ------------------------------------

// The sweeps of phase 1 along the rows x0 .. x1 - 1, one column at a time,
// left to right (`forward`) or right to left: visit(p, y, i) for pixel p of
// row x0 + i in column y.  Returns the first index that a visit gives
// (a refused id), or -1, also when the call is being stopped.
template <typename Visit>
index_t row_sweep(int nrow, int ncol, int x0, int x1, bool forward, Visit visit) {
    const int n = x1 - x0;
    for (int k = 0; k < ncol; ++k) {
        if (morvatex::stop_requested()) return -1;
        const int y = forward ? k : ncol - 1 - k;
        const index_t base = static_cast<index_t>(y) * nrow + x0;
        for (int i = 0; i < n; ++i) {
            const index_t found = visit(base + i, y, i);
            if (found >= 0) return found;
        }
    }
    return -1;
}

// Phase 1, rows x0 .. x1 - 1: for every pixel, the distance along its row to
// the nearest cell pixel (`none` when there is none within `cap`) and that
// pixel's id, the smaller id when the nearest on the left and on the right
// are as near.  `id` is the result image, which phase 2 overwrites.  Returns
// the first flat index of a refused id in these rows, or -1.
template <typename T, typename H>
index_t nearest_in_rows(const T* in, int nrow, int ncol, int x0, int x1, H cap, H none, H* dist,
                        T* id) {
    const int n = x1 - x0;
    std::vector<int> last(static_cast<std::size_t>(n), -1);
    std::vector<T> last_id(static_cast<std::size_t>(n), T(0));
    const index_t bad = row_sweep(nrow, ncol, x0, x1, true, [&](index_t p, int y, int i) {
        const T v = in[p];
        if (v > 0) {
            if (bad_id(v)) return p;
            last[i] = y;
            last_id[i] = v;
        }
        const int d = last[i] < 0 ? -1 : y - last[i];
        dist[p] = d < 0 || d > static_cast<std::int64_t>(cap) ? none : static_cast<H>(d);
        id[p] = last_id[i];
        return index_t(-1);
    });
    if (bad >= 0) return bad;
    std::fill(last.begin(), last.end(), -1);
    return row_sweep(nrow, ncol, x0, x1, false, [&](index_t p, int y, int i) {
        const T v = in[p];
        if (v > 0) {
            last[i] = y;
            last_id[i] = v;
        }
        if (last[i] < 0) return index_t(-1);
        const int d = last[i] - y;
        if (d > static_cast<std::int64_t>(cap)) return index_t(-1);
        const H h = static_cast<H>(d);
        if (h < dist[p]) {
            dist[p] = h;
            id[p] = last_id[i];
        } else if (h == dist[p] && last_id[i] < id[p]) {
            id[p] = last_id[i];
        }
        return index_t(-1);
    });
}

// Phase 2, one column: the envelope of the rows' nearest cells, read at
// every background pixel.
template <typename T, typename H>
void expand_column(const T* in, int nrow, const H* dist, H none, std::int64_t limit,
                   bool keep_cells, T* out, Envelope& hull) {
    bool background = false;
    for (int x = 0; x < nrow && !background; ++x) background = in[x] == 0;
    hull.reset(nrow);
    if (background) {
        for (int x = 0; x < nrow; ++x) {
            if (dist[x] == none) continue;
            const std::int64_t h = dist[x];
            hull.push({x, h * h, static_cast<double>(out[x])}, true);
        }
    }
    hull.begin();
    for (int x = 0; x < nrow; ++x) {
        const T v = in[x];
        if (v > 0) {
            out[x] = keep_cells ? v : T(0);
        } else if (v == 0 && !hull.empty()) {
            const Parabola& w = hull.at(x);
            out[x] = height(w, x) <= limit ? static_cast<T>(w.id) : v;
        } else {
            out[x] = v;
        }
    }
}

template <typename T, typename H>
index_t expand_with(const T* in, int nrow, int ncol, std::int64_t limit, bool keep_cells, T* out) {
    const index_t count = static_cast<index_t>(nrow) * ncol;
    const H none = std::numeric_limits<H>::max();
    // Rows whose nearest cell is farther along the row than `cap` cannot
    // bring any pixel within the limit.
    const std::int64_t reach = isqrt(limit);
    const H cap = static_cast<H>(std::min<std::int64_t>(reach, none - 1));
    // Every element is written by the sweeps before it is read.
    const std::unique_ptr<H[]> dist = scratch<H>(count);
    const int threads = morvatex::threads_for(count, morvatex::Work::margins);

    const index_t first_bad = first_bad_of_rows(nrow, threads, [&](int x0, int x1) {
        return nearest_in_rows(in, nrow, ncol, x0, x1, cap, none, dist.get(), out);
    });
    if (first_bad >= 0) return first_bad;
    morvatex::poll_interrupt();

    const index_t col_blocks = block_count(ncol, threads);
    auto cols = [&](index_t k) {
        Envelope hull;
        const index_t y1 = morvatex::part_begin(ncol, col_blocks, k + 1);
        for (index_t y = morvatex::part_begin(ncol, col_blocks, k); y < y1; ++y) {
            if (morvatex::stop_requested()) return;
            const index_t base = y * nrow;
            expand_column(in + base, nrow, dist.get() + base, none, limit, keep_cells, out + base,
                          hull);
        }
    };
    morvatex::parallel_for(col_blocks, threads, cols);
    morvatex::poll_interrupt();
    return -1;
}

// Only the cells themselves, when nothing lies within the limit.
template <typename T>
index_t copy_cells(const T* in, index_t count, bool keep_cells, T* out) {
    for (index_t p = 0; p < count; ++p) {
        const T v = in[p];
        if (v > 0 && bad_id(v)) return p;
        out[p] = v > 0 && !keep_cells ? T(0) : v;
    }
    return -1;
}

template <typename T>
index_t expand_any(const T* in, int nrow, int ncol, std::int64_t limit, bool keep_cells, T* out) {
    if (limit <= 0) return copy_cells(in, static_cast<index_t>(nrow) * ncol, keep_cells, out);
    // Row distances below 2^16 - 1 fit in two bytes per pixel.
    if (isqrt(limit) < 65535)
        return expand_with<T, std::uint16_t>(in, nrow, ncol, limit, keep_cells, out);
    return expand_with<T, std::uint32_t>(in, nrow, ncol, limit, keep_cells, out);
}

// ---- The deepest pixel of every nucleus --------------------------------

// Phase 1, rows x0 .. x1 - 1: for every nucleus pixel, the distance along
// its row to the nearest pixel of another value, the columns beyond the
// image counting as such.  Returns the first refused id in these rows, or
// -1.
template <typename T>
index_t edge_in_rows(const T* in, int nrow, int ncol, int x0, int x1, std::uint32_t* dist) {
    const int n = x1 - x0;
    std::vector<int> start(static_cast<std::size_t>(n), 0);
    const index_t bad = row_sweep(nrow, ncol, x0, x1, true, [&](index_t p, int y, int i) {
        const T v = in[p];
        if (y > 0 && !(in[p - nrow] == v)) start[i] = y;
        if (!(v > 0)) return index_t(-1);
        if (bad_id(v)) return p;
        dist[p] = static_cast<std::uint32_t>(y - start[i] + 1);
        return index_t(-1);
    });
    if (bad >= 0) return bad;
    std::fill(start.begin(), start.end(), ncol - 1);
    return row_sweep(nrow, ncol, x0, x1, false, [&](index_t p, int y, int i) {
        const T v = in[p];
        if (y < ncol - 1 && !(in[p + nrow] == v)) start[i] = y;
        if (!(v > 0)) return index_t(-1);
        const std::uint32_t d = static_cast<std::uint32_t>(start[i] - y + 1);
        if (d < dist[p]) dist[p] = d;
        return index_t(-1);
    });
}

// Phase 2, one column: each run of one nucleus down the column is its own
// envelope, since a pixel beyond either end of the run is outside the
// nucleus and nearer than any other row of the nucleus further on; the
// rows just beyond the ends (inside the image or not) are parabolas of
// height 0.  The deepest pixel of every run, the first of equals, is added
// to `found`.
template <typename T>
void deepest_in_column(const T* in, int nrow, index_t base, const std::uint32_t* dist,
                       std::vector<morvatex::DeepPixel>& found, Envelope& hull) {
    // The first phase refused every bad id, so the walk reaches the end.
    morvatex::for_each_cell_run(in, nrow, [&](int x, int stop, T v) {
        const int end = stop - 1;
        hull.reset(end + 1);
        const double id = static_cast<double>(v);
        hull.push({x - 1, 0, id}, false);
        for (int r = x; r <= end; ++r) {
            const std::int64_t h = dist[r];
            hull.push({r, h * h, id}, false);
        }
        hull.push({end + 1, 0, id}, false);
        hull.begin();
        std::int64_t best = -1;
        int best_row = x;
        for (int r = x; r <= end; ++r) {
            const std::int64_t d = height(hull.at(r), r);
            if (d > best) {
                best = d;
                best_row = r;
            }
        }
        found.push_back({id, best, base + best_row});
    });
}

template <typename T>
index_t deepest_any(const T* in, int nrow, int ncol, std::vector<morvatex::DeepPixel>& found) {
    found.clear();
    const index_t count = static_cast<index_t>(nrow) * ncol;
    // Written and read at the nucleus pixels only.
    const std::unique_ptr<std::uint32_t[]> dist = scratch<std::uint32_t>(count);
    const int threads = morvatex::threads_for(count, morvatex::Work::margins);

    const index_t first_bad = first_bad_of_rows(nrow, threads, [&](int x0, int x1) {
        return edge_in_rows(in, nrow, ncol, x0, x1, dist.get());
    });
    if (first_bad >= 0) return first_bad;
    morvatex::poll_interrupt();

    const index_t col_blocks = block_count(ncol, threads);
    std::vector<std::vector<morvatex::DeepPixel>> runs(static_cast<std::size_t>(col_blocks));
    auto cols = [&](index_t k) {
        Envelope hull;
        std::vector<morvatex::DeepPixel>& mine = runs[static_cast<std::size_t>(k)];
        const index_t y1 = morvatex::part_begin(ncol, col_blocks, k + 1);
        for (index_t y = morvatex::part_begin(ncol, col_blocks, k); y < y1; ++y) {
            if (morvatex::stop_requested()) return;
            const index_t base = y * nrow;
            deepest_in_column(in + base, nrow, base, dist.get() + base, mine, hull);
        }
    };
    morvatex::parallel_for(col_blocks, threads, cols);
    morvatex::poll_interrupt();

    // The runs come in column-major order of their pixels, block after block,
    // so keeping a nucleus's best only when a later run is strictly deeper
    // keeps the first of equals.
    std::size_t total = 0;
    double max_id = 0;
    for (const auto& r : runs) {
        total += r.size();
        for (const auto& e : r) max_id = std::max(max_id, static_cast<double>(e.id));
    }
    if (max_id <= 4.0 * static_cast<double>(total) + 1024.0) {
        std::vector<morvatex::DeepPixel> best(static_cast<std::size_t>(max_id) + 1, {0.0, -1, -1});
        for (const auto& r : runs)
            for (const auto& e : r) {
                morvatex::DeepPixel& b = best[static_cast<std::size_t>(e.id)];
                if (e.depth > b.depth) b = e;
            }
        for (const auto& b : best)
            if (b.depth >= 0) found.push_back(b);
        return -1;
    }
    std::vector<morvatex::DeepPixel> all;
    all.reserve(total);
    for (const auto& r : runs) all.insert(all.end(), r.begin(), r.end());
    std::sort(all.begin(), all.end(),
              [](const morvatex::DeepPixel& a, const morvatex::DeepPixel& b) {
                  return a.id != b.id ? a.id < b.id : a.pixel < b.pixel;
              });
    for (std::size_t i = 0; i < all.size();) {
        morvatex::DeepPixel b = all[i];
        std::size_t j = i + 1;
        for (; j < all.size() && all[j].id == b.id; ++j)
            if (all[j].depth > b.depth) b = all[j];
        found.push_back(b);
        i = j;
    }
    return -1;
}

// ---- Distances to the outside of a mask --------------------------------

// Phase 2, one column, whose row distances `dist` holds: each run of mask
// pixels down the column is its own envelope.  A row beyond the pixel
// outside the mask that ends the run (or beyond the image's edge) is
// farther from every pixel of the run than that pixel, at distance 0 in
// its own row, so it can never be the nearest; the run's rows and the two
// pixels just outside it (where there are) are all the envelope needs.
// Every parabola of a run is read before any pixel of it is written.  The
// square root of a whole number below 2^53 is the correctly rounded root of
// the exact squared distance.
void outside_in_column(const int* mask, int nrow, double* dist, Envelope& hull) {
    const double none = std::numeric_limits<double>::infinity();
    int x = 0;
    while (x < nrow) {
        if (!mask[x]) {
            dist[x] = 0;
            ++x;
            continue;
        }
        int end = x;
        while (end < nrow && mask[end]) ++end;
        hull.reset(end);
        if (x > 0) hull.push({x - 1, 0, 0.0}, false);
        for (int r = x; r < end; ++r) {
            if (dist[r] == none) continue;
            const std::int64_t h = static_cast<std::int64_t>(dist[r]);
            hull.push({r, h * h, 0.0}, false);
        }
        if (end < nrow) hull.push({end, 0, 0.0}, false);
        hull.begin();
        for (int r = x; r < end; ++r)
            dist[r] = hull.empty() ? none : std::sqrt(static_cast<double>(height(hull.at(r), r)));
        x = end;
    }
}

}  // namespace

namespace morvatex {

std::int64_t squared_limit(double distance) {
    if (!(distance >= 0)) throw std::invalid_argument("distance must be a number of at least 0");
    const double two26 = 67108864.0;
    if (distance < two26) {
        // distance^2 < 2^52, so its floor is a whole double; the product
        // rounded may reach a whole number that the exact square falls
        // short of, which the fused product tells exactly.
        double k = std::floor(distance * distance);
        if (std::fma(distance, distance, -k) < 0) k -= 1;
        return static_cast<std::int64_t>(k);
    }
    // No two pixels of an image are 2^32 apart.
    if (!(distance < 4294967296.0)) return std::numeric_limits<std::int64_t>::max();
    // From 2^26 on, distance = a + m / 2^26 with whole a < 2^32 and m < 2^26,
    // so distance^2 = a^2 + (a m 2^27 + m^2) / 2^52, whose floor whole
    // numbers of 64 bits give exactly.
    const std::uint64_t a = static_cast<std::uint64_t>(distance);
    const std::uint64_t m = static_cast<std::uint64_t>((distance - static_cast<double>(a)) * two26);
    const std::uint64_t am = a * m;
    const std::uint64_t tail = ((am & ((std::uint64_t(1) << 25) - 1)) << 27) + m * m;
    const std::uint64_t floor = a * a + (am >> 25) + (tail >> 52);
    const std::uint64_t top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(floor, top));
}

index_t expand_cells(const int* labels, int nrow, int ncol, std::int64_t limit, bool keep_cells,
                     int* out) {
    return expand_any(labels, nrow, ncol, limit, keep_cells, out);
}

index_t expand_cells(const double* labels, int nrow, int ncol, std::int64_t limit, bool keep_cells,
                     double* out) {
    return expand_any(labels, nrow, ncol, limit, keep_cells, out);
}

index_t deepest_pixels(const int* labels, int nrow, int ncol, std::vector<DeepPixel>& found) {
    return deepest_any(labels, nrow, ncol, found);
}

index_t deepest_pixels(const double* labels, int nrow, int ncol, std::vector<DeepPixel>& found) {
    return deepest_any(labels, nrow, ncol, found);
}

// By blocks of columns, so that every pass reads whole columns in storage
// order and a column's envelope runs while its row distances are still in
// the cache.  A first pass finds, in every block and row, the first and the
// last pixel outside the mask; from those the calling thread carries, into
// each block, the last such pixel of every row to its left and the first to
// its right.  Then each block sweeps its columns left to right (distance to
// the last pixel outside on the left), right to left (the nearer of that and
// the first one on the right), and reads each column's envelope as the
// second sweep leaves it.  The row distances are the same as one sweep along
// each whole row would give, so nothing depends on the blocks.
index_t distance_map(const int* mask, int nrow, int ncol, double* out) {
    const index_t count = static_cast<index_t>(nrow) * ncol;
    const int threads = threads_for(count, Work::margins);
    const Split split = split_for_threads(ncol, threads);
    const index_t blocks = split.blocks;
    const std::size_t rows = static_cast<std::size_t>(nrow);
    // first[k][x] and last[k][x]: the first and last column of block k where
    // row x is outside the mask, -1 for none; then the carries into block k.
    std::vector<int> first(static_cast<std::size_t>(blocks) * rows, -1);
    std::vector<int> last(static_cast<std::size_t>(blocks) * rows, -1);
    std::vector<index_t> bad(static_cast<std::size_t>(blocks), -1);
    auto ends = [&](index_t k) {
        int* f = first.data() + static_cast<std::size_t>(k) * rows;
        int* l = last.data() + static_cast<std::size_t>(k) * rows;
        for (index_t y = split.begin(k); y < split.begin(k + 1); ++y) {
            if (stop_requested()) return;
            const int* m = mask + y * nrow;
            for (int x = 0; x < nrow; ++x) {
                if (m[x] == NA_INT) {
                    bad[static_cast<std::size_t>(k)] = y * nrow + x;
                    return;
                }
                if (m[x]) continue;
                if (f[x] < 0) f[x] = static_cast<int>(y);
                l[x] = static_cast<int>(y);
            }
        }
    };
    parallel_for(blocks, threads, ends);
    for (index_t b : bad)
        if (b >= 0) return b;
    poll_interrupt();
    // In place: last[k] becomes the last outside column left of block k,
    // first[k] the first right of it.
    std::vector<int> carry(rows, -1);
    for (index_t k = 0; k < blocks; ++k) {
        int* l = last.data() + static_cast<std::size_t>(k) * rows;
        for (std::size_t x = 0; x < rows; ++x) {
            const int own = l[x];
            l[x] = carry[x];
            if (own >= 0) carry[x] = own;
        }
    }
    std::fill(carry.begin(), carry.end(), -1);
    for (index_t k = blocks; k-- > 0;) {
        int* f = first.data() + static_cast<std::size_t>(k) * rows;
        for (std::size_t x = 0; x < rows; ++x) {
            const int own = f[x];
            f[x] = carry[x];
            if (own >= 0) carry[x] = own;
        }
    }
    const double none = std::numeric_limits<double>::infinity();
    auto sweep = [&](index_t k) {
        std::vector<int> at(last.begin() + static_cast<std::ptrdiff_t>(k * nrow),
                            last.begin() + static_cast<std::ptrdiff_t>((k + 1) * nrow));
        const index_t y0 = split.begin(k);
        const index_t y1 = split.begin(k + 1);
        for (index_t y = y0; y < y1; ++y) {
            if (stop_requested()) return;
            const int* m = mask + y * nrow;
            double* d = out + y * nrow;
            for (int x = 0; x < nrow; ++x) {
                if (!m[x]) at[x] = static_cast<int>(y);
                d[x] = at[x] < 0 ? none : static_cast<double>(y - at[x]);
            }
        }
        std::copy(first.begin() + static_cast<std::ptrdiff_t>(k * nrow),
                  first.begin() + static_cast<std::ptrdiff_t>((k + 1) * nrow), at.begin());
        Envelope hull;
        for (index_t y = y1; y-- > y0;) {
            if (stop_requested()) return;
            const int* m = mask + y * nrow;
            double* d = out + y * nrow;
            for (int x = 0; x < nrow; ++x) {
                if (!m[x]) at[x] = static_cast<int>(y);
                if (at[x] >= 0) d[x] = std::min(d[x], static_cast<double>(at[x] - y));
            }
            outside_in_column(m, nrow, d, hull);
        }
    };
    parallel_for(blocks, threads, sweep);
    poll_interrupt();
    return -1;
}

}  // namespace morvatex
