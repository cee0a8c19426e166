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

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using morvatex::index_t;

// The union-find of morvatex.h (find_root, join_sets): the root of a set
// is its smallest index.
using morvatex::find_root;
using morvatex::join_sets;

template <typename P>
index_t label_with(const int* mask, int nrow, int ncol, bool corners, int* labels,
                   index_t* ncomponents) {
    const index_t count = static_cast<index_t>(nrow) * ncol;
    // The parents live in the result, which the numbering overwrites pixel
    // by pixel once nothing will read that pixel's parent again: no
    // full-size scratch.  Reading int storage as its unsigned type is
    // allowed aliasing.
    static_assert(sizeof(P) == sizeof(int), "parents share the labels' storage");
    P* parent = reinterpret_cast<P*>(labels);
    const int threads = morvatex::threads_for(count, morvatex::Work::margins);
    const morvatex::Split split = morvatex::split_for_threads(ncol, threads);
    const index_t blocks = split.blocks;
    auto first = [&](index_t k) { return split.begin(k); };
    std::vector<index_t> bad(static_cast<std::size_t>(blocks), -1);
    std::vector<index_t> local_roots(static_cast<std::size_t>(blocks), 0);
    // The roots of each block after its first pass, in increasing order.
    std::vector<std::vector<P>> block_roots(static_cast<std::size_t>(blocks));
    const index_t last_row = nrow - 1;

    // Only the pixels of the mask get a parent: every read of a parent,
    // here, at the seams and in the numbering, is of a pixel of the mask
    // (a neighbour is read only once the mask says it is set), and the
    // numbering writes 0 over the rest.
    //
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
        // Column by column, so that a pixel's row is the loop's count and
        // not a division.
        for (index_t base = p0; base < p1; base += nrow) {
            const bool inside = base > p0;  // has a column on its left in the block
            for (index_t x = 0; x < nrow; ++x) {
                const index_t p = base + x;
                const int v = mask[p];
                if (v == morvatex::NA_INT) {
                    bad[static_cast<std::size_t>(k)] = p;
                    return;
                }
                if (!v) continue;
                parent[p] = static_cast<P>(p);
                const bool up = x != 0 && mask[p - 1];
                const bool left = inside && mask[p - nrow];
                const bool left_up = inside && x != 0 && mask[p - nrow - 1];
                if (!corners) {
                    if (up) {
                        parent[p] = parent[p - 1];
                        if (left && !left_up)
                            join_sets(parent, static_cast<P>(p - nrow), static_cast<P>(p));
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
                    if (left_down)
                        join_sets(parent, static_cast<P>(p - nrow + 1), static_cast<P>(p));
                } else if (left_down) {
                    parent[p] = static_cast<P>(p - nrow + 1);
                }
            }
        }
        // Flattened, every pixel's parent is its block's root of it.
        std::vector<P>& roots = block_roots[static_cast<std::size_t>(k)];
        for (index_t p = p0; p < p1; ++p) {
            if (!mask[p]) continue;
            parent[p] = parent[parent[p]];
            if (parent[p] == static_cast<P>(p)) roots.push_back(static_cast<P>(p));
        }
        local_roots[static_cast<std::size_t>(k)] = static_cast<index_t>(roots.size());
    };
    morvatex::parallel_for(blocks, threads, local);
    for (index_t b : bad)
        if (b >= 0) return b;
    morvatex::poll_interrupt();

    // The seams between blocks, on this thread.  Finds start from the
    // block roots (a pixel's parent), so that only roots ever change parent
    // from here on: every other pixel keeps its block's root, which the
    // numbering below reads.  Each join that links a root below another
    // takes one component off the count of the linked root's block.
    std::vector<std::vector<P>> linked(static_cast<std::size_t>(blocks));
    auto block_of = [&](P p) {
        const index_t column = static_cast<index_t>(p) / nrow;
        index_t lo = 0;
        index_t hi = blocks - 1;
        while (lo < hi) {  // the last block starting at or before `column`
            const index_t mid = (lo + hi + 1) / 2;
            if (first(mid) <= column)
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    };
    auto seam_join = [&](index_t q, index_t p) {
        const P a = find_root(parent, parent[q]);
        const P b = find_root(parent, parent[p]);
        if (a == b) return;
        const P lower = std::min(a, b);
        const P upper = std::max(a, b);
        parent[upper] = lower;
        const index_t k = block_of(upper);
        linked[static_cast<std::size_t>(k)].push_back(upper);
        --local_roots[static_cast<std::size_t>(k)];
    };
    for (index_t k = 1; k < blocks; ++k) {
        const index_t p0 = first(k) * nrow;
        if (p0 >= count || first(k) == first(k + 1)) continue;
        for (index_t x = 0; x < nrow; ++x) {
            const index_t p = p0 + x;
            if (!mask[p]) continue;
            if (mask[p - nrow]) seam_join(p - nrow, p);
            if (!corners) continue;
            if (x != 0 && mask[p - nrow - 1]) seam_join(p - nrow - 1, p);
            if (x != last_row && mask[p - nrow + 1]) seam_join(p - nrow + 1, p);
        }
    }

    // Components before each block: the roots left in the blocks before it.
    std::vector<index_t> before(static_cast<std::size_t>(blocks) + 1, 0);
    for (index_t k = 0; k < blocks; ++k)
        before[static_cast<std::size_t>(k) + 1] =
            before[static_cast<std::size_t>(k)] + local_roots[static_cast<std::size_t>(k)];
    if (before.back() > std::numeric_limits<int>::max())
        throw std::length_error("the mask has more components than integer ids");
    *ncomponents = before.back();
    for (auto& l : linked) std::sort(l.begin(), l.end());
    // A root left is numbered by the components before its block, plus its
    // rank among the block's roots, less the roots before it in the block
    // that were linked away.  Every linked root gets the number of the root
    // it was linked to, for its block to write below.
    auto number_of_root = [&](P r) {
        const std::size_t k = static_cast<std::size_t>(block_of(r));
        const std::vector<P>& roots = block_roots[k];
        const std::vector<P>& l = linked[k];
        const index_t rank = std::lower_bound(roots.begin(), roots.end(), r) - roots.begin() + 1;
        const index_t gone = std::lower_bound(l.begin(), l.end(), r) - l.begin();
        return static_cast<int>(before[k] + rank - gone);
    };
    std::vector<std::vector<int>> linked_numbers(static_cast<std::size_t>(blocks));
    for (std::size_t k = 0; k < linked.size(); ++k)
        for (P r : linked[k]) linked_numbers[k].push_back(number_of_root(find_root(parent, r)));

    // Each block in increasing order: a linked root takes the number it was
    // given, a root left the next number of the block, and every other
    // pixel that of its block's root, which comes before it in the block and
    // holds its number by then.  Each pixel's parent is read before its
    // number overwrites it, and nothing is read from another block.
    auto number = [&](index_t k) {
        const std::vector<P>& l = linked[static_cast<std::size_t>(k)];
        const std::vector<int>& given = linked_numbers[static_cast<std::size_t>(k)];
        std::size_t gone = 0;
        int next = static_cast<int>(before[static_cast<std::size_t>(k)]);
        for (index_t p = first(k) * nrow; p < first(k + 1) * nrow; ++p) {
            if (!mask[p]) {
                labels[p] = 0;
                continue;
            }
            const P up = parent[p];
            if (gone < l.size() && l[gone] == static_cast<P>(p)) {
                labels[p] = given[gone++];
            } else if (up == static_cast<P>(p)) {
                labels[p] = ++next;
            } else {
                labels[p] = labels[up];
            }
        }
    };
    morvatex::parallel_for(blocks, threads, number);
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
    const Split split = split_for_threads(pixels, threads);
    auto rewrite = [&](index_t k) {
        for (index_t p = split.begin(k); p < split.begin(k + 1); ++p)
            labels[p] = renumber[static_cast<std::size_t>(labels[p])];
    };
    parallel_for(split.blocks, threads, rewrite);
    return left;
}

}  // namespace morvatex
