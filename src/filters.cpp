// The Gaussian smoothing of an image: separable, down the columns and then
// along the rows, with nearest-edge values beyond the image.
//
// The two passes are fused by blocks of columns: a block keeps a ring of
// the columns smoothed down their length that its output columns need (the
// 2 radius + 1 around the one being written, or every column of the image
// when it has fewer), smooths each column once as the window reaches it,
// and writes each output column from the ring.  So the image is read once
// and the result written once, with no full-size scratch image: the working
// set is the ring, (2 radius + 1) x nrow doubles per block running (272 KiB
// at sigma 2 for 4096 rows), which stays in the cache while it is read.  A
// block smooths the radius columns beyond each of its edges too, which its
// neighbours smooth again: at sigma 2 and 4096 columns on 8 threads, 16
// blocks of 256 columns smooth 6% of the columns twice.
//
// Every output pixel is the same sum in the same order whatever the
// blocks: the column pass of a pixel reads only its own column, and the row
// pass reads the same smoothed values in the same order of k.  The result
// is therefore the same at every thread count.
#include "filters.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace morvatex {

int gaussian_radius(double sigma) {
    if (!(sigma >= 0) || !(sigma < std::numeric_limits<double>::infinity()))
        throw std::invalid_argument("sigma must be a finite number of at least 0");
    if (sigma <= 1e-15) return 0;
    const double r = std::floor(4.0 * sigma + 0.5);
    if (!(r <= static_cast<double>(gaussian_radius_limit)))
        throw std::invalid_argument("sigma is too large");
    return static_cast<int>(r);
}

std::vector<double> gaussian_weights(double sigma, int radius) {
    std::vector<double> w(static_cast<std::size_t>(radius) + 1, 1.0);
    if (radius == 0) return w;
    const double a = -0.5 / (sigma * sigma);
    double sum = 0;
    for (int k = radius; k >= 1; --k) {
        const double kk = static_cast<double>(k) * k;
        w[static_cast<std::size_t>(k)] = std::exp(a * kk);
        sum += w[static_cast<std::size_t>(k)];
    }
    sum = 1.0 + 2.0 * sum;
    for (double& v : w) v /= sum;
    return w;
}

}  // namespace morvatex

namespace {

using morvatex::index_t;

// One weighted sum per row i: w[0] cols[radius][i] + sum_k w[k]
// (cols[radius - k][i] + cols[radius + k][i]), k increasing.  For the
// column pass, cols[j] = pad + j, pad holding the column with `radius`
// copies of its first value before it and of its last after it (nrow + 2
// radius values), which is the sum with nearest-edge values term for term;
// for the row pass, cols[j] is the smoothed column at offset j - radius,
// the edge columns already resolved.
void weighted_sums(const double* const* cols, int nrow, const double* w, int radius, double* out) {
    const double* mid = cols[radius];
    int i = 0;
#if MORVATEX_SIMD
    // Eight rows at once, in four sums of two: the same products and sums
    // in the same order for each row as the scalar loop, which SSE2's mulpd
    // and addpd round alike.  Four independent sums keep the adder busy
    // where one would wait on each addition's latency (220 ms for 4096^2 at
    // sigma 2 with one sum of two rows, 110 ms with four).
    const __m128d w0 = _mm_set1_pd(w[0]);
    for (; i + 8 <= nrow; i += 8) {
        __m128d a0 = _mm_mul_pd(w0, _mm_loadu_pd(mid + i));
        __m128d a1 = _mm_mul_pd(w0, _mm_loadu_pd(mid + i + 2));
        __m128d a2 = _mm_mul_pd(w0, _mm_loadu_pd(mid + i + 4));
        __m128d a3 = _mm_mul_pd(w0, _mm_loadu_pd(mid + i + 6));
        for (int k = 1; k <= radius; ++k) {
            const __m128d wk = _mm_set1_pd(w[k]);
            const double* lo = cols[radius - k] + i;
            const double* hi = cols[radius + k] + i;
            a0 = _mm_add_pd(a0, _mm_mul_pd(wk, _mm_add_pd(_mm_loadu_pd(lo), _mm_loadu_pd(hi))));
            a1 = _mm_add_pd(a1,
                            _mm_mul_pd(wk, _mm_add_pd(_mm_loadu_pd(lo + 2), _mm_loadu_pd(hi + 2))));
            a2 = _mm_add_pd(a2,
                            _mm_mul_pd(wk, _mm_add_pd(_mm_loadu_pd(lo + 4), _mm_loadu_pd(hi + 4))));
            a3 = _mm_add_pd(a3,
                            _mm_mul_pd(wk, _mm_add_pd(_mm_loadu_pd(lo + 6), _mm_loadu_pd(hi + 6))));
        }
        _mm_storeu_pd(out + i, a0);
        _mm_storeu_pd(out + i + 2, a1);
        _mm_storeu_pd(out + i + 4, a2);
        _mm_storeu_pd(out + i + 6, a3);
    }
#endif
    for (; i < nrow; ++i) {
        double acc = w[0] * mid[i];
        for (int k = 1; k <= radius; ++k) acc += w[k] * (cols[radius - k][i] + cols[radius + k][i]);
        out[i] = acc;
    }
}

// Rows are taken in strips of this many, so that the 2 radius + 1 columns
// of a strip that the row pass reads stay in the first-level cache.
const int strip_rows = 256;

}  // namespace

namespace morvatex {

void gaussian_smooth(const double* in, int nrow, int ncol, const std::vector<double>& weights,
                     double* out) {
    const index_t count = static_cast<index_t>(nrow) * ncol;
    if (count == 0) return;
    const int radius = static_cast<int>(weights.size()) - 1;
    if (radius == 0) {
        std::copy(in, in + count, out);
        return;
    }
    const double* w = weights.data();
    // Columns held by a block's ring: every column the window of one output
    // column can reach, and no more than the image has.
    const int slots =
        static_cast<int>(std::min<index_t>(2 * static_cast<index_t>(radius) + 1, ncol));
    const int threads = threads_for(count, Work::margins);
    const Split split = split_for_threads(ncol, threads, 2);

    auto block = [&](index_t b) {
        const int y0 = static_cast<int>(split.begin(b));
        const int y1 = static_cast<int>(split.begin(b + 1));
        if (y0 >= y1) return;
        std::unique_ptr<double[]> ring(new double[static_cast<std::size_t>(slots) * nrow]);
        std::unique_ptr<double[]> pad(new double[static_cast<std::size_t>(nrow) + 2 * radius]);
        std::vector<const double*> cols(static_cast<std::size_t>(2 * radius + 1));
        std::vector<const double*> down(static_cast<std::size_t>(2 * radius + 1));
        for (int j = 0; j <= 2 * radius; ++j) down[static_cast<std::size_t>(j)] = pad.get() + j;
        auto slot = [&](int c) { return ring.get() + static_cast<index_t>(c % slots) * nrow; };
        int next = std::max(0, y0 - radius);  // the next column to smooth into the ring
        for (int y = y0; y < y1; ++y) {
            if (stop_requested()) return;
            const int last = std::min(ncol - 1, y + radius);
            for (; next <= last; ++next) {
                const double* src = in + static_cast<index_t>(next) * nrow;
                std::fill(pad.get(), pad.get() + radius, src[0]);
                std::copy(src, src + nrow, pad.get() + radius);
                std::fill(pad.get() + radius + nrow, pad.get() + 2 * radius + nrow, src[nrow - 1]);
                weighted_sums(down.data(), nrow, w, radius, slot(next));
            }
            for (int i0 = 0; i0 < nrow; i0 += strip_rows) {
                const int n = std::min(strip_rows, nrow - i0);
                for (int k = -radius; k <= radius; ++k) {
                    const int c = std::min(ncol - 1, std::max(0, y + k));
                    cols[static_cast<std::size_t>(k + radius)] = slot(c) + i0;
                }
                weighted_sums(cols.data(), n, w, radius, out + static_cast<index_t>(y) * nrow + i0);
            }
        }
    };
    parallel_for(split.blocks, threads, block);
    poll_interrupt();
}

}  // namespace morvatex
