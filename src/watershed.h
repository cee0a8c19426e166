// The watershed's kernels, as its R side (watershed_r.cpp) calls them, and
// what the three units of the watershed share: one call's view of its
// matrices, the seed table's rows, the limits of the fill and the codes that
// say what became of each seed.
//
//   fill.cpp       grows one cell from its seed, and erases a cell again;
//   contested.cpp  settles the seeds that landed on a line or in a cell;
//   watershed.cpp  the pass over the seed table, and the kernel that runs it.
//
// Every pixel beyond the image's edge reads as a boundary pixel (-1): it
// blocks the fills, is never a free probe position and adds -1 to a probe
// sum.
#ifndef MORVATEX_WATERSHED_H
#define MORVATEX_WATERSHED_H

#include "morvatex.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace morvatex {

// The kernels that the R side (watershed_r.cpp) calls, in plain types.

// watershed.cpp.  The watershed in place on `image` and on the seed table
// (nseeds rows, seed_columns columns: id, x, y), a fill abandoning its cell
// once abandon_at pixels wait; watershed_fill_limit is watershedC's.  With
// `outcome`, one code per seed row says what became of the seed (the
// Outcome codes below).  Returns the counts of the summary line.
struct WatershedCounts {
    int solved;
    int issues;
};
WatershedCounts run_watershed(double* image, int nrow, int ncol, double* seeds, int nseeds,
                              int seed_columns, std::size_t abandon_at, int* outcome);
extern const std::size_t watershed_fill_limit;

// segment_cells' watershed, on its int result: `labels` holds the checked
// copy of a line image (0 and -1 only, as copy_line_labels leaves it), and
// ends as to_int of what run_watershed would leave in a double copy.  With
// `merge`, a seed that meets a cell joins it instead of contesting it.
// `outcome` gets one code per seed row; in_empty[r] is 1 when seed r
// started in a region of free pixels that ends with no cell, and `empty`
// counts those regions and their pixels.
struct EmptyRegions {
    index_t regions;
    index_t pixels;
};
WatershedCounts segment_labels(int* labels, int nrow, int ncol, double* seeds, int nseeds,
                               int seed_columns, std::size_t abandon_at, bool merge, int* outcome,
                               int* in_empty, EmptyRegions& empty);

// The outcome codes: 0 .. outcome_count() - 1, each with the status of its
// seed ("kept", "moved", "dropped" or "merged") and its reason (nullptr for
// a kept seed).  The one table that R's factors are made from.
int outcome_count();
const char* outcome_status(int code);
const char* outcome_reason(int code);

namespace watershed {

// A fill abandons its cell once this many pixels wait on its stack after a
// step (size >= ABANDON_AT_WAITING), and a region of at most SURE_REGION
// pixels (1498) can never get there; the proof is at sure_region in
// morvatex.h, beside the mask fill's.
const std::size_t ABANDON_AT_WAITING = 1000;
const std::size_t SURE_REGION = sure_region(ABANDON_AT_WAITING);

// What became of a seed, last event first: the codes of segment_cells, whose
// names (outcome_status and outcome_reason in watershed.cpp, which R reads)
// follow this order.
enum Outcome {
    KEPT = 0,            // filled by the pass, or in place by the probe rule
    FILL_LIMIT = 1,      // its own fill was abandoned at the limit
    LINE_NO_FREE = 2,    // on a line, no free direct neighbour: dropped
    LINE_APART = 3,      // on a line, free neighbours in separate regions: dropped
    LINE_MOVED = 4,      // on a line, moved to a free neighbour
    SHARED_MOVED = 5,    // shared a cell with another seed, moved by the probe rule
    SHARED_DROPPED = 6,  // shared a cell with another seed, dropped by the probe rule
    SHARED_MERGED = 7,   // shared a cell with an earlier seed and joined it (merge)
    OUTCOMES = 8
};

// What is known about the pixels holding one id, so that erasing a cell
// costs its own pixels instead of a pass over the whole image.  A value of 0
// or more is a pixel to which every pixel of the id is 4-connected through
// pixels of the id; a flood from it finds them all.
const index_t NO_PIXELS = -1;
const index_t SCATTERED = -2;  // may lie anywhere: erase by a full pass

// A run taken by a flood, found from rows from_x0 .. from_x1 of column
// rows.y - dir (dir = -1 or 1); the first run has dir = 0 and no rows.
struct FloodRun {
    Run rows;
    int dir;
    int from_x0;
    int from_x1;
};

// The pixel types of the image.  watershedC works on the caller's doubles;
// segment_cells works on its int result, a checked copy of lines that hold
// only 0 and -1 (see segment_labels in watershed.cpp for why both give the
// same cells).  Every test of a pixel goes through these, and a pixel is
// written only as pixel_of(id), 0 or its old value.
template <typename P>
inline bool free_pixel(P v) {
    return v == 0;  // -0.0 too
}
template <typename P>
inline bool line_pixel(P v) {
    return v == -1;
}
template <typename P>
inline P pixel_of(int id) {
    return static_cast<P>(id);
}
// Whether a free pixel is -0.0, which writing 0 back would not restore: only
// a double can be.
inline bool negative_zero(double v) { return std::signbit(v); }
inline bool negative_zero(int) { return false; }

// The id k (1 <= k <= nseeds) whose value v is exactly, or 0.
inline int id_of_value(double v, int nseeds) {
    if (!(v >= 1.0 && v <= static_cast<double>(nseeds))) return 0;
    const int k = static_cast<int>(v);
    return static_cast<double>(k) == v ? k : 0;
}
inline int id_of_value(int v, int nseeds) { return v >= 1 && v <= nseeds ? v : 0; }

// What a flood needs: the image, the columns y0 .. y1 - 1 that it may
// write, and whether the last flood gave up on meeting a pixel to take
// beyond them (the pass by regions holds a worker thread's floods to its
// block of columns), and the runs of the current flood.
template <typename P>
struct Canvas {
    P* image;
    int nrow;
    int ncol;
    index_t npix;
    std::size_t sure = SURE_REGION;  // the largest region a flood claims whole
    int y0 = 0;
    int y1 = std::numeric_limits<int>::max();
    bool left = false;
    std::vector<FloodRun> runs;
};

// A worker thread's view of the call in the pass by regions: floods within
// its block, and the seed table read only.  It has none of the call's
// bookkeeping (which cells are where, outcomes), so nothing that erases or
// fills by the table-order rules can be called on it.
template <typename P>
struct BlockView : Canvas<P> {
    const double* seeds;
    int nseeds;
};

// One call's view of its two matrices, its limit, and the work lists that
// every fill and every erase of the call shares.
template <typename P>
struct Segmentation : Canvas<P> {
    double* seeds;
    int nseeds;
    std::size_t abandon_at = ABANDON_AT_WAITING;
    bool merge = false;      // seeds that meet a cell join it (segment_cells' "merge")
    int* outcome = nullptr;  // one Outcome per seed row, when asked for
    // A depth-first step starts with fewer than abandon_at entries, takes one
    // and pushes four at most; fill_depth_first grows it for larger limits.
    std::vector<Pixel> fill_stack;
    std::vector<index_t> cell;  // indexed by id, 1 .. nseeds
};

// A contested seed: its id, and the id of the cell its pixel held or -1.
typedef std::pair<int, int> Entry;
typedef std::vector<Entry> ContestedList;

template <typename P>
inline void note(Segmentation<P>& s, int id, Outcome what) {
    if (s.outcome != nullptr) s.outcome[id - 1] = what;
}

// Row id - 1 of the seed table holds the seed of id.
template <typename View>
inline Pixel seed_of(const View& s, int id) {
    MORVATEX_ASSERT(id >= 1 && id <= s.nseeds);
    const index_t row = id - 1;
    const index_t n = s.nseeds;
    Pixel p = {to_int(s.seeds[row + n]), to_int(s.seeds[row + 2 * n])};
    return p;
}

template <typename P>
inline void set_seed(Segmentation<P>& s, int id, double x, double y) {
    MORVATEX_ASSERT(id >= 1 && id <= s.nseeds);
    const index_t row = id - 1;
    const index_t n = s.nseeds;
    s.seeds[row + n] = x;
    s.seeds[row + 2 * n] = y;
}

template <typename P>
inline void drop_seed(Segmentation<P>& s, int id) {
    set_seed(s, id, -1.0, -1.0);
}

// fill.cpp; instantiated for double and int.
template <typename P>
bool fill_in_cell(Segmentation<P>& s, int x, int y, int id);
template <typename P>
void remove_id(Segmentation<P>& s, int id);
template <typename P>
bool fill_small_region(Canvas<P>& s, int x, int y, P v);
template <typename P>
void replace_connected(Canvas<P>& s, index_t start, P from, P to);
template <typename P>
void note_fill_start(Segmentation<P>& s, index_t p, P old, int id);

// contested.cpp: the counts of the summary line.
template <typename P>
WatershedCounts fix_coordinate_issues(Segmentation<P>& s, const ContestedList& contested);

}  // namespace watershed
}  // namespace morvatex

#endif
