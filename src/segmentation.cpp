// Seeded watershed segmentation: the fill that grows one cell from its seed,
// the erase that takes a cell out again, the resolution of seeds that landed
// on a line or inside another cell, and the driver over the seed table.
//
// Fills and erases go run by run down the contiguous columns, and the pass
// over the seed table walks the image strip by strip whenever its result is
// bound to be that of the table order: memory, not arithmetic, is what a
// segmentation of a large image waits for.
//
// Every pixel beyond the image's edge reads as a boundary pixel (-1): it
// blocks the fills, is never a free probe position and adds -1 to a probe
// sum.  Seed tables are checked before anything is written, so a call that
// fails changes neither matrix.
#include "morvatex.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using morvatex::index_t;
using morvatex::Pixel;

namespace {

// A fill gives up its cell when this many pixels wait on its stack after a
// step.  A step starts with at most FILL_LIMIT - 1 entries, takes one and
// pushes at most four.
const std::size_t FILL_LIMIT = 1000;

// A fill whose region (the seed pixel and the free pixels 4-connected to it)
// has at most this many pixels is never abandoned.  The pixels waiting after
// step k are those claimed but not yet taken.  k have been taken, and at
// most 3k + 2 claimed: the seed's step pushes four at most, and every later
// pixel was pushed by a neighbour that is claimed already, so it pushes
// three at most.  So at most min(R - k, 2k + 2) wait in a region of R
// pixels, and FILL_LIMIT waiting pixels need k >= 499 and R >= k + 1000.
const std::size_t SURE_REGION = 1498;

// How many columns ahead of its scan a fill asks for the memory it will read.
const int LOOKAHEAD = 4;

// Width in columns of the strips in which the pass by regions takes seeds.
const int STRIP = 64;

// What is known about the pixels holding one id, so that erasing a cell
// costs its own pixels instead of a pass over the whole image.  A value of 0
// or more is a pixel to which every pixel of the id is 4-connected through
// pixels of the id; a flood from it finds them all.
const index_t NO_PIXELS = -1;
const index_t SCATTERED = -2;  // may lie anywhere: erase by a full pass

// Rows x1 .. x2 of column y, taken by one flood.  It was found from rows
// from_x1 .. from_x2 of column y - dir (dir = -1 or 1); the first run has
// dir = 0.
struct Run {
    int y;
    int x1;
    int x2;
    int dir;
    int from_x1;
    int from_x2;
};

// One call's view of its two matrices, with the work lists that every fill
// and every erase of the call shares.
struct Segmentation {
    double* image;
    int nrow;
    int ncol;
    index_t npix;
    double* seeds;
    int nseeds;
    // A depth-first step starts with fewer than FILL_LIMIT entries, takes
    // one and pushes four at most.
    std::vector<Pixel> fill_stack = std::vector<Pixel>(FILL_LIMIT + 3);
    std::vector<Run> runs;            // of the current flood
    std::vector<index_t> cell;        // indexed by id, 1 .. nseeds
};

// A contested seed: its id, and the id of the cell its pixel held or -1.
typedef std::pair<int, int> Entry;
typedef std::vector<Entry> ContestedList;

double pixel_value(const Segmentation& s, int x, int y) {
    if (!morvatex::in_image(x, y, s.nrow, s.ncol)) return -1.0;
    return s.image[morvatex::pixel_index(x, y, s.nrow)];
}

bool probe_is_free(const Segmentation& s, int x, int y) {
    return morvatex::is_free(pixel_value(s, x, y));
}

// The id k (1 <= k <= nseeds) whose double value v is exactly, or 0.
int id_of_value(double v, int nseeds) {
    if (!(v >= 1.0 && v <= static_cast<double>(nseeds))) return 0;
    const int k = static_cast<int>(v);
    return static_cast<double>(k) == v ? k : 0;
}

Pixel seed_of(const Segmentation& s, int id) {
    const index_t row = id - 1;
    const index_t n = s.nseeds;
    Pixel p = {morvatex::to_int(s.seeds[row + n]), morvatex::to_int(s.seeds[row + 2 * n])};
    return p;
}

void set_seed(Segmentation& s, int id, double x, double y) {
    const index_t row = id - 1;
    const index_t n = s.nseeds;
    s.seeds[row + n] = x;
    s.seeds[row + 2 * n] = y;
}

void drop_seed(Segmentation& s, int id) { set_seed(s, id, -1.0, -1.0); }

void erase_everywhere(Segmentation& s, double v) {
    double* img = s.image;
    for (index_t i = 0; i < s.npix; ++i) {
        if (img[i] == v) img[i] = 0.0;
    }
}

// The run of pixels of value `from` in column `col` through row x: rows
// a .. b.  Row x itself is taken as part of the run whatever it holds.
// Returns false when one of the run's pixels holds -0.0 (only a free pixel
// can), which writing 0.0 back would not restore.
inline bool run_through(const double* col, int x, int nrow, double from, int& a, int& b) {
    bool negative = std::signbit(col[x]);
    a = x;
    while (a > 0 && col[a - 1] == from) negative |= std::signbit(col[--a]);
    b = x;
    while (b + 1 < nrow && col[b + 1] == from) negative |= std::signbit(col[++b]);
    return !negative;
}

// Writes `to` into pixel (x, y) and into every pixel of value `from` that is
// 4-connected to it through such pixels, run by run down the contiguous
// columns.  Gives up when that is more than `budget` pixels or one of them
// holds -0.0: then every pixel but (x, y) holds its old value again and the
// result is false.  `to` differs from `from`.
bool flood(Segmentation& s, int x, int y, double from, double to, std::size_t budget) {
    double* img = s.image;
    const int nrow = s.nrow;
    const unsigned ncol = static_cast<unsigned>(s.ncol);
    const int last_col = s.ncol - 1;
    const index_t stride = nrow;
    std::vector<Run>& runs = s.runs;
    runs.clear();
    std::size_t total = 0;
    bool fits = true;

    // Takes the run of column yc through row x, found from the run `from_run`
    // in the column before it (dir = -1 or 1), or as the first run (dir =
    // 0).  Returns the run's last row.
    auto take = [&](double* col, int yc, int xr, int dir, const Run& from_run) {
        int a;
        int b;
        const bool restorable = run_through(col, xr, nrow, from, a, b);
        total += static_cast<std::size_t>(b - a + 1);
        if (total > budget || !restorable) {
            fits = false;
            return b;
        }
        for (int r = a; r <= b; ++r) col[r] = to;
        const Run run = {yc, a, b, dir, from_run.x1, from_run.x2};
        runs.push_back(run);
        // A flood reaches a column only after the one before it, so without
        // asking ahead every column of a cell would wait for memory in turn.
        // The nearer columns were asked for by the runs before this one.
        const int lo = dir == 0 ? yc - LOOKAHEAD : yc + LOOKAHEAD * dir;
        const int hi = dir == 0 ? yc + LOOKAHEAD : lo;
        for (int yp = std::max(lo, 0); yp <= std::min(hi, last_col); ++yp) {
            morvatex::prefetch_rows(img + static_cast<index_t>(yp) * stride, a, b);
        }
        return b;
    };
    // Takes every run of column yc that meets rows a .. b.
    auto scan = [&](int yc, int a, int b, int dir, const Run& from_run) {
        if (static_cast<unsigned>(yc) >= ncol) return;
        double* col = img + static_cast<index_t>(yc) * stride;
        for (int xr = a; xr <= b && fits; ++xr) {
            if (col[xr] == from) xr = take(col, yc, xr, dir, from_run) + 1;
        }
    };

    const Run none = {y, 0, -1, 0, 0, -1};
    take(img + static_cast<index_t>(y) * stride, y, x, 0, none);
    for (std::size_t next = 0; fits && next < runs.size(); ++next) {
        const Run r = runs[next];
        if (r.dir == 0) {
            scan(r.y - 1, r.x1, r.x2, -1, r);
            scan(r.y + 1, r.x1, r.x2, 1, r);
            continue;
        }
        scan(r.y + r.dir, r.x1, r.x2, r.dir, r);
        // Back towards the run it was found from, only the rows beyond that
        // run can hold pixels still to take.
        const int back = r.y - r.dir;
        scan(back, r.x1, std::min(r.x2, r.from_x1 - 1), -r.dir, r);
        scan(back, std::max(r.x1, r.from_x2 + 1), r.x2, -r.dir, r);
    }
    if (fits) return true;
    for (const Run& r : runs) {
        double* col = img + static_cast<index_t>(r.y) * stride;
        for (int row = r.x1; row <= r.x2; ++row) col[row] = from;
    }
    img[morvatex::pixel_index(x, y, stride)] = to;
    return false;
}

// Writes `to` into every pixel of value `from` that is 4-connected to
// `start` through pixels of value `from`; `start` holds `from`.
void replace_connected(Segmentation& s, index_t start, double from, double to) {
    const index_t nrow = s.nrow;
    flood(s, static_cast<int>(start % nrow), static_cast<int>(start / nrow), from, to,
          static_cast<std::size_t>(s.npix));
}

// Every pixel that holds the double value of `id` becomes 0.
void remove_id(Segmentation& s, int id) {
    index_t& known = s.cell[id];
    if (known == SCATTERED) {
        erase_everywhere(s, static_cast<double>(id));
    } else if (known != NO_PIXELS) {
        replace_connected(s, known, static_cast<double>(id), 0.0);
    }
    known = NO_PIXELS;
}

// Bookkeeping for a fill of `id` that starts by overwriting pixel p, whose
// value is `old`.  Another id that loses p may fall apart; the id being
// filled stays connected only if it had no pixels or p was one of them.
void note_fill_start(Segmentation& s, index_t p, double old, int id) {
    const int owner = id_of_value(old, s.nseeds);
    if (owner != 0 && owner != id) s.cell[owner] = SCATTERED;
    index_t& known = s.cell[id];
    if (known == NO_PIXELS) {
        known = p;
    } else if (known >= 0 && owner != id) {
        known = SCATTERED;
    }
}

// Claims a free neighbour: writes the id into it and pushes it.
inline void claim(double* img, index_t i, int x, int y, double v, Pixel* stack,
                  std::size_t& size) {
    if (morvatex::is_free(img[i])) {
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
bool fill_depth_first(Segmentation& s, int x, int y, int id) {
    double* img = s.image;
    const int nrow = s.nrow;
    const int ncol = s.ncol;
    const index_t stride = nrow;
    const double v = static_cast<double>(id);
    // Rows 1 .. nrow - 2 and columns 1 .. ncol - 2 have all four neighbours
    // in the image.
    const unsigned inner_rows = nrow > 2 ? static_cast<unsigned>(nrow - 2) : 0u;
    const unsigned inner_cols = ncol > 2 ? static_cast<unsigned>(ncol - 2) : 0u;

    Pixel* stack = s.fill_stack.data();
    std::size_t size = 1;
    stack[0].x = x;
    stack[0].y = y;
    for (;;) {
        const Pixel c = stack[--size];
        const index_t i = morvatex::pixel_index(c.x, c.y, stride);
        if (static_cast<unsigned>(c.x - 1) < inner_rows &&
            static_cast<unsigned>(c.y - 1) < inner_cols) {
            claim(img, i - 1, c.x - 1, c.y, v, stack, size);
            claim(img, i - stride, c.x, c.y - 1, v, stack, size);
            claim(img, i + 1, c.x + 1, c.y, v, stack, size);
            claim(img, i + stride, c.x, c.y + 1, v, stack, size);
        } else {
            if (c.x > 0) claim(img, i - 1, c.x - 1, c.y, v, stack, size);
            if (c.y > 0) claim(img, i - stride, c.x, c.y - 1, v, stack, size);
            if (c.x + 1 < nrow) claim(img, i + 1, c.x + 1, c.y, v, stack, size);
            if (c.y + 1 < ncol) claim(img, i + stride, c.x, c.y + 1, v, stack, size);
        }
        if (size == 0) return true;
        if (size >= FILL_LIMIT) {
            remove_id(s, id);
            drop_seed(s, id);
            return false;
        }
    }
}

// Claims for `v` the whole region that a fill from (x, y) would claim, if
// it has at most SURE_REGION pixels: then the fill cannot be abandoned, and
// claims the same pixels in any order.  The seed pixel already holds `v`.
// Returns false, with every other pixel as it was, when the region is
// larger or holds a -0.0.
bool fill_small_region(Segmentation& s, int x, int y, double v) {
    return flood(s, x, y, 0.0, v, SURE_REGION);
}

// Grows cell `id` from (x, y), which lies in the image.  The seed pixel is
// overwritten whatever it held.  Returns false when the cell was abandoned:
// then no pixel holds the id and its seed is marked as dropped.
bool fill_in_cell(Segmentation& s, int x, int y, int id) {
    const index_t p = morvatex::pixel_index(x, y, s.nrow);
    const double v = static_cast<double>(id);
    note_fill_start(s, p, s.image[p], id);
    s.image[p] = v;
    return fill_small_region(s, x, y, v) || fill_depth_first(s, x, y, id);
}

// Sum of the four probe values at distance d, truncated toward zero after
// every addition.
int check_neighbors(const Segmentation& s, int x, int y, int d) {
    const Pixel probe[4] = {{x - d, y}, {x, y - d}, {x + d, y}, {x, y + d}};
    int sum = 0;
    for (const Pixel& q : probe) {
        sum = morvatex::to_int(static_cast<double>(sum) + pixel_value(s, q.x, q.y));
    }
    return sum;
}

int check_and_fill(Segmentation& s, int x, int y, int id) {
    const bool filled = fill_in_cell(s, x, y, id);
    set_seed(s, id, x, y);
    return filled ? 1 : 0;
}

void remove_coord(Segmentation& s, int id) {
    drop_seed(s, id);
    remove_id(s, id);
}

// Moves the seed of `id` to the first free probe position at distance d and
// fills its cell from there.  The move holds only if that one fill reaches
// every other free probe position after it.
int fill_neighborhood(Segmentation& s, int x, int y, int d, int id) {
    const Pixel probe[4] = {{x - d, y}, {x, y - d}, {x + d, y}, {x, y + d}};
    int chosen = 0;
    while (chosen < 4 && !probe_is_free(s, probe[chosen].x, probe[chosen].y)) ++chosen;
    if (chosen == 4) {
        remove_coord(s, id);
        return 0;
    }
    const int filled = check_and_fill(s, probe[chosen].x, probe[chosen].y, id);
    bool reached_all = true;
    for (int k = chosen + 1; k < 4; ++k) {
        if (probe_is_free(s, probe[k].x, probe[k].y)) reached_all = false;
    }
    if (!reached_all || filled == 0) {
        remove_coord(s, id);
        return 0;
    }
    return filled;
}

// Fills seed `keep` where it stands and moves seed `move` with probes at
// distance d; the fill comes first.
int fill_and_move(Segmentation& s, int keep, Pixel at, int move, Pixel from, int d) {
    const int filled = fill_in_cell(s, at.x, at.y, keep) ? 1 : 0;
    return filled + fill_neighborhood(s, from.x, from.y, d, move);
}

void fix_coordinate_issues(Segmentation& s, const ContestedList& contested) {
    int solved = 0;
    int issues = 0;
    for (const std::pair<int, int>& entry : contested) {
        const int a = entry.first;
        const int b = entry.second;
        const Pixel sa = seed_of(s, a);
        if (b == -1) {
            issues += 1;
            solved += fill_neighborhood(s, sa.x, sa.y, 1, a);
            continue;
        }
        issues += 2;
        const Pixel sb = seed_of(s, b);
        bool settled = false;
        for (int d = 1; d <= 3 && !settled; ++d) {
            const int g = check_neighbors(s, sa.x, sa.y, d);
            const int h = check_neighbors(s, sb.x, sb.y, d);
            if (g < 0 && h < 0) {
                break;
            } else if (g == 0 && h < 0) {
                solved += fill_and_move(s, a, sa, b, sb, d + 1);
                settled = true;
            } else if (h == 0 && g < 0) {
                solved += fill_and_move(s, b, sb, a, sa, d + 1);
                settled = true;
            }
        }
        if (!settled) {
            drop_seed(s, a);
            drop_seed(s, b);
        }
    }
    Rprintf("%d solved of %d issues\n", solved, issues);
}

std::string seed_cell(index_t row, const char* columns) {
    return "seeds[" + std::to_string(row + 1) + ", " + columns + "]: ";
}

// Every reason to refuse the call is found here, before anything is written.
void check_arguments(const Segmentation& s, int seed_columns) {
    if (s.image == s.seeds && s.npix > 0) {
        throw std::invalid_argument("image and seeds must be two different matrices");
    }
    if (seed_columns < 3) {
        throw std::invalid_argument("seeds must have at least 3 columns (id, x, y), but it has " +
                                    std::to_string(seed_columns));
    }
    const index_t n = s.nseeds;
    for (index_t r = 0; r < n; ++r) {
        const double id = s.seeds[r];
        const int k = morvatex::to_int(id);
        if (k < 1 || k > s.nseeds) {
            throw std::invalid_argument(seed_cell(r, "1") + "id " + morvatex::format_value(id) +
                                        " is outside 1.." + std::to_string(s.nseeds) +
                                        " (row k of seeds holds the seed of id k)");
        }
        const double sx = s.seeds[r + n];
        const double sy = s.seeds[r + 2 * n];
        const int x = morvatex::to_int(sx);
        const int y = morvatex::to_int(sy);
        if (x == -1 && y == -1) continue;
        if (!morvatex::in_image(x, y, s.nrow, s.ncol)) {
            throw std::invalid_argument(
                seed_cell(r, "2:3") + "seed (" + morvatex::format_value(sx) + ", " +
                morvatex::format_value(sy) + ") lies outside the " + std::to_string(s.nrow) +
                " x " + std::to_string(s.ncol) +
                " image (x is the row and y the column, counted from 0; (-1, -1) marks a "
                "dropped seed)");
        }
    }
}

// Ids that some pixel holds before the call: their cells may lie anywhere.
// Returns whether there was any.  Nearly every pixel is below 1, so blocks
// of pixels are passed over by one test each.
bool mark_existing_ids(Segmentation& s) {
    const double* img = s.image;
    const index_t npix = s.npix;
    const int n = s.nseeds;
    const index_t block = 8;
    bool any = false;
    for (index_t start = 0; start < npix; start += block) {
        const index_t end = std::min(start + block, npix);
        bool high = false;
        for (index_t i = start; i < end; ++i) high |= img[i] >= 1.0;
        if (!high) continue;
        for (index_t i = start; i < end; ++i) {
            const int k = id_of_value(img[i], n);
            if (k != 0) {
                s.cell[k] = SCATTERED;
                any = true;
            }
        }
    }
    return any;
}

// One row of the pass over the seed table, with the rules of the table
// order.  Returns true, with its entry, when the seed is contested.
bool place_seed(Segmentation& s, index_t r, Entry& entry) {
    const index_t n = s.nseeds;
    const int id = morvatex::to_int(s.seeds[r]);
    const int x = morvatex::to_int(s.seeds[r + n]);
    const int y = morvatex::to_int(s.seeds[r + 2 * n]);
    if (x == -1 && y == -1) return false;
    const double v = s.image[morvatex::pixel_index(x, y, s.nrow)];
    if (morvatex::is_free(v)) {
        fill_in_cell(s, x, y, id);
        return false;
    }
    // A value that names no row of the table is treated like a line:
    // nothing is erased on its account and no row is looked up by it.
    const int owner = morvatex::is_boundary(v) ? 0 : id_of_value(v, s.nseeds);
    entry = Entry(id, owner == 0 ? -1 : owner);
    if (owner != 0) remove_id(s, owner);
    return true;
}

void pass_in_table_order(Segmentation& s, ContestedList& contested) {
    Entry entry;
    for (index_t r = 0; r < s.nseeds; ++r) {
        if (place_seed(s, r, entry)) contested.push_back(entry);
    }
}

// The pass in an order that walks the image, and what makes it the same as
// the pass in table order.  Every row r holds id r + 1 and no pixel holds an
// id before the pass.  Then the pass keeps every region of free pixels (a
// 4-connected component of the image as it came in) either wholly free or
// wholly one cell: a seed on a free pixel fills its region or, when the
// fill is abandoned, leaves it free; a seed on a cell's pixel erases that
// cell, which lies in the same region; a seed on any other pixel changes
// nothing.  An abandoned fill rewrites its own row only.  So each region
// goes through its own seeds in table order, whatever happens elsewhere,
// and only the entries' order has to follow the table.  Regions that a fill
// cannot be sure to claim whole (too large, or holding a -0.0, which an
// erase would not give back) keep the table-order rules, among their own
// seeds only.
bool pass_by_regions_applies(const Segmentation& s, bool ids_in_image) {
    if (ids_in_image) return false;
    for (index_t r = 0; r < s.nseeds; ++r) {
        if (morvatex::to_int(s.seeds[r]) != r + 1) return false;
    }
    return true;
}

// Claims the region of the free +0.0 pixel (x, y) as cell `id` if it is
// small, else changes nothing.
bool fill_whole_region(Segmentation& s, int x, int y, int id) {
    const index_t p = morvatex::pixel_index(x, y, s.nrow);
    const double v = static_cast<double>(id);
    s.image[p] = v;
    if (fill_small_region(s, x, y, v)) {
        note_fill_start(s, p, 0.0, id);
        return true;
    }
    s.image[p] = 0.0;
    return false;
}

// Rows with a seed, strip by strip of STRIP columns and down each strip.
std::vector<int> rows_in_strip_order(const Segmentation& s) {
    std::vector<std::pair<index_t, int> > keyed;
    for (int r = 0; r < s.nseeds; ++r) {
        const Pixel p = seed_of(s, r + 1);
        if (p.x == -1 && p.y == -1) continue;
        keyed.push_back(std::make_pair(static_cast<index_t>(p.y / STRIP) * s.nrow + p.x, r));
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<int> rows(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) rows[i] = keyed[i].second;
    return rows;
}

// `met` holds (owner row, row) for every seed that met the cell of an
// earlier seed in strip order.  Each owner's region is settled as the table
// order has it: its seeds by row take turns to fill it and to erase it again
// with an entry (row's id, filler's id).
void settle_regions(Segmentation& s, std::vector<std::pair<int, int> >& met,
                    std::vector<std::pair<int, Entry> >& entries) {
    std::sort(met.begin(), met.end());
    std::vector<int> turn;
    for (std::size_t i = 0; i < met.size();) {
        const int owner = met[i].first;
        turn.assign(1, owner);
        for (; i < met.size() && met[i].first == owner; ++i) turn.push_back(met[i].second);
        std::sort(turn.begin(), turn.end());
        int filler = -1;
        for (int r : turn) {
            if (filler < 0) {
                filler = r;
            } else {
                entries.push_back(std::make_pair(r, Entry(r + 1, filler + 1)));
                filler = -1;
            }
        }
        if (filler == owner) continue;
        const Pixel o = seed_of(s, owner + 1);
        const index_t start = morvatex::pixel_index(o.x, o.y, s.nrow);
        s.cell[owner + 1] = NO_PIXELS;
        if (filler < 0) {
            replace_connected(s, start, owner + 1.0, 0.0);
        } else {
            const Pixel f = seed_of(s, filler + 1);
            replace_connected(s, start, owner + 1.0, filler + 1.0);
            s.cell[filler + 1] = morvatex::pixel_index(f.x, f.y, s.nrow);
        }
    }
}

void pass_by_regions(Segmentation& s, ContestedList& contested) {
    std::vector<std::pair<int, int> > met;        // (owner row, row), see settle_regions
    std::vector<int> large;                       // rows left to the table-order rules
    std::vector<std::pair<int, Entry> > entries;  // (row, entry)
    for (int r : rows_in_strip_order(s)) {
        const Pixel p = seed_of(s, r + 1);
        const double v = s.image[morvatex::pixel_index(p.x, p.y, s.nrow)];
        if (morvatex::is_free(v)) {
            if (std::signbit(v) || !fill_whole_region(s, p.x, p.y, r + 1)) large.push_back(r);
            continue;
        }
        const int owner = id_of_value(v, s.nseeds);
        if (owner != 0) {
            met.push_back(std::make_pair(owner - 1, r));
        } else {
            entries.push_back(std::make_pair(r, Entry(r + 1, -1)));
        }
    }
    settle_regions(s, met, entries);
    std::sort(large.begin(), large.end());
    Entry entry;
    for (int r : large) {
        if (place_seed(s, r, entry)) entries.push_back(std::make_pair(r, entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const std::pair<int, Entry>& a, const std::pair<int, Entry>& b) {
                  return a.first < b.first;
              });
    for (const std::pair<int, Entry>& e : entries) contested.push_back(e.second);
}

}  // namespace

Rcpp::List watershedC(Rcpp::NumericMatrix image, Rcpp::NumericMatrix seeds) {
    Segmentation s;
    s.image = image.begin();
    s.nrow = image.nrow();
    s.ncol = image.ncol();
    s.npix = static_cast<index_t>(s.nrow) * s.ncol;
    s.seeds = seeds.begin();
    s.nseeds = seeds.nrow();
    check_arguments(s, seeds.ncol());

    s.cell.assign(static_cast<std::size_t>(s.nseeds) + 1, NO_PIXELS);
    const bool ids_in_image = mark_existing_ids(s);
    ContestedList contested;
    if (pass_by_regions_applies(s, ids_in_image)) {
        pass_by_regions(s, contested);
    } else {
        pass_in_table_order(s, contested);
    }
    fix_coordinate_issues(s, contested);
    return Rcpp::List::create(image, seeds);
}
