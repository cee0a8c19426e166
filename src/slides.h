// Whole slides, tile by tile (slides.cpp): the regions of free pixels of
// one tile, and the join of the tiles' regions across their edges.
//
// Plain C++ that does not see R: the R side (slides_r.cpp) allocates every
// R object before a kernel runs, so no C++ buffer is alive while R
// allocates.
//
// A tile arrives as a mask of its free pixels, row-major (terra's order),
// h rows of w, one byte a pixel: the R side reads the window in strips and
// checks its values there.  Its regions are the 4-connected components of its free pixels (0, -0.0
// included), numbered 1, 2, ... in the order of their first pixel in that
// storage order; lines are 0.  Pixels beyond the tile count as blocking,
// as the fill counts those beyond the image, and the R side joins the
// regions that meet across a tile edge.
#ifndef MORVATEX_SLIDES_H
#define MORVATEX_SLIDES_H

#include "morvatex.h"

namespace morvatex {
namespace slides {

// Labels the regions of the tile whose free pixels `is_free` marks (h rows of
// w, row-major, 1 for free) into `labels`, with `parent` room for
// h * w / 2 + 2 provisional labels.  Returns the count of regions.
int label_regions(const unsigned char* is_free, int w, int h, int* labels, int* parent);

// Area, sums of the 0-based rows and columns (exact in doubles below 2^53)
// and bounding box of every region of a labelled tile.
void region_stats(const int* labels, int w, int h, int regions, double* area, double* row_sum,
                  double* col_sum, int* row_min, int* row_max, int* col_min, int* col_max);

// The regions of the whole slide from those of the tiles: nodes 1 .. n,
// pairs (a[k], b[k]) that meet across a tile edge.  out[i - 1] becomes the
// slide region of node i, numbered 1, 2, ... in the order of each region's
// smallest node.
void join_regions(int n, const int* a, const int* b, index_t pairs, int* out);

}  // namespace slides
}  // namespace morvatex

#endif
