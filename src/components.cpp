// Connected components of a logical mask, by union-find over pixel
// indices in blocks of columns: each block joins its own pixels, the seams
// between blocks are joined on the calling thread, and the components are
// numbered by their roots.
//
// The root of a set is always its smallest index (a union links the larger
// root below the smaller), so it is the component's first pixel in
// column-major order whatever the order of the unions, and numbering the
// roots in that order numbers the components as R's storage order meets
// them.  Nothing else depends on the blocks: the labels are the same at
// every thread count.
#include "components.h"

#include "kernels.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using morvatex::index_t;

template <typename P>
inline P find_root(P* parent, P p) {
    while (parent[p] != p) {
        parent[p] = parent[parent[p]];
        p = parent[p];
    }
    return p;
}

template <typename P>
inline void join(P* parent, P a, P b) {
    a = find_root(parent, a);
    b = find_root(parent, b);
    if (a < b) parent[b] = a;
    if (b < a) parent[a] = b;
}

template <typename P>
index_t label_with(const int* mask, int nrow, int ncol, bool corners, int* labels,
                   index_t* ncomponents) {
    const index_t count = static_cast<index_t>(nrow) * ncol;
    // Every element is written by the first pass.
    std::unique_ptr<P[]> parents(new P[static_cast<std::size_t>(std::max<index_t>(count, 1))]);
    morvatex::prefer_huge_pages(parents.get(), static_cast<std::size_t>(count) * sizeof(P));
    P* parent = parents.get();
    const int threads = morvatex::threads_for(count, morvatex::Work::margins);
    const morvatex::ColumnBlocks split = morvatex::column_blocks(ncol, threads);
    const index_t blocks = split.blocks;
    auto first = [&](index_t k) { return split.begin(k); };
    std::vector<index_t> bad(static_cast<std::size_t>(blocks), -1);
    const index_t last_row = nrow - 1;

    // Each block joins its own pixels with their neighbours before them in
    // the block (above; left; with corners, left above and left below),
    // then points every pixel at its root: in increasing order the parent's
    // parent is already a root.  A pixel whose neighbours before it are
    // already joined to each other takes one of them as its parent instead
    // of a union (the decision tree of scan labelling): with 4 neighbours,
    // above and left are joined when the pixel left above is set; with 8,
    // left is joined to left above, left below and above (its corner
    // neighbour), and above to left above.  Every parent is before its
    // pixel, which the flattening needs.
    auto local = [&](index_t k) {
        const index_t p0 = first(k) * nrow;
        const index_t p1 = first(k + 1) * nrow;
        for (index_t p = p0; p < p1; ++p) {
            const int v = mask[p];
            if (v == morvatex::NA_INT) {
                bad[static_cast<std::size_t>(k)] = p;
                return;
            }
            parent[p] = static_cast<P>(p);
            if (!v) continue;
            const index_t x = p % nrow;
            const bool up = x != 0 && mask[p - 1];
            const bool inside = p - nrow >= p0;
            const bool left = inside && mask[p - nrow];
            const bool left_up = inside && x != 0 && mask[p - nrow - 1];
            if (!corners) {
                if (up) {
                    parent[p] = parent[p - 1];
                    if (left && !left_up) join(parent, static_cast<P>(p - nrow), static_cast<P>(p));
                } else if (left) {
                    parent[p] = static_cast<P>(p - nrow);
                }
                continue;
            }
            if (left) {
                parent[p] = static_cast<P>(p - nrow);
                continue;
            }
            const bool left_down = inside && x != last_row && mask[p - nrow + 1];
            if (up || left_up) {
                parent[p] = up ? parent[p - 1] : static_cast<P>(p - nrow - 1);
                if (left_down) join(parent, static_cast<P>(p - nrow + 1), static_cast<P>(p));
            } else if (left_down) {
                parent[p] = static_cast<P>(p - nrow + 1);
            }
        }
        for (index_t p = p0; p < p1; ++p) parent[p] = parent[parent[p]];
    };
    morvatex::parallel_for(blocks, threads, local);
    for (index_t b : bad)
        if (b >= 0) return b;
    morvatex::poll_interrupt();

    // The seams between blocks, on this thread.
    for (index_t k = 1; k < blocks; ++k) {
        const index_t p0 = first(k) * nrow;
        if (p0 >= count) break;
        for (index_t x = 0; x < nrow; ++x) {
            const index_t p = p0 + x;
            if (!mask[p]) continue;
            if (mask[p - nrow]) join(parent, static_cast<P>(p - nrow), static_cast<P>(p));
            if (!corners) continue;
            if (x != 0 && mask[p - nrow - 1])
                join(parent, static_cast<P>(p - nrow - 1), static_cast<P>(p));
            if (x != last_row && mask[p - nrow + 1])
                join(parent, static_cast<P>(p - nrow + 1), static_cast<P>(p));
        }
    }

    std::vector<index_t> roots(static_cast<std::size_t>(blocks) + 1, 0);
    auto count_roots = [&](index_t k) {
        index_t n = 0;
        for (index_t p = first(k) * nrow; p < first(k + 1) * nrow; ++p)
            n += mask[p] && parent[p] == static_cast<P>(p);
        roots[static_cast<std::size_t>(k) + 1] = n;
    };
    morvatex::parallel_for(blocks, threads, count_roots);
    for (index_t k = 0; k < blocks; ++k)
        roots[static_cast<std::size_t>(k) + 1] += roots[static_cast<std::size_t>(k)];
    if (roots.back() > std::numeric_limits<int>::max())
        throw std::length_error("the mask has more components than integer ids");
    *ncomponents = roots.back();
    auto number_roots = [&](index_t k) {
        int next = static_cast<int>(roots[static_cast<std::size_t>(k)]);
        for (index_t p = first(k) * nrow; p < first(k + 1) * nrow; ++p)
            labels[p] = !mask[p] ? 0 : parent[p] == static_cast<P>(p) ? ++next : 0;
    };
    morvatex::parallel_for(blocks, threads, number_roots);
    // Every other pixel reads the number at its root, which only roots hold;
    // nothing written here is read by another block.
    auto number_rest = [&](index_t k) {
        for (index_t p = first(k) * nrow; p < first(k + 1) * nrow; ++p) {
            if (!mask[p] || parent[p] == static_cast<P>(p)) continue;
            P r = parent[p];
            while (parent[r] != r) r = parent[r];
            labels[p] = labels[r];
        }
    };
    morvatex::parallel_for(blocks, threads, number_rest);
    return -1;
}

}  // namespace

namespace morvatex {

// Parents of 32 bits take half the memory of 64, and a mask of more than
// 2^32 pixels (16 GiB as R's logical) is refused rather than given a
// second copy of the code.
index_t label_mask(const int* mask, int nrow, int ncol, int connectivity, int* labels,
                   index_t* count) {
    const index_t pixels = static_cast<index_t>(nrow) * ncol;
    if (pixels > static_cast<index_t>(std::numeric_limits<std::uint32_t>::max()))
        throw std::length_error("a mask may have at most 2^32 pixels");
    if (connectivity != 4 && connectivity != 8)
        throw std::invalid_argument("connectivity must be 4 or 8");
    return label_with<std::uint32_t>(mask, nrow, ncol, connectivity == 8, labels, count);
}

index_t label_components(const int* mask, int nrow, int ncol, int* labels) {
    index_t count = 0;
    return label_mask(mask, nrow, ncol, 4, labels, &count);
}

// The sizes are counted on this thread: a count per block would need a
// table of every id per block.  Then the new ids are written in blocks.
index_t drop_small_components(int* labels, index_t pixels, index_t count, index_t min_area) {
    if (min_area <= 1 || count == 0) return count;
    std::vector<index_t> size(static_cast<std::size_t>(count) + 1, 0);
    for (index_t p = 0; p < pixels; ++p) ++size[static_cast<std::size_t>(labels[p])];
    poll_interrupt();
    std::vector<int> renumber(static_cast<std::size_t>(count) + 1, 0);
    int left = 0;
    for (index_t id = 1; id <= count; ++id)
        if (size[static_cast<std::size_t>(id)] >= min_area)
            renumber[static_cast<std::size_t>(id)] = ++left;
    const int threads = threads_for(pixels, Work::margins);
    const ColumnBlocks split = column_blocks(pixels, threads);
    auto rewrite = [&](index_t k) {
        for (index_t p = split.begin(k); p < split.begin(k + 1); ++p)
            labels[p] = renumber[static_cast<std::size_t>(labels[p])];
    };
    parallel_for(split.blocks, threads, rewrite);
    return left;
}

}  // namespace morvatex
