// Whole slides, tile by tile: the regions of free pixels of one tile, with
// what the R side joins across tile edges, and the join itself.  The
// kernels see plain arrays; the glue at the end of the unit allocates every
// R object before a kernel runs, so no C++ buffer is alive while R
// allocates.
//
// A tile arrives as terra gives a window: row-major, h rows of w values.
// Its regions are the 4-connected components of its free pixels (0, -0.0
// included), numbered 1, 2, ... in the order of their first pixel in that
// storage order; lines are 0.  Pixels beyond the tile count as blocking,
// as the fill counts those beyond the image, and the R side joins the
// regions that meet across a tile edge.
#include <Rcpp.h>

#include "kernels.h"
#include "morvatex.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace morvatex {
namespace slides {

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

// Labels the regions of the tile `v` (h rows of w, row-major) into
// `labels`, with `parent` room for h * w / 2 + 2 provisional labels (a new
// one needs both its earlier neighbours blocked, so at most every other
// pixel starts one).  Returns the flat index of the first value that is
// neither 0 nor -1, or -1; `regions` gets the count.
index_t label_regions(const double* v, int w, int h, int* labels, int* parent, int& regions) {
    const index_t n = static_cast<index_t>(w) * h;
    int next = 1;
    parent[0] = 0;
    for (index_t i = 0; i < n; ++i) {
        const double x = v[i];
        if (x != 0) {
            if (x != -1) return i;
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
    regions = count;
    return -1;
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

namespace {

using morvatex::index_t;

// The regions of one tile: `labels` (row-major, as the tile came), `bad`
// (1-based index of the first value that is neither 0 nor -1, or 0), and
// each region's area, row and column sums and bounding box, 0-based within
// the tile.
SEXP slide_tile_regions(SEXP values, SEXP width, SEXP height) {
    const int w = Rf_asInteger(width);
    const int h = Rf_asInteger(height);
    if (TYPEOF(values) != REALSXP) throw std::invalid_argument("a tile must be doubles");
    const index_t n = static_cast<index_t>(w) * h;
    if (w < 1 || h < 1 || Rf_xlength(values) != n)
        throw std::invalid_argument("a tile's values must be its width times its height");
    if (n / 2 + 2 > std::numeric_limits<int>::max())
        throw std::invalid_argument("a tile must have fewer than 2^32 pixels");
    SEXP labels = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP parent = PROTECT(Rf_allocVector(INTSXP, n / 2 + 2));
    int regions = 0;
    const index_t bad =
        morvatex::slides::label_regions(REAL(values), w, h, INTEGER(labels), INTEGER(parent), regions);
    const char* names[] = {"labels",  "bad",     "area",    "row_sum", "col_sum", "row_min",
                           "row_max", "col_min", "col_max", ""};
    SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(result, 0, labels);
    SET_VECTOR_ELT(result, 1, Rf_ScalarReal(static_cast<double>(bad + 1)));
    if (bad >= 0) regions = 0;
    for (int c = 2; c < 5; ++c) SET_VECTOR_ELT(result, c, Rf_allocVector(REALSXP, regions));
    for (int c = 5; c < 9; ++c) SET_VECTOR_ELT(result, c, Rf_allocVector(INTSXP, regions));
    if (bad < 0) {
        morvatex::slides::region_stats(
            INTEGER(labels), w, h, regions, REAL(VECTOR_ELT(result, 2)), REAL(VECTOR_ELT(result, 3)),
            REAL(VECTOR_ELT(result, 4)), INTEGER(VECTOR_ELT(result, 5)),
            INTEGER(VECTOR_ELT(result, 6)), INTEGER(VECTOR_ELT(result, 7)),
            INTEGER(VECTOR_ELT(result, 8)));
    }
    UNPROTECT(3);
    return result;
}

SEXP slide_join_regions(SEXP nodes, SEXP a, SEXP b) {
    const int n = Rf_asInteger(nodes);
    if (TYPEOF(a) != INTSXP || TYPEOF(b) != INTSXP || Rf_xlength(a) != Rf_xlength(b) || n < 0)
        throw std::invalid_argument("pairs must be two integer vectors of one length");
    const int* pa = INTEGER(a);
    const int* pb = INTEGER(b);
    const index_t pairs = Rf_xlength(a);
    for (index_t k = 0; k < pairs; ++k) {
        if (pa[k] < 1 || pa[k] > n || pb[k] < 1 || pb[k] > n)
            throw std::invalid_argument("a pair names a node outside 1..n");
    }
    SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
    morvatex::slides::join_regions(n, pa, pb, pairs, INTEGER(out));
    UNPROTECT(1);
    return out;
}

// The largest region that a fill with this limit claims whole whatever
// the order of its visits (see sure_region).
double slide_sure_region(double fill_limit) {
    const std::size_t sure = morvatex::sure_region(morvatex::waiting_limit(fill_limit, true));
    if (sure == std::numeric_limits<std::size_t>::max()) return R_PosInf;
    return static_cast<double>(sure);
}

}  // namespace

extern "C" SEXP _Morvatex_slide_tile_regions(SEXP values, SEXP width, SEXP height) {
    BEGIN_RCPP
    return slide_tile_regions(values, width, height);
    END_RCPP
}

extern "C" SEXP _Morvatex_slide_join_regions(SEXP nodes, SEXP a, SEXP b) {
    BEGIN_RCPP
    return slide_join_regions(nodes, a, b);
    END_RCPP
}

extern "C" SEXP _Morvatex_slide_sure_region(SEXP fill_limit) {
    BEGIN_RCPP
    return Rf_ScalarReal(slide_sure_region(Rf_asReal(fill_limit)));
    END_RCPP
}
