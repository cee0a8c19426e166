// Outline and filled masks.
#include "morvatex.h"

Rcpp::NumericMatrix generate_maskC(Rcpp::NumericMatrix mask, Rcpp::NumericMatrix work,
                                   Rcpp::NumericMatrix seeds) {
    Rcpp::stop("generate_maskC is not built yet");
    return mask;
}

Rcpp::NumericMatrix fillMaskC(Rcpp::NumericMatrix mask, Rcpp::NumericMatrix work,
                              Rcpp::NumericMatrix seeds) {
    Rcpp::stop("fillMaskC is not built yet");
    return mask;
}
