// The marker-controlled watershed on an image (flood.cpp): watershed_cells()
// floods the cells from their markers over the values of an image, within a
// mask.  Plain C++, as every kernel (see morvatex.h); its R side is
// flood_r.cpp.
#ifndef MORVATEX_FLOOD_H
#define MORVATEX_FLOOD_H

#include "morvatex.h"

namespace morvatex {

// The queue that floods: flood_auto picks one of the others (see
// flood.cpp); the R interface forces one only in the tests, to compare the
// fast forms with the plain heap.
// flood_cells() returns flood_levels_16 when the queue per level flooded a
// state of 16 bits (flood.cpp), which flood_auto picks where it fits;
// flood_levels forces the queue per level on the labels themselves.
enum FloodQueue {
    flood_auto = 0,
    flood_heap = 1,
    flood_levels = 2,
    flood_ranks = 3,
    flood_levels_16 = 4
};

// The most levels (max - min + 1) of an image of whole numbers that the
// queue per level takes: 16-bit values.  Beyond them the values are ranked.
const index_t flood_max_levels = 65536;

struct FloodOptions {
    int connectivity;    // 4 or 8
    double compactness;  // 0 for the plain watershed
    bool lines;          // pixels that meet a second cell become lines (-1)
    int queue;           // a FloodQueue
};

// Floods `labels` (nrow x ncol, column-major): on entry the marker ids (> 0)
// on marker pixels and 0 elsewhere, every marker pixel floodable; on return
// the cells, -1 on lines, 0 on pixels that no cell reached.  A pixel is
// floodable when the mask (nullptr for none) is non-zero there and the
// image is not NaN.  Returns the queue that flooded.  Runs on the calling
// thread, polling for interrupts.
int flood_cells(const double* image, const int* mask, int nrow, int ncol, int* labels,
                const FloodOptions& options);

}  // namespace morvatex

#endif
