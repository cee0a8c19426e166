// Synthetic tissue: labels, lines and main seeds, stains.
//
// The labels and lines must give the same bits as the R draw they replace
// (tests/testthat/fixtures/tissue-digests.rds holds its digests), which
// worked one strip of grid columns at a time: for every pixel, the nine
// centres of the 3 x 3 grid cells around its own, in the order di = -1..1
// and within it dj = -1..1, each giving the distance (px - cx)^2 +
// (py - cy)^2, and the first strictly nearest wins.  R computes the two
// squares as separate vectors and then adds them, so the sum is of two
// rounded squares.  Here too: the row squares and the column squares are
// written to their own tables in their own loops, and the distance is the
// sum of two values read back, so no compiler can fuse a square into the
// addition (a fused multiply-add would round once, and differ).
#include "synthetic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace morvatex {

namespace {

const double inf = std::numeric_limits<double>::infinity();

// The row squares of one strip of grid columns: for each row and each of
// the nine candidates s = (di + 1) * 3 + (dj + 1), at [row * 9 + s], the
// square, the centre's 1-based number, and where its column square lies in
// the table of column_terms.  A candidate outside the grid has the square
// +Inf and the centre 0: its distance is +Inf, which never wins, as in R.
struct RowTerms {
    std::vector<double> square;
    std::vector<int> centre;
    std::vector<int> column_at;
};

void row_terms(const TissueGrid& g, int j, int r0, int r1, RowTerms& t) {
    for (int i = r0; i < r1; ++i)
        for (int di = -1; di <= 1; ++di)
            for (int dj = -1; dj <= 1; ++dj) {
                const std::size_t at = static_cast<std::size_t>(i - r0) * 9 +
                                       static_cast<std::size_t>((di + 1) * 3 + (dj + 1));
                const int qi = g.ri[i] + di, qj = j + dj;
                double sq = inf;
                int k = 0;
                if (in_range(qi, g.gi) && in_range(qj, g.gj)) {
                    const index_t c = static_cast<index_t>(qi) + static_cast<index_t>(qj) * g.gi;
                    const double px = i + 0.5;
                    const double dx = px - g.cx[c];
                    sq = dx * dx;
                    k = static_cast<int>(c + 1);
                }
                t.square[at] = sq;
                t.centre[at] = k;
                t.column_at[at] = (dj + 1) * (g.gi + 2) + (qi + 1);
            }
}

// The column squares of pixel column c: for dj = -1..1, grid rows q0 - 1 to
// q1 + 1 (those that rows [r0, r1) can reach, q0 and q1 their own), at
// (dj + 1) * (gi + 2) + qi + 1; +Inf for centres outside the grid.
void column_terms(const TissueGrid& g, int c, int q0, int q1, std::vector<double>& sq) {
    const int j = g.rj[c];
    const double py = c + 0.5;
    for (int dj = -1; dj <= 1; ++dj) {
        const int qj = j + dj;
        double* out = sq.data() + static_cast<index_t>(dj + 1) * (g.gi + 2);
        for (int qi = q0 - 1; qi <= q1 + 1; ++qi) {
            double v = inf;
            if (in_range(qi, g.gi) && in_range(qj, g.gj)) {
                const double dy = py - g.cy[static_cast<index_t>(qj) * g.gi + qi];
                v = dy * dy;
            }
            out[qi + 1] = v;
        }
    }
}

// Labels and distances of rows [r0, r1) of column c: the nine candidates in
// their fixed order, the first strictly nearest kept (selects rather than
// branches: which candidate wins varies from pixel to pixel).
void label_column(const RowTerms& t, const std::vector<double>& col_sq, int r0, int r1, int* lab,
                  double* dist) {
    const double* sq = t.square.data();
    const int* centre = t.centre.data();
    const int* column_at = t.column_at.data();
    const double* cs = col_sq.data();
    for (index_t at = 0; at < r1 - r0; ++at) {
        double best = inf;
        int label = 0;
        for (int s = 0; s < 9; ++s) {
            const std::size_t u = static_cast<std::size_t>(at * 9 + s);
            const double d = sq[u] + cs[column_at[u]];
            const bool nearer = d < best;
            best = nearer ? d : best;
            label = nearer ? centre[u] : label;
        }
        lab[at] = label;
        dist[at] = best;
    }
}

// splitmix64's finaliser: a bijection of 64-bit words whose every output
// bit depends on every input bit.  The noise of pixel (i, c) is
// mix(key ^ (i << 32 | c)), so it depends on the pixel and not on the
// window it was drawn in: a slide drawn strip by strip gets the same bits.
inline std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= UINT64_C(0xbf58476d1ce4e5b9);
    x ^= x >> 27;
    x *= UINT64_C(0x94d049bb133111eb);
    x ^= x >> 31;
    return x;
}

inline std::uint64_t pixel_word(std::uint64_t key, std::uint64_t i, std::uint64_t c) {
    return mix(key ^ ((i << 32) | c));
}

const double two_to_minus_32 = 1.0 / 4294967296.0;

// Uniform in [0, 1) from 32 bits; centred triangular noise in [-1, 1] from
// two 10-bit fields at `shift`.
inline double unit(std::uint64_t h) { return static_cast<double>(h >> 32) * two_to_minus_32; }
inline double triangle(std::uint64_t h, int shift) {
    return (static_cast<double>((h >> shift) & 1023u) +
            static_cast<double>((h >> (shift + 10)) & 1023u)) /
               1023.0 -
           1.0;
}

// How strongly the membrane between cells a and b stains: mostly from 0.35
// to 0.85, and one boundary in six weak, from 0.08 to 0.2.
double pair_strength(std::uint64_t key, int a, int b) {
    const std::uint64_t lo = static_cast<std::uint64_t>(std::min(a, b));
    const std::uint64_t hi = static_cast<std::uint64_t>(std::max(a, b));
    const std::uint64_t h = mix(mix(key ^ UINT64_C(0x6a09e667f3bcc909)) ^ ((lo << 32) | hi));
    const double u = unit(h);
    const double v = static_cast<double>(h & 0xffffffffu) * two_to_minus_32;
    return u < 1.0 / 6 ? 0.08 + 0.12 * v : 0.35 + 0.5 * v;
}

// A smooth field in [0, 1] along the membranes (bilinear between uniform
// values on a grid of 12 pixels): where it is low the membrane fades out,
// which leaves gaps in some boundaries.
double along(std::uint64_t key, int i, int c) {
    const int step = 12;
    const int gi = i / step, gc = c / step;
    const double fi = (i - gi * step + 0.5) / step, fc = (c - gc * step + 0.5) / step;
    const std::uint64_t k = key ^ UINT64_C(0xbb67ae8584caa73b);
    auto at = [&](int a, int b) {
        return unit(pixel_word(k, static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b)));
    };
    const double top = at(gi, gc) * (1 - fc) + at(gi, gc + 1) * fc;
    const double bottom = at(gi + 1, gc) * (1 - fc) + at(gi + 1, gc + 1) * fc;
    const double f = top * (1 - fi) + bottom * fi;
    return f < 0.25 ? 0.05 : 0.55 + 0.45 * f;
}

}  // namespace

namespace {

// A block of columns [c0, c1) of tissue_lines, with the main seeds of the
// only cells it can meet: those of grid columns rj[c0] - 1 to rj[c1 - 1] + 1,
// whose centres are numbered k_lo + 1 to k_lo + d.size().
struct LinesBlock {
    int c0, c1;
    index_t k_lo;
    std::vector<double> d;
    std::vector<int> row, col;
    index_t n_free;
};

// Better by (distance, column, row): the order in which one scan in storage
// order would meet them, the first strictly nearest winning.
inline bool nearer(double d, int c, int i, double bd, int bc, int bi) {
    return d < bd || (d == bd && (c < bc || (c == bc && i < bi)));
}

void lines_block(const TissueGrid& g, int w0, int w1, int* label, double* image, LinesBlock& b) {
    // Lines need the label of the row below the window, and of the column
    // right of the block.
    const int r0 = w0, r1 = std::min(w1 + 1, g.nrow);
    const index_t rows = r1 - r0, out_rows = w1 - w0;
    RowTerms t;
    t.square.resize(static_cast<std::size_t>(9 * rows));
    t.centre.resize(static_cast<std::size_t>(9 * rows));
    t.column_at.resize(static_cast<std::size_t>(9 * rows));
    std::vector<double> col_sq(static_cast<std::size_t>(3 * (static_cast<index_t>(g.gi) + 2)));
    std::vector<int> lab_a(static_cast<std::size_t>(rows)), lab_b(lab_a.size());
    std::vector<double> dist_a(lab_a.size()), dist_b(lab_a.size());
    int* cur = lab_a.data();
    int* next = lab_b.data();
    double* cur_d = dist_a.data();
    double* next_d = dist_b.data();
    int strip = -1;
    auto column = [&](int c, int* lab, double* dist) {
        if (g.rj[c] != strip) {
            strip = g.rj[c];
            row_terms(g, strip, r0, r1, t);
        }
        column_terms(g, c, g.ri[r0], g.ri[r1 - 1], col_sq);
        label_column(t, col_sq, r0, r1, lab, dist);
    };
    b.n_free = 0;
    if (b.c0 >= b.c1) return;
    column(b.c0, cur, cur_d);
    for (int c = b.c0; c < b.c1; ++c) {
        const bool has_right = c + 1 < g.ncol;
        if (has_right) column(c + 1, next, next_d);
        const bool frame_col = c < g.frame || c >= g.ncol - g.frame;
        int* lab_out = label + static_cast<index_t>(c) * out_rows;
        double* img = image + static_cast<index_t>(c) * out_rows;
        for (int i = w0; i < w1; ++i) {
            const index_t at = i - r0;
            const int l = cur[at];
            lab_out[at] = l;
            // A pixel is line when its lower or right neighbour is of
            // another cell, and in the frame.
            const bool line = frame_col || i < g.frame || i >= g.nrow - g.frame ||
                              (i + 1 < g.nrow && cur[at + 1] != l) || (has_right && next[at] != l);
            img[at] = line ? -1.0 : 0.0;
            if (line) continue;
            ++b.n_free;
            const index_t k = l - 1 - b.k_lo;
            MORVATEX_ASSERT(k >= 0 && k < static_cast<index_t>(b.d.size()));
            const std::size_t u = static_cast<std::size_t>(k);
            if (nearer(cur_d[at], c, i, b.d[u], b.col[u], b.row[u])) {
                b.d[u] = cur_d[at];
                b.row[u] = i;
                b.col[u] = c;
            }
        }
        std::swap(cur, next);
        std::swap(cur_d, next_d);
        if ((c & 63) == 0) poll_interrupt();
    }
}

}  // namespace

// Blocks of columns on the threads, each with the main seeds of the cells it
// can meet, then merged in block order by the same comparison: the result is
// the minimum by (distance, column, row) over every free pixel, which does
// not depend on how the columns were split.
index_t tissue_lines(const TissueGrid& g, int w0, int w1, int* label, double* image,
                     const MainSeeds& seeds, int threads) {
    const Split split = split_for_threads(g.ncol, threads);
    std::vector<LinesBlock> blocks(static_cast<std::size_t>(split.blocks));
    for (index_t k = 0; k < split.blocks; ++k) {
        LinesBlock& b = blocks[static_cast<std::size_t>(k)];
        b.c0 = static_cast<int>(split.begin(k));
        b.c1 = static_cast<int>(split.begin(k + 1));
        if (b.c0 >= b.c1) continue;
        const int q0 = std::max(g.rj[b.c0] - 1, 0), q1 = std::min(g.rj[b.c1 - 1] + 1, g.gj - 1);
        b.k_lo = static_cast<index_t>(q0) * g.gi;
        const std::size_t n = static_cast<std::size_t>(static_cast<index_t>(q1 - q0 + 1) * g.gi);
        b.d.assign(n, inf);
        b.row.assign(n, -1);
        b.col.assign(n, -1);
    }
    auto task = [&](index_t k) {
        lines_block(g, w0, w1, label, image, blocks[static_cast<std::size_t>(k)]);
    };
    parallel_for(split.blocks, threads, task);
    index_t n_free = 0;
    for (const LinesBlock& b : blocks) {
        n_free += b.n_free;
        for (std::size_t u = 0; u < b.d.size(); ++u) {
            if (b.row[u] < 0) continue;
            const std::size_t k = static_cast<std::size_t>(b.k_lo) + u;
            if (nearer(b.d[u], b.col[u], b.row[u], seeds.d[k], seeds.col[k], seeds.row[k])) {
                seeds.d[k] = b.d[u];
                seeds.row[k] = b.row[u];
                seeds.col[k] = b.col[u];
            }
        }
    }
    return n_free;
}

namespace {

// Columns [c0, c1) of tissue_stains.  Every value it writes is of its own
// columns, and each is a function of the input alone (a nucleus's stain is
// the largest of those reaching the pixel, whatever their order), so the
// split does not change the result.
void stains_block(const StainInput& in, double* stains, int* nuclei, int c0, int c1) {
    const index_t rows = in.w1 - in.w0, prow = in.p1 - in.p0;
    const index_t plane = rows * in.ncol;
    double* membrane = stains;
    double* nucleus = stains + plane;
    double* marker = stains + 2 * plane;
    std::fill(nucleus + c0 * rows, nucleus + c1 * rows, 0.0);
    std::fill(nuclei + c0 * rows, nuclei + c1 * rows, 0);
    auto lab = [&](int i, int c) {
        return in.label[static_cast<index_t>(i - in.p0) + static_cast<index_t>(c) * prow];
    };
    auto img = [&](int i, int c) {
        return in.image[static_cast<index_t>(i - in.p0) + static_cast<index_t>(c) * prow];
    };

    // Nuclei: the stain falls from the intensity at 0.8 of the ellipse's
    // radius to nothing at 1.2, over lines and into other cells, so that
    // nuclei close to a boundary touch their neighbours in the stain; the
    // label holds the pixels within the ellipse of the nucleus's own cell.
    for (index_t n = 0; n < in.n_nuclei; ++n) {
        const Nucleus& u = in.nuclei[n];
        const int reach = static_cast<int>(std::ceil(1.2 * u.a)) + 1;
        const int i0 = std::max(u.row - reach, in.w0), i1 = std::min(u.row + reach + 1, in.w1);
        const int j0 = std::max(u.col - reach, c0), j1 = std::min(u.col + reach + 1, c1);
        if (i0 >= i1 || j0 >= j1) continue;
        const double cs = std::cos(u.theta), sn = std::sin(u.theta);
        const double ia = 1 / u.a, ib = 1 / u.b;
        for (int c = j0; c < j1; ++c)
            for (int i = i0; i < i1; ++i) {
                const double dx = i - u.row, dy = c - u.col;
                const double p = (dx * cs + dy * sn) * ia, q = (dy * cs - dx * sn) * ib;
                const double r2 = p * p + q * q;
                if (r2 >= 1.44) continue;
                const double r = std::sqrt(r2);
                const index_t at = static_cast<index_t>(i - in.w0) + static_cast<index_t>(c) * rows;
                if (r <= 1.0 && img(i, c) == 0.0 && lab(i, c) == u.cell) nuclei[at] = u.id;
                const double texture =
                    0.8 + 0.2 * unit(pixel_word(in.key ^ UINT64_C(0x3c6ef372fe94f82b),
                                                static_cast<std::uint64_t>(i),
                                                static_cast<std::uint64_t>(c)));
                const double v = u.intensity * std::min(1.0, (1.2 - r) / 0.4) * texture;
                nucleus[at] = std::max(nucleus[at], v);
            }
    }

    // The membrane signal of a line pixel: the strength of the boundary
    // between its cell and the other cell that made it a line, faded where
    // the field along the membranes is low; none in the frame.
    auto signal = [&](int i, int c) {
        if (!in_range(i, in.nrow) || !in_range(c, in.ncol) || img(i, c) != -1.0) return 0.0;
        if (i < in.frame || i >= in.nrow - in.frame || c < in.frame || c >= in.ncol - in.frame)
            return 0.0;
        const int l = lab(i, c);
        int other = l;
        if (i + 1 < in.nrow && lab(i + 1, c) != l)
            other = lab(i + 1, c);
        else if (c + 1 < in.ncol && lab(i, c + 1) != l)
            other = lab(i, c + 1);
        if (other == l) return 0.0;
        return pair_strength(in.key, l, other) * along(in.key, i, c);
    };

    // The signal of columns c - 1, c and c + 1 over rows [w0 - 1, w1 + 1),
    // 0 outside the image, so that each line pixel's is worked out once.
    const int s0 = in.w0 - 1;
    const index_t span = rows + 2;
    std::vector<double> sig(static_cast<std::size_t>(3 * span));
    double* left = sig.data();
    double* mid = left + span;
    double* right = mid + span;
    auto signal_column = [&](int c, double* out) {
        for (index_t k = 0; k < span; ++k)
            out[k] = in_range(c, in.ncol) ? signal(s0 + static_cast<int>(k), c) : 0.0;
    };
    signal_column(c0 - 1, left);
    signal_column(c0, mid);
    auto clamp = [](double v) { return std::min(1.0, std::max(0.0, v)); };
    for (int c = c0; c < c1; ++c) {
        signal_column(c + 1, right);
        const double* img_col = in.image + static_cast<index_t>(c) * prow - in.p0;
        const int* lab_col = in.label + static_cast<index_t>(c) * prow - in.p0;
        for (int i = in.w0; i < in.w1; ++i) {
            const index_t at = static_cast<index_t>(i - in.w0) + static_cast<index_t>(c) * rows;
            const index_t k = i - s0;
            const std::uint64_t h =
                pixel_word(in.key, static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(c));
            const bool free = img_col[i] == 0.0;
            double m = mid[k];
            // Free pixels next to a membrane catch a little of it.
            if (free)
                m = 0.3 * std::max(std::max(mid[k - 1], mid[k + 1]), std::max(left[k], right[k]));
            const int l = lab_col[i];
            const double mark = free && in.positive[l - 1]
                                    ? in.level[l - 1] * (0.85 + 0.15 * triangle(mix(h), 0))
                                    : 0.0;
            membrane[at] = clamp(0.08 + m + 0.04 * triangle(h, 0));
            nucleus[at] = clamp(0.06 + nucleus[at] + 0.04 * triangle(h, 20));
            marker[at] = clamp(0.06 + mark + 0.04 * triangle(h, 40));
        }
        double* t = left;
        left = mid;
        mid = right;
        right = t;
        if ((c & 63) == 0) poll_interrupt();
    }
}

}  // namespace

void tissue_stains(const StainInput& in, double* stains, int* nuclei, int threads) {
    const Split split = split_for_threads(in.ncol, threads);
    auto task = [&](index_t k) {
        stains_block(in, stains, nuclei, static_cast<int>(split.begin(k)),
                     static_cast<int>(split.begin(k + 1)));
    };
    parallel_for(split.blocks, threads, task);
}

index_t ranked_pixels(const double* image, int nrow, double v, int r0, int r1, int c0, int c1,
                      const double* ranks, index_t n_ranks, int* row, int* col) {
    index_t seen = 0, next = 0;
    for (int c = c0; c < c1; ++c) {
        const double* x = image + static_cast<index_t>(c) * nrow;
        for (int i = r0; i < r1; ++i) {
            if (x[i] != v) continue;
            ++seen;
            while (next < n_ranks && ranks[next] == static_cast<double>(seen)) {
                row[next] = i;
                col[next] = c;
                ++next;
            }
        }
    }
    return seen;
}

}  // namespace morvatex
