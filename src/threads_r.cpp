// The R side of the thread control (threads.cpp, morvatex.h).
#include <Rcpp.h>

#include "glue.h"

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace glue {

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
extern "C" SEXP _Morvatex_thread_control(SEXP whatSEXP, SEXP valueSEXP) {
    BEGIN_RCPP
    const morvatex::CallScope scope;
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

}  // namespace glue
