// The R side of the masks (masks.h): generate_maskC, fillMaskC, and
// cell_masks of the R interface.
#include <Rcpp.h>

#include "copies.h"
#include "glue.h"
#include "masks.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace glue {

namespace {

// Two lines for every seed whose fill stopped, as it stops.
void note_stopped_fill(void* context, std::size_t k) {
    const morvatex::CoordinateStack& used = *static_cast<const morvatex::CoordinateStack*>(context);
    Rprintf("STACK issue that shouldn't exist!\n");
    Rprintf("x: %d y: %d\n", used[k].x, used[k].y);
}

// The 1-based seed row of every seed whose fill stopped, in the order of
// the stops.
void list_stopped_fill(void* context, std::size_t k) {
    static_cast<std::vector<int>*>(context)->push_back(static_cast<int>(k) + 1);
}

}  // namespace

Rcpp::NumericMatrix generate_maskC(Rcpp::NumericMatrix mask, Rcpp::NumericMatrix work,
                                   Rcpp::NumericMatrix seeds) {
    const morvatex::CoordinateStack used =
        morvatex::mask_seeds(mask.nrow(), mask.ncol(), work.nrow(), work.ncol(), seeds.begin(),
                             seeds.nrow(), seeds.ncol(), false);
    morvatex::outline_masks(mask.begin(), mask.nrow(), work.begin(), work.nrow(), work.ncol(),
                            used);
    return mask;
}

Rcpp::NumericMatrix fillMaskC(Rcpp::NumericMatrix mask, Rcpp::NumericMatrix work,
                              Rcpp::NumericMatrix seeds) {
    morvatex::CoordinateStack used =
        morvatex::mask_seeds(mask.nrow(), mask.ncol(), work.nrow(), work.ncol(), seeds.begin(),
                             seeds.nrow(), seeds.ncol(), false);
    morvatex::fill_masks(mask.begin(), mask.nrow(), work.begin(), work.nrow(), work.ncol(), used,
                         morvatex::mask_fill_limit, note_stopped_fill, &used);
    return mask;
}

// The mask routines on a copy of `lines` and a fresh mask, every seed row
// walked, with the fill's own limit; nothing is printed and no argument is
// written.
SEXP cell_masks(Rcpp::NumericMatrix lines, Rcpp::NumericMatrix seeds, double fill_limit,
                bool outline) {
    const int rows = lines.nrow();
    const int cols = lines.ncol();
    const morvatex::CoordinateStack used = morvatex::mask_seeds(
        rows, cols, rows, cols, seeds.begin(), seeds.nrow(), seeds.ncol(), true);
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    const std::unique_ptr<double[]> work = fresh_doubles(count);
    const index_t bad = morvatex::copy_line_image(lines.begin(), rows, cols, work.get());
    // A refused copy is not complete: nothing is walked on it.
    if (bad >= 0) return number_result("first_non_line", static_cast<double>(bad + 1));
    morvatex::poll_interrupt();
    const std::unique_ptr<double[], FreeDeleter> mask = zero_doubles(count);
    std::vector<int> stopped;
    if (outline) {
        morvatex::outline_masks(mask.get(), rows, work.get(), rows, cols, used);
    } else {
        const std::size_t stop_above = morvatex::waiting_limit(fill_limit, false) - 1;
        morvatex::fill_masks(mask.get(), rows, work.get(), rows, cols, used, stop_above,
                             list_stopped_fill, &stopped);
    }
    morvatex::poll_interrupt();
    // The result under the guard, since the scratch images are alive; the
    // flags are written into it after, on the threads, outside the guard.
    const Protected result(r_result([&] {
        const char* names[] = {"mask", "stopped", "first_non_line", ""};
        SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(out, 0, Rf_allocMatrix(LGLSXP, rows, cols));
        SET_VECTOR_ELT(out, 1, vector_of(INTSXP, stopped.data(), stopped.size()));
        SET_VECTOR_ELT(out, 2, Rf_ScalarReal(static_cast<double>(bad + 1)));
        UNPROTECT(1);
        return out;
    }));
    morvatex::to_flags(mask.get(), rows, cols, LOGICAL(VECTOR_ELT(result.get(), 0)));
    return result.get();
}

}  // namespace glue
