// The R side of whole slides (slides.h).  R's C API only.
#include "glue.h"
#include "slides.h"

#include <cstddef>
#include <limits>
#include <stdexcept>

namespace glue {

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

}  // namespace glue
