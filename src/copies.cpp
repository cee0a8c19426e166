// The full-image copies and conversions of the R interface's routines: the
// private copy of a line image, checked as it is copied, and the results
// converted from the kernels' doubles.  Each is one read and one write per
// pixel, which at 4096^2 costs more than half of a segmentation's time on
// one thread, so they run by blocks of columns on the worker threads, into
// memory allocated before the workers start.  The values do not depend on
// the split: every pixel is written from its own value alone, and the first
// bad value is the least of the blocks' first ones.
#include "kernels.h"

#include <algorithm>
#include <vector>

namespace {

using morvatex::index_t;

// The image's columns in blocks (morvatex::column_blocks) on the threads
// that a copy deserves.  run(body) calls body(k, begin, end) for every
// block k, with the flat indices of its pixels.
struct CopyBlocks {
    index_t nrow;
    int threads;
    morvatex::ColumnBlocks split;

    CopyBlocks(int rows, int cols)
        : nrow(rows),
          threads(morvatex::threads_for(static_cast<index_t>(rows) * cols, morvatex::Work::copies)),
          split(morvatex::column_blocks(cols, threads)) {}

    template <typename Body>
    void run(Body body) const {
        auto task = [&](index_t k) { body(k, split.begin(k) * nrow, split.begin(k + 1) * nrow); };
        morvatex::parallel_for(split.blocks, threads, task);
    }
};

// A copy of a whole image of 16384^2 takes about half a second on one
// thread, so the copies poll for interrupts on the way, every 2^16 values
// (some tens of microseconds): often enough to answer within milliseconds,
// seldom enough to cost nothing that can be measured.
const index_t stretches_per_poll = 16;

// Copies from[begin .. end) and returns the index of its first value that is
// neither 0 nor -1, or -1.  Stretches without an early exit, so that the
// compiler can test many values at once; only a stretch that holds a bad
// value is searched again.
index_t copy_checked(const double* from, double* to, index_t begin, index_t end) {
    const index_t stretch = 4096;
    index_t first = -1;
    for (index_t start = begin; start < end; start += stretch) {
        const index_t stop = std::min(end, start + stretch);
        bool bad = false;
        for (index_t i = start; i < stop; ++i) {
            const double v = from[i];
            to[i] = v;
            bad |= !morvatex::is_line_value(v);
        }
        if (bad && first < 0) first = morvatex::find_non_line(from, start, stop);
        if ((start / stretch) % stretches_per_poll == 0) morvatex::poll_interrupt();
    }
    return first;
}

// body(begin, end) over [begin, end) in stretches of 2^16, polling between.
template <typename Body>
void in_stretches(index_t begin, index_t end, Body body) {
    const index_t stretch = 4096 * stretches_per_poll;
    for (index_t start = begin; start < end; start += stretch) {
        body(start, std::min(end, start + stretch));
        morvatex::poll_interrupt();
    }
}

}  // namespace

index_t morvatex::copy_line_image(const double* lines, int nrow, int ncol, double* work) {
    const CopyBlocks copy(nrow, ncol);
    std::vector<index_t> first(static_cast<std::size_t>(copy.split.blocks), -1);
    copy.run([&](index_t k, index_t begin, index_t end) {
        first[static_cast<std::size_t>(k)] = copy_checked(lines, work, begin, end);
    });
    for (index_t f : first)
        if (f >= 0) return f;
    return -1;
}

void morvatex::to_labels(const double* work, int nrow, int ncol, int* labels) {
    CopyBlocks(nrow, ncol).run([&](index_t, index_t begin, index_t end) {
        in_stretches(begin, end, [&](index_t b, index_t e) {
            for (index_t i = b; i < e; ++i) labels[i] = to_int(work[i]);
        });
    });
}

void morvatex::to_flags(const double* mask, int nrow, int ncol, int* flags) {
    CopyBlocks(nrow, ncol).run([&](index_t, index_t begin, index_t end) {
        in_stretches(begin, end, [&](index_t b, index_t e) {
            for (index_t i = b; i < e; ++i) flags[i] = mask[i] != 0.0;
        });
    });
}
