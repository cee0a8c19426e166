// Cell outlines as polygons along the pixels' edges.
//
// Corners are points of the lattice of pixel corners: corner (X, Y) is the
// top left corner of pixel (row Y, column X), both 0-based, so pixel (i, j)
// is the square X in [j, j + 1], Y in [i, i + 1].  An edge of a cell's pixel
// is on the cell's boundary when the pixel across it holds another value or
// lies outside the image.  Every boundary edge is walked once, with its
// pixel on the right as the image is seen (Y down): in the written (X, Y),
// read as ordinary axes, that keeps the cell on the left, so outer rings run
// counter-clockwise and holes clockwise, as GeoJSON wants them.
//
// The walk (crack following).  A step stands on side s of pixel p, where s
// is 0 top, 1 right, 2 bottom, 3 left, in the order in which they follow
// each other around a pixel.  Let F be the pixel ahead of p along the side
// and G the pixel beyond F across the side (outside p's cell, since the
// side is a boundary).  Then the next side is
//   - side s + 1 of p (a convex corner) when F is not of the cell;
//   - side s of F (straight on) when F is of the cell and G is not;
//   - side s - 1 of G (a concave corner) when both are.
// The one corner where another choice exists is the diagonal one: F is not
// of the cell but G is (p and G meet at the corner only, the other two
// pixels there being of other values).  The rule above turns around p
// there, that is it treats p and G as apart: a ring walks the boundary of
// one 4-connected set of the cell's pixels, the set whose pixels share
// edges.  Only corners are kept, so a straight run gives no points.
//
// No fixed rule at diagonal corners keeps every ring simple by itself.
// Where the two diagonal pixels belong to one 4-connected set, that set
// closes a loop through the corner around one of the other two pixels, and
// turning around each pixel makes one ring that passes the corner twice (a
// ring that touches itself, which is invalid).  Where they belong to two
// sets, turning the other way would join both sets into one ring that
// passes the corner twice in the same way.  So the walk keeps "apart" and a
// ring that comes back to a diagonal corner it passed is cut there into two
// rings (cut_ring).  Cutting pairs the corner's two ways in with its two
// ways out the other way, which is the other turning rule at that corner
// alone; each cut gives one more ring, and cuts go on until no ring passes
// a corner twice (only diagonal corners can be passed twice: at every other
// corner a cell has one boundary edge in and one out).
//
// Why every polygon is then valid.  Take a 4-connected set C of a cell's
// pixels and the rings walked along its boundary.  Its interior (the open
// squares of C and the edges between them) is connected, since C is.  The
// rings are simple (cut), share no edge (each boundary edge has C on one
// side only and is walked once) and never cross (at a diagonal corner
// either pairing turns, neither crosses).  Each ring lies in the closure of
// the interior and is disjoint from the interior, which is connected, so
// the interior lies wholly on one side of every ring: inside the rings that
// run counter-clockwise (C on their left), outside the clockwise ones.  Two
// counter-clockwise rings would each lie within the closed inside of the
// other, so they would be the same curve, yet they share no edge: there is
// exactly one, the shell, and the clockwise rings (holes) lie within it and
// outside each other.  Rings touch at corners only, finitely often, and the
// interior stays connected: a valid polygon.  The sets of one id share no
// edge (they would be one set) and their interiors are apart, so they make a
// valid multipolygon, including a set inside a hole of another.
//
// Which set a ring belongs to comes from the runs of equal values down each
// column: every walk starts at the top edge of a run's first pixel, so the
// ring belongs to that run's set, and runs of one value that share a row in
// neighbouring columns are joined in a union-find, which gives the sets.
// Its root is the set's first run, which holds the set's first pixel in the
// order of the scan (by columns, then rows): parts are numbered in that
// order.  Shells and holes are told apart by the turn at the ring's
// smallest corner, which is convex and thus turns the ring's way.
#include "polygons.h"

namespace morvatex {

namespace {

// A ring as walked: its corners in the trace's arrays, its id, the first
// run of its set and whether it is a hole.
struct FoundRing {
    double id;
    index_t set;
    std::size_t begin;
    std::size_t end;
    bool hole;
};

// True when the ring's turn at its smallest corner (by X, then Y) is
// clockwise in the written coordinates: a hole.
bool clockwise(const int* xs, const int* ys, std::size_t n) {
    std::size_t m = 0;
    for (std::size_t k = 1; k < n; ++k)
        if (xs[k] < xs[m] || (xs[k] == xs[m] && ys[k] < ys[m])) m = k;
    const std::size_t a = (m + n - 1) % n;
    const std::size_t b = (m + 1) % n;
    const index_t cross = static_cast<index_t>(xs[m] - xs[a]) * (ys[b] - ys[m]) -
                          static_cast<index_t>(ys[m] - ys[a]) * (xs[b] - xs[m]);
    return cross < 0;
}

// What the walks find, kept apart from the walks themselves, which are
// made for each type of label image: the runs and their sets, the corners
// and the rings.
class RingStore {
  public:
    RingStore(int nrow, int ncol)
        : visited_((static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol) + 63) / 64, 0) {
    }

    // Top edges walked, one bit per pixel.
    bool is_visited(index_t k) const {
        return (visited_[static_cast<std::size_t>(k >> 6)] >> (k & 63)) & 1u;
    }
    void visit(index_t k) { visited_[static_cast<std::size_t>(k >> 6)] |= word_t(1) << (k & 63); }

    index_t add_run(int first, int last) {
        const index_t run = static_cast<index_t>(run_first_.size());
        run_first_.push_back(first);
        run_last_.push_back(last);
        parent_.push_back(run);
        return run;
    }
    int run_first(index_t r) const { return run_first_[static_cast<std::size_t>(r)]; }
    int run_last(index_t r) const { return run_last_[static_cast<std::size_t>(r)]; }
    index_t runs() const { return static_cast<index_t>(run_first_.size()); }

    // The runs' sets (find_root, join_sets): the root of a set is its first
    // run whatever the order of the joins.
    index_t root(index_t r) { return find_root(parent_.data(), r); }
    void join(index_t a, index_t b) { join_sets(parent_.data(), a, b); }

    std::size_t corners() const { return xs_.size(); }
    void corner(int x, int y, bool diagonal) {
        if (diagonal) diagonal_.push_back(xs_.size());
        xs_.push_back(x);
        ys_.push_back(y);
    }

    // Ends the ring whose corners start at `begin`.  A walk begins at the
    // top left corner of a run's first pixel, (x0, y0); when that is a
    // corner it was found last, and goes first instead.
    void end_ring(std::size_t begin, int x0, int y0, double id, index_t run) {
        const std::size_t end = xs_.size();
        if (xs_[end - 1] == x0 && ys_[end - 1] == y0) {
            std::rotate(xs_.begin() + static_cast<std::ptrdiff_t>(begin), xs_.end() - 1, xs_.end());
            std::rotate(ys_.begin() + static_cast<std::ptrdiff_t>(begin), ys_.end() - 1, ys_.end());
            for (std::size_t& d : diagonal_) d = d + 1 == end ? begin : d + 1;
        }
        if (diagonal_.size() > 1)
            cut_ring(begin, id, run);
        else
            add_ring(begin, end, id, run);
        diagonal_.clear();
    }

    CellRings result();

  private:
    void add_ring(std::size_t begin, std::size_t end, double id, index_t run) {
        // The smallest ring goes round one pixel.
        MORVATEX_ASSERT(end - begin >= 4);
        const bool hole = clockwise(&xs_[begin], &ys_[begin], end - begin);
        rings_.push_back(FoundRing{id, run, begin, end, hole});
    }

    void cut_ring(std::size_t begin, double id, index_t run);

    std::vector<word_t> visited_;
    std::vector<int> run_first_;
    std::vector<int> run_last_;
    std::vector<index_t> parent_;
    std::vector<int> xs_;
    std::vector<int> ys_;
    std::vector<FoundRing> rings_;
    std::vector<std::size_t> diagonal_;  // the ring's diagonal corners
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed_;
    std::vector<std::size_t> partner_;
    std::vector<std::size_t> where_;
    std::vector<int> path_x_;
    std::vector<int> path_y_;
    std::vector<std::size_t> path_k_;
};

// Splits the ring at xs_[begin ..] into rings that pass no corner twice.
// Only a diagonal corner can come twice, and then exactly twice; the
// corners go onto a path, and coming to the second visit of a corner whose
// first visit is still on the path closes the loop since then as a ring of
// its own.  What stays on the path at the end closes back to the first
// corner.
void RingStore::cut_ring(std::size_t begin, double id, index_t run) {
    const std::size_t n = xs_.size() - begin;
    const std::size_t none = static_cast<std::size_t>(-1);
    keyed_.clear();
    for (std::size_t d : diagonal_) {
        const std::uint64_t key =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(xs_[d])) << 32) |
            static_cast<std::uint32_t>(ys_[d]);
        keyed_.push_back(std::make_pair(key, d - begin));
    }
    std::sort(keyed_.begin(), keyed_.end());
    partner_.assign(n, none);
    bool twice = false;
    for (std::size_t k = 1; k < keyed_.size(); ++k)
        if (keyed_[k].first == keyed_[k - 1].first) {
            partner_[keyed_[k].second] = keyed_[k - 1].second;
            twice = true;
        }
    if (!twice) {
        add_ring(begin, xs_.size(), id, run);
        return;
    }
    path_x_.assign(xs_.begin() + static_cast<std::ptrdiff_t>(begin), xs_.end());
    path_y_.assign(ys_.begin() + static_cast<std::ptrdiff_t>(begin), ys_.end());
    xs_.resize(begin);
    ys_.resize(begin);
    // The path is kept as the positions k of its corners; where_[k] is the
    // place of corner k on the path, or none once it has left it.
    where_.assign(n, none);
    path_k_.clear();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t first = partner_[k];
        if (first != none && where_[first] != none) {
            const std::size_t at = where_[first];
            const std::size_t ring_begin = xs_.size();
            for (std::size_t c = at; c < path_k_.size(); ++c) {
                xs_.push_back(path_x_[path_k_[c]]);
                ys_.push_back(path_y_[path_k_[c]]);
                if (c > at) where_[path_k_[c]] = none;
            }
            add_ring(ring_begin, xs_.size(), id, run);
            path_k_.resize(at + 1);
            continue;
        }
        where_[k] = path_k_.size();
        path_k_.push_back(k);
    }
    const std::size_t ring_begin = xs_.size();
    for (std::size_t k : path_k_) {
        xs_.push_back(path_x_[k]);
        ys_.push_back(path_y_[k]);
    }
    add_ring(ring_begin, xs_.size(), id, run);
}

// Rings ordered by id, set, shell before holes, then as found.  The root
// of a set is its first run, so sets come in the order of their first
// pixel, which is also the order of their first rings.
CellRings RingStore::result() {
    for (FoundRing& ring : rings_) ring.set = root(ring.set);
    std::vector<std::size_t> order(rings_.size());
    for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const FoundRing& ra = rings_[a];
        const FoundRing& rb = rings_[b];
        if (ra.id != rb.id) return ra.id < rb.id;
        if (ra.set != rb.set) return ra.set < rb.set;
        if (ra.hole != rb.hole) return rb.hole;
        return a < b;
    });
    CellRings out;
    out.x.reserve(xs_.size() + rings_.size());
    out.y.reserve(ys_.size() + rings_.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const FoundRing& ring = rings_[order[k]];
        const FoundRing* before = k > 0 ? &rings_[order[k - 1]] : nullptr;
        const bool new_cell = before == nullptr || before->id != ring.id;
        const bool new_set = new_cell || before->set != ring.set;
        if (new_set && before != nullptr) out.part_end.push_back(out.ring_end.size());
        if (new_cell && before != nullptr) out.cell_end.push_back(out.part_end.size());
        if (new_cell) out.ids.push_back(ring.id);
        out.x.insert(out.x.end(), xs_.begin() + static_cast<std::ptrdiff_t>(ring.begin),
                     xs_.begin() + static_cast<std::ptrdiff_t>(ring.end));
        out.y.insert(out.y.end(), ys_.begin() + static_cast<std::ptrdiff_t>(ring.begin),
                     ys_.begin() + static_cast<std::ptrdiff_t>(ring.end));
        // Closed, as sf and GeoJSON write rings.
        out.x.push_back(xs_[ring.begin]);
        out.y.push_back(ys_[ring.begin]);
        out.ring_end.push_back(out.x.size());
    }
    if (!order.empty()) {
        out.part_end.push_back(out.ring_end.size());
        out.cell_end.push_back(out.part_end.size());
    }
    return out;
}

template <typename T>
inline bool same(const T* data, int nrow, int ncol, int i, int j, T v) {
    return in_image(i, j, nrow, ncol) && data[pixel_index(i, j, nrow)] == v;
}

// Walks the ring through the top edge of pixel (i0, j0) of value v.
template <typename T>
void trace(const T* data, int nrow, int ncol, int i0, int j0, T v, index_t run, RingStore& store) {
    static const int step_row[4] = {0, 1, 0, -1};
    static const int step_col[4] = {1, 0, -1, 0};
    static const int out_row[4] = {-1, 0, 1, 0};
    static const int out_col[4] = {0, 1, 0, -1};
    // The end corner of each side, as (X, Y) offsets from the pixel's top
    // left corner.
    static const int end_x[4] = {1, 1, 0, 0};
    static const int end_y[4] = {0, 1, 1, 0};
    const std::size_t begin = store.corners();
    int i = i0;
    int j = j0;
    int s = 0;
    do {
        if (s == 0) store.visit(pixel_index(i, j, nrow));
        const int fi = i + step_row[s];
        const int fj = j + step_col[s];
        const int gi = fi + out_row[s];
        const int gj = fj + out_col[s];
        if (!same(data, nrow, ncol, fi, fj, v)) {
            store.corner(j + end_x[s], i + end_y[s], same(data, nrow, ncol, gi, gj, v));
            s = (s + 1) & 3;
        } else if (!same(data, nrow, ncol, gi, gj, v)) {
            i = fi;
            j = fj;
        } else {
            store.corner(j + end_x[s], i + end_y[s], false);
            i = gi;
            j = gj;
            s = (s + 3) & 3;
        }
    } while (i != i0 || j != j0 || s != 0);
    store.end_ring(begin, j0, i0, static_cast<double>(v), run);
}

// Runs of column j - 1 (runs a .. a_end) and column j (a_end .. b_end)
// that share a row and a value are of one set.
template <typename T>
void join_columns(const T* prev, int nrow, index_t a, index_t a_end, index_t b_end,
                  RingStore& store) {
    const T* cur = prev + nrow;
    index_t b = a_end;
    while (a < a_end && b < b_end) {
        const int fa = store.run_first(a);
        const int la = store.run_last(a);
        const int fb = store.run_first(b);
        const int lb = store.run_last(b);
        if (fa <= lb && fb <= la && prev[fa] == cur[fb]) store.join(a, b);
        if (la < lb)
            ++a;
        else
            ++b;
    }
}

// Walks every ring in one pass down the columns; returns the flat index of
// the first positive value that is no usable id, or -1.
template <typename T>
index_t scan(const T* data, int nrow, int ncol, RingStore& store) {
    index_t prev_begin = 0;
    for (int j = 0; j < ncol; ++j) {
        if ((j & 63) == 63) poll_interrupt();
        const T* col = data + static_cast<index_t>(j) * nrow;
        const index_t begin = store.runs();
        const int stop = for_each_cell_run(col, nrow, [&](int start, int end, T v) {
            const index_t run = store.add_run(start, end - 1);
            if (!store.is_visited(pixel_index(start, j, nrow)))
                trace(data, nrow, ncol, start, j, v, run, store);
        });
        if (stop >= 0) return pixel_index(stop, j, nrow);
        if (j > 0) join_columns(col - nrow, nrow, prev_begin, begin, store.runs(), store);
        prev_begin = begin;
    }
    return -1;
}

template <typename T>
CellRings trace_all(const T* labels, int nrow, int ncol) {
    RingStore store(nrow, ncol);
    const index_t bad = scan(labels, nrow, ncol, store);
    if (bad >= 0) {
        CellRings out;
        out.bad = bad;
        return out;
    }
    poll_interrupt();
    return store.result();
}

}  // namespace

CellRings trace_cell_rings(const double* labels, int nrow, int ncol) {
    return trace_all(labels, nrow, ncol);
}

CellRings trace_cell_rings(const int* labels, int nrow, int ncol) {
    return trace_all(labels, nrow, ncol);
}

}  // namespace morvatex
