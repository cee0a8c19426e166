// Seeded watershed segmentation.
#include "morvatex.h"

Rcpp::List watershedC(Rcpp::NumericMatrix image, Rcpp::NumericMatrix seeds) {
    Rcpp::stop("watershedC is not built yet");
    return Rcpp::List::create(image, seeds);
}
