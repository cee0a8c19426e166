// The library's entry points: the registration table and the entry frames
// (argument conversion, errors, interrupts), which call the R side of each
// subsystem (<subsystem>_r.cpp, beside its kernel; glue.h holds what they
// share).  The work is done by kernels of plain C++ that cannot see R.
#include <Rcpp.h>

#include "glue.h"
#include "margins.h"

#include <R_ext/Rdynload.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csetjmp>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace {

using morvatex::index_t;

// The number that a length-one integer or double option holds, or NaN:
// unset, NA, another type or another length.
double option_number(const char* name) {
    const SEXP value = Rf_GetOption1(Rf_install(name));
    if (Rf_length(value) != 1) return std::numeric_limits<double>::quiet_NaN();
    switch (TYPEOF(value)) {
        case INTSXP:
            if (INTEGER(value)[0] == NA_INTEGER) return std::numeric_limits<double>::quiet_NaN();
            return INTEGER(value)[0];
        case REALSXP:
            return REAL(value)[0];
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace

namespace glue {

// Settles the thread count of the call that starts, on the calling thread.
void begin_call() {
    const double on_workers = option_number("Morvatex.test_workers");
    morvatex::begin_call(option_number("Morvatex.threads"),
                         option_number("Morvatex.min_pixels_per_thread"), option_number("mc.cores"),
                         on_workers == on_workers && on_workers != 0);
}

SEXP unwind_protect(SEXP (*fill)(void* data), void* data) {
    return Rcpp::unwindProtect(fill, data);
}

}  // namespace glue

namespace {

using glue::begin_call;

// The frame of the five low-level routines: Rcpp's exception translation
// around a result holder and the random-number scope.  `body` converts the
// arguments and calls the routine.  The routine's result is wrapped in an
// RObject inside `body`, so it stays protected while the argument handles
// die.  The random-number scope saves and restores R's generator state,
// creating .Random.seed in a session that had none; the five keep it,
// because what they leave behind in the session is part of what callers
// have seen of them since their first version.  They install no interrupt
// hook either: they write into their arguments in place, and a call that
// stopped halfway would leave a matrix neither before nor after.
template <typename Body>
SEXP entry_frame(Body body) {
    BEGIN_RCPP
    const morvatex::CallScope scope;
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    begin_call();
    result = body();
    return result;
    END_RCPP
}

// R_CheckUserInterrupt jumps out of its caller when an interrupt is pending
// or a time limit has passed, and R_ProcessEvents then raises R's own error
// ("reached elapsed time limit").  The jump runs under R_UnwindProtect,
// whose cleanup stops it at the setjmp of the poll that asked, so that no
// C++ frame is jumped over, and keeps where it was going in the call's
// continuation token; once the call's C++ frames are gone, interface_frame
// resumes it with R_ContinueUnwind, and R's caller sees the condition that
// R raised: an interrupt, or the error of a time limit.  (R_ToplevelExec,
// which would swallow the jump, turned a time limit into an interrupt and
// printed the error on the console.)
//
// Nothing of it is global.  R runs calling handlers from inside
// R_CheckUserInterrupt, and a handler may call the library again, whose
// polls then set their own jump buffers; the jump buffer lives in the poll
// that asks, the token and the flag in the frame of the call.
struct PendingJump {
    SEXP token;  // the call's continuation token, protected by its frame
    bool jumped;
};

SEXP check_interrupt(void*) {
    R_CheckUserInterrupt();
    return R_NilValue;
}

void stop_jump(void* exit, Rboolean jump) {
    if (jump) std::longjmp(*static_cast<std::jmp_buf*>(exit), 1);
}

bool r_interrupt_pending(void* context) {
    PendingJump& pending = *static_cast<PendingJump*>(context);
    std::jmp_buf exit;
    if (setjmp(exit) != 0) {
        pending.jumped = true;
        return true;
    }
    R_UnwindProtect(check_interrupt, nullptr, stop_jump, &exit, pending.token);
    return false;
}

// The body of interface_frame, in a frame of its own: nullptr when the call
// was interrupted.  The scope gives the state of an outer call back before
// any jump out of here, the error of END_RCPP's included.
template <typename Body>
SEXP interface_body(Body& body, PendingJump& pending) {
    BEGIN_RCPP
    const morvatex::CallScope scope;
    Rcpp::RObject result;
    begin_call();
    morvatex::set_interrupt_hook(r_interrupt_pending, &pending);
    try {
        result = body();
    } catch (const morvatex::Interrupted&) {
        return nullptr;
    }
    return result;
    END_RCPP
}

// The frame of the R interface's routines.  No random-number scope: they
// draw no random numbers, and a scope would create .Random.seed in a fresh
// session, which future.apply then reports as a call that used the
// generator without `future.seed`.  Long calls poll for interrupts
// (morvatex::poll_interrupt); one that is interrupted unwinds as a C++
// exception, so that its memory is freed and no worker is left running, and
// R's jump is resumed only here, where no C++ object is alive.  The token
// is made before anything else, so that a failure to make it leaves
// nothing behind.
template <typename Body>
SEXP interface_frame(Body body) {
    PendingJump pending = {PROTECT(R_MakeUnwindCont()), false};
    const SEXP result = interface_body(body, pending);
    if (result != nullptr) {
        UNPROTECT(1);
        return result;
    }
    if (pending.jumped) R_ContinueUnwind(pending.token);
    // Interrupted without a jump of R's to resume: cannot happen while the
    // hook is the only source of the stop flag, but an interrupt it is.
    UNPROTECT(1);
    Rf_onintr();
    return R_NilValue;
}

}  // namespace

// The R side of every subsystem, as the entry points call it.

namespace glue {

// watershed_r.cpp
Rcpp::List watershedC(Rcpp::NumericMatrix image, Rcpp::NumericMatrix seeds);
Rcpp::List segment_cells(Rcpp::NumericMatrix lines, Rcpp::NumericMatrix seeds, double fill_limit,
                         bool merge);
// masks_r.cpp
Rcpp::NumericMatrix generate_maskC(Rcpp::NumericMatrix mask, Rcpp::NumericMatrix work,
                                   Rcpp::NumericMatrix seeds);
Rcpp::NumericMatrix fillMaskC(Rcpp::NumericMatrix mask, Rcpp::NumericMatrix work,
                              Rcpp::NumericMatrix seeds);
SEXP cell_masks(Rcpp::NumericMatrix lines, Rcpp::NumericMatrix seeds, double fill_limit,
                bool outline);
// contacts_r.cpp
SEXP getInteractionsC(Rcpp::NumericMatrix image);
SEXP cell_contacts(SEXP labels);
// margins_r.cpp
SEXP growMarginC(Rcpp::NumericMatrix image, int radius);
SEXP cell_margin(SEXP labels, Rcpp::NumericVector cells, int radius, bool include_cells, bool disk);
// tables_r.cpp
SEXP cell_table(SEXP labels);
// copies_r.cpp
double first_non_line(SEXP lines);
double first_bad_id(SEXP labels);
// polygons_r.cpp
SEXP cell_polygons(SEXP labels, bool sf);
// geojson_r.cpp
double write_cells_geojson(SEXP labels, SEXP path, SEXP object_type, SEXP ids, SEXP names,
                           SEXP values);
SEXP geojson_target(SEXP path);
// distance_r.cpp
SEXP cell_expand(SEXP labels, double distance, bool keep_cells);
SEXP cell_seeds(SEXP nuclei);
SEXP distance_map(SEXP mask);
// filters_r.cpp, components_r.cpp, maxima_r.cpp
SEXP smooth_image(SEXP x, SEXP sigma);
SEXP label_components(SEXP mask, SEXP connectivity, SEXP min_area);
SEXP find_maxima(SEXP image, SEXP h, SEXP mask, SEXP connectivity);
// measure_r.cpp
SEXP cell_intensities(SEXP labelsSEXP, SEXP imagesSEXP, SEXP countsSEXP, SEXP statsSEXP,
                      SEXP na_rmSEXP);
SEXP cell_assign(SEXP labelsSEXP, SEXP rowSEXP, SEXP colSEXP);
SEXP cell_counts(SEXP labelsSEXP, SEXP rowSEXP, SEXP colSEXP, SEXP featureSEXP, SEXP nfeaturesSEXP);
// slides_r.cpp
SEXP slide_tile_regions(SEXP is_free, SEXP width, SEXP height);
SEXP slide_join_regions(SEXP nodes, SEXP a, SEXP b);
double slide_sure_region(double fill_limit);
// flood_r.cpp
SEXP watershed_cells(SEXP image, SEXP markers, SEXP seed_index, SEXP seed_id, SEXP mask,
                     SEXP options);

}  // namespace glue

// threads_r.cpp
extern "C" SEXP _Morvatex_thread_control(SEXP whatSEXP, SEXP valueSEXP);

// Arguments are converted last to first, one statement each, so that the
// order is the same on every compiler: a bad later argument is reported
// before a bad earlier one, and arguments after a failing one are never
// looked at.

extern "C" SEXP _Morvatex_watershedC(SEXP imageSEXP, SEXP seedsSEXP) {
    return entry_frame([&] {
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix image(imageSEXP);
        return Rcpp::RObject(Rcpp::wrap(glue::watershedC(image, seeds)));
    });
}

extern "C" SEXP _Morvatex_generate_maskC(SEXP maskSEXP, SEXP workSEXP, SEXP seedsSEXP) {
    return entry_frame([&] {
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix work(workSEXP);
        Rcpp::NumericMatrix mask(maskSEXP);
        return Rcpp::RObject(Rcpp::wrap(glue::generate_maskC(mask, work, seeds)));
    });
}

extern "C" SEXP _Morvatex_getInteractionsC(SEXP imageSEXP) {
    return entry_frame([&] {
        Rcpp::NumericMatrix image(imageSEXP);
        return Rcpp::RObject(Rcpp::wrap(glue::getInteractionsC(image)));
    });
}

extern "C" SEXP _Morvatex_fillMaskC(SEXP maskSEXP, SEXP workSEXP, SEXP seedsSEXP) {
    return entry_frame([&] {
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix work(workSEXP);
        Rcpp::NumericMatrix mask(maskSEXP);
        return Rcpp::RObject(Rcpp::wrap(glue::fillMaskC(mask, work, seeds)));
    });
}

extern "C" SEXP _Morvatex_growMarginC(SEXP imageSEXP, SEXP radiusSEXP) {
    return entry_frame([&] {
        int radius = Rcpp::as<int>(radiusSEXP);
        Rcpp::NumericMatrix image(imageSEXP);
        return Rcpp::RObject(Rcpp::wrap(glue::growMarginC(image, radius)));
    });
}

// The routines of the R interface.  Their R functions have checked and
// converted every argument already.  They convert like the five, last
// argument first, and return new objects only: no argument is written and
// nothing is printed.

extern "C" SEXP _Morvatex_segment_cells(SEXP linesSEXP, SEXP seedsSEXP, SEXP fill_limitSEXP,
                                        SEXP mergeSEXP) {
    return interface_frame([&] {
        const bool merge = Rcpp::as<bool>(mergeSEXP);
        const double fill_limit = Rcpp::as<double>(fill_limitSEXP);
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix lines(linesSEXP);
        return Rcpp::RObject(Rcpp::wrap(glue::segment_cells(lines, seeds, fill_limit, merge)));
    });
}

extern "C" SEXP _Morvatex_cell_masks(SEXP linesSEXP, SEXP seedsSEXP, SEXP fill_limitSEXP,
                                     SEXP outlineSEXP) {
    return interface_frame([&] {
        const bool outline = Rcpp::as<bool>(outlineSEXP);
        const double fill_limit = Rcpp::as<double>(fill_limitSEXP);
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix lines(linesSEXP);
        return Rcpp::RObject(Rcpp::wrap(glue::cell_masks(lines, seeds, fill_limit, outline)));
    });
}

// The image routines of the R interface: the per-cell table, the touching
// pairs, and the value checks of line and label images.  Their arguments
// are R's own objects, read in place.

extern "C" SEXP _Morvatex_cell_table(SEXP labelsSEXP) {
    return interface_frame([&] { return Rcpp::RObject(glue::cell_table(labelsSEXP)); });
}

extern "C" SEXP _Morvatex_cell_contacts(SEXP labelsSEXP) {
    return interface_frame([&] { return Rcpp::RObject(glue::cell_contacts(labelsSEXP)); });
}

extern "C" SEXP _Morvatex_first_non_line(SEXP linesSEXP) {
    return interface_frame(
        [&] { return Rcpp::RObject(Rcpp::wrap(glue::first_non_line(linesSEXP))); });
}

extern "C" SEXP _Morvatex_first_bad_id(SEXP labelsSEXP) {
    return interface_frame(
        [&] { return Rcpp::RObject(Rcpp::wrap(glue::first_bad_id(labelsSEXP))); });
}

// Whole slides, tile by tile: a tile's regions, their join across tile
// edges, and the largest region that a fill limit leaves whole.
extern "C" SEXP _Morvatex_slide_tile_regions(SEXP valuesSEXP, SEXP widthSEXP, SEXP heightSEXP) {
    return interface_frame(
        [&] { return Rcpp::RObject(glue::slide_tile_regions(valuesSEXP, widthSEXP, heightSEXP)); });
}

extern "C" SEXP _Morvatex_slide_join_regions(SEXP nodesSEXP, SEXP aSEXP, SEXP bSEXP) {
    return interface_frame(
        [&] { return Rcpp::RObject(glue::slide_join_regions(nodesSEXP, aSEXP, bSEXP)); });
}

extern "C" SEXP _Morvatex_slide_sure_region(SEXP fill_limitSEXP) {
    return interface_frame([&] {
        return Rcpp::RObject(Rcpp::wrap(glue::slide_sure_region(Rf_asReal(fill_limitSEXP))));
    });
}

// The polygons of the R interface.
extern "C" SEXP _Morvatex_cell_polygons(SEXP labelsSEXP, SEXP sfSEXP) {
    return interface_frame([&] {
        const bool sf = Rcpp::as<bool>(sfSEXP);
        return Rcpp::RObject(glue::cell_polygons(labelsSEXP, sf));
    });
}

// Takes a double vector of ids, a character vector of names and a double
// matrix of values, as the R side makes them; the path and the object type
// are single strings.
extern "C" SEXP _Morvatex_write_cells_geojson(SEXP labelsSEXP, SEXP pathSEXP, SEXP object_typeSEXP,
                                              SEXP idsSEXP, SEXP namesSEXP, SEXP valuesSEXP) {
    return interface_frame([&] {
        if (TYPEOF(valuesSEXP) != REALSXP || !Rf_isMatrix(valuesSEXP) ||
            TYPEOF(namesSEXP) != STRSXP || TYPEOF(idsSEXP) != REALSXP ||
            Rf_nrows(valuesSEXP) != Rf_xlength(idsSEXP) ||
            Rf_ncols(valuesSEXP) != Rf_xlength(namesSEXP) || TYPEOF(object_typeSEXP) != STRSXP ||
            Rf_xlength(object_typeSEXP) != 1 || TYPEOF(pathSEXP) != STRSXP ||
            Rf_xlength(pathSEXP) != 1)
            throw std::invalid_argument("write_cells_geojson: malformed arguments");
        return Rcpp::RObject(Rf_ScalarReal(glue::write_cells_geojson(
            labelsSEXP, pathSEXP, object_typeSEXP, idsSEXP, namesSEXP, valuesSEXP)));
    });
}

// The file that write_cells_geojson() would replace, so that its errors
// come before the cells are traced.
extern "C" SEXP _Morvatex_geojson_target(SEXP pathSEXP) {
    return interface_frame([&] {
        if (TYPEOF(pathSEXP) != STRSXP || Rf_xlength(pathSEXP) != 1)
            throw std::invalid_argument("geojson_target: malformed arguments");
        return Rcpp::RObject(glue::geojson_target(pathSEXP));
    });
}

// The measurements of the R interface.

extern "C" SEXP _Morvatex_cell_intensities(SEXP labelsSEXP, SEXP imagesSEXP, SEXP countsSEXP,
                                           SEXP statsSEXP, SEXP na_rmSEXP) {
    return interface_frame([&] {
        return Rcpp::RObject(
            glue::cell_intensities(labelsSEXP, imagesSEXP, countsSEXP, statsSEXP, na_rmSEXP));
    });
}

extern "C" SEXP _Morvatex_cell_assign(SEXP labelsSEXP, SEXP rowSEXP, SEXP colSEXP) {
    return interface_frame(
        [&] { return Rcpp::RObject(glue::cell_assign(labelsSEXP, rowSEXP, colSEXP)); });
}

extern "C" SEXP _Morvatex_cell_counts(SEXP labelsSEXP, SEXP rowSEXP, SEXP colSEXP, SEXP featureSEXP,
                                      SEXP nfeaturesSEXP) {
    return interface_frame([&] {
        return Rcpp::RObject(
            glue::cell_counts(labelsSEXP, rowSEXP, colSEXP, featureSEXP, nfeaturesSEXP));
    });
}

extern "C" SEXP _Morvatex_cell_expand(SEXP labelsSEXP, SEXP distanceSEXP, SEXP keep_cellsSEXP) {
    return interface_frame([&] {
        const bool keep_cells = Rcpp::as<bool>(keep_cellsSEXP);
        const double distance = Rcpp::as<double>(distanceSEXP);
        return Rcpp::RObject(Rcpp::wrap(glue::cell_expand(labelsSEXP, distance, keep_cells)));
    });
}

extern "C" SEXP _Morvatex_cell_seeds(SEXP nucleiSEXP) {
    return interface_frame([&] { return Rcpp::RObject(Rcpp::wrap(glue::cell_seeds(nucleiSEXP))); });
}

extern "C" SEXP _Morvatex_cell_margin(SEXP labelsSEXP, SEXP cellsSEXP, SEXP radiusSEXP,
                                      SEXP include_cellsSEXP, SEXP diskSEXP) {
    return interface_frame([&] {
        const bool disk = Rcpp::as<bool>(diskSEXP);
        const bool include_cells = Rcpp::as<bool>(include_cellsSEXP);
        const int radius = Rcpp::as<int>(radiusSEXP);
        Rcpp::NumericVector cells(cellsSEXP);
        return Rcpp::RObject(
            Rcpp::wrap(glue::cell_margin(labelsSEXP, cells, radius, include_cells, disk)));
    });
}

extern "C" SEXP _Morvatex_watershed_cells(SEXP imageSEXP, SEXP markersSEXP, SEXP seed_indexSEXP,
                                          SEXP seed_idSEXP, SEXP maskSEXP, SEXP optionsSEXP) {
    return interface_frame([&] {
        return Rcpp::RObject(glue::watershed_cells(imageSEXP, markersSEXP, seed_indexSEXP,
                                                   seed_idSEXP, maskSEXP, optionsSEXP));
    });
}

// The synthetic images (synthetic_r.cpp).
namespace glue {
SEXP synthetic_lines(SEXP args);
SEXP synthetic_stains(SEXP args);
SEXP synthetic_ranked(SEXP args);
SEXP is_regular_file(SEXP path);
}  // namespace glue
extern "C" SEXP _Morvatex_synthetic_lines(SEXP args) {
    return interface_frame([&] { return Rcpp::RObject(glue::synthetic_lines(args)); });
}
extern "C" SEXP _Morvatex_synthetic_stains(SEXP args) {
    return interface_frame([&] { return Rcpp::RObject(glue::synthetic_stains(args)); });
}
extern "C" SEXP _Morvatex_synthetic_ranked(SEXP args) {
    return interface_frame([&] { return Rcpp::RObject(glue::synthetic_ranked(args)); });
}
extern "C" SEXP _Morvatex_is_regular_file(SEXP path) {
    return interface_frame([&] { return Rcpp::RObject(glue::is_regular_file(path)); });
}

// Limits that the native code sets and the R side's messages quote.
extern "C" SEXP _Morvatex_limits() {
    BEGIN_RCPP
    return Rcpp::List::create(Rcpp::Named("margin_radius") = morvatex::margin_radius_limit);
    END_RCPP
}

// For the tests of what a failed allocation leaves behind: the bytes that
// the C library's allocator holds for the process now (glibc's mallinfo2,
// every arena), or NA where there is no such count.  R's own large vectors
// come from the same allocator, so a result that R keeps alive counts too.
extern "C" SEXP _Morvatex_heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return Rf_ScalarReal(static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd));
#else
    return Rf_ScalarReal(NA_REAL);
#endif
}

// For the tests of interrupts: a call of the R interface whose tasks (one
// per thread of the call) never end on their own, but after `seconds`.
// Each task waits as a long task of a kernel does, testing stop_requested()
// on a worker and calling poll_interrupt() on the calling thread.  Returns
// how many tasks ran to their end.
extern "C" SEXP _Morvatex_wait_for_interrupt(SEXP secondsSEXP) {
    return interface_frame([&] {
        const double seconds = Rcpp::as<double>(secondsSEXP);
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
        const int threads = morvatex::call_threads();
        std::atomic<int> ended(0);
        auto task = [&](index_t) {
            while (std::chrono::steady_clock::now() < until) {
                morvatex::poll_interrupt();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            ended.fetch_add(1);
        };
        morvatex::parallel_for(threads, threads, task);
        return Rcpp::RObject(Rcpp::wrap(ended.load()));
    });
}

// The steps that find nuclei.
extern "C" SEXP _Morvatex_smooth_image(SEXP xSEXP, SEXP sigmaSEXP) {
    return interface_frame([&] { return Rcpp::RObject(glue::smooth_image(xSEXP, sigmaSEXP)); });
}

extern "C" SEXP _Morvatex_label_components(SEXP maskSEXP, SEXP connectivitySEXP,
                                           SEXP min_areaSEXP) {
    return interface_frame([&] {
        return Rcpp::RObject(glue::label_components(maskSEXP, connectivitySEXP, min_areaSEXP));
    });
}

extern "C" SEXP _Morvatex_distance_map(SEXP maskSEXP) {
    return interface_frame([&] { return Rcpp::RObject(glue::distance_map(maskSEXP)); });
}

extern "C" SEXP _Morvatex_find_maxima(SEXP imageSEXP, SEXP hSEXP, SEXP maskSEXP,
                                      SEXP connectivitySEXP) {
    return interface_frame([&] {
        return Rcpp::RObject(glue::find_maxima(imageSEXP, hSEXP, maskSEXP, connectivitySEXP));
    });
}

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
    {"_Morvatex_segment_cells", (DL_FUNC)(void (*)())&_Morvatex_segment_cells, 4},
    {"_Morvatex_cell_masks", (DL_FUNC)(void (*)())&_Morvatex_cell_masks, 4},
    {"_Morvatex_cell_table", (DL_FUNC)(void (*)())&_Morvatex_cell_table, 1},
    {"_Morvatex_first_non_line", (DL_FUNC)(void (*)())&_Morvatex_first_non_line, 1},
    {"_Morvatex_cell_contacts", (DL_FUNC)(void (*)())&_Morvatex_cell_contacts, 1},
    {"_Morvatex_first_bad_id", (DL_FUNC)(void (*)())&_Morvatex_first_bad_id, 1},
    // The thread control behind morvatex_threads().
    {"_Morvatex_thread_control", (DL_FUNC)(void (*)())&_Morvatex_thread_control, 2},
    // The polygons of the cells and their GeoJSON.
    {"_Morvatex_cell_polygons", (DL_FUNC)(void (*)())&_Morvatex_cell_polygons, 2},
    {"_Morvatex_write_cells_geojson", (DL_FUNC)(void (*)())&_Morvatex_write_cells_geojson, 6},
    {"_Morvatex_geojson_target", (DL_FUNC)(void (*)())&_Morvatex_geojson_target, 1},
    // The tests' routine that waits for an interrupt.
    {"_Morvatex_wait_for_interrupt", (DL_FUNC)(void (*)())&_Morvatex_wait_for_interrupt, 1},
    {"_Morvatex_heap_in_use", (DL_FUNC)(void (*)())&_Morvatex_heap_in_use, 0},

    // The measurements per cell.
    {"_Morvatex_cell_intensities", (DL_FUNC)(void (*)())&_Morvatex_cell_intensities, 5},
    {"_Morvatex_cell_assign", (DL_FUNC)(void (*)())&_Morvatex_cell_assign, 3},
    {"_Morvatex_cell_counts", (DL_FUNC)(void (*)())&_Morvatex_cell_counts, 5},

    // Distances, margins of chosen cells and the native limits.
    {"_Morvatex_cell_expand", (DL_FUNC)(void (*)())&_Morvatex_cell_expand, 3},
    {"_Morvatex_cell_seeds", (DL_FUNC)(void (*)())&_Morvatex_cell_seeds, 1},
    {"_Morvatex_cell_margin", (DL_FUNC)(void (*)())&_Morvatex_cell_margin, 5},
    {"_Morvatex_limits", (DL_FUNC)(void (*)())&_Morvatex_limits, 0},

    // The steps that find nuclei.
    {"_Morvatex_smooth_image", (DL_FUNC)(void (*)())&_Morvatex_smooth_image, 2},
    {"_Morvatex_label_components", (DL_FUNC)(void (*)())&_Morvatex_label_components, 3},
    {"_Morvatex_distance_map", (DL_FUNC)(void (*)())&_Morvatex_distance_map, 1},
    {"_Morvatex_find_maxima", (DL_FUNC)(void (*)())&_Morvatex_find_maxima, 4},

    // The watershed on an image.
    {"_Morvatex_watershed_cells", (DL_FUNC)(void (*)())&_Morvatex_watershed_cells, 6},

    // The synthetic images.
    {"_Morvatex_synthetic_lines", (DL_FUNC)(void (*)())&_Morvatex_synthetic_lines, 1},
    {"_Morvatex_synthetic_stains", (DL_FUNC)(void (*)())&_Morvatex_synthetic_stains, 1},
    {"_Morvatex_synthetic_ranked", (DL_FUNC)(void (*)())&_Morvatex_synthetic_ranked, 1},
    {"_Morvatex_is_regular_file", (DL_FUNC)(void (*)())&_Morvatex_is_regular_file, 1},

    // Whole slides, tile by tile.
    {"_Morvatex_slide_tile_regions", (DL_FUNC)(void (*)())&_Morvatex_slide_tile_regions, 3},
    {"_Morvatex_slide_join_regions", (DL_FUNC)(void (*)())&_Morvatex_slide_join_regions, 3},
    {"_Morvatex_slide_sure_region", (DL_FUNC)(void (*)())&_Morvatex_slide_sure_region, 1},
    {NULL, NULL, 0}};
// clang-format on

extern "C" void R_init_Morvatex(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    morvatex::remember_setting_process();
}

// The waiting workers end before the library's code goes away.
extern "C" void R_unload_Morvatex(DllInfo*) { morvatex::stop_workers(); }
