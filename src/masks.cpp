// Outline and filled masks: region walks from seed points over a work image
// of free (0) and boundary (-1) pixels.
#include "masks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using morvatex::CoordinateStack;
using morvatex::in_range;
using morvatex::index_t;
using morvatex::is_boundary;
using morvatex::is_free;
using morvatex::Pixel;
using morvatex::pixel_index;
using morvatex::prefetch_rows;
using morvatex::Run;

// A fill stops once more than this many pixels wait after a step
// (size > STOP_ABOVE_WAITING).  A step starts with at most this many and
// pushes at most three more.  A region of at most SURE_REGION pixels (1500)
// never stops, whatever the order of visits; the proof is at sure_region in
// morvatex.h, beside the watershed's.
const std::size_t STOP_ABOVE_WAITING = 1000;
const std::size_t SURE_REGION = morvatex::sure_region(STOP_ABOVE_WAITING + 1);

// A fill's limit, as the two numbers above or a caller's own.
struct FillLimit {
    std::size_t stop_above;  // waiting pixels allowed after a step
    std::size_t sure;        // regions this small never stop
};

const FillLimit MASK_LIMIT = {STOP_ABOVE_WAITING, SURE_REGION};

// Value read for a neighbour beyond the image's edge: NaN is not free, so
// the edge blocks the step-by-step fill.
const double OUTSIDE = std::numeric_limits<double>::quiet_NaN();

// What every walk of a call needs, read from the handles once.
struct Images {
    double* work;
    index_t nrow;                 // rows of work
    int rows, cols;               // of work, for the bounds test
    morvatex::Interior interior;  // of work
    double* mask;
    index_t mask_nrow;  // the mask is addressed with its own row count
};

Images images_of(double* mask, int mask_nrow, double* work, int rows, int cols) {
    return Images{work, rows, rows, cols, morvatex::Interior(rows, cols), mask, mask_nrow};
}

inline double work_at(const Images& im, int x, int y) {
    return morvatex::in_image(x, y, im.rows, im.cols) ? im.work[pixel_index(x, y, im.nrow)]
                                                      : OUTSIDE;
}

// The four direct neighbours of (x, y), at flat index i, in the walk's order
// (x - 1, y), (x, y - 1), (x + 1, y), (x, y + 1).
inline void read_direct(const Images& im, index_t i, int x, int y, bool interior, double v[4]) {
    if (interior) {
        v[0] = im.work[i - 1];
        v[1] = im.work[i - im.nrow];
        v[2] = im.work[i + 1];
        v[3] = im.work[i + im.nrow];
    } else {
        v[0] = work_at(im, x - 1, y);
        v[1] = work_at(im, x, y - 1);
        v[2] = work_at(im, x + 1, y);
        v[3] = work_at(im, x, y + 1);
    }
}

// A pixel is marked when it is pushed, so it enters the stack at most once
// per walk.  A free neighbour is always inside the image.
inline void spread(const Images& im, index_t i, int x, int y, const double v[4],
                   CoordinateStack& stack) {
    if (is_free(v[0])) {
        im.work[i - 1] = 1.0;
        stack.push_back(Pixel{x - 1, y});
    }
    if (is_free(v[1])) {
        im.work[i - im.nrow] = 1.0;
        stack.push_back(Pixel{x, y - 1});
    }
    if (is_free(v[2])) {
        im.work[i + 1] = 1.0;
        stack.push_back(Pixel{x + 1, y});
    }
    if (is_free(v[3])) {
        im.work[i + im.nrow] = 1.0;
        stack.push_back(Pixel{x, y + 1});
    }
}

// The step-by-step fill, needed whenever its limit may stop it: which pixels
// it has visited by then depends on the exact order of the walk.  Stops at
// the limit without undoing anything, and returns true then: the pixels
// still waiting keep their 1 in the work image and never get 2 in the mask.
bool fill_mask(const Images& im, int x, int y, std::size_t stop_above, CoordinateStack& stack) {
    MORVATEX_ASSERT(morvatex::in_image(x, y, im.rows, im.cols));
    im.work[pixel_index(x, y, im.nrow)] = 1.0;
    stack.clear();
    stack.push_back(Pixel{x, y});
    while (!stack.empty()) {
        const Pixel p = stack.back();
        stack.pop_back();
        const index_t i = pixel_index(p.x, p.y, im.nrow);
        im.mask[pixel_index(p.x, p.y, im.mask_nrow)] = 2.0;
        double v[4];
        read_direct(im, i, p.x, p.y, im.interior.contains(p.x, p.y), v);
        spread(im, i, p.x, p.y, v, stack);
        if (stack.size() > stop_above) return true;
    }
    return false;
}

// Rows and columns from its seed that a typical cell spans.
const int SEED_REACH = 16;

// Walks visit cells one after another, each touching a short piece of many
// columns that lie far apart in memory, and without hints the processor
// waits for nearly every one of those pieces.  A hint changes nothing that
// is computed.
//
// The square around the next seed, fetched a column per run of the current
// walk, so that its lines are near by the time the next walk starts.  The
// mask's columns go in the opposite order to the work image's: asking for
// the same column of both at once was markedly slower on large images whose
// two matrices lie at certain distances from each other in memory.
struct Lookahead {
    int x0, x1, y0, y1, step;
};

Lookahead lookahead_of(const Images& im, const Pixel* next) {
    if (next == nullptr) return Lookahead{0, -1, 1, 0, 0};
    const Pixel& p = *next;
    return Lookahead{std::max(p.x - SEED_REACH, 0), std::min(p.x + SEED_REACH, im.rows - 1),
                     std::max(p.y - SEED_REACH, 0), std::min(p.y + SEED_REACH, im.cols - 1), 0};
}

// Fetches the next column pair; false once the square is done.
inline bool look_ahead(const Images& im, Lookahead& a) {
    if (a.y0 + a.step > a.y1) return false;
    prefetch_rows(im.work + static_cast<index_t>(a.y0 + a.step) * im.nrow, a.x0, a.x1);
    prefetch_rows(im.mask + static_cast<index_t>(a.y1 - a.step) * im.mask_nrow, a.x0, a.x1);
    ++a.step;
    return true;
}

// What one walk claimed, and the lookahead for the next.  Claimed pixels
// that held -0.0 are listed only where an undo must give back their sign.
struct Walk {
    std::vector<Run> runs;
    std::vector<index_t> negative_zeros;
    index_t seed_at;  // the seed pixel, and what it held before the walk
    double seed_value;
    bool keep_zeros;
    Lookahead ahead;
    // Columns the walk may claim, y0 .. y1 - 1, and whether it met free
    // pixels beyond them (it claims none there); see walk_in_two_rounds.
    int y0 = 0;
    int y1 = std::numeric_limits<int>::max();
    bool left = false;
};

inline void claim(double* p, index_t i, Walk& w) {
    if (w.keep_zeros && std::signbit(*p)) w.negative_zeros.push_back(i);
    *p = 1.0;
}

// Claims the free pixels above and below row x of column y, which the
// caller has claimed already.
Run claim_run(const Images& im, int x, int y, Walk& w) {
    const index_t base = static_cast<index_t>(y) * im.nrow;
    double* col = im.work + base;
    int x0 = x, x1 = x;
    while (x0 > 0 && is_free(col[x0 - 1])) {
        --x0;
        claim(col + x0, base + x0, w);
    }
    while (x1 + 1 < im.rows && is_free(col[x1 + 1])) {
        ++x1;
        claim(col + x1, base + x1, w);
    }
    return Run{x0, x1, y};
}

// A run's rows in the column two steps further out, which the walk reaches
// after the next one.
inline void fetch_beyond(const Images& im, const Run& r, int step) {
    const int y = r.y + 2 * step;
    if (in_range(y, im.cols))
        prefetch_rows(im.work + static_cast<index_t>(y) * im.nrow, r.x0, r.x1);
}

// Claims every free run of the column one step (-1 or 1) beside r that
// touches rows r.x0 to r.x1, and returns how many pixels that took.  In a
// column outside w.y0 .. w.y1 - 1 it only notes whether there is one.
index_t claim_beside(const Images& im, const Run& r, int step, Walk& w) {
    const int y = r.y + step;
    if (!in_range(y, im.cols)) return 0;
    const index_t base = static_cast<index_t>(y) * im.nrow;
    double* col = im.work + base;
    if (y < w.y0 || y >= w.y1) {
        for (int x = r.x0; x <= r.x1 && !w.left; ++x) w.left = is_free(col[x]);
        return 0;
    }
    index_t claimed = 0;
    for (int x = r.x0; x <= r.x1; ++x) {
        if (!is_free(col[x])) continue;
        claim(col + x, base + x, w);
        const Run n = claim_run(im, x, y, w);
        w.runs.push_back(n);
        fetch_beyond(im, n, step);
        claimed += n.x1 - n.x0 + 1;
        x = n.x1 + 1;  // not free, or past the image
    }
    return claimed;
}

// Marks the pixels of a run that touch a boundary pixel, diagonals included.
// A row holds a boundary pixel in one of the three columns or not, and a
// pixel touches one when its own row or a row next to it does.  The run's
// own pixels are claimed, so inside it only the columns beside can hold one.
// A column beyond the image's edge holds none, so the middle column stands
// in for it.  `before` and `after` are the columns y - 1 and y + 1.
void outline_run(const Images& im, const Run& r) {
    const index_t n = im.nrow;
    const double* mid = im.work + static_cast<index_t>(r.y) * n;
    const double* before = r.y > 0 ? mid - n : mid;
    const double* after = r.y + 1 < im.cols ? mid + n : mid;
    auto beside = [&](int x) {
        return static_cast<unsigned>(is_boundary(before[x])) |
               static_cast<unsigned>(is_boundary(after[x]));
    };
    auto row = [&](int x) { return static_cast<unsigned>(is_boundary(mid[x])) | beside(x); };
    double* mask = im.mask + static_cast<index_t>(r.y) * im.mask_nrow;
    unsigned above = r.x0 > 0 ? row(r.x0 - 1) : 0u;
    unsigned here = beside(r.x0);
    for (int x = r.x0; x < r.x1; ++x) {
        const unsigned below = beside(x + 1);
        if (above | here | below) mask[x] = 1.0;
        above = here;
        here = below;
    }
    const unsigned below = r.x1 + 1 < im.rows ? row(r.x1 + 1) : 0u;
    if (above | here | below) mask[r.x1] = 1.0;
}

// The seed pixels whose walks make the order of walks matter: for outlines
// those on a boundary pixel, which the walk turns into 1, so that outline
// tests made before and after it differ; for fills those on any pixel that
// is not free, whose walk joins the free regions around it.  A walk that
// stays clear of all of them reaches the same pixels and writes the same
// marks whenever it runs.
struct OrderedSeeds {
    std::vector<index_t> at;          // flat indices, ascending
    std::vector<unsigned char> near;  // column y - 1, y or y + 1 holds one
};

template <typename Test>
OrderedSeeds seeds_on(const Images& im, const CoordinateStack& seeds, Test test) {
    OrderedSeeds o;
    for (const Pixel& p : seeds) {
        const index_t i = pixel_index(p.x, p.y, im.nrow);
        if (!test(im.work[i])) continue;
        if (o.near.empty()) o.near.assign(static_cast<std::size_t>(im.cols), 0);
        o.at.push_back(i);
        for (int y = std::max(p.y - 1, 0); y <= std::min(p.y + 1, im.cols - 1); ++y) o.near[y] = 1;
    }
    std::sort(o.at.begin(), o.at.end());
    return o;
}

inline bool is_taken(double v) { return !is_free(v); }

// Whether one of those seed pixels lies in the three columns around the run,
// from the row above it to the row below.  At the first or last row the
// range reaches into the next column, which can only find too much: a walk
// found near such a pixel merely waits for the second round.
bool near_ordered_seed(const Images& im, const OrderedSeeds& o, const Run& r) {
    if (o.at.empty() || !o.near[r.y]) return false;
    for (int y = std::max(r.y - 1, 0); y <= std::min(r.y + 1, im.cols - 1); ++y) {
        const index_t base = static_cast<index_t>(y) * im.nrow;
        const auto it = std::lower_bound(o.at.begin(), o.at.end(), base + r.x0 - 1);
        if (it != o.at.end() && *it <= base + r.x1 + 1) return true;
    }
    return false;
}

// Claims what the walk from (x, y) reaches: the seed pixel, whatever it
// holds, and every free pixel 4-connected to it through free pixels.  That
// set does not depend on the order of visits, so the region is claimed a
// run of one column at a time.  Gives up, returning false, once more than
// `budget` pixels are claimed, on reaching a pixel near one of `avoid`
// (when given), or on meeting a free pixel beyond the walk's columns
// (w.left); w.runs then lists every pixel claimed so far.
//
// With `outline`, each run is outlined as soon as the columns beside it are
// claimed.  A walk writes 1 only into free pixels, and into the seed pixel
// before any test, so no pixel starts or stops being a boundary while the
// tests run, and their order does not matter either.
bool claim_region(const Images& im, int x, int y, index_t budget, bool outline,
                  const OrderedSeeds* avoid, Walk& w) {
    w.runs.clear();
    w.negative_zeros.clear();
    w.left = false;
    w.seed_at = pixel_index(x, y, im.nrow);
    w.seed_value = im.work[w.seed_at];
    im.work[w.seed_at] = 1.0;
    const Run seed = claim_run(im, x, y, w);
    w.runs.push_back(seed);
    fetch_beyond(im, seed, -1);
    fetch_beyond(im, seed, 1);
    index_t claimed = seed.x1 - seed.x0 + 1;
    bool near = false;
    for (std::size_t k = 0; k < w.runs.size() && claimed <= budget && !near && !w.left; ++k) {
        const Run r = w.runs[k];  // a copy: claiming may move the list
        if (avoid != nullptr && near_ordered_seed(im, *avoid, r)) near = true;
        claimed += claim_beside(im, r, -1, w);
        claimed += claim_beside(im, r, 1, w);
        if (outline) outline_run(im, r);
        look_ahead(im, w.ahead);
    }
    // A walk of fewer runs than the square has columns fetches the rest now.
    while (look_ahead(im, w.ahead)) {
    }
    return claimed <= budget && !near && !w.left;
}

// The outline walk checks no bound, so it always reaches its whole region.
void outline_cells(const Images& im, int x, int y, Walk& w) {
    claim_region(im, x, y, std::numeric_limits<index_t>::max(), true, nullptr, w);
}

// Gives the claimed pixels back their values from before the walk: all but
// the seed were free.  Exact, -0.0 included, since a region given back may
// wait untouched for a later pass (see is_free).
void undo_claims(const Images& im, const Walk& w) {
    for (const Run& r : w.runs) {
        double* col = im.work + static_cast<index_t>(r.y) * im.nrow;
        std::fill(col + r.x0, col + r.x1 + 1, 0.0);
    }
    for (index_t i : w.negative_zeros) im.work[i] = -0.0;
    im.work[w.seed_at] = w.seed_value;
}

void fill_claims(const Images& im, const Walk& w) {
    for (const Run& r : w.runs) {
        double* mask = im.mask + static_cast<index_t>(r.y) * im.mask_nrow;
        std::fill(mask + r.x0, mask + r.x1 + 1, 2.0);
    }
}

// claim_region's budget for the regions a limit is sure of.
index_t budget_of(const FillLimit& limit) {
    const std::size_t most = static_cast<std::size_t>(std::numeric_limits<index_t>::max());
    return static_cast<index_t>(std::min(limit.sure, most));
}

// A region too large to be sure of is given back and walked step by step.
// Nothing is written into the mask before that is decided.  Returns true
// when the fill stopped at its limit.
bool fill_cell(const Images& im, int x, int y, const FillLimit& limit, Walk& w,
               CoordinateStack& stack) {
    if (claim_region(im, x, y, budget_of(limit), false, nullptr, w)) {
        fill_claims(im, w);
        return false;
    }
    undo_claims(im, w);
    return fill_mask(im, x, y, limit.stop_above, stack);
}

std::string seed_error(index_t row, const char* coordinate, double value, const char* extent,
                       int size) {
    return "seeds row " + std::to_string(row + 1) + ": " + coordinate + " = " +
           morvatex::format_value(value) + " lies outside work (" + extent + " " +
           std::to_string(size) + ")";
}

// Positions in `seeds`, ordered by where their pixels lie in memory, so
// that each walk starts close to where the one before it ended.  In table
// order on an image larger than the cache, nearly every line of every
// region comes from memory.
typedef std::vector<std::size_t> SeedOrder;

// Column by column, then by row, ties in table order.
SeedOrder in_storage_order(const Images& im, const CoordinateStack& seeds) {
    std::vector<std::size_t> column(seeds.size());
    std::vector<index_t> row(seeds.size());
    for (std::size_t k = 0; k < seeds.size(); ++k) {
        column[k] = static_cast<std::size_t>(seeds[k].y);
        row[k] = seeds[k].x;
    }
    return morvatex::order_by_buckets(
        column, row, static_cast<std::size_t>(im.cols),
        morvatex::threads_for(static_cast<index_t>(im.rows) * im.cols, morvatex::Work::regions));
}

// Runs walk(seed, k) for the seeds in the given order, with the square
// around the next seed fetched while each walk runs.
template <typename WalkSeed>
void walk_seeds(const Images& im, const CoordinateStack& seeds, const SeedOrder& order, Walk& w,
                WalkSeed walk) {
    for (std::size_t k = 0; k < order.size(); ++k) {
        morvatex::poll_interrupt();
        w.ahead = lookahead_of(im, k + 1 < order.size() ? &seeds[order[k + 1]] : nullptr);
        walk(seeds[order[k]], order[k]);
    }
}

// The first round on several threads.  A walk that the first round keeps
// claims a region and writes marks that do not depend on when it runs, and
// whether try_walk keeps a walk depends on its region alone, so the round
// may take its seeds in any order, as long as no two walks touch the same
// pixels at once and the seeds of a region keep their order among
// themselves (which of them finds the region free).  The columns are cut
// into blocks, a block's seeds being those in its columns, and the even
// blocks run at the same time, then the odd ones: the blocks beside a
// running block are idle, and a walk claims only in its own block's
// columns and reads at most one column beyond.  A walk that would claim
// beyond gives back what it claimed, as try_walk does whenever it returns
// false, and its seed is deferred; so are all the seeds of a region that
// crosses a block's edge, in storage order.  The deferred seeds take a
// second pass over blocks whose edges lie halfway between the first ones,
// and what still crosses an edge goes to a serial pass; every pass keeps
// storage order within a block (morvatex::shifted_splits and
// run_in_two_phases give the blocks and their phases).  A seed whose walk
// fails for any other reason fails wherever it runs and goes to the second
// round.
// Walks the seeds of `todo`, in storage order, over the blocks whose first
// columns `edges` lists (the column count last) with try_walk(seed, walk),
// and returns those whose walks would leave their block, in storage order;
// those that fail otherwise join `later`.
template <typename TryWalk>
SeedOrder walk_blocks(const Images& im, const CoordinateStack& seeds, const SeedOrder& todo,
                      const morvatex::BlockEdges& edges, int threads, const Walk& model,
                      TryWalk try_walk, SeedOrder& later) {
    const std::size_t blocks = edges.size() - 1;
    // Storage order goes column by column, so a block's seeds are one
    // stretch of `todo`.
    std::vector<std::size_t> first_seed(blocks + 1);
    for (std::size_t b = 0; b <= blocks; ++b) {
        const int y = edges[b];
        const auto at = std::partition_point(todo.begin(), todo.end(),
                                             [&](std::size_t k) { return seeds[k].y < y; });
        first_seed[b] = static_cast<std::size_t>(at - todo.begin());
    }
    std::vector<SeedOrder> escaped(blocks), failed(blocks);
    std::vector<Walk> walks(blocks, model);
    auto walk_block = [&](std::size_t b) {
        Walk& w = walks[b];
        w.keep_zeros = true;  // any walk may have to give back
        w.y0 = edges[b];
        w.y1 = edges[b + 1];
        const SeedOrder mine(todo.begin() + first_seed[b], todo.begin() + first_seed[b + 1]);
        walk_seeds(im, seeds, mine, w, [&](const Pixel& p, std::size_t k) {
            w.left = false;
            if (!try_walk(p, w)) (w.left ? escaped : failed)[b].push_back(k);
        });
    };
    morvatex::run_in_two_phases(blocks, threads, walk_block);
    SeedOrder rest;
    for (std::size_t b = 0; b < blocks; ++b) {
        rest.insert(rest.end(), escaped[b].begin(), escaped[b].end());
        later.insert(later.end(), failed[b].begin(), failed[b].end());
    }
    return rest;
}

// The seed pass in two rounds.  The first takes the seeds in storage order,
// and try_walk(seed, walk) walks what it can be sure of: it returns false,
// having given back everything that it claimed, for a walk that may depend
// on the order.  The second walks those seeds with walk(seed, k), k being
// the seed's position in `seeds`, in table order among themselves.  The
// walks of the first round touch none of the pixels that the second
// round's depend on, so every pixel ends as in table order, and only the
// second round can stop at a limit.  With several threads the first round
// goes by blocks of columns, as above, and the second stays on the calling
// thread.
template <typename TryWalk, typename WalkSeed>
void walk_in_two_rounds(const Images& im, const CoordinateStack& seeds, Walk& w, TryWalk try_walk,
                        WalkSeed walk) {
    SeedOrder later;
    SeedOrder todo = in_storage_order(im, seeds);
    const int threads =
        morvatex::threads_for(static_cast<index_t>(im.rows) * im.cols, morvatex::Work::regions);
    for (const morvatex::BlockEdges& edges : morvatex::shifted_splits(im.cols, threads))
        todo = walk_blocks(im, seeds, todo, edges, threads, w, try_walk, later);
    walk_seeds(im, seeds, todo, w, [&](const Pixel& p, std::size_t k) {
        if (!try_walk(p, w)) later.push_back(k);
    });
    std::sort(later.begin(), later.end());
    walk_seeds(im, seeds, later, w, walk);
}

// The outline pass of generate_maskC over the checked seeds.
void outline_pass(const Images& im, const CoordinateStack& used) {
    const OrderedSeeds ordered = seeds_on(im, used, is_boundary);
    Walk walk;
    walk.keep_zeros = !ordered.at.empty();
    // With no seed on a boundary pixel every walk is sure, and outlines as it
    // claims; otherwise a walk is outlined only once it is known to be clear
    // of those seeds, since marks in the mask cannot be given back.  So is
    // a walk held to a block of columns, which may have to give back too.
    auto try_outline = [&](const Pixel& p, Walk& w) {
        const bool confined = w.y0 > 0 || w.y1 < im.cols;
        if (ordered.at.empty() && !confined) {
            outline_cells(im, p.x, p.y, w);
            return true;
        }
        if (is_boundary(im.work[pixel_index(p.x, p.y, im.nrow)])) return false;
        if (!claim_region(im, p.x, p.y, std::numeric_limits<index_t>::max(), false,
                          ordered.at.empty() ? nullptr : &ordered, w)) {
            undo_claims(im, w);
            return false;
        }
        for (const Run& r : w.runs) outline_run(im, r);
        return true;
    };
    walk_in_two_rounds(im, used, walk, try_outline,
                       [&](const Pixel& p, std::size_t) { outline_cells(im, p.x, p.y, walk); });
}

// The fill pass of fillMaskC over the checked seeds.  stopped(k) is called
// for every seed used[k] whose fill stopped at the limit, as it stops.
template <typename Stopped>
void fill_pass(const Images& im, const CoordinateStack& used, const FillLimit& limit,
               Stopped stopped) {
    const OrderedSeeds ordered = seeds_on(im, used, is_taken);
    Walk walk;
    walk.keep_zeros = true;
    CoordinateStack stack;
    stack.reserve(std::min<std::size_t>(limit.stop_above, 4096) + 3);
    // From a free seed, a region of at most limit.sure pixels is filled whole
    // by whichever of its seeds comes first; a larger one can stop, and where
    // it stops depends on which of its seeds comes first.  A seed pixel that
    // is not free either was not free to begin with, or was filled earlier in
    // this round, and then its walk adds nothing wherever it runs.
    auto try_fill = [&](const Pixel& p, Walk& w) {
        if (is_taken(im.work[pixel_index(p.x, p.y, im.nrow)])) return false;
        if (!claim_region(im, p.x, p.y, budget_of(limit), false, &ordered, w)) {
            undo_claims(im, w);
            return false;
        }
        fill_claims(im, w);
        return true;
    };
    walk_in_two_rounds(im, used, walk, try_fill, [&](const Pixel& p, std::size_t k) {
        if (fill_cell(im, p.x, p.y, limit, walk, stack)) stopped(k);
    });
}

}  // namespace

namespace morvatex {

const std::size_t mask_fill_limit = STOP_ABOVE_WAITING;

// Every check comes before the first write, so a rejected call changes
// nothing.  The seeds are copied out here, which also keeps the pass sound
// when the seed table is the very object that the walks write into.  The
// low-level routines skip the rows whose x is below 1; with `every_row`,
// every row is walked.
CoordinateStack mask_seeds(int mask_rows, int mask_cols, int rows, int cols, const double* seeds,
                           index_t n, int columns, bool every_row) {
    if (columns < 2)
        throw std::invalid_argument("seeds must have at least 2 columns (x, y), not " +
                                    std::to_string(columns));
    if (mask_rows < rows || mask_cols < cols)
        throw std::invalid_argument(
            "mask must have at least as many rows and columns as work: mask is " +
            std::to_string(mask_rows) + " x " + std::to_string(mask_cols) + ", work is " +
            std::to_string(rows) + " x " + std::to_string(cols));
    const double* sx = seeds;
    const double* sy = sx + n;
    CoordinateStack used;
    for (index_t r = 0; r < n; ++r) {
        const int x = morvatex::seed_coordinate(sx[r]);
        if (x < 1 && !every_row) continue;
        if (!morvatex::seed_inside(x, rows))
            throw std::invalid_argument(seed_error(r, "x", sx[r], "nrow", rows));
        const int y = morvatex::seed_coordinate(sy[r]);
        if (!morvatex::seed_inside(y, cols))
            throw std::invalid_argument(seed_error(r, "y", sy[r], "ncol", cols));
        used.push_back(Pixel{x, y});
    }
    return used;
}

void outline_masks(double* mask, int mask_rows, double* work, int rows, int cols,
                   const CoordinateStack& seeds) {
    outline_pass(images_of(mask, mask_rows, work, rows, cols), seeds);
}

void fill_masks(double* mask, int mask_rows, double* work, int rows, int cols,
                const CoordinateStack& seeds, std::size_t stop_above, FillStopped stopped,
                void* context) {
    // The routine's own limit is the one whose numbers are stated above.
    const FillLimit limit = stop_above == MASK_LIMIT.stop_above
                                ? MASK_LIMIT
                                : FillLimit{stop_above, sure_region(stop_above + 1)};
    fill_pass(images_of(mask, mask_rows, work, rows, cols), seeds, limit,
              [&](std::size_t k) { stopped(context, k); });
}

}  // namespace morvatex
