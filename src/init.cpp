// Registration table and entry frames: the library's whole face to R.
#include "morvatex.h"

#include <R_ext/Rdynload.h>

namespace {

// The frame every entry point shares: Rcpp's exception translation around a
// result holder and the random-number scope.  `body` converts the arguments
// and calls the routine.  The routine's result is wrapped in an RObject
// inside `body`, so it stays protected while the argument handles die.
template <typename Body>
SEXP entry_frame(Body body) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    morvatex::begin_call();
    result = body();
    return result;
    END_RCPP
}

}  // namespace

// Arguments are converted last to first, one statement each, so that the
// order is the same on every compiler: a bad later argument is reported
// before a bad earlier one, and arguments after a failing one are never
// looked at.

extern "C" SEXP _Morvatex_watershedC(SEXP imageSEXP, SEXP seedsSEXP) {
    return entry_frame([&] {
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix image(imageSEXP);
        return Rcpp::RObject(Rcpp::wrap(watershedC(image, seeds)));
    });
}

extern "C" SEXP _Morvatex_generate_maskC(SEXP maskSEXP, SEXP workSEXP, SEXP seedsSEXP) {
    return entry_frame([&] {
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix work(workSEXP);
        Rcpp::NumericMatrix mask(maskSEXP);
        return Rcpp::RObject(Rcpp::wrap(generate_maskC(mask, work, seeds)));
    });
}

extern "C" SEXP _Morvatex_getInteractionsC(SEXP imageSEXP) {
    return entry_frame([&] {
        Rcpp::NumericMatrix image(imageSEXP);
        return Rcpp::RObject(Rcpp::wrap(getInteractionsC(image)));
    });
}

extern "C" SEXP _Morvatex_fillMaskC(SEXP maskSEXP, SEXP workSEXP, SEXP seedsSEXP) {
    return entry_frame([&] {
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix work(workSEXP);
        Rcpp::NumericMatrix mask(maskSEXP);
        return Rcpp::RObject(Rcpp::wrap(fillMaskC(mask, work, seeds)));
    });
}

extern "C" SEXP _Morvatex_growMarginC(SEXP imageSEXP, SEXP radiusSEXP) {
    return entry_frame([&] {
        int radius = Rcpp::as<int>(radiusSEXP);
        Rcpp::NumericMatrix image(imageSEXP);
        return Rcpp::RObject(Rcpp::wrap(growMarginC(image, radius)));
    });
}

// The routines of the R interface.  Their R functions have checked and
// converted every argument already.  They convert like the five, last
// argument first, and return new objects only: no argument is written and
// nothing is printed.

extern "C" SEXP _Morvatex_segment_cells(SEXP linesSEXP, SEXP seedsSEXP, SEXP fill_limitSEXP) {
    return entry_frame([&] {
        const double fill_limit = Rcpp::as<double>(fill_limitSEXP);
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix lines(linesSEXP);
        return Rcpp::RObject(Rcpp::wrap(segment_cells(lines, seeds, fill_limit)));
    });
}

extern "C" SEXP _Morvatex_cell_masks(SEXP linesSEXP, SEXP seedsSEXP, SEXP fill_limitSEXP,
                                     SEXP outlineSEXP) {
    return entry_frame([&] {
        const bool outline = Rcpp::as<bool>(outlineSEXP);
        const double fill_limit = Rcpp::as<double>(fill_limitSEXP);
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix lines(linesSEXP);
        return Rcpp::RObject(Rcpp::wrap(cell_masks(lines, seeds, fill_limit, outline)));
    });
}

// The thread control behind morvatex_threads(), in threads.cpp.
extern "C" SEXP _Morvatex_thread_control(SEXP whatSEXP, SEXP valueSEXP);

// R keeps every routine as a DL_FUNC.  The cast goes through void (*)(),
// the one function type that converts to and from any other without a
// -Wcast-function-type warning.  The table is kept out of clang-format,
// which takes the & after the casts for a binary operator.
// clang-format off
static const R_CallMethodDef call_entries[] = {
    {"_Morvatex_watershedC", (DL_FUNC)(void (*)())&_Morvatex_watershedC, 2},
    {"_Morvatex_generate_maskC", (DL_FUNC)(void (*)())&_Morvatex_generate_maskC, 3},
    {"_Morvatex_getInteractionsC", (DL_FUNC)(void (*)())&_Morvatex_getInteractionsC, 1},
    {"_Morvatex_fillMaskC", (DL_FUNC)(void (*)())&_Morvatex_fillMaskC, 3},
    {"_Morvatex_growMarginC", (DL_FUNC)(void (*)())&_Morvatex_growMarginC, 2},
    // The R interface's own routines, after the five.
    {"_Morvatex_segment_cells", (DL_FUNC)(void (*)())&_Morvatex_segment_cells, 3},
    {"_Morvatex_cell_masks", (DL_FUNC)(void (*)())&_Morvatex_cell_masks, 4},
    // The thread control behind morvatex_threads().
    {"_Morvatex_thread_control", (DL_FUNC)(void (*)())&_Morvatex_thread_control, 2},
    {NULL, NULL, 0}};
// clang-format on

extern "C" void R_init_Morvatex(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    morvatex::remember_setting_process();
}
