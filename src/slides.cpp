// Whole slides, tile by tile: the kernels of slides.h.
#include "slides.h"

#include <limits>

namespace morvatex {
namespace slides {

namespace {

// The root of provisional label x.  A root's parent is itself; the tree is
// halved on the way up.
inline int find_root(int* parent, int x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Joins the trees of a and b under the smaller root, so that a root is
// always the smallest label of its tree.
inline int join(int* parent, int a, int b) {
    a = find_root(parent, a);
    b = find_root(parent, b);
    if (a == b) return a;
    if (a < b) {
        parent[b] = a;
        return a;
    }
    parent[a] = b;
    return b;
}

}  // namespace

// Labels the regions of the tile whose free pixels `is_free` marks (h rows
// of w, row-major, 1 for free) into `labels`, with `parent` room for
// h * w / 2 + 2 provisional labels (a new one needs both its earlier
// neighbours blocked, so at most every other pixel starts one).  Returns
// the count of regions.
int label_regions(const unsigned char* is_free, int w, int h, int* labels, int* parent) {
    const index_t n = static_cast<index_t>(w) * h;
    int next = 1;
    parent[0] = 0;
    for (index_t i = 0; i < n; ++i) {
        if (is_free[i] == 0) {
            labels[i] = 0;
            continue;
        }
        const index_t c = i % w;
        const int left = c > 0 ? labels[i - 1] : 0;
        const int up = i >= w ? labels[i - w] : 0;
        if (left == 0 && up == 0) {
            parent[next] = next;
            labels[i] = next++;
        } else if (left == 0 || up == 0 || left == up) {
            labels[i] = left == 0 ? up : left;
        } else {
            labels[i] = join(parent, left, up);
        }
    }
    // Provisional labels are made in storage order, and every parent is
    // at most its child (join hangs the larger root under the smaller, and
    // halving only moves a label closer to its root).  So in one pass in
    // increasing order a root meets no earlier label of its tree and is
    // numbered in the order of the regions' first pixels, and every other
    // label finds its parent already numbered: -k marks region k.
    int count = 0;
    for (int p = 1; p < next; ++p) {
        parent[p] = parent[p] == p ? -(++count) : parent[parent[p]];
    }
    for (index_t i = 0; i < n; ++i) {
        if (labels[i] != 0) labels[i] = -parent[labels[i]];
    }
    return count;
}

// Area, sums of the 0-based rows and columns (exact in doubles below 2^53)
// and bounding box of every region of a labelled tile.
void region_stats(const int* labels, int w, int h, int regions, double* area, double* row_sum,
                  double* col_sum, int* row_min, int* row_max, int* col_min, int* col_max) {
    for (int k = 0; k < regions; ++k) {
        area[k] = row_sum[k] = col_sum[k] = 0;
        row_min[k] = col_min[k] = std::numeric_limits<int>::max();
        row_max[k] = col_max[k] = -1;
    }
    index_t i = 0;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c, ++i) {
            const int k = labels[i] - 1;
            if (k < 0) continue;
            area[k] += 1;
            row_sum[k] += r;
            col_sum[k] += c;
            if (r < row_min[k]) row_min[k] = r;
            if (r > row_max[k]) row_max[k] = r;
            if (c < col_min[k]) col_min[k] = c;
            if (c > col_max[k]) col_max[k] = c;
        }
    }
}

// The regions of the whole slide from those of the tiles: nodes 1 .. n
// (the tiles' regions, numbered on), pairs (a[k], b[k]) that meet across a
// tile edge.  out[i - 1] becomes the slide region of node i, numbered
// 1, 2, ... in the order of each region's smallest node.  `out` doubles as
// the forest, 0-based.
void join_regions(int n, const int* a, const int* b, index_t pairs, int* out) {
    for (int i = 0; i < n; ++i) out[i] = i;
    for (index_t k = 0; k < pairs; ++k) join(out, a[k] - 1, b[k] - 1);
    // As in label_regions: parents are at most their children.
    int count = 0;
    for (int i = 0; i < n; ++i) out[i] = out[i] == i ? -(++count) : out[out[i]];
    for (int i = 0; i < n; ++i) out[i] = -out[i];
}

}  // namespace slides
}  // namespace morvatex
