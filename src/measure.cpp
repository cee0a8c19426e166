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

double na_real() {
    const std::uint64_t bits = 0x7FF00000000007A2ull;  // R's NA_real_
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct Blocks {
    int nrow;
    int ncol;
    int cols;   // columns per block
    index_t n;  // blocks

    explicit Blocks(const LabelImage& labels) : nrow(labels.nrow), ncol(labels.ncol) {
        cols = static_cast<int>(std::max<index_t>(1, block_pixels / std::max(nrow, 1)));
        n = nrow > 0 && ncol > 0 ? (static_cast<index_t>(ncol) + cols - 1) / cols : 0;
    }
    int first(index_t k) const { return static_cast<int>(k * cols); }
    int last(index_t k) const {
        return static_cast<int>(std::min<index_t>(ncol, (k + 1) * cols));  // exclusive
    }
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

// Replaces the cell slot of every run by its place in `cells`, the block's
// distinct cells ascending, which it fills.
void number_runs(std::vector<LabelRun>& runs, std::vector<int>& cells) {
    cells.clear();
    for (const LabelRun& r : runs) cells.push_back(r.cell);
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    int last = -1, place = -1;
    for (LabelRun& r : runs) {
        if (r.cell != last) {
            last = r.cell;
            place = static_cast<int>(std::lower_bound(cells.begin(), cells.end(), r.cell) -
                                     cells.begin());
        }
        r.cell = place;
    }
}

// A block's runs, each with its cell's place in `seen`, the block's distinct
// cells ascending: what every pass over the pixels of a block starts from.
struct NumberedRuns {
    std::vector<LabelRun> runs;
    std::vector<int> seen;
};

NumberedRuns numbered_runs(const LabelImage& labels, const Blocks& blocks, index_t k,
                           const CellSet& cells) {
    NumberedRuns b;
    label_runs(labels, blocks, k, cells, b.runs);
    number_runs(b.runs, b.seen);
    return b;
}

template <typename T>
void block_ids(const T* data, const Blocks& blocks, index_t k, std::vector<double>& ids,
               index_t& bad) {
    const int nrow = blocks.nrow;
    for (int y = blocks.first(k); y < blocks.last(k); ++y) {
        const T* col = data + static_cast<index_t>(y) * nrow;
        const int stop = for_each_cell_run(col, nrow, [&](int, int, T v) {
            if (ids.empty() || ids.back() != static_cast<double>(v))
                ids.push_back(static_cast<double>(v));
        });
        if (stop >= 0) {
            bad = pixel_index(stop, y, nrow);
            return;
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Compensated addition (Neumaier's form of Kahan's): `comp` gathers what
// each addition rounded away.  Infinite sums make `comp` meaningless, which
// total() leaves out.
inline void add_to(double& sum, double& comp, double x) {
    const double t = sum + x;
    if (std::fabs(sum) >= std::fabs(x))
        comp += (sum - t) + x;
    else
        comp += (x - t) + sum;
    sum = t;
}

inline double total(double sum, double comp) { return std::isfinite(sum) ? sum + comp : sum; }

// What one record has gathered of one channel.  NaN pixels are never
// added; `na` and `nan` say that the record saw them.
struct Gathered {
    double sum = 0;
    double comp = 0;
    double min = inf;
    double max = -inf;
    index_t n = 0;
    bool na = false;
    bool nan = false;
    bool infinite = false;
};

// The slow form of a run, for runs whose sum is not finite: runs that hold
// NaN or an infinity, and runs whose sum overflows.
template <typename T>
void add_run_slowly(const T* v, int len, Gathered& g, bool extremes) {
    double s = 0;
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
    add_to(g.sum, g.comp, s);
}

// Four sums side by side break the chain of dependent additions; a run
// (one cell down one column) is short, so its sum is accurate before it
// joins the compensated sum of the record.
inline double run_sum(const double* v, int len, bool& slow) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        s0 += v[i];
        s1 += v[i + 1];
        s2 += v[i + 2];
        s3 += v[i + 3];
    }
    for (; i < len; ++i) s0 += v[i];
    const double s = (s0 + s1) + (s2 + s3);
    slow = !std::isfinite(s);
    return s;
}

// Integer runs add exactly in 64 bits (a run has fewer than 2^31 values of
// magnitude at most 2^31).
inline double run_sum(const int* v, int len, bool& na) {
    std::int64_t s = 0;
    bool seen = false;
    for (int i = 0; i < len; ++i) {
        seen |= v[i] == NA_INT;
        s += v[i];
    }
    na = seen;
    return static_cast<double>(s);
}

template <typename T>
void add_run(const T* v, int len, Gathered& g, bool extremes) {
    bool slow;
    const double s = run_sum(v, len, slow);
    if (slow) {
        add_run_slowly(v, len, g, extremes);
        return;
    }
    add_to(g.sum, g.comp, s);
    g.n += len;
    if (extremes) {
        double lo = g.min, hi = g.max;
        for (int i = 0; i < len; ++i) {
            const double d = static_cast<double>(v[i]);
            if (d < lo) lo = d;
            if (d > hi) hi = d;
        }
        g.min = lo;
        g.max = hi;
    }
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

// The block records of a pass: cells touched (slots ascending), pixels per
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
    std::vector<index_t> bad(static_cast<std::size_t>(blocks.n), -1);
    auto scan = [&](index_t k) {
        if (stop_requested()) return;
        const std::size_t b = static_cast<std::size_t>(k);
        if (labels.real != nullptr)
            block_ids(labels.real, blocks, k, found[b], bad[b]);
        else
            block_ids(labels.integer, blocks, k, found[b], bad[b]);
    };
    parallel_for(blocks.n, threads, scan);
    CellSet cells;
    for (index_t b : bad)
        if (b >= 0) {
            cells.bad = b;
            return cells;
        }
    std::size_t total = 0;
    for (const auto& f : found) total += f.size();
    cells.ids.reserve(total);
    for (auto& f : found) {
        cells.ids.insert(cells.ids.end(), f.begin(), f.end());
        std::vector<double>().swap(f);
    }
    std::sort(cells.ids.begin(), cells.ids.end());
    cells.ids.erase(std::unique(cells.ids.begin(), cells.ids.end()), cells.ids.end());
    cells.ids.shrink_to_fit();
    if (!cells.ids.empty() &&
        cells.ids.back() <= dense_slack * static_cast<double>(cells.ids.size()) + dense_floor) {
        cells.dense.assign(static_cast<std::size_t>(cells.ids.back()) + 1, -1);
        for (std::size_t i = 0; i < cells.ids.size(); ++i)
            cells.dense[static_cast<std::size_t>(cells.ids[i])] = static_cast<int>(i);
    }
    return cells;
}

index_t measure_cells(const LabelImage& labels, const CellSet& cells,
                      const std::vector<ChannelSource>& channels, const std::vector<int>& stats,
                      bool na_rm, double* result, int threads) {
    const Blocks blocks(labels);
    const std::size_t ncells = cells.ids.size();
    const std::size_t nchan = channels.size();
    const std::size_t nstats = stats.size();
    bool want_sums = false, want_extremes = false, want_sd = false, want_median = false;
    for (int s : stats) {
        want_sums |= s == stat_mean || s == stat_sum || s == stat_sd;
        want_extremes |= s == stat_min || s == stat_max;
        want_sd |= s == stat_sd;
        want_median |= s == stat_median;
    }
    auto column = [&](std::size_t ch, std::size_t s) {
        return result + (ch * nstats + s) * ncells;
    };
    const std::vector<ChannelSource>& data = channels;

    // Pass 1: sums, counts and extremes of every record, then of every cell.
    std::vector<BlockRecords> records(static_cast<std::size_t>(blocks.n));
    auto gather = [&](index_t k) {
        if (stop_requested()) return;
        BlockRecords& rec = records[static_cast<std::size_t>(k)];
        NumberedRuns b = numbered_runs(labels, blocks, k, cells);
        const std::vector<LabelRun>& runs = b.runs;
        rec.cells = std::move(b.seen);
        rec.pixels.assign(rec.cells.size(), 0);
        for (const LabelRun& r : runs) rec.pixels[static_cast<std::size_t>(r.cell)] += r.length;
        if (!want_sums && !want_extremes) return;
        rec.gathered.assign(rec.cells.size() * nchan, Gathered());
        for (std::size_t c = 0; c < nchan; ++c) {
            Gathered* g = rec.gathered.data() + c;
            for (const LabelRun& r : runs) {
                Gathered& to = g[static_cast<std::size_t>(r.cell) * nchan];
                if (data[c].real != nullptr)
                    add_run(data[c].real + r.begin, r.length, to, want_extremes);
                else
                    add_run(data[c].integer + r.begin, r.length, to, want_extremes);
            }
        }
    };
    parallel_for(blocks.n, threads, gather);
    poll_interrupt();

    std::vector<index_t> pixels(ncells, 0);
    std::vector<Gathered> cell(want_sums || want_extremes ? ncells * nchan : 0);
    for (const BlockRecords& rec : records) {
        for (std::size_t j = 0; j < rec.cells.size(); ++j) {
            const std::size_t at = static_cast<std::size_t>(rec.cells[j]);
            pixels[at] += rec.pixels[j];
            if (cell.empty()) continue;
            for (std::size_t c = 0; c < nchan; ++c) {
                const Gathered& from = rec.gathered[j * nchan + c];
                Gathered& to = cell[at * nchan + c];
                add_to(to.sum, to.comp, from.sum);
                to.comp += from.comp;
                if (from.min < to.min) to.min = from.min;
                if (from.max > to.max) to.max = from.max;
                to.n += from.n;
                to.na |= from.na;
                to.nan |= from.nan;
                to.infinite |= from.infinite;
            }
        }
    }
    for (BlockRecords& rec : records) std::vector<Gathered>().swap(rec.gathered);

    // A sum that overflows although every value is finite: R's mean() then
    // adds x / n instead, and so does this pass, for those cells alone.
    std::vector<double> rescued;
    {
        std::vector<char> overflow(cell.size(), 0);
        bool any = false;
        for (std::size_t j = 0; j < cell.size(); ++j) {
            const Gathered& g = cell[j];
            overflow[j] =
                g.n > 0 && !g.infinite && (na_rm || !(g.na || g.nan)) && !std::isfinite(g.sum);
            any |= overflow[j] != 0;
        }
        if (any) {
            std::vector<std::vector<Gathered>> parts(static_cast<std::size_t>(blocks.n));
            auto scaled = [&](index_t k) {
                if (stop_requested()) return;
                const NumberedRuns b = numbered_runs(labels, blocks, k, cells);
                const std::vector<LabelRun>& runs = b.runs;
                const std::vector<int>& seen = b.seen;
                std::vector<Gathered>& part = parts[static_cast<std::size_t>(k)];
                part.assign(seen.size() * nchan, Gathered());
                for (std::size_t c = 0; c < nchan; ++c)
                    for (const LabelRun& r : runs) {
                        const std::size_t j = static_cast<std::size_t>(r.cell);
                        const std::size_t at = static_cast<std::size_t>(seen[j]) * nchan + c;
                        if (!overflow[at]) continue;
                        const double n = static_cast<double>(cell[at].n);
                        for (int i = 0; i < r.length; ++i) {
                            const double d = data[c].real != nullptr
                                                 ? data[c].real[r.begin + i]
                                                 : value_of(data[c].integer[r.begin + i]);
                            if (!std::isnan(d))
                                add_to(part[j * nchan + c].sum, part[j * nchan + c].comp, d / n);
                        }
                    }
            };
            parallel_for(blocks.n, threads, scaled);
            poll_interrupt();
            rescued.assign(cell.size(), 0);
            std::vector<double> comp(cell.size(), 0);
            for (index_t b = 0; b < blocks.n; ++b) {
                const BlockRecords& rec = records[static_cast<std::size_t>(b)];
                const std::vector<Gathered>& part = parts[static_cast<std::size_t>(b)];
                for (std::size_t j = 0; j < rec.cells.size(); ++j)
                    for (std::size_t c = 0; c < nchan; ++c) {
                        const std::size_t at = static_cast<std::size_t>(rec.cells[j]) * nchan + c;
                        add_to(rescued[at], comp[at], part[j * nchan + c].sum);
                        comp[at] += part[j * nchan + c].comp;
                    }
            }
            for (std::size_t j = 0; j < cell.size(); ++j)
                rescued[j] = overflow[j] ? total(rescued[j], comp[j]) : nan_value;
        }
    }

    const double na = na_real();
    index_t empty = 0;
    // NA and NaN as R's sum(), mean(), min() and max() give them: NA when
    // any value is NA, otherwise NaN when any is NaN.
    auto missing = [&](const Gathered& g, double& out) {
        if (na_rm || !(g.na || g.nan)) return false;
        out = g.na ? na : nan_value;
        return true;
    };
    std::vector<double> means(want_sd ? ncells * nchan : 0);
    for (std::size_t i = 0; i < ncells && !cell.empty(); ++i) {
        for (std::size_t c = 0; c < nchan; ++c) {
            const Gathered& g = cell[i * nchan + c];
            const double sum = total(g.sum, g.comp);
            double mean = g.n > 0 ? sum / static_cast<double>(g.n) : nan_value;
            if (!rescued.empty() && !std::isnan(rescued[i * nchan + c]))
                mean = rescued[i * nchan + c];
            if (want_sd) means[i * nchan + c] = mean;
            // Every cell has a pixel, so only removed NaN leave none.
            if (g.n == 0 && want_extremes && na_rm) ++empty;
            for (std::size_t s = 0; s < nstats; ++s) {
                double out;
                switch (stats[s]) {
                    case stat_mean:
                        if (!missing(g, out)) out = mean;
                        break;
                    case stat_sum:
                        if (!missing(g, out)) out = sum;
                        break;
                    case stat_min:
                        if (!missing(g, out)) out = g.min;
                        break;
                    case stat_max:
                        if (!missing(g, out)) out = g.max;
                        break;
                    case stat_sd:
                        // sd() is NA for any NA or NaN that stays in, and for
                        // fewer than two values; NaN for an infinite mean.
                        if (g.n < 2 || (!na_rm && (g.na || g.nan)))
                            out = na;
                        else if (!std::isfinite(mean))
                            out = nan_value;
                        else
                            out = 0;  // filled by pass 2
                        break;
                    default:
                        continue;
                }
                column(c, s)[i] = out;
            }
        }
    }
    poll_interrupt();

    // Pass 2: spreads around the means, for the standard deviations.
    if (want_sd) {
        std::vector<std::vector<Spread>> spreads(static_cast<std::size_t>(blocks.n));
        auto spread = [&](index_t k) {
            if (stop_requested()) return;
            const NumberedRuns b = numbered_runs(labels, blocks, k, cells);
            const std::vector<LabelRun>& runs = b.runs;
            const std::vector<int>& seen = b.seen;
            std::vector<Spread>& sp = spreads[static_cast<std::size_t>(k)];
            sp.assign(seen.size() * nchan, Spread());
            for (std::size_t c = 0; c < nchan; ++c) {
                for (const LabelRun& r : runs) {
                    const std::size_t j = static_cast<std::size_t>(r.cell);
                    const double mean = means[static_cast<std::size_t>(seen[j]) * nchan + c];
                    if (!std::isfinite(mean)) continue;
                    Spread& to = sp[j * nchan + c];
                    if (data[c].real != nullptr)
                        add_spread(data[c].real + r.begin, r.length, mean, to);
                    else
                        add_spread(data[c].integer + r.begin, r.length, mean, to);
                }
            }
        };
        parallel_for(blocks.n, threads, spread);
        poll_interrupt();
        std::vector<Spread> cell_spread(ncells * nchan);
        for (index_t b = 0; b < blocks.n; ++b) {
            const BlockRecords& rec = records[static_cast<std::size_t>(b)];
            const std::vector<Spread>& sp = spreads[static_cast<std::size_t>(b)];
            for (std::size_t j = 0; j < rec.cells.size(); ++j)
                for (std::size_t c = 0; c < nchan; ++c) {
                    Spread& to = cell_spread[static_cast<std::size_t>(rec.cells[j]) * nchan + c];
                    to.dev += sp[j * nchan + c].dev;
                    to.sq += sp[j * nchan + c].sq;
                }
        }
        for (std::size_t s = 0; s < nstats; ++s) {
            if (stats[s] != stat_sd) continue;
            for (std::size_t c = 0; c < nchan; ++c) {
                double* out = column(c, s);
                for (std::size_t i = 0; i < ncells; ++i) {
                    if (out[i] != 0) continue;  // NA or NaN already
                    const Gathered& g = cell[i * nchan + c];
                    const Spread& sp = cell_spread[i * nchan + c];
                    const double n = static_cast<double>(g.n);
                    // An infinite sum of squares (values beyond 1e154 apart)
                    // stays infinite rather than losing itself in Inf - Inf.
                    const double var =
                        std::isfinite(sp.sq) ? (sp.sq - sp.dev / n * sp.dev) / (n - 1) : sp.sq;
                    out[i] = std::sqrt(std::max(var, 0.0));
                }
            }
        }
    }

    // Medians, one channel at a time: each block copies its pixels to where
    // its share of each cell's values starts, so that every cell's values
    // lie side by side, then each cell is partly sorted on its own.
    if (want_median) {
        std::vector<index_t> start(ncells + 1, 0);
        for (std::size_t i = 0; i < ncells; ++i) start[i + 1] = start[i] + pixels[i];
        std::vector<std::vector<index_t>> begins(static_cast<std::size_t>(blocks.n));
        {
            std::vector<index_t> next(start.begin(), start.end() - 1);
            for (index_t b = 0; b < blocks.n; ++b) {
                const BlockRecords& rec = records[static_cast<std::size_t>(b)];
                std::vector<index_t>& at = begins[static_cast<std::size_t>(b)];
                at.resize(rec.cells.size());
                for (std::size_t j = 0; j < rec.cells.size(); ++j) {
                    const std::size_t i = static_cast<std::size_t>(rec.cells[j]);
                    at[j] = next[i];
                    next[i] += rec.pixels[j];
                }
            }
        }
        std::vector<double> values(static_cast<std::size_t>(start[ncells]));
        const index_t parts = std::min<index_t>(static_cast<index_t>(ncells), 64 * threads);
        for (std::size_t c = 0; c < nchan; ++c) {
            auto copy = [&](index_t k) {
                if (stop_requested()) return;
                const NumberedRuns b = numbered_runs(labels, blocks, k, cells);
                const std::vector<LabelRun>& runs = b.runs;
                std::vector<index_t> at = begins[static_cast<std::size_t>(k)];
                for (const LabelRun& r : runs) {
                    double* to = values.data() + at[static_cast<std::size_t>(r.cell)];
                    if (data[c].real != nullptr) {
                        std::memcpy(to, data[c].real + r.begin,
                                    static_cast<std::size_t>(r.length) * sizeof(double));
                    } else {
                        const int* from = data[c].integer + r.begin;
                        for (int i = 0; i < r.length; ++i) to[i] = value_of(from[i]);
                    }
                    at[static_cast<std::size_t>(r.cell)] += r.length;
                }
            };
            parallel_for(blocks.n, threads, copy);
            poll_interrupt();
            for (std::size_t s = 0; s < nstats; ++s) {
                if (stats[s] != stat_median) continue;
                double* out = column(c, s);
                auto medians = [&](index_t k) {
                    if (stop_requested()) return;
                    const index_t i0 = part_begin(static_cast<index_t>(ncells), parts, k);
                    const index_t i1 = part_begin(static_cast<index_t>(ncells), parts, k + 1);
                    for (index_t i = i0; i < i1; ++i)
                        out[i] = median_of(values.data() + start[static_cast<std::size_t>(i)],
                                           pixels[static_cast<std::size_t>(i)], na_rm);
                };
                parallel_for(parts, threads, medians);
                poll_interrupt();
            }
        }
    }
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
    const index_t parts = 4 * static_cast<index_t>(threads);
    auto assign = [&](index_t k) {
        if (stop_requested()) return;
        const index_t i1 = part_begin(n, parts, k + 1);
        for (index_t i = part_begin(n, parts, k); i < i1; ++i) {
            index_t at;
            if (!point_pixel(row[i], col[i], labels.nrow, labels.ncol, at)) {
                id[i] = na;
                continue;
            }
            const double v = label_at(labels, at);
            id[i] = v > 0 ? v : 0.0;
        }
    };
    parallel_for(parts, threads, assign);
}

// Points are bucketed by feature (a counting sort by parts), then each
// feature counts its cells in a table of every cell, whose touched entries
// are listed, sorted and cleared.  The counts are whole numbers, so the
// result does not depend on how the work was shared.
CellCounts count_points(const LabelImage& labels, const CellSet& cells, const double* row,
                        const double* col, const int* feature, index_t n, int nfeatures,
                        int threads) {
    CellCounts out;
    const std::size_t nf = static_cast<std::size_t>(nfeatures);
    const index_t parts = 4 * static_cast<index_t>(threads);
    std::vector<int> slot(static_cast<std::size_t>(n));
    std::vector<index_t> counts(static_cast<std::size_t>(parts) * nf, 0);
    std::vector<index_t> no_cell(static_cast<std::size_t>(parts), 0);
    std::vector<index_t> outside(static_cast<std::size_t>(parts), 0);
    std::vector<index_t> no_feature(static_cast<std::size_t>(parts), 0);
    auto locate = [&](index_t k) {
        if (stop_requested()) return;
        index_t* count = counts.data() + static_cast<std::size_t>(k) * nf;
        const index_t i1 = part_begin(n, parts, k + 1);
        for (index_t i = part_begin(n, parts, k); i < i1; ++i) {
            index_t at;
            int s = -1;
            if (point_pixel(row[i], col[i], labels.nrow, labels.ncol, at)) {
                const double v = label_at(labels, at);
                if (v > 0) s = cells.slot(v);
            } else {
                ++outside[static_cast<std::size_t>(k)];
            }
            if (s < 0) {
                ++no_cell[static_cast<std::size_t>(k)];
            } else if (feature != nullptr && feature[i] == NA_INT) {
                ++no_feature[static_cast<std::size_t>(k)];
                s = -1;
            } else {
                ++count[feature != nullptr ? feature[i] - 1 : 0];
            }
            slot[static_cast<std::size_t>(i)] = s;
        }
    };
    parallel_for(parts, threads, locate);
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
    std::vector<int> bucket(static_cast<std::size_t>(feature_start[nf]));
    auto scatter = [&](index_t k) {
        if (stop_requested()) return;
        index_t* next = counts.data() + static_cast<std::size_t>(k) * nf;
        const index_t i1 = part_begin(n, parts, k + 1);
        for (index_t i = part_begin(n, parts, k); i < i1; ++i) {
            const int s = slot[static_cast<std::size_t>(i)];
            if (s < 0) continue;
            bucket[static_cast<std::size_t>(next[feature != nullptr ? feature[i] - 1 : 0]++)] = s;
        }
    };
    parallel_for(parts, threads, scatter);
    std::vector<int>().swap(slot);
    poll_interrupt();

    const std::size_t ncells = cells.ids.size();
    std::vector<std::vector<int>> rows(nf);
    std::vector<std::vector<double>> values(nf);
    const index_t groups = std::min<index_t>(static_cast<index_t>(nf), 4 * threads);
    auto tally = [&](index_t k) {
        std::vector<index_t> tab(ncells, 0);
        std::vector<int> touched;
        const index_t f1 = part_begin(static_cast<index_t>(nf), groups, k + 1);
        for (index_t f = part_begin(static_cast<index_t>(nf), groups, k); f < f1; ++f) {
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
    };
    parallel_for(groups, threads, tally);
    std::vector<int>().swap(bucket);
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
