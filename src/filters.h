// filters.cpp: the Gaussian smoothing of an image, in plain C++.
#ifndef MORVATEX_FILTERS_H
#define MORVATEX_FILTERS_H

#include "morvatex.h"

#include <vector>

namespace morvatex {

// The kernel's extent for a standard deviation: whole pixels out to
// 4 sigma, rounded to the nearest (int(4 sigma + 0.5)), 0 for sigma below
// 1e-15, where the image is copied as it is.  Above gaussian_radius_limit
// the call is refused.
const int gaussian_radius_limit = 1 << 20;
int gaussian_radius(double sigma);

// The half kernel w[0 .. radius]: exp(-k^2 / (2 sigma^2)), divided by the
// sum of the whole kernel w[0] + 2 (w[1] + ... + w[radius]).
std::vector<double> gaussian_weights(double sigma, int radius);

// `out` = the image smoothed down its columns and then along its rows,
// every pixel beyond an edge taking the value of the nearest edge pixel.
// Pixel (i, j) is sum_k w[|k|] v(i, j + k) over k = -radius .. radius,
// taken as w[0] v(i, j) + (w[1] (v(i, j - 1) + v(i, j + 1)) + ...) in
// increasing k, where v(i, j) is the same sum down column j; `in` and `out`
// must not overlap.
void gaussian_smooth(const double* in, int nrow, int ncol, const std::vector<double>& weights,
                     double* out);

}  // namespace morvatex

#endif
