// The R side of the margins (margins.h): growMarginC, and cell_margin of
// the R interface.
#include <Rcpp.h>

#include "glue.h"
#include "margins.h"

#include <algorithm>
#include <vector>

namespace glue {

// The radius is checked and its ring laid out before the result exists.
Rcpp::NumericMatrix growMarginC(Rcpp::NumericMatrix image, int radius) {
    const int nrow = image.nrow();
    const int ncol = image.ncol();
    const morvatex::RingTable ring = morvatex::margin_ring(radius, nrow, ncol);
    Rcpp::NumericMatrix margin(Rcpp::no_init(nrow, ncol));
    morvatex::grow_margin(image.begin(), nrow, ncol, ring, margin.begin());
    return margin;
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

}  // namespace glue
