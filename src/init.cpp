// The library's whole face to R: the registration table, the entry frames,
// and the R side of every routine (conversions, results, console lines).
// The work is done by kernels of plain C++ (kernels.h) that cannot see R,
// so this is the one unit that includes Rcpp.
#include <Rcpp.h>

#include "kernels.h"

#include <R_ext/Rdynload.h>

#include <csetjmp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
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
    const double on_workers = option_number("Morvatex.test_workers");
    morvatex::begin_call(option_number("Morvatex.threads"),
                         option_number("Morvatex.min_pixels_per_thread"), option_number("mc.cores"),
                         on_workers == on_workers && on_workers != 0);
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

// R_CheckUserInterrupt jumps out of its caller when an interrupt is pending
// or a time limit has passed, and R_ProcessEvents then raises R's own error
// ("reached elapsed time limit").  The jump runs under R_UnwindProtect,
// whose cleanup stops it at the setjmp below, so that no C++ frame is
// jumped over, and keeps where it was going in `pending_jump`; once the
// call's C++ frames are gone, interface_frame resumes it with
// R_ContinueUnwind, and R's caller sees the condition that R raised: an
// interrupt, or the error of a time limit.  (R_ToplevelExec, which would
// swallow the jump, turned a time limit into an interrupt and printed the
// error on the console.)
SEXP pending_jump = nullptr;  // a continuation token, kept from R_init_Morvatex
std::jmp_buf interrupt_exit;
bool jumped = false;

SEXP check_interrupt(void*) {
    R_CheckUserInterrupt();
    return R_NilValue;
}

void stop_jump(void*, Rboolean jump) {
    if (jump) std::longjmp(interrupt_exit, 1);
}

bool r_interrupt_pending() {
    if (setjmp(interrupt_exit) != 0) {
        jumped = true;
        return true;
    }
    R_UnwindProtect(check_interrupt, nullptr, stop_jump, nullptr, pending_jump);
    return false;
}

// The body of interface_frame, in a frame of its own: nullptr when the call
// was interrupted.
template <typename Body>
SEXP interface_body(Body& body) {
    BEGIN_RCPP
    Rcpp::RObject result;
    begin_call();
    jumped = false;
    morvatex::set_interrupt_hook(r_interrupt_pending);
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
// R's jump is resumed only here, where no C++ object is alive.
template <typename Body>
SEXP interface_frame(Body body) {
    const SEXP result = interface_body(body);
    if (result != nullptr) return result;
    if (jumped) R_ContinueUnwind(pending_jump);
    // Interrupted without a jump of R's to resume: cannot happen while the
    // hook is the only source of the stop flag, but an interrupt it is.
    Rf_onintr();
    return R_NilValue;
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
    morvatex::poll_interrupt();
    Rcpp::NumericMatrix table = Rcpp::clone(seeds);
    Rcpp::IntegerVector outcome(Rcpp::no_init(table.nrow()));
    const morvatex::WatershedCounts counts =
        morvatex::run_watershed(work.get(), nrow, ncol, table.begin(), table.nrow(), table.ncol(),
                                morvatex::waiting_limit(fill_limit, true), outcome.begin());
    morvatex::poll_interrupt();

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
    Rcpp::LogicalMatrix result(Rcpp::no_init(rows, cols));
    morvatex::to_flags(mask.get(), rows, cols, result.begin());
    return Rcpp::List::create(
        Rcpp::Named("mask") = result,
        Rcpp::Named("stopped") = Rcpp::IntegerVector(stopped.begin(), stopped.end()),
        Rcpp::Named("first_non_line") = static_cast<double>(bad + 1));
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

// The per-cell table and the line check of the R interface (tables.cpp).
extern "C" SEXP _Morvatex_cell_table(SEXP labelsSEXP);
extern "C" SEXP _Morvatex_first_non_line(SEXP linesSEXP);

// The control routine behind morvatex_threads(), and the tests' and tools'
// view of the thread rules:
//   - "count": the count that a call made now would use;
//   - "set": makes this process the one whose setting holds (the option has
//     just been set), and gives the count;
//   - "valid": the thread count that `value` is, a number or the text of an
//     environment variable, or 0 when it is none (see morvatex.h);
//   - "max": the largest thread count;
//   - "available": sets the cores that the session may use (`value`, 0 when
//     unknown), which the default count does not exceed;
//   - "share": the default pixels per thread of each kind of work, named;
//   - "fail": runs 64 tasks at the current count in which every task from
//     value[0] on throws, a std::runtime_error when value[1] is 1 and
//     std::bad_alloc otherwise, and returns how often each task ran: it
//     shows that an error from a worker reaches R as one ordinary error.
//     With value[2] = d > 0, failing task k first sleeps d / (k - value[0]
//     + 1) ms, so that later tasks fail earlier in time.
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
    if (what == "valid") {
        if (Rf_length(valueSEXP) != 1) return Rcpp::wrap(0);
        if (TYPEOF(valueSEXP) == STRSXP) {
            if (STRING_ELT(valueSEXP, 0) == NA_STRING) return Rcpp::wrap(0);
            return Rcpp::wrap(morvatex::thread_count(CHAR(STRING_ELT(valueSEXP, 0))));
        }
        if (TYPEOF(valueSEXP) == INTSXP)
            return Rcpp::wrap(INTEGER(valueSEXP)[0] == NA_INTEGER
                                  ? 0
                                  : morvatex::thread_count(INTEGER(valueSEXP)[0]));
        if (TYPEOF(valueSEXP) == REALSXP)
            return Rcpp::wrap(morvatex::thread_count(REAL(valueSEXP)[0]));
        return Rcpp::wrap(0);
    }
    if (what == "max") return Rcpp::wrap(morvatex::max_threads);
    if (what == "available") {
        morvatex::set_available_cores(Rcpp::as<int>(valueSEXP));
        begin_call();
        return Rcpp::wrap(morvatex::call_threads());
    }
    if (what == "share") {
        using morvatex::Work;
        Rcpp::NumericVector shares = Rcpp::NumericVector::create(
            Rcpp::Named("contacts") = morvatex::share_per_thread(Work::contacts),
            Rcpp::Named("margins") = morvatex::share_per_thread(Work::margins),
            Rcpp::Named("regions") = morvatex::share_per_thread(Work::regions),
            Rcpp::Named("copies") = morvatex::share_per_thread(Work::copies));
        return shares;
    }
    if (what == "fail") {
        const std::vector<int> value = Rcpp::as<std::vector<int>>(valueSEXP);
        if (value.size() != 2 && value.size() != 3)
            throw std::invalid_argument("value must hold 2 or 3 integers");
        const int first = value[0];
        const bool runtime = value[1] == 1;
        const double slow_ms = value.size() == 3 ? value[2] : 0;
        std::vector<std::atomic<int>> ran(64);
        for (std::atomic<int>& r : ran) r.store(0);
        auto task = [&](index_t k) {
            ran[static_cast<std::size_t>(k)].fetch_add(1);
            if (k < first) return;
            if (slow_ms > 0) {
                const double ms = slow_ms / static_cast<double>(k - first + 1);
                std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ms * 1e3)));
            }
            if (runtime) throw std::runtime_error("worker task " + std::to_string(k) + " failed");
            throw std::bad_alloc();
        };
        morvatex::parallel_for(64, morvatex::call_threads(), task);
        Rcpp::IntegerVector counts(64);
        for (int k = 0; k < 64; ++k) counts[k] = ran[static_cast<std::size_t>(k)].load();
        return counts;
    }
    throw std::invalid_argument(
        "what must be \"count\", \"set\", \"valid\", \"max\", \"available\", \"share\" or "
        "\"fail\"");
    END_RCPP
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
    {"_Morvatex_wait_for_interrupt", (DL_FUNC)(void (*)())&_Morvatex_wait_for_interrupt, 1},
    {NULL, NULL, 0}};
// clang-format on

extern "C" void R_init_Morvatex(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    morvatex::remember_setting_process();
    pending_jump = R_MakeUnwindCont();
    R_PreserveObject(pending_jump);
}

// The waiting workers end before the library's code goes away.
extern "C" void R_unload_Morvatex(DllInfo*) {
    morvatex::stop_workers();
    if (pending_jump != nullptr) R_ReleaseObject(pending_jump);
    pending_jump = nullptr;
}
