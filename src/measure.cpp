// Measurements per cell: statistics of image channels over the pixels of
// every cell, and the cell under every point of a molecule table.
//
// Determinism.  The image is cut into blocks of whole columns whose size
// depends only on the image (block_pixels below), never on the thread count.
// Each block sums its own pixels, cell by cell, from zero, and the partial
// sums of the blocks are added in block order on the calling thread, so the
// order of every floating-point addition is fixed before any thread starts.
// Minima and maxima keep the first value in column-major order among equal
// ones (0 before -0.0, as R's min() does), which the block order keeps too.
//
// Memory.  Besides its result, a call holds a record per cell and block
// that the cell touches, times the channels (a cell w columns wide touches
// about 1 + w / 16 blocks of a 4096-row image: 2 to 3 on tissue), and per
// worker the runs of one block.  Only medians need a buffer as large as the
// pixels of the cells of one channel.
#include "measure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace morvatex {

namespace {

// About 2^16 pixels per block: on a 4096^2 tissue image that makes 256
// blocks, enough for 8 threads to share out evenly, while cells of ~25
// pixels' width cross a block edge (16 columns) on average 1.6 times.
const index_t block_pixels = 65536;

// Above this many dense slots per cell, ids go to a sorted list instead of
// a table indexed by id.
const double dense_slack = 4.0;
const double dense_floor = 65536.0;

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The image's columns in blocks of about block_pixels pixels, a grain that
// depends on the image alone.
struct Blocks {
    int nrow;
    Split split;
    index_t n;  // blocks

    explicit Blocks(const LabelImage& labels)
        : nrow(labels.nrow),
          split(split_by_grain(nrow > 0 ? labels.ncol : 0,
                               std::max<index_t>(1, block_pixels / std::max(nrow, 1)))),
          n(split.blocks) {}
    int first(index_t k) const { return static_cast<int>(split.begin(k)); }
    int last(index_t k) const { return static_cast<int>(split.end(k)); }  // exclusive
};

inline double value_of(double v) { return v; }
inline double value_of(int v) { return v == NA_INT ? na_real() : static_cast<double>(v); }

// The positive label runs down the columns of block k: their first pixel,
// length and, as `cell`, the cell slot.
struct LabelRun {
    index_t begin;
    int length;
    int cell;
};

template <typename T>
void block_runs(const T* data, const Blocks& blocks, index_t k, const CellSet& cells,
                std::vector<LabelRun>& runs) {
    runs.clear();
    const int nrow = blocks.nrow;
    T last = 0;
    int last_cell = -1;
    for (int y = blocks.first(k); y < blocks.last(k); ++y) {
        const index_t base = static_cast<index_t>(y) * nrow;
        // The cells were found before, so every id is good and the walk ends
        // at the column's end.
        for_each_cell_run(data + base, nrow, [&](int start, int end, T v) {
            if (v != last || last_cell < 0) {
                last = v;
                last_cell = cells.slot(static_cast<double>(v));
            }
            runs.push_back(LabelRun{base + start, end - start, last_cell});
        });
    }
}

void label_runs(const LabelImage& labels, const Blocks& blocks, index_t k, const CellSet& cells,
                std::vector<LabelRun>& runs) {
    if (labels.real != nullptr)
        block_runs(labels.real, blocks, k, cells, runs);
    else
        block_runs(labels.integer, blocks, k, cells, runs);
}

// A block's runs, each with its cell's place in `seen`, the block's distinct
// cells in the order of their first run: what every pass over the pixels of
// a block starts from.  Nothing depends on the order of `seen`: each cell
// has its own records, and what a cell gathers comes in block order.
// `place` (a slot per cell of the image, -1 for none) is scratch memory,
// all -1 between blocks, so that numbering costs one look-up per run
// rather than a sort of the block's runs.
struct NumberedRuns {
    std::vector<LabelRun> runs;
    std::vector<int> seen;
    std::vector<int> place;
};

// Replaces the cell slot of every run by its place in `seen`.
void number_runs(NumberedRuns& b, std::size_t ncells) {
    if (b.place.size() != ncells) b.place.assign(ncells, -1);
    b.seen.clear();
    for (LabelRun& r : b.runs) {
        int& at = b.place[static_cast<std::size_t>(r.cell)];
        if (at < 0) {
            at = static_cast<int>(b.seen.size());
            b.seen.push_back(r.cell);
        }
        r.cell = at;
    }
    for (const int c : b.seen) b.place[static_cast<std::size_t>(c)] = -1;
}

void numbered_runs(const LabelImage& labels, const Blocks& blocks, index_t k, const CellSet& cells,
                   NumberedRuns& b) {
    label_runs(labels, blocks, k, cells, b.runs);
    number_runs(b, cells.ids.size());
}

// The ids of the runs of block k in `ids`, in the order met, without the
// repeats of the one before; the flat index of its first bad value, or -1.
template <typename T>
index_t block_ids(const T* data, const Blocks& blocks, index_t k, std::vector<double>& ids) {
    const int nrow = blocks.nrow;
    for (int y = blocks.first(k); y < blocks.last(k); ++y) {
        const T* col = data + static_cast<index_t>(y) * nrow;
        const int stop = for_each_cell_run(col, nrow, [&](int, int, T v) {
            if (ids.empty() || ids.back() != static_cast<double>(v))
                ids.push_back(static_cast<double>(v));
        });
        if (stop >= 0) return pixel_index(stop, y, nrow);
    }
    return -1;
}

// The distinct ids of every block, ascending.  Ids up to some 8 per id met
// (every id is a whole number) are marked in a bitmap and read back in
// order, which costs no more than the ids met; larger ones are sorted,
// block by block on the threads, and merged.  Both give every distinct id
// once, ascending.
std::vector<double> distinct_ids(std::vector<std::vector<double>>& found, int threads) {
    std::size_t total = 0;
    double top = 0;
    for (const auto& f : found) {
        total += f.size();
        for (const double id : f) top = std::max(top, id);
    }
    std::vector<double> ids;
    if (top <= 8.0 * static_cast<double>(total) + 65536.0) {
        std::vector<std::uint64_t> bits((static_cast<std::size_t>(top) >> 6) + 1, 0);
        for (auto& f : found) {
            for (const double id : f) {
                const std::size_t k = static_cast<std::size_t>(id);
                bits[k >> 6] |= std::uint64_t(1) << (k & 63);
            }
            std::vector<double>().swap(f);
        }
        for (std::size_t w = 0; w < bits.size(); ++w)
            for (std::uint64_t b = bits[w]; b != 0; b &= b - 1) {
                int low = 0;
                while (!((b >> low) & 1)) ++low;
                ids.push_back(static_cast<double>((w << 6) + static_cast<std::size_t>(low)));
            }
        return ids;
    }
    for_each_block(split_for_threads(static_cast<index_t>(found.size()), threads), threads,
                   [&](index_t, index_t b0, index_t b1) {
                       for (index_t b = b0; b < b1; ++b) {
                           std::vector<double>& f = found[static_cast<std::size_t>(b)];
                           std::sort(f.begin(), f.end());
                           f.erase(std::unique(f.begin(), f.end()), f.end());
                       }
                   });
    for (auto& f : found) {
        ids.insert(ids.end(), f.begin(), f.end());
        std::vector<double>().swap(f);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Sums accumulate in long double, as R's sum() does.  Within a block, each
// cell's pixels are added one by one in column-major order to one
// accumulator per channel, from zero, so a cell within one block has
// exactly R's sum() (long double sums, in the same order, rounded by
// sum_value as R rounds them); the blocks' accumulators are then added in
// block order.  Where long double has 64 bits (x86), a sum is therefore
// exact whenever every value is a multiple of one power of two 2^e and
// their magnitudes add up to less than 2^(64 + e): then every partial sum,
// in any order, is such a multiple below 2^(64 + e) in magnitude, which
// long double holds exactly.  R's sum() is exact then too.  Where long
// double is double, R's sum() is a double sum, and so is this one.
typedef long double Sum;

// R's conversion of its long double sum: beyond the largest double, an
// infinity, where a plain conversion would round down to the largest.
inline double sum_value(Sum s) {
    if (s > std::numeric_limits<double>::max()) return inf;
    if (s < -std::numeric_limits<double>::max()) return -inf;
    return static_cast<double>(s);
}

// What one record has gathered of one channel.  NaN pixels are never
// added; `na` and `nan` say that the record saw them.
struct Gathered {
    Sum sum = 0;
    double min = inf;
    double max = -inf;
    index_t n = 0;
    bool na = false;
    bool nan = false;
    bool infinite = false;
};

// The slow form of a run, for runs whose sum is not finite: runs that hold
// NaN or an infinity (and where long double is double, runs whose sum
// overflows).  The same additions in the same order as the fast forms, but
// for the NaN that it leaves out.
template <typename T>
void add_run_slowly(const T* v, int len, Gathered& g, bool extremes) {
    Sum s = g.sum;
    for (int i = 0; i < len; ++i) {
        const double d = value_of(v[i]);
        if (std::isnan(d)) {
            if (is_na_real(d))
                g.na = true;
            else
                g.nan = true;
            continue;
        }
        g.infinite |= std::isinf(d);
        s += d;
        ++g.n;
        if (extremes) {
            if (d < g.min) g.min = d;
            if (d > g.max) g.max = d;
        }
    }
    g.sum = s;
}

// The extremes of a run without NaN, the first of equals kept (0 before
// -0.0, as R's min() and max()).
template <typename T>
void add_extremes(const T* v, int len, Gathered& g) {
    double lo = g.min, hi = g.max;
    for (int i = 0; i < len; ++i) {
        const double d = static_cast<double>(v[i]);
        if (d < lo) lo = d;
        if (d > hi) hi = d;
    }
    g.min = lo;
    g.max = hi;
}

// K double channels of one run side by side, into to[0 .. K): each
// channel's additions keep their order, one chain of dependent additions
// per channel, and the K chains overlap, so that K of 3 to 5 run at the
// rate of the additions rather than of their latency.  A sum that is not
// finite after the run means a NaN or an infinity in it (a run of finite
// doubles cannot overflow a long double of x86's range; where long double
// is double it can, and the slow form then gives the same infinity): that
// channel's run is added again, from the sum before it, by the slow form.
// The K sums are named variables rather than an array: GCC keeps an
// array of long doubles in memory, and 80-bit loads and stores cost more
// than the additions.
template <int K>
void add_real_runs(const double* const* v, index_t begin, int len, Gathered* to, bool extremes) {
    const double* a0 = v[0] + begin;
    const double* a1 = v[K > 1 ? 1 : 0] + begin;
    const double* a2 = v[K > 2 ? 2 : 0] + begin;
    const double* a3 = v[K > 3 ? 3 : 0] + begin;
    const double* a4 = v[K > 4 ? 4 : 0] + begin;
    Sum s0 = to[0].sum;
    Sum s1 = K > 1 ? to[1].sum : 0;
    Sum s2 = K > 2 ? to[2].sum : 0;
    Sum s3 = K > 3 ? to[3].sum : 0;
    Sum s4 = K > 4 ? to[4].sum : 0;
    for (int i = 0; i < len; ++i) {
        s0 += a0[i];
        if (K > 1) s1 += a1[i];
        if (K > 2) s2 += a2[i];
        if (K > 3) s3 += a3[i];
        if (K > 4) s4 += a4[i];
    }
    const auto finish = [&](int k, Sum s) {
        if (!std::isfinite(s)) {
            add_run_slowly(v[k] + begin, len, to[k], extremes);
            return;
        }
        to[k].sum = s;
        to[k].n += len;
        if (extremes) add_extremes(v[k] + begin, len, to[k]);
    };
    finish(0, s0);
    if (K > 1) finish(1, s1);
    if (K > 2) finish(2, s2);
    if (K > 3) finish(3, s3);
    if (K > 4) finish(4, s4);
}

// The form for groups of k channels, 1 to 5.
typedef void (*RunAdder)(const double* const*, index_t, int, Gathered*, bool);
const RunAdder run_adders[] = {&add_real_runs<1>, &add_real_runs<2>, &add_real_runs<3>,
                               &add_real_runs<4>, &add_real_runs<5>};

void add_real_runs(int k, const double* const* v, index_t begin, int len, Gathered* to,
                   bool extremes) {
    run_adders[k - 1](v, begin, len, to, extremes);
}

// Integer runs add exactly in 64 bits (a run has fewer than 2^31 values of
// magnitude at most 2^31), and so into the long double sum, as long as it
// stays below 2^64: the same value as adding them one by one.
void add_int_run(const int* v, int len, Gathered& g, bool extremes) {
    std::int64_t s = 0;
    bool na = false;
    for (int i = 0; i < len; ++i) {
        na |= v[i] == NA_INT;
        s += v[i];
    }
    if (na) {
        add_run_slowly(v, len, g, extremes);
        return;
    }
    g.sum += static_cast<Sum>(s);
    g.n += len;
    if (extremes) add_extremes(v, len, g);
}

// Squared deviations from the mean, for the standard deviation: the sum of
// the deviations corrects for the mean's own rounding, as in the
// two-pass algorithm that R's var() uses.
struct Spread {
    double dev = 0;
    double sq = 0;
};

template <typename T>
void add_spread(const T* v, int len, double mean, Spread& s) {
    double d1 = 0, d2 = 0;
    for (int i = 0; i < len; ++i) {
        const double d = value_of(v[i]);
        if (std::isnan(d)) continue;
        const double e = d - mean;
        d1 += e;
        d2 += e * e;
    }
    s.dev += d1;
    s.sq += d2;
}

// The block records of a pass: cells touched (in the order of `seen`), pixels per
// cell, and what each cell gathered in each channel.
struct BlockRecords {
    std::vector<int> cells;
    std::vector<index_t> pixels;
    std::vector<Gathered> gathered;  // record-major: cells.size() x channels
};

// R's mean() of two values, in R's own steps (a long double sum, divided,
// then one correction), so that even medians are exactly R's.
double mean_of_two(double a, double b) {
    long double s = static_cast<long double>(a) + b;
    if (std::isfinite(static_cast<double>(s))) {
        s /= 2;
    } else {
        s = static_cast<long double>(a) / 2 + static_cast<long double>(b) / 2;
    }
    if (std::isfinite(static_cast<double>(s))) {
        const long double t = (a - s) + (b - s);
        s += t / 2;
    }
    return static_cast<double>(s);
}

// R's median() of values[0 .. n), reordered: NA when any is NaN and
// NaN is not removed, or when none is left.
double median_of(double* values, index_t n, bool na_rm) {
    index_t k = 0;
    for (index_t i = 0; i < n; ++i) {
        if (std::isnan(values[i])) {
            if (!na_rm) return na_real();
            continue;
        }
        values[k++] = values[i];
    }
    if (k == 0) return na_real();
    const index_t half = (k - 1) / 2;
    std::nth_element(values, values + half, values + k);
    const double mid = values[half];
    if (k % 2 == 1) return mid;
    const double next = *std::min_element(values + half + 1, values + k);
    return mean_of_two(mid, next);
}

}  // namespace

int CellSet::slot(double id) const {
    if (id < static_cast<double>(dense.size())) return dense[static_cast<std::size_t>(id)];
    return static_cast<int>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
}

CellSet find_cells(const LabelImage& labels, int threads) {
    const Blocks blocks(labels);
    std::vector<std::vector<double>> found(static_cast<std::size_t>(blocks.n));
    CellSet cells;
    cells.bad = first_found(blocks.split, threads, [&](index_t k, index_t, index_t) {
        if (stop_requested()) return index_t(-1);
        std::vector<double>& ids = found[static_cast<std::size_t>(k)];
        return labels.real != nullptr ? block_ids(labels.real, blocks, k, ids)
                                      : block_ids(labels.integer, blocks, k, ids);
    });
    if (cells.bad >= 0) return cells;
    cells.ids = distinct_ids(found, threads);
    cells.ids.shrink_to_fit();
    if (!cells.ids.empty() &&
        cells.ids.back() <= dense_slack * static_cast<double>(cells.ids.size()) + dense_floor) {
        cells.dense.assign(static_cast<std::size_t>(cells.ids.back()) + 1, -1);
        for (std::size_t i = 0; i < cells.ids.size(); ++i)
            cells.dense[static_cast<std::size_t>(cells.ids[i])] = static_cast<int>(i);
    }
    return cells;
}

namespace {

// What the statistics asked for need of the passes.
struct Wanted {
    bool sums = false, extremes = false, sd = false, median = false;
    explicit Wanted(const std::vector<int>& stats) {
        for (int s : stats) {
            sums |= s == stat_mean || s == stat_sum || s == stat_sd;
            extremes |= s == stat_min || s == stat_max;
            sd |= s == stat_sd;
            median |= s == stat_median;
        }
    }
};

// Channels summed side by side (add_real_runs): stretches of double channels
// in groups of at most 5 (x87 has 8 registers), as even as can be (10 as 5
// and 5: at 4096^2 on one thread, 135 ms against 142 ms as 4, 3 and 3);
// every integer channel alone.
const int max_group = 5;
struct ChannelGroup {
    std::size_t first;
    int count;
    const double* real[max_group];
};

std::vector<ChannelGroup> channel_groups(const std::vector<ChannelSource>& data) {
    std::vector<ChannelGroup> groups;
    for (std::size_t c = 0; c < data.size();) {
        std::size_t end = c + 1;
        if (data[c].real != nullptr)
            while (end < data.size() && data[end].real != nullptr) ++end;
        const index_t n = static_cast<index_t>(end - c);
        const index_t parts = (n + max_group - 1) / max_group;
        for (index_t p = 0; p < parts; ++p) {
            ChannelGroup g = ChannelGroup();
            g.first = c + static_cast<std::size_t>(part_begin(n, parts, p));
            g.count = static_cast<int>(part_begin(n, parts, p + 1) - part_begin(n, parts, p));
            for (int k = 0; k < g.count; ++k) g.real[k] = data[g.first + k].real;
            groups.push_back(g);
        }
        c = end;
    }
    return groups;
}

// What every pass over the pixels shares: the image, its cells, the
// channels and the blocks, and the scratch memory in which each block's
// runs are found again, once per thread rather than once per block.
struct Pass {
    const LabelImage& labels;
    const CellSet& cells;
    const std::vector<ChannelSource>& data;
    const Blocks blocks;
    const int threads;
    const std::size_t ncells;
    const std::size_t nchan;
    Scratch<NumberedRuns> runs;
    const std::vector<ChannelGroup> groups;

    Pass(const LabelImage& l, const CellSet& c, const std::vector<ChannelSource>& d, int t)
        : labels(l), cells(c), data(d), blocks(l), threads(t), ncells(c.ids.size()),
          nchan(d.size()), runs(t), groups(channel_groups(d)) {}

    // gather(k, runs, part) for every block k, with its numbered runs; the
    // parts in block order (an ordered reduction, see threads.h).
    template <typename Part, typename Gather>
    std::vector<Part> per_block(Gather gather) {
        return gather_blocks<Part>(blocks.split, threads,
                                   [&](index_t k, index_t, index_t, Part& part) {
                                       const Scratch<NumberedRuns>::Lease b = runs.take();
                                       numbered_runs(labels, blocks, k, cells, *b);
                                       gather(k, *b, part);
                                   });
    }

    double value(std::size_t c, index_t at) const {
        return data[c].real != nullptr ? data[c].real[at] : value_of(data[c].integer[at]);
    }
};

// Where statistic s of channel c goes.
struct Output {
    double* result;
    const std::vector<int>& stats;
    std::size_t ncells;
    double* column(std::size_t c, std::size_t s) const {
        return result + (c * stats.size() + s) * ncells;
    }
};

// Pass 1: per block, the pixels of every cell it touches and, when asked,
// their sums, counts and extremes in every channel.
std::vector<BlockRecords> gather_records(Pass& pass, const Wanted& want) {
    const std::size_t nchan = pass.nchan;
    return pass.per_block<BlockRecords>([&](index_t, const NumberedRuns& b, BlockRecords& rec) {
        rec.cells = b.seen;
        rec.pixels.assign(rec.cells.size(), 0);
        for (const LabelRun& r : b.runs) rec.pixels[static_cast<std::size_t>(r.cell)] += r.length;
        if (!want.sums && !want.extremes) return;
        rec.gathered.assign(rec.cells.size() * nchan, Gathered());
        for (const ChannelGroup& group : pass.groups) {
            Gathered* g = rec.gathered.data() + group.first;
            const ChannelSource& ch = pass.data[group.first];
            for (const LabelRun& r : b.runs) {
                Gathered* to = g + static_cast<std::size_t>(r.cell) * nchan;
                if (ch.real != nullptr)
                    add_real_runs(group.count, group.real, r.begin, r.length, to, want.extremes);
                else
                    add_int_run(ch.integer + r.begin, r.length, *to, want.extremes);
            }
        }
    });
}

// The records of every cell, folded in block order; the blocks' gathered
// values are freed on the way.
struct CellTotals {
    std::vector<index_t> pixels;
    std::vector<Gathered> cell;  // cell-major: ncells x channels; empty when not asked
};

CellTotals fold_records(const Pass& pass, std::vector<BlockRecords>& records, const Wanted& want) {
    const std::size_t nchan = pass.nchan;
    CellTotals totals;
    totals.pixels.assign(pass.ncells, 0);
    totals.cell.resize(want.sums || want.extremes ? pass.ncells * nchan : 0);
    for (BlockRecords& rec : records) {
        for (std::size_t j = 0; j < rec.cells.size(); ++j) {
            const std::size_t at = static_cast<std::size_t>(rec.cells[j]);
            totals.pixels[at] += rec.pixels[j];
            if (totals.cell.empty()) continue;
            for (std::size_t c = 0; c < nchan; ++c) {
                const Gathered& from = rec.gathered[j * nchan + c];
                Gathered& to = totals.cell[at * nchan + c];
                to.sum += from.sum;
                if (from.min < to.min) to.min = from.min;
                if (from.max > to.max) to.max = from.max;
                to.n += from.n;
                to.na |= from.na;
                to.nan |= from.nan;
                to.infinite |= from.infinite;
            }
        }
        std::vector<Gathered>().swap(rec.gathered);
    }
    return totals;
}

// A sum that overflows although every value is finite: R's mean() then
// adds x / n instead, and so does this pass, for those cells alone.  The
// means of those cell and channel pairs, NaN for the others; empty when
// there are none.
std::vector<double> rescue_overflows(Pass& pass, const std::vector<BlockRecords>& records,
                                     const std::vector<Gathered>& cell, bool na_rm) {
    const std::size_t nchan = pass.nchan;
    std::vector<char> overflow(cell.size(), 0);
    bool any = false;
    for (std::size_t j = 0; j < cell.size(); ++j) {
        const Gathered& g = cell[j];
        overflow[j] = g.n > 0 && !g.infinite && (na_rm || !(g.na || g.nan)) &&
                      !std::isfinite(sum_value(g.sum));
        any |= overflow[j] != 0;
    }
    std::vector<double> rescued;
    if (!any) return rescued;
    const std::vector<std::vector<Gathered>> parts = pass.per_block<std::vector<Gathered>>(
        [&](index_t, const NumberedRuns& b, std::vector<Gathered>& part) {
            part.assign(b.seen.size() * nchan, Gathered());
            for (std::size_t c = 0; c < nchan; ++c)
                for (const LabelRun& r : b.runs) {
                    const std::size_t j = static_cast<std::size_t>(r.cell);
                    const std::size_t at = static_cast<std::size_t>(b.seen[j]) * nchan + c;
                    if (!overflow[at]) continue;
                    const double n = static_cast<double>(cell[at].n);
                    Gathered& to = part[j * nchan + c];
                    for (int i = 0; i < r.length; ++i) {
                        const double d = pass.value(c, r.begin + i);
                        if (!std::isnan(d)) to.sum += d / n;
                    }
                }
        });
    poll_interrupt();
    std::vector<Sum> scaled(cell.size(), 0);
    for (std::size_t b = 0; b < parts.size(); ++b) {
        const BlockRecords& rec = records[b];
        const std::vector<Gathered>& part = parts[b];
        for (std::size_t j = 0; j < rec.cells.size(); ++j)
            for (std::size_t c = 0; c < nchan; ++c) {
                const std::size_t at = static_cast<std::size_t>(rec.cells[j]) * nchan + c;
                scaled[at] += part[j * nchan + c].sum;
            }
    }
    rescued.resize(cell.size());
    for (std::size_t j = 0; j < cell.size(); ++j)
        rescued[j] = overflow[j] ? sum_value(scaled[j]) : nan_value;
    return rescued;
}

// Writes every statistic but the median from the cells' totals (the
// standard deviation as 0 where pass 2 is to fill it in), and keeps the
// means in `means` when it is not null.  Returns how many cell and channel
// pairs had no value for an extreme.
index_t write_totals(const Pass& pass, const CellTotals& totals, const std::vector<double>& rescued,
                     bool na_rm, const Wanted& want, const Output& out,
                     std::vector<double>* means) {
    const std::size_t nchan = pass.nchan;
    const std::vector<int>& stats = out.stats;
    const double na = na_real();
    index_t empty = 0;
    // NA and NaN as R's sum(), mean(), min() and max() give them: NA when
    // any value is NA, otherwise NaN when any is NaN.
    auto missing = [&](const Gathered& g, double& value) {
        if (na_rm || !(g.na || g.nan)) return false;
        value = g.na ? na : nan_value;
        return true;
    };
    if (means != nullptr) means->assign(pass.ncells * nchan, 0);
    for (std::size_t i = 0; i < pass.ncells && !totals.cell.empty(); ++i) {
        for (std::size_t c = 0; c < nchan; ++c) {
            const Gathered& g = totals.cell[i * nchan + c];
            const double sum = sum_value(g.sum);
            double mean = g.n > 0 ? static_cast<double>(g.sum / static_cast<Sum>(g.n)) : nan_value;
            if (!rescued.empty() && !std::isnan(rescued[i * nchan + c]))
                mean = rescued[i * nchan + c];
            if (means != nullptr) (*means)[i * nchan + c] = mean;
            // Every cell has a pixel, so only removed NaN leave none.
            if (g.n == 0 && want.extremes && na_rm) ++empty;
            for (std::size_t s = 0; s < stats.size(); ++s) {
                double value;
                switch (stats[s]) {
                    case stat_mean:
                        if (!missing(g, value)) value = mean;
                        break;
                    case stat_sum:
                        if (!missing(g, value)) value = sum;
                        break;
                    case stat_min:
                        if (!missing(g, value)) value = g.min;
                        break;
                    case stat_max:
                        if (!missing(g, value)) value = g.max;
                        break;
                    case stat_sd:
                        // sd() is NA for any NA or NaN that stays in, and for
                        // fewer than two values; NaN for an infinite mean.
                        if (g.n < 2 || (!na_rm && (g.na || g.nan)))
                            value = na;
                        else if (!std::isfinite(mean))
                            value = nan_value;
                        else
                            value = 0;  // filled by pass 2
                        break;
                    default:
                        continue;
                }
                out.column(c, s)[i] = value;
            }
        }
    }
    return empty;
}

// Pass 2: spreads around the means, for the standard deviations, folded in
// block order.
void write_sds(Pass& pass, const std::vector<BlockRecords>& records, const CellTotals& totals,
               const std::vector<double>& means, const Output& out) {
    const std::size_t nchan = pass.nchan;
    const std::vector<std::vector<Spread>> spreads = pass.per_block<std::vector<Spread>>(
        [&](index_t, const NumberedRuns& b, std::vector<Spread>& sp) {
            sp.assign(b.seen.size() * nchan, Spread());
            for (std::size_t c = 0; c < nchan; ++c) {
                const ChannelSource& ch = pass.data[c];
                for (const LabelRun& r : b.runs) {
                    const std::size_t j = static_cast<std::size_t>(r.cell);
                    const double mean = means[static_cast<std::size_t>(b.seen[j]) * nchan + c];
                    if (!std::isfinite(mean)) continue;
                    Spread& to = sp[j * nchan + c];
                    if (ch.real != nullptr)
                        add_spread(ch.real + r.begin, r.length, mean, to);
                    else
                        add_spread(ch.integer + r.begin, r.length, mean, to);
                }
            }
        });
    poll_interrupt();
    std::vector<Spread> cell_spread(pass.ncells * nchan);
    for (std::size_t b = 0; b < spreads.size(); ++b) {
        const BlockRecords& rec = records[b];
        const std::vector<Spread>& sp = spreads[b];
        for (std::size_t j = 0; j < rec.cells.size(); ++j)
            for (std::size_t c = 0; c < nchan; ++c) {
                Spread& to = cell_spread[static_cast<std::size_t>(rec.cells[j]) * nchan + c];
                to.dev += sp[j * nchan + c].dev;
                to.sq += sp[j * nchan + c].sq;
            }
    }
    for (std::size_t s = 0; s < out.stats.size(); ++s) {
        if (out.stats[s] != stat_sd) continue;
        for (std::size_t c = 0; c < nchan; ++c) {
            double* column = out.column(c, s);
            for (std::size_t i = 0; i < pass.ncells; ++i) {
                if (column[i] != 0) continue;  // NA or NaN already
                const Gathered& g = totals.cell[i * nchan + c];
                const Spread& sp = cell_spread[i * nchan + c];
                const double n = static_cast<double>(g.n);
                // An infinite sum of squares (values beyond 1e154 apart)
                // stays infinite rather than losing itself in Inf - Inf.
                const double var =
                    std::isfinite(sp.sq) ? (sp.sq - sp.dev / n * sp.dev) / (n - 1) : sp.sq;
                column[i] = std::sqrt(std::max(var, 0.0));
            }
        }
    }
}

// Medians, one channel at a time: each block copies its pixels to where
// its share of each cell's values starts, so that every cell's values
// lie side by side, then each cell is partly sorted on its own.
void write_medians(Pass& pass, const std::vector<BlockRecords>& records,
                   const std::vector<index_t>& pixels, bool na_rm, const Output& out) {
    const std::size_t ncells = pass.ncells;
    std::vector<index_t> start(ncells + 1, 0);
    for (std::size_t i = 0; i < ncells; ++i) start[i + 1] = start[i] + pixels[i];
    // Where each block's share of each of its cells starts.
    std::vector<std::vector<index_t>> begins(records.size());
    {
        std::vector<index_t> next(start.begin(), start.end() - 1);
        for (std::size_t b = 0; b < records.size(); ++b) {
            const BlockRecords& rec = records[b];
            std::vector<index_t>& at = begins[b];
            at.resize(rec.cells.size());
            for (std::size_t j = 0; j < rec.cells.size(); ++j) {
                const std::size_t i = static_cast<std::size_t>(rec.cells[j]);
                at[j] = next[i];
                next[i] += rec.pixels[j];
            }
        }
    }
    std::vector<double> values(static_cast<std::size_t>(start[ncells]));
    const Split parts = split_for_threads(static_cast<index_t>(ncells), pass.threads, 64);
    for (std::size_t c = 0; c < pass.nchan; ++c) {
        const ChannelSource& ch = pass.data[c];
        pass.per_block<char>([&](index_t k, const NumberedRuns& b, char&) {
            std::vector<index_t> at = begins[static_cast<std::size_t>(k)];
            for (const LabelRun& r : b.runs) {
                double* to = values.data() + at[static_cast<std::size_t>(r.cell)];
                if (ch.real != nullptr) {
                    std::memcpy(to, ch.real + r.begin,
                                static_cast<std::size_t>(r.length) * sizeof(double));
                } else {
                    const int* from = ch.integer + r.begin;
                    for (int i = 0; i < r.length; ++i) to[i] = value_of(from[i]);
                }
                at[static_cast<std::size_t>(r.cell)] += r.length;
            }
        });
        poll_interrupt();
        for (std::size_t s = 0; s < out.stats.size(); ++s) {
            if (out.stats[s] != stat_median) continue;
            double* column = out.column(c, s);
            for_each_block(parts, pass.threads, [&](index_t, index_t i0, index_t i1) {
                if (stop_requested()) return;
                for (index_t i = i0; i < i1; ++i)
                    column[i] = median_of(values.data() + start[static_cast<std::size_t>(i)],
                                          pixels[static_cast<std::size_t>(i)], na_rm);
            });
            poll_interrupt();
        }
    }
}

}  // namespace

// The passes in turn: sums, counts and extremes (pass 1, then the rescue
// of sums that overflow), the statistics they give, the spreads of the
// standard deviations (pass 2) and the medians.
index_t measure_cells(const LabelImage& labels, const CellSet& cells,
                      const std::vector<ChannelSource>& channels, const std::vector<int>& stats,
                      bool na_rm, double* result, int threads) {
    Pass pass(labels, cells, channels, threads);
    const Wanted want(stats);
    const Output out{result, stats, pass.ncells};
    std::vector<BlockRecords> records = gather_records(pass, want);
    poll_interrupt();
    const CellTotals totals = fold_records(pass, records, want);
    const std::vector<double> rescued = rescue_overflows(pass, records, totals.cell, na_rm);
    std::vector<double> means;
    const index_t empty =
        write_totals(pass, totals, rescued, na_rm, want, out, want.sd ? &means : nullptr);
    poll_interrupt();
    if (want.sd) write_sds(pass, records, totals, means, out);
    if (want.median) write_medians(pass, records, totals.pixels, na_rm, out);
    return empty;
}

namespace {

// The pixel whose centre is nearest to (row, col), 1-based with centres at
// whole numbers: floor(v + 0.5), so a point exactly between two pixels
// goes to the higher one.  False outside the image (NaN included).
inline bool point_pixel(double row, double col, int nrow, int ncol, index_t& at) {
    // 1 <= floor(r) <= nrow exactly when 1 <= r < nrow + 1, and there
    // truncation is floor: no call of floor(), which without SSE4.1 is a
    // library call and cost a third of the lookup.
    const double r = row + 0.5;
    const double c = col + 0.5;
    if (!(r >= 1 && r < nrow + 1.0 && c >= 1 && c < ncol + 1.0)) return false;
    at = (static_cast<index_t>(r) - 1) + (static_cast<index_t>(c) - 1) * nrow;
    return true;
}

inline double label_at(const LabelImage& labels, index_t at) {
    return labels.real != nullptr ? labels.real[at] : static_cast<double>(labels.integer[at]);
}

}  // namespace

void assign_points(const LabelImage& labels, const double* row, const double* col, index_t n,
                   double* id, int threads) {
    const double na = na_real();
    for_each_block(split_for_threads(n, threads), threads, [&](index_t, index_t i0, index_t i1) {
        if (stop_requested()) return;
        for (index_t i = i0; i < i1; ++i) {
            index_t at;
            if (!point_pixel(row[i], col[i], labels.nrow, labels.ncol, at)) {
                id[i] = na;
                continue;
            }
            const double v = label_at(labels, at);
            id[i] = v > 0 ? v : 0.0;
        }
    });
}

// Points are bucketed by feature (a counting sort by parts), then each
// feature counts its cells in a table of every cell, whose touched entries
// are listed, sorted and cleared.  The counts are whole numbers, so the
// result does not depend on how the work was shared.
//
// Before the labels are read, each part's points are sorted (a counting
// sort) by the stripe of 2^16 pixels they fall in, so the reads walk the
// label image in order instead of jumping over all of it: 10 M points in
// a 4096 x 4096 image took 575 ms in the order given and far less sorted.
// Every later step only counts, and the bucket of a feature is tallied in
// a table and its cells listed ascending, so the order in which a part
// meets its points changes nothing in the result.
namespace {
constexpr int stripe_shift = 16;
struct PointRecord {
    std::int32_t where;  // offset in its stripe, then the cell's slot or -1
    std::int32_t feature;
};
}  // namespace

CellCounts count_points(const LabelImage& labels, const CellSet& cells, const double* row,
                        const double* col, const int* feature, index_t n, int nfeatures,
                        int threads) {
    CellCounts out;
    const std::size_t nf = static_cast<std::size_t>(nfeatures);
    const Split points = split_for_threads(n, threads);
    const index_t parts = points.blocks;
    const index_t npixels = static_cast<index_t>(labels.nrow) * labels.ncol;
    const std::size_t nstripes = static_cast<std::size_t>(npixels >> stripe_shift) + 1;
    const index_t stripe_mask = (static_cast<index_t>(1) << stripe_shift) - 1;
    // Every part keeps its records in its own range of the points; the
    // points outside the image keep none, at the range's end.
    // Left unset: every record a part reads it has written (8 bytes a point,
    // not zeroed first).
    std::unique_ptr<PointRecord[]> record(new PointRecord[static_cast<std::size_t>(n)]);
    std::vector<index_t> kept(static_cast<std::size_t>(parts), 0);
    std::vector<index_t> counts(static_cast<std::size_t>(parts) * nf, 0);
    std::vector<index_t> no_cell(static_cast<std::size_t>(parts), 0);
    std::vector<index_t> outside(static_cast<std::size_t>(parts), 0);
    std::vector<index_t> no_feature(static_cast<std::size_t>(parts), 0);
    for_each_block(points, threads, [&](index_t k, index_t i0, index_t i1) {
        if (stop_requested()) return;
        const std::size_t ks = static_cast<std::size_t>(k);
        std::vector<index_t> start(nstripes + 1, 0);
        for (index_t i = i0; i < i1; ++i) {
            index_t at;
            if (point_pixel(row[i], col[i], labels.nrow, labels.ncol, at))
                ++start[static_cast<std::size_t>(at >> stripe_shift) + 1];
            else
                ++outside[ks];
        }
        start[0] = i0;
        for (std::size_t t = 0; t < nstripes; ++t) start[t + 1] += start[t];
        const index_t end = start[nstripes];
        for (index_t i = i0; i < i1; ++i) {
            index_t at;
            if (!point_pixel(row[i], col[i], labels.nrow, labels.ncol, at)) continue;
            PointRecord& r = record[static_cast<std::size_t>(
                start[static_cast<std::size_t>(at >> stripe_shift)]++)];
            r.where = static_cast<std::int32_t>(at & stripe_mask);
            r.feature = feature != nullptr ? feature[i] : 1;
        }
        if (stop_requested()) return;
        // start[t] is now where stripe t + 1 begins.
        index_t* count = counts.data() + ks * nf;
        index_t stripe_end = i0, base = 0;
        std::size_t t = 0;
        for (index_t j = i0; j < end; ++j) {
            while (j >= stripe_end) {
                base = static_cast<index_t>(t) << stripe_shift;
                stripe_end = start[t++];
            }
            PointRecord& r = record[static_cast<std::size_t>(j)];
            const double v = label_at(labels, base + r.where);
            const int s = v > 0 ? cells.slot(v) : -1;
            if (s < 0) {
                ++no_cell[ks];
            } else if (r.feature == NA_INT) {
                ++no_feature[ks];
                r.where = -1;
                continue;
            } else {
                ++count[r.feature - 1];
            }
            r.where = s;
        }
        no_cell[ks] += outside[ks];
        kept[ks] = end;
    });
    poll_interrupt();
    out.no_cell = 0;
    out.outside = 0;
    out.no_feature = 0;
    for (index_t k = 0; k < parts; ++k) {
        out.no_cell += no_cell[static_cast<std::size_t>(k)];
        out.outside += outside[static_cast<std::size_t>(k)];
        out.no_feature += no_feature[static_cast<std::size_t>(k)];
    }
    // Starts of every part's share of every feature.
    std::vector<index_t> feature_start(nf + 1, 0);
    {
        index_t at = 0;
        for (std::size_t f = 0; f < nf; ++f) {
            feature_start[f] = at;
            for (index_t k = 0; k < parts; ++k) {
                index_t& c = counts[static_cast<std::size_t>(k) * nf + f];
                const index_t here = c;
                c = at;
                at += here;
            }
        }
        feature_start[nf] = at;
    }
    // Every entry is written by the pass below before any is read.
    std::unique_ptr<int[]> bucket(new int[static_cast<std::size_t>(feature_start[nf])]);
    for_each_block(points, threads, [&](index_t k, index_t i0, index_t) {
        if (stop_requested()) return;
        index_t* next = counts.data() + static_cast<std::size_t>(k) * nf;
        const index_t end = kept[static_cast<std::size_t>(k)];
        for (index_t j = i0; j < end; ++j) {
            const PointRecord& r = record[static_cast<std::size_t>(j)];
            if (r.where < 0) continue;
            bucket[static_cast<std::size_t>(next[r.feature - 1]++)] = r.where;
        }
    });
    record.reset();
    poll_interrupt();

    const std::size_t ncells = cells.ids.size();
    std::vector<std::vector<int>> rows(nf);
    std::vector<std::vector<double>> values(nf);
    // A table of every cell per thread, not per group: each feature sets
    // back to 0 every entry it counted, and a group stops only between
    // features, so a table is all zeros whenever it is handed on.
    struct Tally {
        std::vector<index_t> tab;
        std::vector<int> touched;
    };
    Scratch<Tally> scratch(threads);
    for_each_block(split_for_threads(static_cast<index_t>(nf), threads), threads,
                   [&](index_t, index_t f0, index_t f1) {
                       const Scratch<Tally>::Lease lease = scratch.take();
                       std::vector<index_t>& tab = lease->tab;
                       std::vector<int>& touched = lease->touched;
                       if (tab.size() != ncells) tab.assign(ncells, 0);
                       for (index_t f = f0; f < f1; ++f) {
                           if (stop_requested()) return;
                           touched.clear();
                           const std::size_t fs = static_cast<std::size_t>(f);
                           for (index_t j = feature_start[fs]; j < feature_start[fs + 1]; ++j) {
                               const int s = bucket[static_cast<std::size_t>(j)];
                               if (tab[static_cast<std::size_t>(s)]++ == 0) touched.push_back(s);
                           }
                           // Features met in many cells list them faster by a walk over
                           // the table than by sorting (n log n) what they touched: 10 M
                           // points of 300 genes in 25,000 cells, 1.04 s instead of 1.21 s
                           // on one thread.  Both give the touched cells ascending.
                           if (touched.size() * 8 > ncells) {
                               touched.clear();
                               for (std::size_t c = 0; c < ncells; ++c)
                                   if (tab[c] != 0) touched.push_back(static_cast<int>(c));
                           } else {
                               std::sort(touched.begin(), touched.end());
                           }
                           rows[fs].assign(touched.begin(), touched.end());
                           values[fs].resize(touched.size());
                           for (std::size_t t = 0; t < touched.size(); ++t) {
                               index_t& c = tab[static_cast<std::size_t>(touched[t])];
                               values[fs][t] = static_cast<double>(c);
                               c = 0;
                           }
                       }
                   });
    bucket.reset();
    poll_interrupt();
    out.p.assign(nf + 1, 0);
    for (std::size_t f = 0; f < nf; ++f)
        out.p[f + 1] = out.p[f] + static_cast<index_t>(rows[f].size());
    out.i.reserve(static_cast<std::size_t>(out.p[nf]));
    out.x.reserve(static_cast<std::size_t>(out.p[nf]));
    for (std::size_t f = 0; f < nf; ++f) {
        out.i.insert(out.i.end(), rows[f].begin(), rows[f].end());
        out.x.insert(out.x.end(), values[f].begin(), values[f].end());
        std::vector<int>().swap(rows[f]);
        std::vector<double>().swap(values[f]);
    }
    return out;
}

}  // namespace morvatex
