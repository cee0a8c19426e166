// Cell outlines as polygons along the pixels' edges, and their GeoJSON.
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
// column: a ring passes the top edge of every run start that it walks, and
// runs of one value that share a row in neighbouring columns are joined in
// a union-find, which gives the sets.  The first ring found of a set is its
// shell: the scan goes by columns, then rows, so the set's first pixel lies
// in the set's first column with the pixel above it outside the set, and a
// hole can only lie to the right of some pixel of the set.  Shells and
// holes are told apart by the turn at the ring's smallest corner, which is
// convex and thus turns the ring's way.
#include "kernels.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace morvatex {

namespace {

// Largest double below which every whole number is exact, as for the cell
// table: larger ids could not be told apart from their neighbours.
const double largest_exact_id = 9007199254740992.0;  // 2^53

inline bool bad_id(double v) { return v != std::trunc(v) || v > largest_exact_id; }
inline bool bad_id(int) { return false; }

// A ring as walked: its corners in the trace's arrays, its id, a run of its
// set and the order in which it was found.
struct FoundRing {
    double id;
    index_t run;
    std::size_t begin;
    std::size_t end;
    bool hole;
};

// Union-find over runs, with path halving.
index_t find_root(std::vector<index_t>& parent, index_t r) {
    while (parent[static_cast<std::size_t>(r)] != r) {
        const std::size_t k = static_cast<std::size_t>(r);
        parent[k] = parent[static_cast<std::size_t>(parent[k])];
        r = parent[k];
    }
    return r;
}

void join(std::vector<index_t>& parent, index_t a, index_t b) {
    a = find_root(parent, a);
    b = find_root(parent, b);
    // The smaller run number stays the root, so the root is the set's first
    // run whatever the order of the joins.
    if (a < b)
        parent[static_cast<std::size_t>(b)] = a;
    else if (b < a)
        parent[static_cast<std::size_t>(a)] = b;
}

inline std::uint64_t corner_key(int x, int y) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
           static_cast<std::uint32_t>(y);
}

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

template <typename T>
class Tracer {
  public:
    Tracer(const T* data, int nrow, int ncol)
        : data_(data), nrow_(nrow), ncol_(ncol),
          visited_((static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol) + 63) / 64, 0) {
    }

    // Walks every ring; returns the flat index of the first positive value
    // that is no usable id, or -1.
    index_t scan() {
        col_runs_.assign(1, 0);
        for (int j = 0; j < ncol_; ++j) {
            if ((j & 63) == 63) poll_interrupt();
            const T* col = data_ + static_cast<index_t>(j) * nrow_;
            int i = 0;
            while (i < nrow_) {
                const T v = col[i];
                // NaN, NA, 0 and every negative value are not cells.
                if (!(v > 0)) {
                    ++i;
                    continue;
                }
                const int start = i;
                while (++i < nrow_ && col[i] == v) {
                }
                if (bad_id(v)) return pixel_index(start, j, nrow_);
                const index_t run = static_cast<index_t>(run_first_.size());
                run_first_.push_back(start);
                run_last_.push_back(i - 1);
                parent_.push_back(run);
                if (!is_visited(pixel_index(start, j, nrow_))) trace(start, j, v, run);
            }
            col_runs_.push_back(static_cast<index_t>(run_first_.size()));
            if (j > 0) join_columns(j);
        }
        return -1;
    }

    CellRings result() {
        CellRings out;
        // Sets numbered in the order of their first ring, which is the
        // shell; rings ordered by id, set, shell before holes, then found.
        std::unordered_map<index_t, std::size_t> set_number;
        std::vector<std::size_t> set_of(rings_.size());
        for (std::size_t r = 0; r < rings_.size(); ++r) {
            const index_t root = find_root(parent_, rings_[r].run);
            auto it = set_number.emplace(root, set_number.size()).first;
            set_of[r] = it->second;
        }
        std::vector<std::size_t> order(rings_.size());
        for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const FoundRing& ra = rings_[a];
            const FoundRing& rb = rings_[b];
            if (ra.id != rb.id) return ra.id < rb.id;
            if (set_of[a] != set_of[b]) return set_of[a] < set_of[b];
            if (ra.hole != rb.hole) return rb.hole;
            return a < b;
        });
        out.x.reserve(xs_.size() + rings_.size());
        out.y.reserve(ys_.size() + rings_.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            const FoundRing& ring = rings_[order[k]];
            const bool new_set = k == 0 || set_of[order[k - 1]] != set_of[order[k]];
            const bool new_cell = k == 0 || rings_[order[k - 1]].id != ring.id;
            if (new_set && k > 0) out.part_end.push_back(out.ring_end.size());
            if (new_cell && k > 0) out.cell_end.push_back(out.part_end.size());
            if (new_cell) out.ids.push_back(ring.id);
            for (std::size_t c = ring.begin; c < ring.end; ++c) {
                out.x.push_back(xs_[c]);
                out.y.push_back(ys_[c]);
            }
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

  private:
    bool is_visited(index_t k) const {
        return (visited_[static_cast<std::size_t>(k >> 6)] >> (k & 63)) & 1u;
    }
    void visit(index_t k) { visited_[static_cast<std::size_t>(k >> 6)] |= word_t(1) << (k & 63); }

    bool same(int i, int j, T v) const {
        return in_image(i, j, nrow_, ncol_) && data_[pixel_index(i, j, nrow_)] == v;
    }

    // Runs of column j - 1 and j that share a row and a value are of one set.
    void join_columns(int j) {
        const T* prev = data_ + static_cast<index_t>(j - 1) * nrow_;
        index_t a = col_runs_[static_cast<std::size_t>(j - 1)];
        const index_t a_end = col_runs_[static_cast<std::size_t>(j)];
        index_t b = a_end;
        const index_t b_end = col_runs_[static_cast<std::size_t>(j + 1)];
        const T* cur = prev + nrow_;
        while (a < a_end && b < b_end) {
            const std::size_t ka = static_cast<std::size_t>(a);
            const std::size_t kb = static_cast<std::size_t>(b);
            if (run_first_[ka] <= run_last_[kb] && run_first_[kb] <= run_last_[ka] &&
                prev[run_first_[ka]] == cur[run_first_[kb]])
                join(parent_, a, b);
            if (run_last_[ka] < run_last_[kb])
                ++a;
            else
                ++b;
        }
    }

    // Walks the ring through the top edge of pixel (i0, j0) of value v.
    void trace(int i0, int j0, T v, index_t run) {
        static const int step_row[4] = {0, 1, 0, -1};
        static const int step_col[4] = {1, 0, -1, 0};
        static const int out_row[4] = {-1, 0, 1, 0};
        static const int out_col[4] = {0, 1, 0, -1};
        // The end corner of each side, as (X, Y) offsets from the pixel's
        // top left corner.
        static const int end_x[4] = {1, 1, 0, 0};
        static const int end_y[4] = {0, 1, 1, 0};
        const std::size_t begin = xs_.size();
        diagonal_.clear();
        int i = i0;
        int j = j0;
        int s = 0;
        do {
            if (s == 0) visit(pixel_index(i, j, nrow_));
            const int fi = i + step_row[s];
            const int fj = j + step_col[s];
            const int gi = fi + out_row[s];
            const int gj = fj + out_col[s];
            if (!same(fi, fj, v)) {
                if (same(gi, gj, v)) diagonal_.push_back(xs_.size());
                xs_.push_back(j + end_x[s]);
                ys_.push_back(i + end_y[s]);
                s = (s + 1) & 3;
            } else if (!same(gi, gj, v)) {
                i = fi;
                j = fj;
            } else {
                xs_.push_back(j + end_x[s]);
                ys_.push_back(i + end_y[s]);
                i = gi;
                j = gj;
                s = (s + 3) & 3;
            }
        } while (i != i0 || j != j0 || s != 0);
        // The walk began at the top left corner of a run's first pixel; when
        // that is a corner it was found last, and goes first instead.
        const std::size_t end = xs_.size();
        if (xs_[end - 1] == j0 && ys_[end - 1] == i0) {
            std::rotate(xs_.begin() + static_cast<std::ptrdiff_t>(begin), xs_.end() - 1, xs_.end());
            std::rotate(ys_.begin() + static_cast<std::ptrdiff_t>(begin), ys_.end() - 1, ys_.end());
            for (std::size_t& d : diagonal_) d = d + 1 == end ? begin : d + 1;
        }
        if (passes_twice(begin))
            cut_ring(begin, static_cast<double>(v), run);
        else
            add_ring(begin, end, static_cast<double>(v), run);
    }

    void add_ring(std::size_t begin, std::size_t end, double id, index_t run) {
        const bool hole = clockwise(&xs_[begin], &ys_[begin], end - begin);
        rings_.push_back(FoundRing{id, run, begin, end, hole});
    }

    // Whether a diagonal corner of the ring just walked comes twice.
    bool passes_twice(std::size_t) {
        if (diagonal_.size() < 2) return false;
        keys_.clear();
        for (std::size_t d : diagonal_) keys_.push_back(corner_key(xs_[d], ys_[d]));
        std::sort(keys_.begin(), keys_.end());
        return std::adjacent_find(keys_.begin(), keys_.end()) != keys_.end();
    }

    // Splits the ring at xs_[begin ..] into rings that pass no corner twice:
    // the corners go onto a path, and coming back to a diagonal corner on
    // the path closes the loop since then as a ring of its own.  What stays
    // on the path at the end closes back to the first corner.
    void cut_ring(std::size_t begin, double id, index_t run) {
        const std::size_t end = xs_.size();
        std::vector<int> px(xs_.begin() + static_cast<std::ptrdiff_t>(begin), xs_.end());
        std::vector<int> py(ys_.begin() + static_cast<std::ptrdiff_t>(begin), ys_.end());
        std::vector<bool> diagonal(end - begin, false);
        for (std::size_t d : diagonal_) diagonal[d - begin] = true;
        xs_.resize(begin);
        ys_.resize(begin);
        std::vector<int> path_x;
        std::vector<int> path_y;
        std::unordered_map<std::uint64_t, std::size_t> on_path;
        for (std::size_t k = 0; k < px.size(); ++k) {
            if (diagonal[k]) {
                const std::uint64_t key = corner_key(px[k], py[k]);
                auto it = on_path.find(key);
                if (it != on_path.end()) {
                    const std::size_t at = it->second;
                    const std::size_t ring_begin = xs_.size();
                    for (std::size_t c = at; c < path_x.size(); ++c) {
                        if (c > at) on_path.erase(corner_key(path_x[c], path_y[c]));
                        xs_.push_back(path_x[c]);
                        ys_.push_back(path_y[c]);
                    }
                    add_ring(ring_begin, xs_.size(), id, run);
                    path_x.resize(at + 1);
                    path_y.resize(at + 1);
                    continue;
                }
                on_path.emplace(key, path_x.size());
            }
            path_x.push_back(px[k]);
            path_y.push_back(py[k]);
        }
        const std::size_t ring_begin = xs_.size();
        xs_.insert(xs_.end(), path_x.begin(), path_x.end());
        ys_.insert(ys_.end(), path_y.begin(), path_y.end());
        add_ring(ring_begin, xs_.size(), id, run);
    }

    const T* data_;
    int nrow_;
    int ncol_;
    std::vector<word_t> visited_;  // top edges walked, one bit per pixel
    std::vector<int> run_first_;
    std::vector<int> run_last_;
    std::vector<index_t> parent_;
    std::vector<index_t> col_runs_;  // runs of column j: col_runs_[j] .. col_runs_[j + 1]
    std::vector<int> xs_;
    std::vector<int> ys_;
    std::vector<FoundRing> rings_;
    std::vector<std::size_t> diagonal_;
    std::vector<std::uint64_t> keys_;
};

template <typename T>
CellRings trace_all(const T* labels, int nrow, int ncol) {
    Tracer<T> tracer(labels, nrow, ncol);
    const index_t bad = tracer.scan();
    if (bad >= 0) {
        CellRings out;
        out.bad = bad;
        return out;
    }
    poll_interrupt();
    return tracer.result();
}

// ------------------------------------------------------------ GeoJSON

// Output through a large buffer; numbers are formatted by hand, since
// snprintf would be most of the writing time.
class JsonOut {
  public:
    explicit JsonOut(const char* path) : file_(std::fopen(path, "wb")) {
        if (file_ == nullptr)
            throw std::runtime_error(std::string("cannot open '") + path + "' for writing");
        buffer_.reserve(chunk + 256);
    }
    ~JsonOut() {
        if (file_ != nullptr) std::fclose(file_);
    }
    JsonOut(const JsonOut&) = delete;
    JsonOut& operator=(const JsonOut&) = delete;

    void text(const char* s) {
        buffer_ += s;
        spill();
    }
    void text(const std::string& s) {
        buffer_ += s;
        spill();
    }
    void whole(index_t v) {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        std::uint64_t u =
            negative ? 0u - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10u);
            u /= 10u;
        } while (u != 0);
        if (negative) buffer_ += '-';
        while (n > 0) buffer_ += digits[--n];
    }
    // The shortest of 15 or 17 significant digits that reads back as v.
    void number(double v) {
        // Whole numbers up to 2^53 (every id) are exact in 64 bits.
        if (v == std::trunc(v) && std::fabs(v) <= largest_exact_id) {
            whole(static_cast<index_t>(v));
            return;
        }
        char s[40];
        std::snprintf(s, sizeof s, "%.15g", v);
        if (std::strtod(s, nullptr) != v) std::snprintf(s, sizeof s, "%.17g", v);
        buffer_ += s;
    }
    void close() {
        flush();
        FILE* f = file_;
        file_ = nullptr;
        if (std::fclose(f) != 0) throw std::runtime_error("cannot finish writing the GeoJSON file");
    }

  private:
    static const std::size_t chunk = std::size_t(1) << 20;
    void spill() {
        if (buffer_.size() >= chunk) flush();
    }
    void flush() {
        if (!buffer_.empty() &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            throw std::runtime_error("cannot write the GeoJSON file (is the disk full?)");
        buffer_.clear();
    }
    std::FILE* file_;
    std::string buffer_;
};

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            out += e;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

CellRings trace_cell_rings(const double* labels, int nrow, int ncol) {
    return trace_all(labels, nrow, ncol);
}

CellRings trace_cell_rings(const int* labels, int nrow, int ncol) {
    return trace_all(labels, nrow, ncol);
}

void write_geojson(const CellRings& cells, const char* path, const std::string& object_type,
                   const Measurements& measures) {
    const std::size_t ncells = cells.ids.size();
    const std::size_t nmeasures = measures.names.size();
    std::unordered_map<double, std::size_t> row_of;
    row_of.reserve(measures.ids.size());
    for (std::size_t r = 0; r < measures.ids.size(); ++r) row_of.emplace(measures.ids[r], r);
    std::vector<std::string> keys(nmeasures);
    for (std::size_t m = 0; m < nmeasures; ++m) keys[m] = json_string(measures.names[m]) + ":";
    const std::string properties =
        "},\"properties\":{\"objectType\":" + json_string(object_type) + ",\"name\":\"";
    const std::size_t nrows = measures.ids.size();

    JsonOut out(path);
    out.text("{\"type\":\"FeatureCollection\",\"features\":[");
    std::size_t part = 0;
    std::size_t ring = 0;
    std::size_t corner = 0;
    for (std::size_t k = 0; k < ncells; ++k) {
        if ((k & 255) == 255) poll_interrupt();
        const std::size_t part_end = cells.cell_end[k];
        const bool multi = part_end - part > 1;
        out.text(k == 0 ? "\n" : ",\n");
        out.text(multi ? "{\"type\":\"Feature\",\"geometry\":{\"type\":\"MultiPolygon\","
                         "\"coordinates\":["
                       : "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Polygon\","
                         "\"coordinates\":");
        for (std::size_t p = part; p < part_end; ++p) {
            if (p > part) out.text(",");
            out.text("[");
            const std::size_t ring_end = cells.part_end[p];
            for (std::size_t r = ring; r < ring_end; ++r) {
                out.text(r > ring ? ",[" : "[");
                const std::size_t corner_end = cells.ring_end[r];
                for (std::size_t c = corner; c < corner_end; ++c) {
                    out.text(c > corner ? ",[" : "[");
                    out.whole(cells.x[c]);
                    out.text(",");
                    out.whole(cells.y[c]);
                    out.text("]");
                }
                out.text("]");
                corner = corner_end;
            }
            out.text("]");
            ring = ring_end;
        }
        part = part_end;
        if (multi) out.text("]");
        out.text(properties);
        out.number(cells.ids[k]);
        out.text("\",\"measurements\":{");
        auto it = row_of.find(cells.ids[k]);
        if (it != row_of.end()) {
            bool first = true;
            for (std::size_t m = 0; m < nmeasures; ++m) {
                const double v = measures.values[it->second + m * nrows];
                // JSON has no NaN or infinity: such a value is left out.
                if (!std::isfinite(v)) continue;
                if (!first) out.text(",");
                first = false;
                out.text(keys[m]);
                out.number(v);
            }
        }
        out.text("}}}");
    }
    out.text("\n]}\n");
    out.close();
}

}  // namespace morvatex
