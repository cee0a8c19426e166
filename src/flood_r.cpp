// The R side of the watershed on an image (flood.h): the markers read from
// a seed table or a label image into the result, the flood, and what became
// of every seed.  R/watershed.R has checked every argument.  R's C API only.
#include "flood.h"
#include "glue.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace glue {

namespace {

// A marker of a label image: its id, its first pixel, and its first pixel
// that can be flooded (-1 for none), in storage order.
struct Marker {
    int id;
    index_t first;
    index_t first_kept;
};

}  // namespace

// image: a double matrix; markers: NULL, or an integer or double label
// image of checked ids; seed_index and seed_id: the seed table's pixels as
// 0-based storage indices (doubles) and their ids (integers); mask: NULL or
// a logical matrix without NA; options: connectivity, compactness, lines
// and the queue (flood.h).  Returns the labels, the queue that flooded,
// each seed's outcome (0 kept, 1 outside the flood, 2 on a pixel an
// earlier seed holds) and cell, or each marker's id, first pixel and first
// pixel kept (1-based, 0 for none).
SEXP watershed_cells(SEXP image_r, SEXP markers, SEXP seed_index, SEXP seed_id, SEXP mask_r,
                     SEXP options_r) {
    const Dims d = dims_of(image_r);
    const int nrow = d.nrow;
    const int ncol = d.ncol;
    const index_t n = static_cast<index_t>(nrow) * ncol;
    const double* image = REAL(image_r);
    const int* mask = Rf_isNull(mask_r) ? nullptr : LOGICAL(mask_r);
    const double* opt = REAL(options_r);
    morvatex::FloodOptions options{static_cast<int>(opt[0]), opt[1], opt[2] != 0,
                                   static_cast<int>(opt[3])};
    auto floodable = [&](index_t p) {
        return (mask == nullptr || mask[p] != 0) && !std::isnan(image[p]);
    };

    // Every R object of the result that can be made now is made before any
    // C++ buffer exists.
    const bool table = Rf_isNull(markers);
    const R_xlen_t seeds = table ? Rf_xlength(seed_index) : 0;
    const SEXP parts = r_result([&] {
        SEXP l = PROTECT(Rf_allocVector(VECSXP, 3));
        SET_VECTOR_ELT(l, 0, Rf_allocMatrix(INTSXP, nrow, ncol));
        SET_VECTOR_ELT(l, 1, Rf_allocVector(INTSXP, seeds));
        SET_VECTOR_ELT(l, 2, Rf_allocVector(INTSXP, seeds));
        UNPROTECT(1);
        return l;
    });
    const Protected keep(parts);
    const SEXP labels_r = VECTOR_ELT(parts, 0);
    const SEXP outcome_r = VECTOR_ELT(parts, 1);
    const SEXP cell_r = VECTOR_ELT(parts, 2);
    int* labels = INTEGER(labels_r);
    morvatex::prefer_huge_pages(labels, static_cast<std::size_t>(n) * sizeof(int));
    std::fill(labels, labels + n, 0);

    // A seed outside the flood is dropped (outcome 1); a seed on a pixel
    // that an earlier seed holds joins that seed's cell (outcome 2).
    if (table) {
        const double* at = REAL(seed_index);
        const int* id = INTEGER(seed_id);
        int* outcome = INTEGER(outcome_r);
        int* cell = INTEGER(cell_r);
        for (R_xlen_t i = 0; i < seeds; ++i) {
            const index_t p = static_cast<index_t>(at[i]);
            if (!floodable(p)) {
                outcome[i] = 1;
                cell[i] = NA_INTEGER;
            } else if (labels[p] != 0) {
                outcome[i] = 2;
                cell[i] = labels[p];
            } else {
                labels[p] = id[i];
                outcome[i] = 0;
                cell[i] = id[i];
            }
        }
    }

    std::vector<Marker> found;
    if (!table) {
        const bool ints = TYPEOF(markers) == INTSXP;
        const int* mi = ints ? INTEGER(markers) : nullptr;
        const double* md = ints ? nullptr : REAL(markers);
        std::unordered_map<int, std::size_t> slot;
        int last = 0;
        std::size_t last_slot = 0;
        for (index_t p = 0; p < n; ++p) {
            int id = 0;
            if (ints) {
                id = mi[p];
            } else if (md[p] > 0) {
                id = static_cast<int>(md[p]);
            }
            if (id <= 0) continue;
            if (id != last) {
                const auto it = slot.emplace(id, found.size());
                if (it.second) found.push_back(Marker{id, p, -1});
                last = id;
                last_slot = it.first->second;
            }
            if (!floodable(p)) continue;
            labels[p] = id;
            if (found[last_slot].first_kept < 0) found[last_slot].first_kept = p;
        }
        std::sort(found.begin(), found.end(),
                  [](const Marker& x, const Marker& y) { return x.id < y.id; });
    }
    morvatex::poll_interrupt();

    const int queue = morvatex::flood_cells(image, mask, nrow, ncol, labels, options);

    return r_result([&] {
        Rf_setAttrib(labels_r, R_DimNamesSymbol, Rf_getAttrib(image_r, R_DimNamesSymbol));
        const char* names[] = {"labels", "queue", "outcome", "cell", "id", "first", "kept", ""};
        SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(result, 0, labels_r);
        SET_VECTOR_ELT(result, 1, Rf_ScalarInteger(queue));
        SET_VECTOR_ELT(result, 2, outcome_r);
        SET_VECTOR_ELT(result, 3, cell_r);
        const R_xlen_t m = static_cast<R_xlen_t>(found.size());
        SEXP id = Rf_allocVector(INTSXP, m);
        SET_VECTOR_ELT(result, 4, id);
        SEXP first = Rf_allocVector(REALSXP, m);
        SET_VECTOR_ELT(result, 5, first);
        SEXP kept = Rf_allocVector(REALSXP, m);
        SET_VECTOR_ELT(result, 6, kept);
        for (R_xlen_t k = 0; k < m; ++k) {
            INTEGER(id)[k] = found[k].id;
            REAL(first)[k] = static_cast<double>(found[k].first + 1);
            REAL(kept)[k] = static_cast<double>(found[k].first_kept + 1);
        }
        UNPROTECT(1);
        return result;
    });
}

}  // namespace glue
