// The R side of whole slides (slides.h).  R's C API only.
#include "glue.h"
#include "slides.h"

#include <cstddef>
#include <limits>
#include <stdexcept>

namespace glue {

// The regions of one tile from the mask of its free pixels (a raw vector,
// row-major, 1 for free): `labels` (row-major), and each region's area, row
// and column sums and bounding box, 0-based within the tile.
SEXP slide_tile_regions(SEXP is_free, SEXP width, SEXP height) {
    const int w = Rf_asInteger(width);
    const int h = Rf_asInteger(height);
    if (TYPEOF(is_free) != RAWSXP) throw std::invalid_argument("a tile's mask must be raw");
    const index_t n = static_cast<index_t>(w) * h;
    if (w < 1 || h < 1 || Rf_xlength(is_free) != n)
        throw std::invalid_argument("a tile's mask must be its width times its height");
    if (n / 2 + 2 > std::numeric_limits<int>::max())
        throw std::invalid_argument("a tile must have fewer than 2^32 pixels");
    SEXP labels = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP parent = PROTECT(Rf_allocVector(INTSXP, n / 2 + 2));
    const int regions =
        morvatex::slides::label_regions(RAW(is_free), w, h, INTEGER(labels), INTEGER(parent));
    const char* names[] = {"labels",  "area",    "row_sum", "col_sum", "row_min",
                           "row_max", "col_min", "col_max", ""};
    SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
    SET_VECTOR_ELT(result, 0, labels);
    for (int c = 1; c < 4; ++c) SET_VECTOR_ELT(result, c, Rf_allocVector(REALSXP, regions));
    for (int c = 4; c < 8; ++c) SET_VECTOR_ELT(result, c, Rf_allocVector(INTSXP, regions));
    morvatex::slides::region_stats(INTEGER(labels), w, h, regions, REAL(VECTOR_ELT(result, 1)),
                                   REAL(VECTOR_ELT(result, 2)), REAL(VECTOR_ELT(result, 3)),
                                   INTEGER(VECTOR_ELT(result, 4)), INTEGER(VECTOR_ELT(result, 5)),
                                   INTEGER(VECTOR_ELT(result, 6)), INTEGER(VECTOR_ELT(result, 7)));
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
