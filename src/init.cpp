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
#include <cstdint>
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
// cell_masks from 240 to 140 ms (and segment_cells, while it still had a
// scratch copy, from 155 to 105).  The results do not: they live until R's garbage collector frees
// them, so calls in a row keep taking memory that the system has not handed out lately, and there
// huge pages made the calls before each collection twice as slow (measured on a virtual machine,
// where such memory is backed by the host on first touch).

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

// The status and reason of every outcome code, from the kernel's one table.
Rcpp::List outcome_codes() {
    const int n = morvatex::outcome_count();
    Rcpp::CharacterVector status(n);
    Rcpp::CharacterVector reason(n);
    for (int k = 0; k < n; ++k) {
        status[k] = morvatex::outcome_status(k);
        const char* why = morvatex::outcome_reason(k);
        reason[k] = why == nullptr ? NA_STRING : Rf_mkChar(why);
    }
    return Rcpp::List::create(Rcpp::Named("status") = status, Rcpp::Named("reason") = reason);
}

// The watershed on a copy of `seeds` and straight on its int result, which
// starts as the checked copy of `lines`: beyond the input and the result,
// nothing of the image's size is allocated.  (A double copy of the lines and
// a conversion at the end cost 12 bytes a pixel more, and their fresh
// pages most of the difference to watershedC.)  The result's own fresh
// pages are taken in one request before the copy writes them: at 4096^2
// on one thread, allocation and copy took 37 ms so, against 55 to 65 ms
// page by page.  Huge pages would take 20 ms, but calls in a row then took
// 250 ms every few calls while the system gathered them (see the note
// above).  With its own fill limit,
// what became of every seed, the regions left without a cell, and no
// console line; no argument is written.  A line image with a value that is
// neither 0 nor -1 gives only `first_non_line`.
Rcpp::List segment_cells(Rcpp::NumericMatrix lines, Rcpp::NumericMatrix seeds, double fill_limit,
                         bool merge) {
    const int nrow = lines.nrow();
    const int ncol = lines.ncol();
    Rcpp::IntegerMatrix labels(Rcpp::no_init(nrow, ncol));
    morvatex::populate_pages(labels.begin(), static_cast<std::size_t>(nrow) * ncol * sizeof(int));
    const index_t bad = morvatex::copy_line_labels(lines.begin(), nrow, ncol, labels.begin());
    if (bad >= 0)
        return Rcpp::List::create(Rcpp::Named("first_non_line") = static_cast<double>(bad + 1));
    morvatex::poll_interrupt();
    Rcpp::NumericMatrix table = Rcpp::clone(seeds);
    Rcpp::IntegerVector outcome(Rcpp::no_init(table.nrow()));
    Rcpp::IntegerVector in_empty(Rcpp::no_init(table.nrow()));
    morvatex::EmptyRegions empty = {0, 0};
    const morvatex::WatershedCounts counts = morvatex::segment_labels(
        labels.begin(), nrow, ncol, table.begin(), table.nrow(), table.ncol(),
        morvatex::waiting_limit(fill_limit, true), merge, outcome.begin(), in_empty.begin(), empty);
    morvatex::poll_interrupt();
    Rcpp::LogicalVector empty_start(in_empty.begin(), in_empty.end());
    return Rcpp::List::create(
        Rcpp::Named("first_non_line") = 0.0, Rcpp::Named("labels") = labels,
        Rcpp::Named("seeds") = table, Rcpp::Named("outcome") = outcome,
        Rcpp::Named("codes") = outcome_codes(), Rcpp::Named("solved") = counts.solved,
        Rcpp::Named("issues") = counts.issues, Rcpp::Named("in_empty_region") = empty_start,
        Rcpp::Named("empty_regions") = static_cast<double>(empty.regions),
        Rcpp::Named("empty_pixels") = static_cast<double>(empty.pixels));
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
    // A refused copy is not complete: nothing is walked on it.
    if (bad >= 0)
        return Rcpp::List::create(Rcpp::Named("first_non_line") = static_cast<double>(bad + 1));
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

// The rings of every cell of a label image, integer or double.
morvatex::CellRings trace_labels(SEXP labels) {
    SEXP dim = Rf_getAttrib(labels, R_DimSymbol);
    const int nrow = INTEGER(dim)[0];
    const int ncol = INTEGER(dim)[1];
    if (TYPEOF(labels) == REALSXP) return morvatex::trace_cell_rings(REAL(labels), nrow, ncol);
    if (TYPEOF(labels) == INTSXP) return morvatex::trace_cell_rings(INTEGER(labels), nrow, ncol);
    throw std::invalid_argument("a label image must be an integer or double matrix");
}

// A closed ring as the n x 2 matrix of an sf geometry.
SEXP ring_matrix(const morvatex::CellRings& rings, std::size_t begin, std::size_t end) {
    const R_xlen_t n = static_cast<R_xlen_t>(end - begin);
    SEXP m = Rf_allocMatrix(REALSXP, static_cast<int>(n), 2);
    double* v = REAL(m);
    for (R_xlen_t k = 0; k < n; ++k) {
        v[k] = rings.x[begin + static_cast<std::size_t>(k)];
        v[n + k] = rings.y[begin + static_cast<std::size_t>(k)];
    }
    return m;
}

// The class of an sf geometry: c("XY", type, "sfg").
SEXP sfg_class(const char* type) {
    SEXP c = Rf_allocVector(STRSXP, 3);
    SET_STRING_ELT(c, 0, Rf_mkChar("XY"));
    SET_STRING_ELT(c, 1, Rf_mkChar(type));
    SET_STRING_ELT(c, 2, Rf_mkChar("sfg"));
    return c;
}

// One sf geometry per cell: a POLYGON (a list of rings, shell first), or a
// MULTIPOLYGON (a list of them) for a cell of several parts.  R's C API
// rather than Rcpp's templates, whose debug information would cost more
// than the rest of these routines.  Every new object goes into a protected
// list as soon as it exists.
SEXP sf_geometries(const morvatex::CellRings& rings) {
    const std::size_t ncells = rings.ids.size();
    SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(ncells)));
    SEXP polygon = PROTECT(sfg_class("POLYGON"));
    SEXP multi = PROTECT(sfg_class("MULTIPOLYGON"));
    std::size_t part = 0;
    std::size_t ring = 0;
    std::size_t corner = 0;
    for (std::size_t k = 0; k < ncells; ++k) {
        const std::size_t part_end = rings.cell_end[k];
        const bool several = part_end - part > 1;
        SEXP geometry = R_NilValue;
        if (several) {
            geometry = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(part_end - part));
            SET_VECTOR_ELT(out, static_cast<R_xlen_t>(k), geometry);
        }
        for (std::size_t p = part; p < part_end; ++p) {
            const std::size_t ring_end = rings.part_end[p];
            SEXP list = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(ring_end - ring));
            if (several)
                SET_VECTOR_ELT(geometry, static_cast<R_xlen_t>(p - part), list);
            else
                SET_VECTOR_ELT(out, static_cast<R_xlen_t>(k), list);
            for (std::size_t r = ring; r < ring_end; ++r) {
                SET_VECTOR_ELT(list, static_cast<R_xlen_t>(r - ring),
                               ring_matrix(rings, corner, rings.ring_end[r]));
                corner = rings.ring_end[r];
            }
            ring = ring_end;
            if (!several) Rf_setAttrib(list, R_ClassSymbol, polygon);
        }
        if (several) Rf_setAttrib(geometry, R_ClassSymbol, multi);
        part = part_end;
    }
    UNPROTECT(3);
    return out;
}

SEXP double_vector(const std::vector<double>& v) {
    SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), REAL(out));
    return out;
}

SEXP int_vector(const std::vector<int>& v) {
    SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), INTEGER(out));
    return out;
}

// The corners as the columns of a table: id, part and ring (1-based within
// the cell and the part), hole, x, y.
SEXP polygon_table(const morvatex::CellRings& rings) {
    const char* names[] = {"id", "part", "ring", "hole", "x", "y", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    const R_xlen_t n = static_cast<R_xlen_t>(rings.x.size());
    SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, n));
    SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, n));
    SET_VECTOR_ELT(out, 2, Rf_allocVector(INTSXP, n));
    SET_VECTOR_ELT(out, 3, Rf_allocVector(LGLSXP, n));
    SET_VECTOR_ELT(out, 4, int_vector(rings.x));
    SET_VECTOR_ELT(out, 5, int_vector(rings.y));
    double* id = REAL(VECTOR_ELT(out, 0));
    int* part_of = INTEGER(VECTOR_ELT(out, 1));
    int* ring_of = INTEGER(VECTOR_ELT(out, 2));
    int* hole = LOGICAL(VECTOR_ELT(out, 3));
    std::size_t part = 0;
    std::size_t ring = 0;
    std::size_t corner = 0;
    for (std::size_t k = 0; k < rings.ids.size(); ++k) {
        const std::size_t first_part = part;
        for (; part < rings.cell_end[k]; ++part) {
            const std::size_t first_ring = ring;
            for (; ring < rings.part_end[part]; ++ring) {
                for (; corner < rings.ring_end[ring]; ++corner) {
                    id[corner] = rings.ids[k];
                    part_of[corner] = static_cast<int>(part - first_part) + 1;
                    ring_of[corner] = static_cast<int>(ring - first_ring) + 1;
                    hole[corner] = ring > first_ring;
                }
            }
        }
    }
    UNPROTECT(1);
    return out;
}

// The polygons of the cells: list(bad, table) with the table of corners,
// or list(bad, id, geometry) with sf geometries.  `bad` is 0, or the
// 1-based index of the first positive value that is no usable id, and
// then comes alone.
SEXP cell_polygons(SEXP labels, bool sf) {
    const morvatex::CellRings rings = trace_labels(labels);
    if (rings.bad >= 0) {
        const char* names[] = {"bad", ""};
        SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(out, 0, Rf_ScalarReal(static_cast<double>(rings.bad + 1)));
        UNPROTECT(1);
        return out;
    }
    morvatex::poll_interrupt();
    const char* table_names[] = {"bad", "table", ""};
    const char* sf_names[] = {"bad", "id", "geometry", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, sf ? sf_names : table_names));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(0.0));
    if (sf) {
        SET_VECTOR_ELT(out, 1, double_vector(rings.ids));
        SET_VECTOR_ELT(out, 2, sf_geometries(rings));
    } else {
        SET_VECTOR_ELT(out, 1, polygon_table(rings));
    }
    UNPROTECT(1);
    return out;
}

// The GeoJSON of the cells written to `path`, with the measurements of the
// rows of `values` (a double matrix, one column per name, UTF-8) matched by
// `ids`.  Nothing is opened when an id of the image is unusable; returns
// `bad` as above.
double write_cells_geojson(SEXP labels, SEXP path, SEXP object_type, SEXP ids, SEXP names,
                           SEXP values) {
    const morvatex::CellRings rings = trace_labels(labels);
    if (rings.bad >= 0) return static_cast<double>(rings.bad + 1);
    morvatex::poll_interrupt();
    morvatex::Measurements measures;
    measures.ids.assign(REAL(ids), REAL(ids) + Rf_xlength(ids));
    for (R_xlen_t m = 0; m < Rf_xlength(names); ++m)
        measures.names.push_back(CHAR(STRING_ELT(names, m)));
    measures.values = REAL(values);
    morvatex::write_geojson(rings, CHAR(STRING_ELT(path, 0)), CHAR(STRING_ELT(object_type, 0)),
                            measures);
    return 0.0;
}

// An R result allocated and filled by `fill`, with R's own errors in there
// (memory running out) turned into a C++ exception: the frames above it
// then unwind, freeing what they own, before END_RCPP hands the error on to
// R.  A plain R error would jump over their destructors.  `fill` owns
// nothing with a destructor and uses R's C API only, since the jump passes
// over its own frame.
template <typename Fill>
SEXP r_result(Fill fill) {
    return Rcpp::unwindProtect([&]() -> SEXP { return fill(); });
}

// The rows and columns of a matrix argument that the R side has checked.
void matrix_dims(SEXP x, int& nrow, int& ncol) {
    if (!Rf_isMatrix(x)) throw std::invalid_argument("not a matrix");
    const SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    nrow = INTEGER(dim)[0];
    ncol = INTEGER(dim)[1];
}

// The columns of the per-cell table, ids ascending, 1-based rows and
// columns, and `bad`: 0, or the 1-based index of the first positive value
// that is not a whole number (the columns are then empty).
SEXP cell_table(SEXP labels) {
    int nrow = 0, ncol = 0;
    matrix_dims(labels, nrow, ncol);
    if (TYPEOF(labels) != REALSXP && TYPEOF(labels) != INTSXP)
        throw std::invalid_argument("a label image must be an integer or double matrix");
    const morvatex::CellSummaries found =
        TYPEOF(labels) == REALSXP ? morvatex::summarise_cells(REAL(labels), nrow, ncol)
                                  : morvatex::summarise_cells(INTEGER(labels), nrow, ncol);
    return r_result([&] {
        const std::vector<morvatex::CellSummary>& cells = found.cells;
        const R_xlen_t n = static_cast<R_xlen_t>(cells.size());
        const char* names[] = {"id",      "area",    "row",     "col", "row_min",
                               "row_max", "col_min", "col_max", "bad", ""};
        SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
        for (int c = 0; c < 4; ++c) SET_VECTOR_ELT(result, c, Rf_allocVector(REALSXP, n));
        for (int c = 4; c < 8; ++c) SET_VECTOR_ELT(result, c, Rf_allocVector(INTSXP, n));
        SET_VECTOR_ELT(result, 8, Rf_ScalarReal(static_cast<double>(found.bad + 1)));
        double* id = REAL(VECTOR_ELT(result, 0));
        double* area = REAL(VECTOR_ELT(result, 1));
        double* row = REAL(VECTOR_ELT(result, 2));
        double* col = REAL(VECTOR_ELT(result, 3));
        int* row_min = INTEGER(VECTOR_ELT(result, 4));
        int* row_max = INTEGER(VECTOR_ELT(result, 5));
        int* col_min = INTEGER(VECTOR_ELT(result, 6));
        int* col_max = INTEGER(VECTOR_ELT(result, 7));
        for (R_xlen_t i = 0; i < n; ++i) {
            const morvatex::CellSummary& s = cells[static_cast<std::size_t>(i)];
            const double a = static_cast<double>(s.area);
            id[i] = s.id;
            area[i] = a;
            row[i] = static_cast<double>(s.row_sum) / a + 1.0;
            col[i] = static_cast<double>(s.col_sum) / a + 1.0;
            row_min[i] = s.row_min + 1;
            row_max[i] = s.row_max + 1;
            col_min[i] = s.col_min + 1;
            col_max[i] = s.col_max + 1;
        }
        UNPROTECT(1);
        return result;
    });
}

// The touching pairs of a label image, cell < neighbour, ascending, and
// `bad`: 0, or the 1-based index of the first positive value that is no
// int id (the pairs are then empty).  A double image is checked in the
// scan's own pass; an integer one holds nothing to refuse, and is read as
// doubles, as getInteractionsC() reads it.
SEXP cell_contacts(SEXP labels) {
    int nrow = 0, ncol = 0;
    matrix_dims(labels, nrow, ncol);
    const index_t n = static_cast<index_t>(nrow) * ncol;
    morvatex::ContactLists lists;
    index_t bad = -1;
    if (TYPEOF(labels) == INTSXP) {
        const std::unique_ptr<double[]> image = fresh_doubles(static_cast<std::size_t>(n));
        morvatex::to_doubles(INTEGER(labels), n, image.get());
        morvatex::poll_interrupt();
        lists = morvatex::find_contacts(image.get(), nrow, ncol);
    } else if (TYPEOF(labels) == REALSXP) {
        bool any_bad = false;
        lists = morvatex::find_contacts(REAL(labels), nrow, ncol, &any_bad);
        if (any_bad) bad = morvatex::first_bad_int_id(REAL(labels), n);
    } else {
        throw std::invalid_argument("a label image must be an integer or double matrix");
    }
    morvatex::poll_interrupt();
    const morvatex::ContactPairs pairs = morvatex::contact_pairs(lists);
    lists = morvatex::ContactLists();
    return r_result([&] {
        const R_xlen_t k = static_cast<R_xlen_t>(pairs.cell.size());
        const char* names[] = {"cell", "neighbour", "bad", ""};
        SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(result, 0, Rf_allocVector(INTSXP, k));
        SET_VECTOR_ELT(result, 1, Rf_allocVector(INTSXP, k));
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal(static_cast<double>(bad + 1)));
        std::copy(pairs.cell.begin(), pairs.cell.end(), INTEGER(VECTOR_ELT(result, 0)));
        std::copy(pairs.neighbour.begin(), pairs.neighbour.end(), INTEGER(VECTOR_ELT(result, 1)));
        UNPROTECT(1);
        return result;
    });
}

// 1-based index of the first value of a line image that is neither 0 nor -1
// (NA included), or 0 when there is none.  Logical images hold lines as TRUE,
// so only their NA is refused.
double first_non_line(SEXP lines) {
    const index_t n = Rf_xlength(lines);
    switch (TYPEOF(lines)) {
        case REALSXP:
            return static_cast<double>(morvatex::first_non_line(REAL(lines), n) + 1);
        case INTSXP:
            return static_cast<double>(morvatex::first_non_line(INTEGER(lines), n) + 1);
        case LGLSXP:
            return static_cast<double>(morvatex::first_na_logical(LOGICAL(lines), n) + 1);
        default:
            throw std::invalid_argument("a line image must be a logical, integer or double matrix");
    }
}

// 1-based index of the first positive value of a label image that is no int
// id, or 0 when there is none; integer images hold none.
double first_bad_id(SEXP labels) {
    switch (TYPEOF(labels)) {
        case REALSXP:
            return static_cast<double>(
                morvatex::first_bad_int_id(REAL(labels), Rf_xlength(labels)) + 1);
        case INTSXP:
            return 0;
        default:
            throw std::invalid_argument("a label image must be an integer or double matrix");
    }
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

extern "C" SEXP _Morvatex_segment_cells(SEXP linesSEXP, SEXP seedsSEXP, SEXP fill_limitSEXP,
                                        SEXP mergeSEXP) {
    return interface_frame([&] {
        const bool merge = Rcpp::as<bool>(mergeSEXP);
        const double fill_limit = Rcpp::as<double>(fill_limitSEXP);
        Rcpp::NumericMatrix seeds(seedsSEXP);
        Rcpp::NumericMatrix lines(linesSEXP);
        return Rcpp::RObject(Rcpp::wrap(segment_cells(lines, seeds, fill_limit, merge)));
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

// The image routines of the R interface: the per-cell table, the touching
// pairs, and the value checks of line and label images.  Their arguments
// are R's own objects, read in place.

extern "C" SEXP _Morvatex_cell_table(SEXP labelsSEXP) {
    return interface_frame([&] { return Rcpp::RObject(cell_table(labelsSEXP)); });
}

extern "C" SEXP _Morvatex_cell_contacts(SEXP labelsSEXP) {
    return interface_frame([&] { return Rcpp::RObject(cell_contacts(labelsSEXP)); });
}

extern "C" SEXP _Morvatex_first_non_line(SEXP linesSEXP) {
    return interface_frame([&] { return Rcpp::RObject(Rcpp::wrap(first_non_line(linesSEXP))); });
}

extern "C" SEXP _Morvatex_first_bad_id(SEXP labelsSEXP) {
    return interface_frame([&] { return Rcpp::RObject(Rcpp::wrap(first_bad_id(labelsSEXP))); });
}

// The polygons of the R interface (polygons.cpp).
extern "C" SEXP _Morvatex_cell_polygons(SEXP labelsSEXP, SEXP sfSEXP) {
    return interface_frame([&] {
        const bool sf = Rcpp::as<bool>(sfSEXP);
        return Rcpp::RObject(cell_polygons(labelsSEXP, sf));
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
        return Rcpp::RObject(Rf_ScalarReal(write_cells_geojson(
            labelsSEXP, pathSEXP, object_typeSEXP, idsSEXP, namesSEXP, valuesSEXP)));
    });
}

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

// The measurements of the R interface (measure.cpp).  Their R functions
// have checked every argument: labels are an integer or double matrix,
// images a list whose elements each hold one or more channels of the label
// image's size, points double vectors.
namespace {

morvatex::LabelImage measured_labels(SEXP labels) {
    const SEXP dim = Rf_getAttrib(labels, R_DimSymbol);
    morvatex::LabelImage image{nullptr, nullptr, INTEGER(dim)[0], INTEGER(dim)[1]};
    if (TYPEOF(labels) == REALSXP)
        image.real = REAL(labels);
    else
        image.integer = INTEGER(labels);
    return image;
}

Rcpp::NumericVector cell_ids(const morvatex::CellSet& cells) {
    return Rcpp::NumericVector(cells.ids.begin(), cells.ids.end());
}

Rcpp::List bad_labels(const morvatex::CellSet& cells) {
    return Rcpp::List::create(Rcpp::Named("bad") = static_cast<double>(cells.bad + 1));
}

// The cells that points are assigned to or counted in.  A bad id is for the
// caller to answer (bad_labels); otherwise the image has been read, a phase
// of its own, and an interrupt is taken before the points.
morvatex::CellSet point_cells(const morvatex::LabelImage& labels) {
    const index_t pixels = static_cast<index_t>(labels.nrow) * labels.ncol;
    morvatex::CellSet cells =
        morvatex::find_cells(labels, morvatex::threads_for(pixels, morvatex::Work::copies));
    if (cells.bad < 0) morvatex::poll_interrupt();
    return cells;
}

}  // namespace

extern "C" SEXP _Morvatex_cell_intensities(SEXP labelsSEXP, SEXP imagesSEXP, SEXP countsSEXP,
                                           SEXP statsSEXP, SEXP na_rmSEXP) {
    return interface_frame([&] {
        const bool na_rm = Rcpp::as<bool>(na_rmSEXP);
        const std::vector<int> stats = Rcpp::as<std::vector<int>>(statsSEXP);
        const std::vector<int> counts = Rcpp::as<std::vector<int>>(countsSEXP);
        const Rcpp::List images(imagesSEXP);
        const morvatex::LabelImage labels = measured_labels(labelsSEXP);
        const index_t pixels = static_cast<index_t>(labels.nrow) * labels.ncol;
        // Element k of `images` holds counts[k] channels one after another.
        std::vector<morvatex::ChannelSource> channels;
        if (counts.size() != static_cast<std::size_t>(images.size()))
            throw std::invalid_argument("one channel count per element of images");
        for (R_xlen_t k = 0; k < images.size(); ++k) {
            const SEXP image = images[k];
            const int count = counts[static_cast<std::size_t>(k)];
            if ((TYPEOF(image) != REALSXP && TYPEOF(image) != INTSXP) ||
                Rf_xlength(image) != pixels * count)
                throw std::invalid_argument(
                    "images must be double or integer, of the label image's size");
            for (index_t c = 0; c < count; ++c) {
                if (TYPEOF(image) == REALSXP)
                    channels.push_back({REAL(image) + c * pixels, nullptr});
                else
                    channels.push_back({nullptr, INTEGER(image) + c * pixels});
            }
        }
        const int threads = morvatex::threads_for(pixels, morvatex::Work::copies);
        const morvatex::CellSet cells = morvatex::find_cells(labels, threads);
        if (cells.bad >= 0) return Rcpp::RObject(Rcpp::wrap(bad_labels(cells)));
        morvatex::poll_interrupt();
        Rcpp::NumericMatrix values(static_cast<int>(cells.ids.size()),
                                   static_cast<int>(channels.size() * stats.size()));
        const index_t empty =
            morvatex::measure_cells(labels, cells, channels, stats, na_rm, values.begin(), threads);
        const Rcpp::List result = Rcpp::List::create(
            Rcpp::Named("bad") = 0.0, Rcpp::Named("id") = cell_ids(cells),
            Rcpp::Named("values") = values, Rcpp::Named("empty") = static_cast<double>(empty));
        return Rcpp::RObject(Rcpp::wrap(result));
    });
}

extern "C" SEXP _Morvatex_cell_assign(SEXP labelsSEXP, SEXP rowSEXP, SEXP colSEXP) {
    return interface_frame([&] {
        const Rcpp::NumericVector col(colSEXP);
        const Rcpp::NumericVector row(rowSEXP);
        const morvatex::LabelImage labels = measured_labels(labelsSEXP);
        const morvatex::CellSet cells = point_cells(labels);
        if (cells.bad >= 0) return Rcpp::RObject(Rcpp::wrap(bad_labels(cells)));
        Rcpp::NumericVector id(row.size());
        morvatex::assign_points(labels, row.begin(), col.begin(), row.size(), id.begin(),
                                morvatex::threads_for(row.size(), morvatex::Work::copies));
        const Rcpp::List result =
            Rcpp::List::create(Rcpp::Named("bad") = 0.0, Rcpp::Named("id") = id);
        return Rcpp::RObject(Rcpp::wrap(result));
    });
}

extern "C" SEXP _Morvatex_cell_counts(SEXP labelsSEXP, SEXP rowSEXP, SEXP colSEXP, SEXP featureSEXP,
                                      SEXP nfeaturesSEXP) {
    return interface_frame([&] {
        const int nfeatures = Rcpp::as<int>(nfeaturesSEXP);
        const int* feature = Rf_isNull(featureSEXP) ? nullptr : INTEGER(featureSEXP);
        const Rcpp::NumericVector col(colSEXP);
        const Rcpp::NumericVector row(rowSEXP);
        const morvatex::LabelImage labels = measured_labels(labelsSEXP);
        const morvatex::CellSet cells = point_cells(labels);
        if (cells.bad >= 0) return Rcpp::RObject(Rcpp::wrap(bad_labels(cells)));
        morvatex::CellCounts counts = morvatex::count_points(
            labels, cells, row.begin(), col.begin(), feature, row.size(), nfeatures,
            morvatex::threads_for(row.size(), morvatex::Work::copies));
        if (counts.p.back() > std::numeric_limits<int>::max())
            throw std::length_error("the counts have more than 2^31 - 1 nonzero entries");
        Rcpp::IntegerVector p(counts.p.begin(), counts.p.end());
        Rcpp::IntegerVector i(counts.i.begin(), counts.i.end());
        std::vector<int>().swap(counts.i);
        Rcpp::NumericVector x(counts.x.begin(), counts.x.end());
        const Rcpp::List result =
            Rcpp::List::create(Rcpp::Named("bad") = 0.0, Rcpp::Named("id") = cell_ids(cells),
                               Rcpp::Named("p") = p, Rcpp::Named("i") = i, Rcpp::Named("x") = x,
                               Rcpp::Named("no_cell") = static_cast<double>(counts.no_cell),
                               Rcpp::Named("no_feature") = static_cast<double>(counts.no_feature));
        return Rcpp::RObject(Rcpp::wrap(result));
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

// The regions of a slide's tiles and their join (slides.cpp).
extern "C" SEXP _Morvatex_slide_tile_regions(SEXP values, SEXP width, SEXP height);
extern "C" SEXP _Morvatex_slide_join_regions(SEXP nodes, SEXP a, SEXP b);
extern "C" SEXP _Morvatex_slide_sure_region(SEXP fill_limit);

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
    // The tests' routine that waits for an interrupt.
    {"_Morvatex_wait_for_interrupt", (DL_FUNC)(void (*)())&_Morvatex_wait_for_interrupt, 1},

    // The measurements per cell.
    {"_Morvatex_cell_intensities", (DL_FUNC)(void (*)())&_Morvatex_cell_intensities, 5},
    {"_Morvatex_cell_assign", (DL_FUNC)(void (*)())&_Morvatex_cell_assign, 3},
    {"_Morvatex_cell_counts", (DL_FUNC)(void (*)())&_Morvatex_cell_counts, 5},

    // Distances, margins of chosen cells and the native limits.
    {"_Morvatex_cell_expand", (DL_FUNC)(void (*)())&_Morvatex_cell_expand, 3},
    {"_Morvatex_cell_seeds", (DL_FUNC)(void (*)())&_Morvatex_cell_seeds, 1},
    {"_Morvatex_cell_margin", (DL_FUNC)(void (*)())&_Morvatex_cell_margin, 5},
    {"_Morvatex_limits", (DL_FUNC)(void (*)())&_Morvatex_limits, 0},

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
    pending_jump = R_MakeUnwindCont();
    R_PreserveObject(pending_jump);
}

// The waiting workers end before the library's code goes away.
extern "C" void R_unload_Morvatex(DllInfo*) {
    morvatex::stop_workers();
    if (pending_jump != nullptr) R_ReleaseObject(pending_jump);
    pending_jump = nullptr;
}
