// Cell contacts.
#include "morvatex.h"

Rcpp::List getInteractionsC(Rcpp::NumericMatrix image) {
    Rcpp::stop("getInteractionsC is not built yet");
    return Rcpp::List();
}
