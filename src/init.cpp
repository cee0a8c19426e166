// The library's whole face to R: the registration table, the entry frames,
// and the R side of every routine (conversions, results, console lines).
// The work is done by kernels of plain C++ (kernels.h) that cannot see R,
// so this is the one unit that includes Rcpp.
#include <Rcpp.h>

#include "kernels.h"

#include <R_ext/Rdynload.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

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

// Settles the thread count of the call that starts, on the calling thread.
void begin_call() {
    morvatex::begin_call(option_number("Morvatex.threads"),
                         option_number("Morvatex.min_pixels_per_thread"));
}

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
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    begin_call();
    result = body();
    return result;
    END_RCPP
}

// R_CheckUserInterrupt jumps out of its caller when an interrupt is pending;
// inside R_ToplevelExec that jump ends at the exec, which returns FALSE, so
// no C++ frame is jumped over.
void check_interrupt(void*) { R_CheckUserInterrupt(); }
bool r_interrupt_pending() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

// The frame of the R interface's routines.  No random-number scope: they
// draw no random numbers, and a scope would create .Random.seed in a fresh
// session, which future.apply then reports as a call that used the
// generator without `future.seed`.  Long calls poll for interrupts
// (morvatex::poll_interrupt); one that is interrupted unwinds as a C++
// exception, so that its memory is freed and no worker is left running, and
// is handed to R only once the kernel's frames are gone.
template <typename Body>
SEXP interface_frame(Body body) {
    BEGIN_RCPP
    Rcpp::RObject result;
    begin_call();
    morvatex::set_interrupt_hook(r_interrupt_pending);
    bool interrupted = false;
    try {
        result = body();
    } catch (const morvatex::Interrupted&) {
        interrupted = true;
    }
    if (interrupted) throw Rcpp::internal::InterruptedException();
    return result;
    END_RCPP
}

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

SEXP key_name(int key) {
    return key == morvatex::NA_INT ? NA_STRING : Rf_mkChar(std::to_string(key).c_str());
}

// The five routines that the entry points call.

Rcpp::List watershedC(Rcpp::NumericMatrix image, Rcpp::NumericMatrix seeds) {
    const morvatex::WatershedCounts counts = morvatex::run_watershed(
        image.begin(), image.nrow(), image.ncol(), seeds.begin(), seeds.nrow(), seeds.ncol(),
        morvatex::watershed_fill_limit, nullptr);
    Rprintf("%d solved of %d issues\n", counts.solved, counts.issues);
    return Rcpp::List::create(image, seeds);
}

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

// The named list of integer vectors, keys in ascending signed order, each
// list ascending without repeats, wrapped in a list of one.
Rcpp::List getInteractionsC(Rcpp::NumericMatrix image) {
    const morvatex::ContactLists found =
        morvatex::find_contacts(image.begin(), image.nrow(), image.ncol());
    const std::size_t keys = found.keys.size();
    Rcpp::List lists(keys);
    Rcpp::CharacterVector names(keys);
    SEXP list_of = lists;
    SEXP name_of = names;
    std::size_t begin = 0;
    for (std::size_t k = 0; k < keys; ++k) {
        const std::size_t end = found.ends[k];
        // Into the protected list as soon as it exists.
        SEXP list = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(end - begin));
        SET_VECTOR_ELT(list_of, static_cast<R_xlen_t>(k), list);
        std::copy(found.values.begin() + static_cast<std::ptrdiff_t>(begin),
                  found.values.begin() + static_cast<std::ptrdiff_t>(end), INTEGER(list));
        SET_STRING_ELT(name_of, static_cast<R_xlen_t>(k), key_name(found.keys[k]));
        begin = end;
    }
    lists.attr("names") = names;

    Rcpp::List result(1);
    result[0] = lists;
    return result;
}

// The radius is checked and its ring laid out before the result exists.
Rcpp::NumericMatrix growMarginC(Rcpp::NumericMatrix image, int radius) {
    const int nrow = image.nrow();
    const int ncol = image.ncol();
    const morvatex::RingTable ring = morvatex::margin_ring(radius, nrow, ncol);
    Rcpp::NumericMatrix margin(Rcpp::no_init(nrow, ncol));
    morvatex::grow_margin(image.begin(), nrow, ncol, ring, margin.begin());
    return margin;
}

// The routines of the R interface, on copies of their arguments: the same
// kernels with a fill limit of the caller's, what became of every seed, and
// no console line.  Their full-image copies and conversions run on the
// worker threads (copies.cpp).  The copy of the lines also finds the first
// value that is neither 0 nor -1, so that the R side need not read the
// image once more to refuse it: `first_non_line`, 1-based, or 0 when there
// is none.
//
// The scratch images, freed before the call returns, ask for huge pages
// before their first write: at 4096^2 on one thread the hint alone took
// segment_cells from 155 to 105 ms and cell_masks from 240 to 140.  The
// results do not: they live until R's garbage collector frees them, so
// calls in a row keep taking memory that the system has not handed out
// lately, and there huge pages made the calls before each collection twice
// as slow (measured on a virtual machine, where such memory is backed by
// the host on first touch).

// Memory for n doubles that nothing has written yet.
std::unique_ptr<double[]> fresh_doubles(std::size_t n) {
    std::unique_ptr<double[]> p(new double[n]);
    morvatex::prefer_huge_pages(p.get(), n * sizeof(double));
    return p;
}

// Memory for n doubles that hold 0.0, the zeros coming from the system's
// fresh pages instead of a pass over them.
struct FreeDeleter {
    void operator()(double* p) const { std::free(p); }
};
std::unique_ptr<double[], FreeDeleter> zero_doubles(std::size_t n) {
    std::unique_ptr<double[], FreeDeleter> p(
        static_cast<double*>(std::calloc(std::max<std::size_t>(n, 1), sizeof(double))));
    if (!p) throw std::bad_alloc();
    morvatex::prefer_huge_pages(p.get(), n * sizeof(double));
    return p;
}

// The watershed on copies of `lines` and `seeds`, with its own fill limit
// and what became of every seed; nothing is printed and no argument is
// written.
Rcpp::List segment_cells(Rcpp::NumericMatrix lines, Rcpp::NumericMatrix seeds, double fill_limit) {
    const int nrow = lines.nrow();
    const int ncol = lines.ncol();
    const std::size_t count = static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol);
    const std::unique_ptr<double[]> work = fresh_doubles(count);
    const index_t bad = morvatex::copy_line_image(lines.begin(), nrow, ncol, work.get());
    Rcpp::NumericMatrix table = Rcpp::clone(seeds);
    Rcpp::IntegerVector outcome(Rcpp::no_init(table.nrow()));
    const morvatex::WatershedCounts counts =
        morvatex::run_watershed(work.get(), nrow, ncol, table.begin(), table.nrow(), table.ncol(),
                                morvatex::waiting_limit(fill_limit, true), outcome.begin());

    Rcpp::IntegerMatrix labels(Rcpp::no_init(nrow, ncol));
    morvatex::to_labels(work.get(), nrow, ncol, labels.begin());
    return Rcpp::List::create(Rcpp::Named("labels") = labels, Rcpp::Named("seeds") = table,
                              Rcpp::Named("outcome") = outcome,
                              Rcpp::Named("solved") = counts.solved,
                              Rcpp::Named("issues") = counts.issues,
                              Rcpp::Named("first_non_line") = static_cast<double>(bad + 1));
}

// The mask routines on a copy of `lines` and a fresh mask, every seed row
// walked, with the fill's own limit; nothing is printed and no argument is
// written.
Rcpp::List cell_masks(Rcpp::NumericMatrix lines, Rcpp::NumericMatrix seeds, double fill_limit,
                      bool outline) {
    const int rows = lines.nrow();
    const int cols = lines.ncol();
    const morvatex::CoordinateStack used = morvatex::mask_seeds(
        rows, cols, rows, cols, seeds.begin(), seeds.nrow(), seeds.ncol(), true);
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    const std::unique_ptr<double[]> work = fresh_doubles(count);
    const index_t bad = morvatex::copy_line_image(lines.begin(), rows, cols, work.get());
    const std::unique_ptr<double[], FreeDeleter> mask = zero_doubles(count);
    std::vector<int> stopped;
    if (outline) {
        morvatex::outline_masks(mask.get(), rows, work.get(), rows, cols, used);
    } else {
        const std::size_t stop_above = morvatex::waiting_limit(fill_limit, false) - 1;
        morvatex::fill_masks(mask.get(), rows, work.get(), rows, cols, used, stop_above,
                             list_stopped_fill, &stopped);
    }
    Rcpp::LogicalMatrix result(Rcpp::no_init(rows, cols));
    morvatex::to_flags(mask.get(), rows, cols, result.begin());
    return Rcpp::List::create(
        Rcpp::Named("mask") = result,
        Rcpp::Named("stopped") = Rcpp::IntegerVector(stopped.begin(), stopped.end()),
        Rcpp::Named("first_non_line") = static_cast<double>(bad + 1));
}

// The matrix's dimensions, which the R side has checked to be a matrix.
struct Dims {
    int nrow;
    int ncol;
};
Dims dims_of(SEXP matrix) {
    const SEXP dim = Rf_getAttrib(matrix, R_DimSymbol);
    return {INTEGER(dim)[0], INTEGER(dim)[1]};
}

// Cells grown into the background of an integer or double label image, the
// result of the input's type with its dimnames; `bad` as in cell_table.
Rcpp::List cell_expand(SEXP labels, double distance, bool keep_cells) {
    const Dims d = dims_of(labels);
    const std::int64_t limit = morvatex::squared_limit(distance);
    const bool ints = TYPEOF(labels) == INTSXP;
    Rcpp::RObject result = Rf_allocMatrix(ints ? INTSXP : REALSXP, d.nrow, d.ncol);
    const index_t bad = ints ? morvatex::expand_cells(INTEGER(labels), d.nrow, d.ncol, limit,
                                                      keep_cells, INTEGER(result))
                             : morvatex::expand_cells(REAL(labels), d.nrow, d.ncol, limit,
                                                      keep_cells, REAL(result));
    if (bad >= 0) return Rcpp::List::create(Rcpp::Named("bad") = static_cast<double>(bad + 1));
    Rf_setAttrib(result, R_DimNamesSymbol, Rf_getAttrib(labels, R_DimNamesSymbol));
    return Rcpp::List::create(Rcpp::Named("labels") = result, Rcpp::Named("bad") = 0.0);
}

Rcpp::List seed_table(const std::vector<morvatex::DeepPixel>& found, int nrow) {
    const std::size_t n = found.size();
    Rcpp::NumericVector id(Rcpp::no_init(n));
    Rcpp::IntegerVector row(Rcpp::no_init(n));
    Rcpp::IntegerVector col(Rcpp::no_init(n));
    for (std::size_t k = 0; k < n; ++k) {
        id[k] = found[k].id;
        row[k] = static_cast<int>(found[k].pixel % nrow) + 1;
        col[k] = static_cast<int>(found[k].pixel / nrow) + 1;
    }
    return Rcpp::List::create(Rcpp::Named("id") = id, Rcpp::Named("row") = row,
                              Rcpp::Named("col") = col, Rcpp::Named("bad") = 0.0);
}

// The deepest pixel of every nucleus of a label image (integer or double)
// or of every component of a logical mask; `bad` is the 1-based index of
// the first refused id, or of the mask's first NA.
Rcpp::List cell_seeds(SEXP nuclei) {
    const Dims d = dims_of(nuclei);
    auto refused = [](index_t bad) {
        return Rcpp::List::create(Rcpp::Named("bad") = static_cast<double>(bad + 1));
    };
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

// The margin of the chosen cells as a logical matrix, and for every
// element of `cells` whether it occurs (the margin is NULL when one does
// not).
Rcpp::List cell_margin(SEXP labels, Rcpp::NumericVector cells, int radius, bool include_cells,
                       bool disk) {
    const Dims d = dims_of(labels);
    Rcpp::LogicalMatrix margin(Rcpp::no_init(d.nrow, d.ncol));
    const std::vector<unsigned char> met =
        TYPEOF(labels) == INTSXP
            ? morvatex::chosen_margin(INTEGER(labels), d.nrow, d.ncol, cells.begin(), cells.size(),
                                      radius, disk, include_cells, margin.begin())
            : morvatex::chosen_margin(REAL(labels), d.nrow, d.ncol, cells.begin(), cells.size(),
                                      radius, disk, include_cells, margin.begin());
    Rcpp::LogicalVector found(met.begin(), met.end());
    const bool all = std::find(met.begin(), met.end(), 0) == met.end();
    SEXP result = all ? static_cast<SEXP>(margin) : R_NilValue;
    return Rcpp::List::create(Rcpp::Named("margin") = result, Rcpp::Named("found") = found);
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
    return interface_frame([&] {
        const double fill_limit = Rcpp::as<double>(fill_limitSEXP);
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix lines(linesSEXP);
        return Rcpp::RObject(Rcpp::wrap(segment_cells(lines, seeds, fill_limit)));
    });
}

extern "C" SEXP _Morvatex_cell_masks(SEXP linesSEXP, SEXP seedsSEXP, SEXP fill_limitSEXP,
                                     SEXP outlineSEXP) {
    return interface_frame([&] {
        const bool outline = Rcpp::as<bool>(outlineSEXP);
        const double fill_limit = Rcpp::as<double>(fill_limitSEXP);
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix lines(linesSEXP);
        return Rcpp::RObject(Rcpp::wrap(cell_masks(lines, seeds, fill_limit, outline)));
    });
}

extern "C" SEXP _Morvatex_cell_expand(SEXP labelsSEXP, SEXP distanceSEXP, SEXP keep_cellsSEXP) {
    return interface_frame([&] {
        const bool keep_cells = Rcpp::as<bool>(keep_cellsSEXP);
        const double distance = Rcpp::as<double>(distanceSEXP);
        return Rcpp::RObject(Rcpp::wrap(cell_expand(labelsSEXP, distance, keep_cells)));
    });
}

extern "C" SEXP _Morvatex_cell_seeds(SEXP nucleiSEXP) {
    return interface_frame([&] { return Rcpp::RObject(Rcpp::wrap(cell_seeds(nucleiSEXP))); });
}

extern "C" SEXP _Morvatex_cell_margin(SEXP labelsSEXP, SEXP cellsSEXP, SEXP radiusSEXP,
                                      SEXP include_cellsSEXP, SEXP diskSEXP) {
    return interface_frame([&] {
        const bool disk = Rcpp::as<bool>(diskSEXP);
        const bool include_cells = Rcpp::as<bool>(include_cellsSEXP);
        const int radius = Rcpp::as<int>(radiusSEXP);
        Rcpp::NumericVector cells(cellsSEXP);
        return Rcpp::RObject(
            Rcpp::wrap(cell_margin(labelsSEXP, cells, radius, include_cells, disk)));
    });
}

// Limits that the native code sets and the R side's messages quote.
extern "C" SEXP _Morvatex_limits() {
    BEGIN_RCPP
    return Rcpp::List::create(Rcpp::Named("margin_radius") = morvatex::margin_radius_limit);
    END_RCPP
}

// The per-cell table and the line check of the R interface (tables.cpp).
extern "C" SEXP _Morvatex_cell_table(SEXP labelsSEXP);
extern "C" SEXP _Morvatex_first_non_line(SEXP linesSEXP);

// The control routine behind morvatex_threads(): "count" gives the count
// that a call made now would use; "set" makes this process the one whose
// setting holds (the option has just been set); "fail" runs 64 tasks at
// the current count in which every task from value[0] on throws, a
// std::runtime_error when value[1] is 1 and std::bad_alloc otherwise, and
// returns how often each task ran: it shows that an error from a worker
// reaches R as one ordinary error.
extern "C" SEXP _Morvatex_thread_control(SEXP whatSEXP, SEXP valueSEXP) {
    BEGIN_RCPP
    const std::string what = Rcpp::as<std::string>(whatSEXP);
    begin_call();
    if (what == "count") return Rcpp::wrap(morvatex::call_threads());
    if (what == "set") {
        morvatex::remember_setting_process();
        begin_call();
        return Rcpp::wrap(morvatex::call_threads());
    }
    if (what == "fail") {
        const std::vector<int> value = Rcpp::as<std::vector<int>>(valueSEXP);
        if (value.size() != 2) throw std::invalid_argument("value must hold 2 integers");
        const int first = value[0];
        const bool runtime = value[1] == 1;
        std::vector<std::atomic<int>> ran(64);
        for (std::atomic<int>& r : ran) r.store(0);
        auto task = [&](index_t k) {
            ran[static_cast<std::size_t>(k)].fetch_add(1);
            if (k < first) return;
            if (runtime) throw std::runtime_error("worker task " + std::to_string(k) + " failed");
            throw std::bad_alloc();
        };
        morvatex::parallel_for(64, morvatex::call_threads(), task);
        Rcpp::IntegerVector counts(64);
        for (int k = 0; k < 64; ++k) counts[k] = ran[static_cast<std::size_t>(k)].load();
        return counts;
    }
    throw std::invalid_argument("what must be \"count\", \"set\" or \"fail\"");
    END_RCPP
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
    {"_Morvatex_segment_cells", (DL_FUNC)(void (*)())&_Morvatex_segment_cells, 3},
    {"_Morvatex_cell_masks", (DL_FUNC)(void (*)())&_Morvatex_cell_masks, 4},
    {"_Morvatex_cell_table", (DL_FUNC)(void (*)())&_Morvatex_cell_table, 1},
    {"_Morvatex_first_non_line", (DL_FUNC)(void (*)())&_Morvatex_first_non_line, 1},
    // The thread control behind morvatex_threads().
    {"_Morvatex_thread_control", (DL_FUNC)(void (*)())&_Morvatex_thread_control, 2},
    // Distances, margins of chosen cells and the native limits.
    {"_Morvatex_cell_expand", (DL_FUNC)(void (*)())&_Morvatex_cell_expand, 3},
    {"_Morvatex_cell_seeds", (DL_FUNC)(void (*)())&_Morvatex_cell_seeds, 1},
    {"_Morvatex_cell_margin", (DL_FUNC)(void (*)())&_Morvatex_cell_margin, 5},
    {"_Morvatex_limits", (DL_FUNC)(void (*)())&_Morvatex_limits, 0},
    {NULL, NULL, 0}};
// clang-format on

extern "C" void R_init_Morvatex(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    morvatex::remember_setting_process();
}
