// The R side of the distances (distance.h): cell_expand, cell_seeds and
// distance_map.

#include "components.h"
#include "distance.h"
#include "glue.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace glue {

namespace {

// Built under the guard, while the pixels found are alive.
SEXP seed_table(const std::vector<morvatex::DeepPixel>& found, int nrow) {
    return r_result([&] {
        const std::size_t n = found.size();
        const char* names[] = {"id", "row", "col", "bad", ""};
        SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)));
        SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, static_cast<R_xlen_t>(n)));
        SET_VECTOR_ELT(out, 2, Rf_allocVector(INTSXP, static_cast<R_xlen_t>(n)));
        SET_VECTOR_ELT(out, 3, Rf_ScalarReal(0.0));
        double* id = REAL(VECTOR_ELT(out, 0));
        int* row = INTEGER(VECTOR_ELT(out, 1));
        int* col = INTEGER(VECTOR_ELT(out, 2));
        for (std::size_t k = 0; k < n; ++k) {
            id[k] = found[k].id;
            row[k] = static_cast<int>(found[k].pixel % nrow) + 1;
            col[k] = static_cast<int>(found[k].pixel / nrow) + 1;
        }
        UNPROTECT(1);
        return out;
    });
}

}  // namespace

// Cells grown into the background of an integer or double label image, the
// result of the input's type with its dimnames; `bad` as in cell_table.
SEXP cell_expand(SEXP labels, double distance, bool keep_cells) {
    const Dims d = dims_of(labels);
    const std::int64_t limit = morvatex::squared_limit(distance);
    const bool ints = TYPEOF(labels) == INTSXP;
    const Protected result(r_result([&] {
        const char* names[] = {"labels", "bad", ""};
        SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(out, 0, Rf_allocMatrix(ints ? INTSXP : REALSXP, d.nrow, d.ncol));
        SET_VECTOR_ELT(out, 1, Rf_ScalarReal(0.0));
        UNPROTECT(1);
        return out;
    }));
    const SEXP expanded = VECTOR_ELT(result.get(), 0);
    const index_t bad = ints ? morvatex::expand_cells(INTEGER(labels), d.nrow, d.ncol, limit,
                                                      keep_cells, INTEGER(expanded))
                             : morvatex::expand_cells(REAL(labels), d.nrow, d.ncol, limit,
                                                      keep_cells, REAL(expanded));
    if (bad >= 0) return bad_result(bad);
    Rf_setAttrib(expanded, R_DimNamesSymbol, Rf_getAttrib(labels, R_DimNamesSymbol));
    return result.get();
}

// The deepest pixel of every nucleus of a label image (integer or double)
// or of every component of a logical mask; `bad` is the 1-based index of
// the first refused id, or of the mask's first NA.
SEXP cell_seeds(SEXP nuclei) {
    const Dims d = dims_of(nuclei);
    auto refused = [](index_t bad) { return bad_result(bad); };
    if (TYPEOF(nuclei) == REALSXP) {
        std::vector<morvatex::DeepPixel> found;
        const index_t bad = morvatex::deepest_pixels(REAL(nuclei), d.nrow, d.ncol, found);
        return bad >= 0 ? refused(bad) : seed_table(found, d.nrow);
    }
    std::vector<morvatex::DeepPixel> found;
    if (TYPEOF(nuclei) == LGLSXP) {
        const std::size_t count =
            static_cast<std::size_t>(d.nrow) * static_cast<std::size_t>(d.ncol);
        std::unique_ptr<int[]> labels(new int[std::max<std::size_t>(count, 1)]);
        morvatex::prefer_huge_pages(labels.get(), count * sizeof(int));
        const index_t bad =
            morvatex::label_components(LOGICAL(nuclei), d.nrow, d.ncol, labels.get());
        if (bad >= 0) return refused(bad);
        morvatex::deepest_pixels(labels.get(), d.nrow, d.ncol, found);
        return seed_table(found, d.nrow);
    }
    morvatex::deepest_pixels(INTEGER(nuclei), d.nrow, d.ncol, found);
    return seed_table(found, d.nrow);
}

// The distances of a logical matrix's pixels to the nearest FALSE pixel,
// with its dimnames: list(labels, bad), `bad` the 1-based index of the
// first NA or 0.
SEXP distance_map(SEXP mask) {
    int nrow = 0;
    int ncol = 0;
    mask_dims(mask, nrow, ncol);
    const SEXP result = PROTECT(image_and_bad(REALSXP, nrow, ncol));
    const SEXP out = VECTOR_ELT(result, 0);
    const index_t bad = morvatex::distance_map(LOGICAL(mask), nrow, ncol, REAL(out));
    settle_image_and_bad(result, bad, mask);
    UNPROTECT(1);
    return result;
}

}  // namespace glue
