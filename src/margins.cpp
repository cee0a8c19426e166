// Margin growing.
#include "morvatex.h"

Rcpp::NumericMatrix growMarginC(Rcpp::NumericMatrix image, int radius) {
    Rcpp::stop("growMarginC is not built yet");
    return image;
}
