// The R interface's passes over whole images: the value checks of line and
// label images, the private copies of a line image (double for the masks,
// int for the watershed), checked as they are made, and the conversions
// (the masks' result from the kernels' doubles, integer labels to doubles).
// Each is one read, and perhaps one write, per pixel, which at 4096^2 costs
// more than half of a segmentation's time on one thread, so they run on the
// worker threads, over one split of the pixels (ImageBlocks), into memory
// allocated before the workers start.  The values do not depend on the
// split: every pixel is written from its own value alone, and a check gives
// the first failing pixel in storage order, which the R side names in its
// error: each block finds its own first, and the lowest block that found
// one wins (first_found), so the answer is that of one thread.
#include "copies.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using morvatex::index_t;

// The pixels of an image in blocks of consecutive flat indices, on the
// threads that a pass over them deserves.
struct ImageBlocks {
    int threads;
    morvatex::Split split;

    explicit ImageBlocks(index_t pixels)
        : threads(morvatex::threads_for(pixels, morvatex::Work::copies)),
          split(morvatex::split_for_threads(pixels, threads)) {}

    // The first index that find(begin, end) gives over the whole image.
    template <typename Find>
    index_t first(Find find) const {
        return morvatex::first_found(split, threads,
                                     [&](index_t, index_t b, index_t e) { return find(b, e); });
    }
};

index_t pixels_of(int nrow, int ncol) { return static_cast<index_t>(nrow) * ncol; }

// A copy of a whole image of 16384^2 takes about half a second on one
// thread, so the copies poll for interrupts on the way, every 2^16 values
// (some tens of microseconds): often enough to answer within milliseconds,
// seldom enough to cost nothing that can be measured.
const index_t poll_stretch = 16 * morvatex::line_stretch;

// find(begin, end) over [begin, end) in stretches of poll_stretch, polling
// between, until one finds a bad value: its index, or -1.
template <typename Find>
index_t find_in_stretches(index_t begin, index_t end, Find find) {
    for (index_t start = begin; start < end; start += poll_stretch) {
        const index_t found = find(start, std::min(end, start + poll_stretch));
        if (found >= 0) return found;
        morvatex::poll_interrupt();
    }
    return -1;
}

// Values per stretch of the id check; a stretch with a bad value is
// searched again.
const index_t check_block = 4096;

index_t first_bad_id_in(const double* v, index_t begin, index_t end) {
    for (index_t start = begin; start < end; start += check_block) {
        const index_t stop = std::min(end, start + check_block);
        if (morvatex::any_bad_int_id(v + start, stop - start))
            return morvatex::find_bad_int_id(v, start, stop);
    }
    return -1;
}

// copy_line_labels' stretch: the scan of first_non_line, writing to_int of
// 0, -0.0 and -1 as -1 where the value is -1 and 0 elsewhere.  The SSE2 form
// gives the same bits: it covers the same stretches, writes the same value
// into every pixel of each (a comparison's all-ones lane is -1 as an int),
// and a stretch with a bad value is searched again by the same
// find_non_line.  The compiler leaves the plain form scalar at R's -O2: at
// 4096^2 on one thread, with a line on one pixel in sixteen, allocation and
// copy took 63 ms so and 41 ms in this form.
index_t copy_labels(const double* lines, index_t begin, index_t end, int* labels) {
#if MORVATEX_SIMD
    const __m128d zero = _mm_setzero_pd();
    const __m128d line = _mm_set1_pd(-1.0);
    for (index_t start = begin; start < end; start += morvatex::line_stretch) {
        const index_t stop = std::min(end, start + morvatex::line_stretch);
        __m128d ok = _mm_castsi128_pd(_mm_set1_epi32(-1));
        index_t i = start;
        for (; i + 4 <= stop; i += 4) {
            const __m128d a = _mm_loadu_pd(lines + i);
            const __m128d b = _mm_loadu_pd(lines + i + 2);
            const __m128d la = _mm_cmpeq_pd(a, line);
            const __m128d lb = _mm_cmpeq_pd(b, line);
            ok = _mm_and_pd(ok, _mm_and_pd(_mm_or_pd(la, _mm_cmpeq_pd(a, zero)),
                                           _mm_or_pd(lb, _mm_cmpeq_pd(b, zero))));
            const __m128 low =
                _mm_shuffle_ps(_mm_castpd_ps(la), _mm_castpd_ps(lb), _MM_SHUFFLE(2, 0, 2, 0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(labels + i), _mm_castps_si128(low));
        }
        bool bad = _mm_movemask_pd(ok) != 3;
        for (; i < stop; ++i) {
            labels[i] = -(lines[i] == -1.0);
            bad |= !morvatex::is_line_value(lines[i]);
        }
        if (bad) return morvatex::find_non_line(lines, start, stop);
    }
    return -1;
#else
    return morvatex::first_non_line(lines, begin, end,
                                    [labels](index_t i, double v) { labels[i] = -(v == -1.0); });
#endif
}

}  // namespace

index_t morvatex::first_non_line(const double* lines, index_t n) {
    return ImageBlocks(n).first([&](index_t b, index_t e) { return first_non_line(lines, b, e); });
}

index_t morvatex::first_non_line(const int* lines, index_t n) {
    return ImageBlocks(n).first([&](index_t b, index_t e) { return first_non_line(lines, b, e); });
}

// R's logical NA is INT_MIN, as its integer NA.
index_t morvatex::first_na_logical(const int* lines, index_t n) {
    return ImageBlocks(n).first([&](index_t b, index_t e) {
        for (index_t i = b; i < e; ++i)
            if (lines[i] == NA_INT) return i;
        return index_t(-1);
    });
}

index_t morvatex::first_bad_int_id(const double* labels, index_t n) {
    return ImageBlocks(n).first(
        [&](index_t b, index_t e) { return first_bad_id_in(labels, b, e); });
}

// A bad value ends the copy of its block: the call is refused, and what the
// copy holds then is never read.
index_t morvatex::copy_line_image(const double* lines, int nrow, int ncol, double* work) {
    return ImageBlocks(pixels_of(nrow, ncol)).first([&](index_t begin, index_t end) {
        return find_in_stretches(begin, end, [&](index_t b, index_t e) {
            return first_non_line(lines, b, e, [work](index_t i, double v) { work[i] = v; });
        });
    });
}

index_t morvatex::copy_line_labels(const double* lines, int nrow, int ncol, int* labels) {
    return ImageBlocks(pixels_of(nrow, ncol)).first([&](index_t begin, index_t end) {
        return find_in_stretches(
            begin, end, [&](index_t b, index_t e) { return copy_labels(lines, b, e, labels); });
    });
}

void morvatex::to_flags(const double* mask, int nrow, int ncol, int* flags) {
    const ImageBlocks image(pixels_of(nrow, ncol));
    for_each_block(image.split, image.threads, [&](index_t, index_t begin, index_t end) {
        find_in_stretches(begin, end, [&](index_t b, index_t e) {
            for (index_t i = b; i < e; ++i) flags[i] = mask[i] != 0.0;
            return index_t(-1);
        });
    });
}

void morvatex::to_doubles(const int* image, index_t n, double* out) {
    const double na = na_real();
    const ImageBlocks blocks(n);
    for_each_block(blocks.split, blocks.threads, [&](index_t, index_t begin, index_t end) {
        for (index_t i = begin; i < end; ++i)
            out[i] = image[i] == NA_INT ? na : static_cast<double>(image[i]);
    });
}
