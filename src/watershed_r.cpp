// The R side of the watershed (watershed.h): watershedC, and segment_cells
// of the R interface, with the outcome codes that R's factors are made of.
#include <Rcpp.h>

#include "copies.h"
#include "glue.h"
#include "watershed.h"

#include <cstddef>

namespace glue {

Rcpp::List watershedC(Rcpp::NumericMatrix image, Rcpp::NumericMatrix seeds) {
    const morvatex::WatershedCounts counts = morvatex::run_watershed(
        image.begin(), image.nrow(), image.ncol(), seeds.begin(), seeds.nrow(), seeds.ncol(),
        morvatex::watershed_fill_limit, nullptr);
    Rprintf("%d solved of %d issues\n", counts.solved, counts.issues);
    return Rcpp::List::create(image, seeds);
}

// The routines of the R interface, on copies of their arguments: the same
// kernels with a fill limit of the caller's, what became of every seed, and
// no console line.  Their full-image copies and conversions run on the
// worker threads (copies.cpp).  The copy of the lines also finds the first
// value that is neither 0 nor -1, so that the R side need not read the
// image once more to refuse it: `first_non_line`, 1-based, or 0 when there
// is none.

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

}  // namespace glue
