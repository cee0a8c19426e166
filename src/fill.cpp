// The watershed's fill and erase: growing one cell from its seed through the
// free pixels, and taking a cell out of the image again.
//
// Fills and erases go run by run down the contiguous columns wherever the
// order of visits cannot change the result; only a region that may reach
// the fill limit is walked step by step, since where it is abandoned
// depends on the exact order.  Memory, not arithmetic, is what a
// segmentation of a large image waits for.
#include "watershed.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace morvatex {
namespace watershed {

namespace {

// How many columns ahead of its scan a flood asks for the memory it will
// read.
const int LOOKAHEAD = 4;

// The run of pixels of value `from` in column `col` through row x: rows
// x0 .. x1.  Row x itself is taken as part of the run whatever it holds.
// Returns false when one of the run's pixels holds -0.0 (only a free pixel
// of a double image can), which writing 0.0 back would not restore (see
// is_free).
template <typename P>
inline bool run_through(const P* col, int x, int nrow, P from, int& x0, int& x1) {
    bool negative = negative_zero(col[x]);
    x0 = x;
    while (x0 > 0 && col[x0 - 1] == from) negative |= negative_zero(col[--x0]);
    x1 = x;
    while (x1 + 1 < nrow && col[x1 + 1] == from) negative |= negative_zero(col[++x1]);
    return !negative;
}

// Writes `to` into pixel (x, y) and into every pixel of value `from` that is
// 4-connected to it through such pixels, run by run down the contiguous
// columns.  The list of runs taken is the flood's whole state: each run is
// listed with the rows it was found from, and undoing means writing `from`
// back into every one of them.
template <typename P>
class Flood {
  public:
    Flood(Canvas<P>& s, P from, P to, std::size_t budget)
        : image_(s.image), nrow_(s.nrow), ncol_(s.ncol), y0_(s.y0), y1_(s.y1), left_(s.left),
          runs_(s.runs), from_(from), to_(to), budget_(budget) {}

    // Gives up when the region has more than `budget` pixels or one of them
    // holds -0.0, or on meeting a pixel to take outside columns y0 .. y1 - 1
    // (and then sets `left`): then every pixel but (x, y) holds its old
    // value again and the result is false.
    bool run(int x, int y) {
        runs_.clear();
        left_ = false;
        const FloodRun none = {{0, -1, y}, 0, 0, -1};
        take(column(y), y, x, 0, none);
        for (std::size_t next = 0; fits_ && next < runs_.size(); ++next) {
            spread(runs_[next]);  // a copy: taking runs may move the list
        }
        if (fits_) return true;
        undo();
        image_[pixel_index(x, y, nrow_)] = to_;
        return false;
    }

  private:
    // The columns beside a run.  Back towards the run it was found from,
    // only the rows beyond that run can hold pixels still to take.
    void spread(const FloodRun r) {
        const Run& at = r.rows;
        if (r.dir == 0) {
            scan(at.y - 1, at.x0, at.x1, -1, r);
            scan(at.y + 1, at.x0, at.x1, 1, r);
            return;
        }
        scan(at.y + r.dir, at.x0, at.x1, r.dir, r);
        const int back = at.y - r.dir;
        scan(back, at.x0, std::min(at.x1, r.from_x0 - 1), -r.dir, r);
        scan(back, std::max(at.x0, r.from_x1 + 1), at.x1, -r.dir, r);
    }

    // Takes every run of column y that meets rows x0 .. x1.
    void scan(int y, int x0, int x1, int dir, const FloodRun& found_from) {
        if (!in_range(y, ncol_)) return;
        P* col = column(y);
        const P from = from_;
        for (int x = x0; x <= x1 && fits_; ++x) {
            if (col[x] == from) x = take(col, y, x, dir, found_from) + 1;
        }
    }

    // Takes the run of column y through row x, found from `found_from` in
    // the column before it (dir = -1 or 1), or as the first run (dir = 0).
    // Returns the run's last row.
    int take(P* col, int y, int x, int dir, const FloodRun& found_from) {
        if (y < y0_ || y >= y1_) {
            fits_ = false;
            left_ = true;
            return x;
        }
        int x0;
        int x1;
        const bool restorable = run_through(col, x, nrow_, from_, x0, x1);
        total_ += static_cast<std::size_t>(x1 - x0 + 1);
        if (total_ > budget_ || !restorable) {
            fits_ = false;
            return x1;
        }
        const P to = to_;  // the compiler cannot tell that col never points at to_
        for (int row = x0; row <= x1; ++row) col[row] = to;
        const FloodRun run = {{x0, x1, y}, dir, found_from.rows.x0, found_from.rows.x1};
        runs_.push_back(run);
        // A flood reaches a column only after the one before it, so without
        // asking ahead every column of a cell would wait for memory in turn.
        // The nearer columns were asked for by the runs before this one.
        // (Written out here: as a function of its own, a fifth slower on a
        // 4096^2 tissue.)
        const int lo = dir == 0 ? y - LOOKAHEAD : y + LOOKAHEAD * dir;
        const int hi = dir == 0 ? y + LOOKAHEAD : lo;
        for (int yp = std::max(lo, 0); yp <= std::min(hi, ncol_ - 1); ++yp) {
            prefetch_rows(column(yp), x0, x1);
        }
        return x1;
    }

    void undo() {
        const P from = from_;
        for (const FloodRun& r : runs_) {
            P* col = column(r.rows.y);
            for (int row = r.rows.x0; row <= r.rows.x1; ++row) col[row] = from;
        }
    }

    P* column(int y) const { return image_ + static_cast<index_t>(y) * nrow_; }

    P* const image_;
    const int nrow_;
    const int ncol_;
    const int y0_;
    const int y1_;
    bool& left_;
    std::vector<FloodRun>& runs_;
    const P from_;
    const P to_;
    const std::size_t budget_;
    std::size_t total_ = 0;
    bool fits_ = true;
};

template <typename P>
bool flood(Canvas<P>& s, int x, int y, P from, P to, std::size_t budget) {
    MORVATEX_ASSERT(in_image(x, y, s.nrow, s.ncol));
    MORVATEX_ASSERT(!(to == from));
    return Flood<P>(s, from, to, budget).run(x, y);
}

// A pass over the whole image, which at 16384^2 takes a good part of a
// second: it asks for interrupts between stretches (a no-op for watershedC,
// which installs no hook).
template <typename P>
void erase_everywhere(Segmentation<P>& s, P v) {
    P* img = s.image;
    const index_t stretch = index_t(1) << 22;
    for (index_t start = 0; start < s.npix; start += stretch) {
        poll_interrupt();
        const index_t stop = std::min(s.npix, start + stretch);
        for (index_t i = start; i < stop; ++i) {
            if (img[i] == v) img[i] = 0;
        }
    }
}

// Claims a free neighbour: writes the id into it and pushes it.
template <typename P>
inline void claim(P* img, index_t i, int x, int y, P v, Pixel* stack, std::size_t& size) {
    if (free_pixel(img[i])) {
        img[i] = v;
        stack[size].x = x;
        stack[size].y = y;
        ++size;
    }
}

// The fill proper, from (x, y) whose pixel already holds the id: depth
// first, 4-connected, a pixel claimed when it is pushed.  Returns false when
// the cell was abandoned: then no pixel holds the id and its seed is marked
// as dropped.
template <typename P>
bool fill_depth_first(Segmentation<P>& s, int x, int y, int id) {
    P* img = s.image;
    const int nrow = s.nrow;
    const int ncol = s.ncol;
    const index_t stride = nrow;
    const P v = pixel_of<P>(id);
    const Interior interior(nrow, ncol);

    std::vector<Pixel>& room = s.fill_stack;
    Pixel* stack = room.data();
    std::size_t size = 1;
    stack[0].x = x;
    stack[0].y = y;
    for (;;) {
        const Pixel c = stack[--size];
        // Only a limit above the stack's first size can need more room.
        if (room.size() - size < 4) {
            room.resize(2 * room.size());
            stack = room.data();
        }
        const index_t i = pixel_index(c.x, c.y, stride);
        if (interior.contains(c.x, c.y)) {
            claim(img, i - 1, c.x - 1, c.y, v, stack, size);
            claim(img, i - stride, c.x, c.y - 1, v, stack, size);
            claim(img, i + 1, c.x + 1, c.y, v, stack, size);
            claim(img, i + stride, c.x, c.y + 1, v, stack, size);
        } else {
            if (in_range(c.x - 1, nrow)) claim(img, i - 1, c.x - 1, c.y, v, stack, size);
            if (in_range(c.y - 1, ncol)) claim(img, i - stride, c.x, c.y - 1, v, stack, size);
            if (in_range(c.x + 1, nrow)) claim(img, i + 1, c.x + 1, c.y, v, stack, size);
            if (in_range(c.y + 1, ncol)) claim(img, i + stride, c.x, c.y + 1, v, stack, size);
        }
        if (size == 0) return true;
        if (size >= s.abandon_at) {
            remove_id(s, id);
            drop_seed(s, id);
            note(s, id, FILL_LIMIT);
            return false;
        }
    }
}

}  // namespace

// Writes `to` into every pixel of value `from` that is 4-connected to
// `start` through pixels of value `from`; `start` holds `from`.
template <typename P>
void replace_connected(Canvas<P>& s, index_t start, P from, P to) {
    const index_t nrow = s.nrow;
    flood(s, static_cast<int>(start % nrow), static_cast<int>(start / nrow), from, to,
          static_cast<std::size_t>(s.npix));
}

// Every pixel that holds `id` becomes 0.
template <typename P>
void remove_id(Segmentation<P>& s, int id) {
    MORVATEX_ASSERT(id >= 1 && id <= s.nseeds);
    index_t& known = s.cell[id];
    if (known == SCATTERED) {
        erase_everywhere(s, pixel_of<P>(id));
    } else if (known != NO_PIXELS) {
        replace_connected<P>(s, known, pixel_of<P>(id), 0);
    }
    known = NO_PIXELS;
}

// Bookkeeping for a fill of `id` that starts by overwriting pixel p, whose
// value is `old`.  Another id that loses p may fall apart; the id being
// filled stays connected only if it had no pixels or p was one of them.
template <typename P>
void note_fill_start(Segmentation<P>& s, index_t p, P old, int id) {
    const int owner = id_of_value(old, s.nseeds);
    if (owner != 0 && owner != id) s.cell[owner] = SCATTERED;
    index_t& known = s.cell[id];
    if (known == NO_PIXELS) {
        known = p;
    } else if (known >= 0 && owner != id) {
        known = SCATTERED;
    }
}

// Claims for `v` the whole region that a fill from (x, y) would claim, if
// it has at most s.sure pixels: then the fill cannot be abandoned, and
// claims the same pixels in any order.  The seed pixel already holds `v`.
// Returns false, with every other pixel as it was, when the region is
// larger or holds a -0.0.
template <typename P>
bool fill_small_region(Canvas<P>& s, int x, int y, P v) {
    return flood<P>(s, x, y, 0, v, s.sure);
}

// Grows cell `id` from (x, y), which lies in the image.  The seed pixel is
// overwritten whatever it held.  Returns false when the cell was abandoned:
// then no pixel holds the id and its seed is marked as dropped.
template <typename P>
bool fill_in_cell(Segmentation<P>& s, int x, int y, int id) {
    MORVATEX_ASSERT(in_image(x, y, s.nrow, s.ncol));
    const index_t p = pixel_index(x, y, s.nrow);
    const P v = pixel_of<P>(id);
    note_fill_start(s, p, s.image[p], id);
    s.image[p] = v;
    if (fill_small_region(s, x, y, v) || fill_depth_first(s, x, y, id)) {
        note(s, id, KEPT);
        return true;
    }
    return false;
}

template bool fill_in_cell(Segmentation<double>&, int, int, int);
template bool fill_in_cell(Segmentation<int>&, int, int, int);
template void remove_id(Segmentation<double>&, int);
template void remove_id(Segmentation<int>&, int);
template bool fill_small_region(Canvas<double>&, int, int, double);
template bool fill_small_region(Canvas<int>&, int, int, int);
template void replace_connected(Canvas<double>&, index_t, double, double);
template void replace_connected(Canvas<int>&, index_t, int, int);
template void note_fill_start(Segmentation<double>&, index_t, double, int);
template void note_fill_start(Segmentation<int>&, index_t, int, int);

}  // namespace watershed
}  // namespace morvatex
