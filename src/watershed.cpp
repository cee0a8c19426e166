// The watershed driver: one pass over the seed table that grows a cell from
// every seed on a free pixel and collects the contested ones, then their
// resolution; and run_watershed, the kernel of watershedC (in place) and of
// segment_cells (on copies).
//
// The pass walks the image strip by strip whenever its result is bound to
// be that of the table order.  Seed tables are checked before anything is
// written, so a call that fails changes neither matrix.
#include "watershed.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace morvatex {
namespace watershed {

namespace {

// The call's view of its matrices and of its fill limit.
template <typename P>
Segmentation<P> view_of(P* image, int nrow, int ncol, double* seeds, int nseeds,
                        std::size_t abandon_at) {
    Segmentation<P> s;
    s.image = image;
    s.nrow = nrow;
    s.ncol = ncol;
    s.npix = static_cast<index_t>(nrow) * ncol;
    s.seeds = seeds;
    s.nseeds = nseeds;
    s.abandon_at = abandon_at;
    s.sure = sure_region(abandon_at);
    return s;
}

// A block's view of the call: its matrices and the limit its floods claim
// whole, floods held to columns y0 .. y1 - 1.
template <typename P>
BlockView<P> block_view_of(const Segmentation<P>& s, int y0, int y1) {
    BlockView<P> v;
    v.image = s.image;
    v.nrow = s.nrow;
    v.ncol = s.ncol;
    v.npix = s.npix;
    v.sure = s.sure;
    v.y0 = y0;
    v.y1 = y1;
    v.seeds = s.seeds;
    v.nseeds = s.nseeds;
    return v;
}

// Width in columns of the strips in which the pass by regions takes seeds.
const int STRIP = 64;

std::string seed_cell(index_t row, const char* columns) {
    return "seeds[" + std::to_string(row + 1) + ", " + columns + "]: ";
}

// Every reason to refuse the call is found here, before anything is written.
template <typename P>
void check_arguments(const Segmentation<P>& s, int seed_columns) {
    if (static_cast<const void*>(s.image) == static_cast<const void*>(s.seeds) && s.npix > 0) {
        throw std::invalid_argument("image and seeds must be two different matrices");
    }
    if (seed_columns < 3) {
        throw std::invalid_argument("seeds must have at least 3 columns (id, x, y), but it has " +
                                    std::to_string(seed_columns));
    }
    const index_t n = s.nseeds;
    for (index_t r = 0; r < n; ++r) {
        const double id = s.seeds[r];
        const int k = to_int(id);
        if (k < 1 || k > s.nseeds) {
            throw std::invalid_argument(seed_cell(r, "1") + "id " + format_value(id) +
                                        " is outside 1.." + std::to_string(s.nseeds) +
                                        " (row k of seeds holds the seed of id k)");
        }
        const double sx = s.seeds[r + n];
        const double sy = s.seeds[r + 2 * n];
        const int x = seed_coordinate(sx);
        const int y = seed_coordinate(sy);
        if (x == -1 && y == -1) continue;
        if (!(seed_inside(x, s.nrow) && seed_inside(y, s.ncol))) {
            throw std::invalid_argument(
                seed_cell(r, "2:3") + "seed (" + format_value(sx) + ", " + format_value(sy) +
                ") lies outside the " + std::to_string(s.nrow) + " x " + std::to_string(s.ncol) +
                " image (x is the row and y the column, counted from 0; (-1, -1) marks a "
                "dropped seed)");
        }
    }
}

// Ids that pixels first .. last - 1 hold before the call: their cells may
// lie anywhere.  Returns whether there was any.  Nearly every pixel is
// below 1, so blocks of pixels are passed over by one test each.
template <typename P>
bool mark_existing_ids(Segmentation<P>& s, index_t first, index_t last) {
    const P* img = s.image;
    const int n = s.nseeds;
    const index_t block = 8;
    bool any = false;
    for (index_t start = first; start < last; start += block) {
        const index_t end = std::min(start + block, last);
        bool high = false;
        for (index_t i = start; i < end; ++i) high |= img[i] >= 1;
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

// The same over the whole image.  With several threads, they look for parts
// of the image where a pixel may hold an id, and the marks in those parts
// are made on the calling thread: marking twice is marking once, so the
// marks are those of one pass.
template <typename P>
bool mark_existing_ids(Segmentation<P>& s) {
    const int threads = threads_for(s.npix, Work::regions);
    if (threads == 1) return mark_existing_ids(s, 0, s.npix);
    const Split parts = split_for_threads(s.ncol, threads);
    const index_t nrow = s.nrow;
    std::vector<char> high(static_cast<std::size_t>(parts.blocks), 0);
    const P* img = s.image;
    auto look = [&](index_t k) {
        const index_t last = parts.begin(k + 1) * nrow;
        bool h = false;
        for (index_t i = parts.begin(k) * nrow; i < last && !h; ++i) h = img[i] >= 1;
        high[static_cast<std::size_t>(k)] = h;
    };
    parallel_for(parts.blocks, threads, look);
    bool any = false;
    for (index_t k = 0; k < parts.blocks; ++k) {
        if (high[static_cast<std::size_t>(k)])
            any |= mark_existing_ids(s, parts.begin(k) * nrow, parts.begin(k + 1) * nrow);
    }
    return any;
}

// One row of the pass over the seed table, with the rules of the table
// order.  Returns true, with its entry, when the seed is contested.  With
// `merge`, a seed on a cell's pixel joins that cell instead: nothing is
// erased and it is not contested.
template <typename P>
bool place_seed(Segmentation<P>& s, index_t r, Entry& entry) {
    const index_t n = s.nseeds;
    const int id = to_int(s.seeds[r]);
    const int x = to_int(s.seeds[r + n]);
    const int y = to_int(s.seeds[r + 2 * n]);
    if (x == -1 && y == -1) return false;
    const P v = s.image[pixel_index(x, y, s.nrow)];
    if (free_pixel(v)) {
        fill_in_cell(s, x, y, id);
        return false;
    }
    // A value that names no row of the table is treated like a line:
    // nothing is erased on its account and no row is looked up by it.
    const int owner = line_pixel(v) ? 0 : id_of_value(v, s.nseeds);
    if (owner != 0 && s.merge) {
        note(s, id, SHARED_MERGED);
        return false;
    }
    entry = Entry(id, owner == 0 ? -1 : owner);
    if (owner != 0) remove_id(s, owner);
    return true;
}

// A seed may cost a pass over the image (the erase of a cell that may lie
// anywhere), so the pass asks for interrupts between seeds.
template <typename P>
void pass_in_table_order(Segmentation<P>& s, ContestedList& contested) {
    Entry entry;
    for (index_t r = 0; r < s.nseeds; ++r) {
        poll_interrupt();
        if (place_seed(s, r, entry)) contested.push_back(entry);
    }
}

// Whether pass_by_regions gives the result of the table order (see there).
template <typename P>
bool pass_by_regions_applies(const Segmentation<P>& s, bool ids_in_image) {
    if (ids_in_image) return false;
    for (index_t r = 0; r < s.nseeds; ++r) {
        if (to_int(s.seeds[r]) != r + 1) return false;
    }
    return true;
}

// Claims the region of the free +0.0 pixel (x, y) as cell `id` if it is
// small, else changes nothing.
template <typename P>
bool fill_whole_region(Segmentation<P>& s, int x, int y, int id) {
    const index_t p = pixel_index(x, y, s.nrow);
    const P v = pixel_of<P>(id);
    s.image[p] = v;
    if (fill_small_region<P>(s, x, y, v)) {
        note_fill_start<P>(s, p, 0, id);
        note(s, id, KEPT);
        return true;
    }
    s.image[p] = 0;
    return false;
}

// Rows with a seed, strip by strip of STRIP columns and down each strip.
template <typename P>
std::vector<int> rows_in_strip_order(const Segmentation<P>& s) {
    std::vector<int> rows;
    std::vector<std::size_t> strip;
    std::vector<index_t> x;
    for (int r = 0; r < s.nseeds; ++r) {
        const Pixel p = seed_of(s, r + 1);
        if (p.x == -1 && p.y == -1) continue;
        rows.push_back(r);
        strip.push_back(static_cast<std::size_t>(p.y / STRIP));
        x.push_back(p.x);
    }
    const std::size_t strips = static_cast<std::size_t>(s.ncol / STRIP) + 1;
    const std::vector<std::size_t> order =
        order_by_buckets(strip, x, strips, threads_for(s.npix, Work::regions));
    std::vector<int> ordered(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) ordered[i] = rows[order[i]];
    return ordered;
}

// `met` holds (owner row, row) for every seed that met the cell of an
// earlier seed in strip order.  Each owner's region is settled as the table
// order has it: its seeds by row take turns to fill it and to erase it again
// with an entry (row's id, filler's id); with `merge`, the first of them by
// row fills it and the others join that cell.
template <typename P>
void settle_regions(Segmentation<P>& s, std::vector<std::pair<int, int>>& met,
                    std::vector<std::pair<int, Entry>>& entries) {
    std::sort(met.begin(), met.end());
    std::vector<int> turn;
    for (std::size_t i = 0; i < met.size();) {
        poll_interrupt();
        const int owner = met[i].first;
        turn.assign(1, owner);
        for (; i < met.size() && met[i].first == owner; ++i) turn.push_back(met[i].second);
        std::sort(turn.begin(), turn.end());
        int filler = -1;
        for (int r : turn) {
            if (filler < 0) {
                filler = r;
                note(s, r + 1, KEPT);
            } else if (s.merge) {
                note(s, r + 1, SHARED_MERGED);
            } else {
                entries.push_back(std::make_pair(r, Entry(r + 1, filler + 1)));
                filler = -1;
            }
        }
        if (filler == owner) continue;
        const Pixel o = seed_of(s, owner + 1);
        const index_t start = pixel_index(o.x, o.y, s.nrow);
        s.cell[owner + 1] = NO_PIXELS;
        if (filler < 0) {
            replace_connected<P>(s, start, pixel_of<P>(owner + 1), 0);
        } else {
            const Pixel f = seed_of(s, filler + 1);
            replace_connected<P>(s, start, pixel_of<P>(owner + 1), pixel_of<P>(filler + 1));
            s.cell[filler + 1] = pixel_index(f.x, f.y, s.nrow);
        }
    }
}

// What the pass by regions collects, besides what it writes.
struct RegionLists {
    std::vector<std::pair<int, int>> met;        // (owner row, row), see settle_regions
    std::vector<int> large;                      // rows left to the table-order rules
    std::vector<std::pair<int, Entry>> entries;  // (row, entry)
};

// A seed of the pass by regions whose pixel is not a free +0.0 one: it met
// a cell, stands on a line (or another value) or, on -0.0, is left to the
// table-order rules.  Changes nothing.
template <typename View>
void list_seed(const View& s, int r, RegionLists& out) {
    const Pixel p = seed_of(s, r + 1);
    const auto v = s.image[pixel_index(p.x, p.y, s.nrow)];
    if (free_pixel(v)) {
        out.large.push_back(r);
        return;
    }
    const int owner = id_of_value(v, s.nseeds);
    if (owner != 0) {
        out.met.push_back(std::make_pair(owner - 1, r));
    } else {
        out.entries.push_back(std::make_pair(r, Entry(r + 1, -1)));
    }
}

// One row of the pass by regions.
template <typename P>
void take_seed(Segmentation<P>& s, int r, RegionLists& out) {
    const Pixel p = seed_of(s, r + 1);
    const P v = s.image[pixel_index(p.x, p.y, s.nrow)];
    if (free_pixel(v) && !negative_zero(v)) {
        if (!fill_whole_region(s, p.x, p.y, r + 1)) out.large.push_back(r);
        return;
    }
    list_seed(s, r, out);
}

// A worker thread's share of the pass by regions: the seeds in columns
// y0 .. y1 - 1, whose floods write there only.
template <typename P>
struct Block {
    BlockView<P> view;                            // floods held to the block
    std::vector<std::size_t> todo;                // positions in the strip order
    std::vector<std::size_t> left;                // of seeds whose region reaches beyond
    std::vector<std::pair<int, index_t>> filled;  // (row, seed pixel)
    RegionLists lists;
};

// take_seed within a block.  The bookkeeping of a filled cell (what
// fill_whole_region notes) is left to the calling thread, and a seed whose
// region reaches beyond the block waits, having changed nothing.
template <typename P>
void take_seed_in_block(Block<P>& b, int r, std::size_t at) {
    BlockView<P>& s = b.view;
    const Pixel p = seed_of(s, r + 1);
    const index_t i = pixel_index(p.x, p.y, s.nrow);
    const P v = s.image[i];
    if (!free_pixel(v) || negative_zero(v)) {
        list_seed(s, r, b.lists);
        return;
    }
    const P id = pixel_of<P>(r + 1);
    s.image[i] = id;
    if (fill_small_region<P>(s, p.x, p.y, id)) {
        b.filled.push_back(std::make_pair(r, i));
        return;
    }
    s.image[i] = 0;
    if (s.left) {
        b.left.push_back(at);
    } else {
        b.lists.large.push_back(r);
    }
}

// Takes the seeds at positions `todo` of the strip order, ascending, over
// the blocks whose first columns `first_column` lists (the column count
// last): the even blocks at the same time, then the odd ones
// (run_in_two_phases).  Returns the
// positions of the seeds whose regions reach beyond their block, ascending.
template <typename P>
std::vector<std::size_t> take_by_blocks(Segmentation<P>& s, const std::vector<int>& order,
                                        const std::vector<std::size_t>& todo,
                                        const BlockEdges& first_column, int threads,
                                        RegionLists& out) {
    const std::size_t blocks = first_column.size() - 1;
    std::vector<Block<P>> block(blocks);
    std::vector<std::size_t> block_of(static_cast<std::size_t>(s.ncol));
    for (std::size_t b = 0; b < blocks; ++b) {
        BlockView<P>& v = block[b].view;
        v = block_view_of(s, first_column[b], first_column[b + 1]);
        for (int y = v.y0; y < v.y1; ++y) block_of[static_cast<std::size_t>(y)] = b;
    }
    for (std::size_t at : todo) {
        const Pixel p = seed_of(s, order[at] + 1);
        block[block_of[static_cast<std::size_t>(p.y)]].todo.push_back(at);
    }
    auto take_block = [&](std::size_t k) {
        Block<P>& b = block[k];
        // poll_interrupt asks R on the calling thread only; on a worker it
        // stops the task once the calling thread has seen an interrupt.
        for (std::size_t at : b.todo) {
            poll_interrupt();
            take_seed_in_block(b, order[at], at);
        }
    };
    run_in_two_phases(blocks, threads, take_block);
    std::vector<std::size_t> left;
    for (Block<P>& b : block) {
        for (const std::pair<int, index_t>& f : b.filled) {
            note_fill_start<P>(s, f.second, 0, f.first + 1);
            note(s, f.first + 1, KEPT);
        }
        out.met.insert(out.met.end(), b.lists.met.begin(), b.lists.met.end());
        out.large.insert(out.large.end(), b.lists.large.begin(), b.lists.large.end());
        out.entries.insert(out.entries.end(), b.lists.entries.begin(), b.lists.entries.end());
        left.insert(left.end(), b.left.begin(), b.left.end());
    }
    std::sort(left.begin(), left.end());
    return left;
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
//
// On several threads.  By the same reasoning, regions are independent of
// one another: a flood reads and writes the pixels of its own region and
// reads the lines around it, which the pass never changes.  So the strip
// order may be split among threads as long as every region's seeds keep
// their order and no two threads touch one region.  The columns are cut
// into blocks, the seeds of a block being those in its columns, taken in
// strip order; the even blocks run at the same time, then the odd ones, so
// the blocks beside a running block are idle.  A flood there writes only in
// its block's columns and reads at most one column beyond; one that would
// take a pixel beyond gives back exactly what it took (all of it +0.0) and
// its seed waits, and so, in turn, do all the seeds of its region, which
// reach beyond as well, having changed nothing.  Whether a flood is too
// large or meets a -0.0 depends on its region alone, so those seeds are
// decided where they stand.  The waiting seeds take a second pass over
// blocks whose edges lie halfway between the first ones, and the rest a
// serial pass, each in strip order; the bookkeeping of the cells filled in
// the blocks, one entry per id, is done on the calling thread after each
// pass, and the lists the rounds collect are sorted before they are used.
template <typename P>
void pass_by_regions(Segmentation<P>& s, ContestedList& contested) {
    RegionLists lists;
    const std::vector<int> order = rows_in_strip_order(s);
    const int threads = threads_for(s.npix, Work::regions);
    std::vector<std::size_t> todo(order.size());
    for (std::size_t at = 0; at < order.size(); ++at) todo[at] = at;
    for (const BlockEdges& edges : shifted_splits(s.ncol, threads)) {
        todo = take_by_blocks(s, order, todo, edges, threads, lists);
        poll_interrupt();
    }
    for (std::size_t at : todo) {
        poll_interrupt();
        take_seed(s, order[at], lists);
    }
    settle_regions(s, lists.met, lists.entries);
    std::vector<int>& large = lists.large;
    std::vector<std::pair<int, Entry>>& entries = lists.entries;
    std::sort(large.begin(), large.end());
    Entry entry;
    for (int r : large) {
        poll_interrupt();
        if (place_seed(s, r, entry)) entries.push_back(std::make_pair(r, entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const std::pair<int, Entry>& a, const std::pair<int, Entry>& b) {
                  return a.first < b.first;
              });
    for (const std::pair<int, Entry>& e : entries) contested.push_back(e.second);
}

// The pass and the resolution, after the checks.  With `lines_only`, the
// caller knows that the image holds no id (only 0 and -1), and the scan for
// ids is skipped.
template <typename P>
WatershedCounts segment(Segmentation<P>& s, int seed_columns, bool lines_only) {
    check_arguments(s, seed_columns);
    const std::size_t first_room = 4096;
    s.fill_stack.resize(std::min(s.abandon_at, first_room) + 3);
    s.cell.assign(static_cast<std::size_t>(s.nseeds) + 1, NO_PIXELS);
    const bool ids_in_image = lines_only ? false : mark_existing_ids(s);
    poll_interrupt();
    ContestedList contested;
    if (pass_by_regions_applies(s, ids_in_image)) {
        pass_by_regions(s, contested);
    } else {
        pass_in_table_order(s, contested);
    }
    poll_interrupt();
    return fix_coordinate_issues(s, contested);
}

// The regions of free pixels that hold one of the pixels `start` (flat
// indices, -1 for none) and end with no pixel of a cell.  A cell is always
// a whole region: every fill claims the region of its seed and an erase
// takes a cell whole.  So a start pixel that is still 0 lies in such a
// region, and the region is the 0 pixels 4-connected to it.  Each is marked
// with a value no pixel holds (-2) while counting, then given back its 0s.
EmptyRegions count_empty_regions(Segmentation<int>& s, const std::vector<index_t>& start,
                                 int* in_empty) {
    const int mark = -2;
    EmptyRegions empty = {0, 0};
    std::vector<index_t> marked;
    for (std::size_t r = 0; r < start.size(); ++r) {
        poll_interrupt();
        const index_t p = start[r];
        if (p < 0) continue;
        const int v = s.image[p];
        if (v == mark) in_empty[r] = 1;
        if (v != 0) continue;
        in_empty[r] = 1;
        replace_connected(s, p, 0, mark);
        for (const FloodRun& run : s.runs) empty.pixels += run.rows.x1 - run.rows.x0 + 1;
        empty.regions += 1;
        marked.push_back(p);
    }
    for (index_t p : marked) replace_connected(s, p, mark, 0);
    return empty;
}

}  // namespace

// The status and reason of every outcome code, in the order of Outcome.
const char* const OUTCOME_STATUS[OUTCOMES] = {"kept",  "dropped", "dropped", "dropped",
                                              "moved", "moved",   "dropped", "merged"};
const char* const OUTCOME_REASON[OUTCOMES] = {
    nullptr,          "fill_limit",        "line_no_free_neighbour", "line_between_regions",
    "moved_off_line", "shared_cell_moved", "shared_cell_dropped",    "shared_cell_merged"};

}  // namespace watershed
}  // namespace morvatex

morvatex::WatershedCounts morvatex::run_watershed(double* image, int nrow, int ncol, double* seeds,
                                                  int nseeds, int seed_columns,
                                                  std::size_t abandon_at, int* outcome) {
    using namespace morvatex::watershed;
    Segmentation<double> s = view_of(image, nrow, ncol, seeds, nseeds, abandon_at);
    if (outcome != nullptr) std::fill(outcome, outcome + nseeds, static_cast<int>(KEPT));
    s.outcome = outcome;
    return segment(s, seed_columns, false);
}

// Why the int form gives watershedC's cells.  Let D be the double image that
// watershedC would work on, a copy of the same lines (0, -0.0 and -1 only),
// and L this int image, to_int(D) at the start.  The kernel writes nothing
// but ids 1 .. nseeds, 0 and values it read before (a flood giving back
// what it took), all of which both types hold exactly, and every decision
// reads the same from to_int(v) as from v: free_pixel (v == 0, true for
// -0.0 and 0.0 alike), line_pixel (-1), id_of_value (an exact id), v >= 1,
// and the probe sums, which add doubles in both forms (-0.0 adds as 0.0).
// So, write by write, L stays to_int(D).  The one difference is -0.0: the
// double flood gives up on a region that holds one and leaves it to the
// step-by-step fill or, in the pass by regions, to the table-order rules,
// which claim the same pixels (see pass_by_regions); L holds no -0.0, so
// its floods never give up for that reason, and a -0.0 left free in D is
// 0 = to_int(-0.0) in L.  Seed rows, outcomes and counts follow the same
// decisions.  In "merge" mode there is no double form to match: it is
// segment_cells' own rule.
morvatex::WatershedCounts morvatex::segment_labels(int* labels, int nrow, int ncol, double* seeds,
                                                   int nseeds, int seed_columns,
                                                   std::size_t abandon_at, bool merge, int* outcome,
                                                   int* in_empty, EmptyRegions& empty) {
    using namespace morvatex::watershed;
    Segmentation<int> s = view_of(labels, nrow, ncol, seeds, nseeds, abandon_at);
    check_arguments(s, seed_columns);
    std::fill(outcome, outcome + nseeds, static_cast<int>(KEPT));
    std::fill(in_empty, in_empty + nseeds, 0);
    s.outcome = outcome;
    s.merge = merge;
    // Where every seed started, before the pass moves or drops it; the
    // checks have refused rows outside the image but for (-1, -1).
    std::vector<index_t> start(static_cast<std::size_t>(nseeds), -1);
    for (int r = 0; r < nseeds; ++r) {
        const int x = to_int(seeds[r + static_cast<index_t>(nseeds)]);
        const int y = to_int(seeds[r + 2 * static_cast<index_t>(nseeds)]);
        if (in_image(x, y, nrow, ncol))
            start[static_cast<std::size_t>(r)] = pixel_index(x, y, nrow);
    }
    const WatershedCounts counts = segment(s, seed_columns, true);
    empty = count_empty_regions(s, start, in_empty);
    return counts;
}

int morvatex::outcome_count() { return morvatex::watershed::OUTCOMES; }
const char* morvatex::outcome_status(int code) { return morvatex::watershed::OUTCOME_STATUS[code]; }
const char* morvatex::outcome_reason(int code) { return morvatex::watershed::OUTCOME_REASON[code]; }

const std::size_t morvatex::watershed_fill_limit = morvatex::watershed::ABANDON_AT_WAITING;
