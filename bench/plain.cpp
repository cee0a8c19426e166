// The benchmark's yardstick: plain forms of the five routines, timed beside
// the package at small sides by the benchmark, whose results must be identical
// to theirs.  The tests' plain models are separate R code; this file serves
// the benchmark alone.
//
// Each form does every step the obvious way: two 2000-entry NumericVector
// stacks allocated through R for every fill, erasing a cell by a full pass
// over the image (rows outer, columns inner), an ordered map of growing
// vectors for the contact table, and a ring probe at every pixel for the
// margins.  They share the package's edge rules so that their results can be
// compared with it by identical():
//   * watershed: a pixel outside the image reads as -1 (it blocks the fill,
//     is never a free probe position and adds -1 to a probe sum);
//   * masks: a pixel outside the image blocks the walk and is no boundary;
//   * the outline walk grows its stacks instead of running past them.
// Arguments that the package rejects with an error are rejected here too, so
// that nothing below can index outside a matrix.
//
// Compiled by bench/measure.R with Rcpp::sourceCpp(); it is not part of the
// package.  The helpers that serve the timing are in bench/lib/helpers.cpp.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

namespace {

const int NA_INT = INT_MIN;

int to_int(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return NA_INT;
    return static_cast<int>(v);
}

// Rcpp's ncol() looks the dim attribute up on every call, so the column
// test goes through the length instead: with 0 <= x < nrow, the element
// x + y * nrow lies in the data exactly when y < ncol.
bool inside(const NumericMatrix& m, int x, int y) {
    const int nrow = m.nrow();
    return x >= 0 && y >= 0 && x < nrow &&
           x + static_cast<R_xlen_t>(y) * nrow < m.size();
}

// Checked access: a plain form that strays outside a matrix is a bug in
// this file, and must stop rather than corrupt the comparison.
double& at(NumericMatrix& m, int x, int y) {
    if (!inside(m, x, y)) Rcpp::stop("plain form: pixel (%d, %d) outside the matrix", x, y);
    return m(x, y);
}

// ---------------------------------------------------------------- watershed

double label_at(NumericMatrix& image, int x, int y) {
    return inside(image, x, y) ? image(x, y) : -1.0;
}

void remove_id(NumericMatrix& image, int id) {
    const int nrow = image.nrow();
    const int ncol = image.ncol();
    const double value = static_cast<double>(id);
    for (int x = 0; x < nrow; ++x)
        for (int y = 0; y < ncol; ++y)
            if (image(x, y) == value) image(x, y) = 0.0;
}

void drop_seed(NumericMatrix& seeds, int id) {
    seeds(id - 1, 1) = -1.0;
    seeds(id - 1, 2) = -1.0;
}

bool fill_in_cell(NumericMatrix& image, int x, int y, int id, NumericMatrix& seeds) {
    NumericVector xs(2000);
    NumericVector ys(2000);
    at(image, x, y) = id;
    int top = 0;
    xs[0] = x;
    ys[0] = y;
    for (;;) {
        const int cx = static_cast<int>(xs[top]);
        const int cy = static_cast<int>(ys[top]);
        --top;
        const int nx[4] = {cx - 1, cx, cx + 1, cx};
        const int ny[4] = {cy, cy - 1, cy, cy + 1};
        for (int k = 0; k < 4; ++k) {
            if (label_at(image, nx[k], ny[k]) == 0.0) {
                image(nx[k], ny[k]) = id;
                ++top;
                xs[top] = nx[k];
                ys[top] = ny[k];
            }
        }
        if (top == -1) return true;
        if (top > 998) {
            remove_id(image, id);
            drop_seed(seeds, id);
            return false;
        }
    }
}

int check_neighbors(NumericMatrix& image, int x, int y, int d) {
    const int px[4] = {x - d, x, x + d, x};
    const int py[4] = {y, y - d, y, y + d};
    int s = 0;
    for (int k = 0; k < 4; ++k) s = to_int(s + label_at(image, px[k], py[k]));
    return s;
}

int check_and_fill(NumericMatrix& image, int x, int y, int id, NumericMatrix& seeds) {
    const int r = fill_in_cell(image, x, y, id, seeds);
    seeds(id - 1, 1) = x;
    seeds(id - 1, 2) = y;
    return r;
}

void remove_coord(NumericMatrix& image, int id, NumericMatrix& seeds) {
    drop_seed(seeds, id);
    remove_id(image, id);
}

int fill_neighborhood(NumericMatrix& image, int x, int y, int d, int id, NumericMatrix& seeds) {
    const int px[4] = {x - d, x, x + d, x};
    const int py[4] = {y, y - d, y, y + d};
    int chosen = -1;
    for (int k = 0; k < 4 && chosen < 0; ++k)
        if (label_at(image, px[k], py[k]) == 0.0) chosen = k;
    if (chosen < 0) {
        remove_coord(image, id, seeds);
        return 0;
    }
    const int r = check_and_fill(image, px[chosen], py[chosen], id, seeds);
    bool failed = false;
    for (int k = chosen + 1; k < 4; ++k)
        if (label_at(image, px[k], py[k]) == 0.0) failed = true;
    if (failed || r == 0) {
        remove_coord(image, id, seeds);
        return 0;
    }
    return r;
}

void fix_coordinate_issues(NumericMatrix& image, std::list<std::pair<int, int> > contested,
                           NumericMatrix& seeds) {
    int solved = 0;
    int issues = 0;
    for (std::list<std::pair<int, int> >::const_iterator it = contested.begin();
         it != contested.end(); ++it) {
        const int a = it->first;
        const int b = it->second;
        const int xa = to_int(seeds(a - 1, 1));
        const int ya = to_int(seeds(a - 1, 2));
        if (b == -1) {
            issues += 1;
            solved += fill_neighborhood(image, xa, ya, 1, a, seeds);
            continue;
        }
        issues += 2;
        const int xb = to_int(seeds(b - 1, 1));
        const int yb = to_int(seeds(b - 1, 2));
        bool done = false;
        for (int d = 1; d <= 3 && !done; ++d) {
            const int g = check_neighbors(image, xa, ya, d);
            const int h = check_neighbors(image, xb, yb, d);
            if (g < 0 && h < 0) {
                drop_seed(seeds, a);
                drop_seed(seeds, b);
                done = true;
            } else if (g == 0 && h < 0) {
                solved += fill_in_cell(image, xa, ya, a, seeds);
                solved += fill_neighborhood(image, xb, yb, d + 1, b, seeds);
                done = true;
            } else if (h == 0 && g < 0) {
                solved += fill_in_cell(image, xb, yb, b, seeds);
                solved += fill_neighborhood(image, xa, ya, d + 1, a, seeds);
                done = true;
            }
        }
        if (!done) {
            drop_seed(seeds, a);
            drop_seed(seeds, b);
        }
    }
    Rprintf("%d solved of %d issues\n", solved, issues);
}

// A seed pixel may hold an id only if it names a row of the table; anything
// else is treated like a seed on a line.
bool is_table_id(double v, int n) {
    return v >= 1.0 && v <= n && v == std::floor(v);
}

void validate_watershed_seeds(const NumericMatrix& image, const NumericMatrix& seeds) {
    if (seeds.ncol() < 3) Rcpp::stop("plain form: seeds needs 3 columns");
    const int n = seeds.nrow();
    for (int r = 0; r < n; ++r) {
        const int id = to_int(seeds(r, 0));
        const int x = to_int(seeds(r, 1));
        const int y = to_int(seeds(r, 2));
        if (id < 1 || id > n) Rcpp::stop("plain form: bad id in seed row %d", r + 1);
        if (x == -1 && y == -1) continue;
        if (!inside(image, x, y)) Rcpp::stop("plain form: seed row %d outside the image", r + 1);
    }
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List plain_watershedC(NumericMatrix image, NumericMatrix seeds) {
    validate_watershed_seeds(image, seeds);
    const int n = seeds.nrow();
    std::list<std::pair<int, int> > contested;
    for (int r = 0; r < n; ++r) {
        const int id = to_int(seeds(r, 0));
        const int x = to_int(seeds(r, 1));
        const int y = to_int(seeds(r, 2));
        if (x == -1 && y == -1) continue;
        const double v = image(x, y);
        if (v == 0.0) {
            fill_in_cell(image, x, y, id, seeds);
        } else if (v == -1.0 || !is_table_id(v, n)) {
            contested.push_back(std::make_pair(id, -1));
        } else {
            const int c = to_int(v);
            contested.push_back(std::make_pair(id, c));
            remove_id(image, c);
        }
    }
    fix_coordinate_issues(image, contested, seeds);
    return Rcpp::List::create(image, seeds);
}

// -------------------------------------------------------------------- masks

namespace {

// Outside the work image: blocking, and no boundary either.
double work_at(NumericMatrix& work, int x, int y) {
    return inside(work, x, y) ? work(x, y) : NA_REAL;
}

// Both stacks double in size when full, so a large region is walked whole.
void push(NumericVector& xs, NumericVector& ys, int& top, int x, int y) {
    ++top;
    if (top == xs.size()) {
        NumericVector bx(2 * xs.size());
        NumericVector by(2 * ys.size());
        std::copy(xs.begin(), xs.end(), bx.begin());
        std::copy(ys.begin(), ys.end(), by.begin());
        xs = bx;
        ys = by;
    }
    xs[top] = x;
    ys[top] = y;
}

void outline_cells(NumericMatrix& mask, NumericMatrix& work, int x, int y) {
    NumericVector xs(2000);
    NumericVector ys(2000);
    int top = 0;
    xs[0] = x;
    ys[0] = y;
    at(work, x, y) = 1.0;
    while (top >= 0) {
        const int cx = static_cast<int>(xs[top]);
        const int cy = static_cast<int>(ys[top]);
        --top;
        const int ox[8] = {cx - 1, cx, cx + 1, cx, cx - 1, cx - 1, cx + 1, cx + 1};
        const int oy[8] = {cy, cy - 1, cy, cy + 1, cy - 1, cy + 1, cy - 1, cy + 1};
        for (int k = 0; k < 8; ++k) {
            if (work_at(work, ox[k], oy[k]) == -1.0) {
                at(mask, cx, cy) = 1.0;
                break;
            }
        }
        for (int k = 0; k < 4; ++k) {
            if (work_at(work, ox[k], oy[k]) == 0.0) {
                work(ox[k], oy[k]) = 1.0;
                push(xs, ys, top, ox[k], oy[k]);
            }
        }
    }
}

void fill_mask(NumericMatrix& mask, NumericMatrix& work, int x, int y) {
    NumericVector xs(2000);
    NumericVector ys(2000);
    int top = 0;
    xs[0] = x;
    ys[0] = y;
    at(work, x, y) = 1.0;
    for (;;) {
        const int cx = static_cast<int>(xs[top]);
        const int cy = static_cast<int>(ys[top]);
        --top;
        at(mask, cx, cy) = 2.0;
        const int nx[4] = {cx - 1, cx, cx + 1, cx};
        const int ny[4] = {cy, cy - 1, cy, cy + 1};
        for (int k = 0; k < 4; ++k) {
            if (work_at(work, nx[k], ny[k]) == 0.0) {
                work(nx[k], ny[k]) = 1.0;
                ++top;
                xs[top] = nx[k];
                ys[top] = ny[k];
            }
        }
        if (top == -1) return;
        if (top > 999) {
            Rprintf("STACK issue that shouldn't exist!\n");
            Rprintf("x: %d y: %d\n", x, y);
            return;
        }
    }
}

void validate_mask_arguments(const NumericMatrix& mask, const NumericMatrix& work,
                             const NumericMatrix& seeds) {
    if (seeds.ncol() < 2) Rcpp::stop("plain form: seeds needs 2 columns");
    if (mask.nrow() < work.nrow() || mask.ncol() < work.ncol())
        Rcpp::stop("plain form: mask smaller than work");
    for (int r = 0; r < seeds.nrow(); ++r) {
        const int x = to_int(seeds(r, 0));
        if (x < 1) continue;
        if (!inside(work, x, to_int(seeds(r, 1))))
            Rcpp::stop("plain form: seed row %d outside the work image", r + 1);
    }
}

// One walk per seed row, in table order; rows whose x is below 1 are skipped.
template <typename Walk>
NumericMatrix walk_seeds(NumericMatrix mask, NumericMatrix work, NumericMatrix seeds, Walk walk) {
    validate_mask_arguments(mask, work, seeds);
    for (int r = 0; r < seeds.nrow(); ++r) {
        const int x = to_int(seeds(r, 0));
        if (x < 1) continue;
        walk(mask, work, x, to_int(seeds(r, 1)));
    }
    return mask;
}

}  // namespace

// [[Rcpp::export]]
NumericMatrix plain_generate_maskC(NumericMatrix mask, NumericMatrix work, NumericMatrix seeds) {
    return walk_seeds(mask, work, seeds, outline_cells);
}

// [[Rcpp::export]]
NumericMatrix plain_fillMaskC(NumericMatrix mask, NumericMatrix work, NumericMatrix seeds) {
    return walk_seeds(mask, work, seeds, fill_mask);
}

// ----------------------------------------------------------------- contacts

// [[Rcpp::export]]
Rcpp::List plain_getInteractionsC(NumericMatrix image) {
    const int nrow = image.nrow();
    const int ncol = image.ncol();
    std::map<int, std::vector<int> > table;
    if (nrow > 4 && ncol > 4) {
        for (int x = 2; x <= nrow - 3; ++x) {
            for (int y = 2; y <= ncol - 3; ++y) {
                const double c = image(x, y);
                const int px[4] = {x - 2, x, x + 2, x};
                const int py[4] = {y, y - 2, y, y + 2};
                for (int k = 0; k < 4; ++k) {
                    const double n = image(px[k], py[k]);
                    if (n > 0 && n != c) table[to_int(c)].push_back(to_int(n));
                }
            }
        }
    }
    for (std::map<int, std::vector<int> >::iterator it = table.begin(); it != table.end(); ++it) {
        std::vector<int>& v = it->second;
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    }
    Rcpp::List out(1);
    out[0] = Rcpp::wrap(table);
    return out;
}

// ------------------------------------------------------------------ margins

namespace {

int** getCircleCoordinates(int radius, int count) {
    const double step = 6.283185307179586 / count;
    int** offsets = new int*[count];
    for (int i = 0; i < count; ++i) {
        const double theta = i * step;
        offsets[i] = new int[2];
        offsets[i][0] = static_cast<int>(std::trunc(radius * std::cos(theta)));
        offsets[i][1] = static_cast<int>(std::trunc(radius * std::sin(theta)));
    }
    return offsets;
}

void deleteArray(int** offsets, int radius) {
    for (int i = 0; i < 4 * radius; ++i) delete[] offsets[i];
    delete[] offsets;
}

NumericMatrix expand(NumericMatrix& image, int** offsets, int count) {
    const int nrow = image.nrow();
    const int ncol = image.ncol();
    NumericMatrix margin(nrow, ncol);
    for (int x = 0; x < nrow; ++x) {
        for (int y = 0; y < ncol; ++y) {
            for (int k = 0; k < count; ++k) {
                const int px = x + offsets[k][0];
                const int py = y + offsets[k][1];
                if (px < 0 || px >= nrow || py < 0 || py >= ncol) continue;
                if (image(px, py) != 0) {
                    margin(x, y) = 1.0;
                    break;
                }
            }
        }
    }
    return margin;
}

}  // namespace

// [[Rcpp::export]]
NumericMatrix plain_growMarginC(NumericMatrix image, int radius) {
    if (radius < 0 || radius >= (1 << 29)) Rcpp::stop("plain form: radius out of range");
    const int count = 4 * radius;
    int** offsets = getCircleCoordinates(radius, count);
    NumericMatrix margin = expand(image, offsets, count);
    deleteArray(offsets, radius);
    return margin;
}
