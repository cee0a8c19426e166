// The R side of the synthetic images (synthetic.h): argument lists from
// R/synthetic_tissue.R and R/synthetic_slide.R, which have checked every
// value and given each its type, to the kernels' plain arrays and back.
// R's C API only.  Every R result is allocated, under the guard, before the
// kernels' scratch exists, and kept protected while they fill it.
#include "glue.h"
#include "synthetic.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace glue {

namespace {

SEXP item(SEXP list, const char* name) {
    const SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t k = 0; k < XLENGTH(list); ++k)
        if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0) return VECTOR_ELT(list, k);
    throw std::invalid_argument("the synthetic draw's argument list lacks an entry");
}
int int_item(SEXP list, const char* name) { return Rf_asInteger(item(list, name)); }

const int* ints(SEXP v) {
    if (TYPEOF(v) != INTSXP) throw std::invalid_argument("an integer vector was expected");
    return INTEGER(v);
}
const double* reals(SEXP v) {
    if (TYPEOF(v) != REALSXP) throw std::invalid_argument("a double vector was expected");
    return REAL(v);
}

// A noise key from two whole numbers below 2^31 drawn in R.
std::uint64_t key_of(SEXP v) {
    const double* k = reals(v);
    return (static_cast<std::uint64_t>(k[0]) << 32) ^ static_cast<std::uint64_t>(k[1]);
}

// The results are written whole and kept by R: all their pages in one
// request each rather than a fault per page as the kernels reach them.
template <typename T>
void populate(T* data, R_xlen_t n) {
    morvatex::populate_pages(data, static_cast<std::size_t>(n) * sizeof(T));
}

}  // namespace

// list(nrow, ncol, w0, w1, frame, gi, gj, ri, rj, cx, cy, best_d, best_row,
// best_col): rows [w0, w1) (0-based) of the labels and the image, and the
// main seeds updated with them (copies; the arguments stay as they were).
SEXP synthetic_lines(SEXP args) {
    const morvatex::TissueGrid g{
        int_item(args, "nrow"), int_item(args, "ncol"),  int_item(args, "gi"),
        int_item(args, "gj"),   int_item(args, "frame"), ints(item(args, "ri")),
        ints(item(args, "rj")), reals(item(args, "cx")), reals(item(args, "cy"))};
    const int w0 = int_item(args, "w0"), w1 = int_item(args, "w1");
    const SEXP best_d = item(args, "best_d"), best_row = item(args, "best_row"),
               best_col = item(args, "best_col");
    const R_xlen_t n = XLENGTH(best_d);
    const SEXP out = PROTECT(r_result([&] {
        const char* names[] = {"label", "image", "best_d", "best_row", "best_col", "n_free", ""};
        SEXP o = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(o, 0, Rf_allocMatrix(INTSXP, w1 - w0, g.ncol));
        SET_VECTOR_ELT(o, 1, Rf_allocMatrix(REALSXP, w1 - w0, g.ncol));
        SET_VECTOR_ELT(o, 2, Rf_allocVector(REALSXP, n));
        SET_VECTOR_ELT(o, 3, Rf_allocVector(INTSXP, n));
        SET_VECTOR_ELT(o, 4, Rf_allocVector(INTSXP, n));
        SET_VECTOR_ELT(o, 5, Rf_allocVector(REALSXP, 1));
        UNPROTECT(1);
        return o;
    }));
    const R_xlen_t pixels = static_cast<R_xlen_t>(w1 - w0) * g.ncol;
    int* label = INTEGER(VECTOR_ELT(out, 0));
    double* image = REAL(VECTOR_ELT(out, 1));
    populate(label, pixels);
    populate(image, pixels);
    const morvatex::MainSeeds seeds{REAL(VECTOR_ELT(out, 2)), INTEGER(VECTOR_ELT(out, 3)),
                                    INTEGER(VECTOR_ELT(out, 4))};
    std::copy(reals(best_d), reals(best_d) + n, seeds.d);
    std::copy(ints(best_row), ints(best_row) + n, seeds.row);
    std::copy(ints(best_col), ints(best_col) + n, seeds.col);
    REAL(VECTOR_ELT(out, 5))
    [0] = static_cast<double>(
        morvatex::tissue_lines(g, w0, w1, label, image, seeds, morvatex::call_threads()));
    UNPROTECT(1);
    return out;
}

// list(nrow, ncol, w0, w1, p0, p1, label, image, frame, key, positive,
// level, nuclei = list(row, col, cell, id, a, b, theta, intensity), levels):
// the stains and the nucleus labels of rows [w0, w1).  Without `levels`,
// the stains are an array of w1 - w0 rows, ncol columns and 3 named channels
// and the nuclei a matrix; with it, as a slide's files take them: the stains
// as 8-bit levels, round(255 * v) with R's rounding (halves to even, the
// rounding mode's default), and both in row-major order, one channel after
// the other.
SEXP synthetic_stains(SEXP args) {
    const int w0 = int_item(args, "w0"), w1 = int_item(args, "w1"), ncol = int_item(args, "ncol");
    const bool levels = Rf_asLogical(item(args, "levels")) == TRUE;
    const R_xlen_t rows = w1 - w0, plane = rows * ncol;
    const SEXP out = PROTECT(r_result([&] {
        const char* names[] = {"stains", "nuclei", ""};
        SEXP o = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(o, 0, Rf_allocVector(levels ? INTSXP : REALSXP, plane * 3));
        SET_VECTOR_ELT(o, 1, Rf_allocVector(INTSXP, plane));
        if (!levels) {
            SEXP stains = VECTOR_ELT(o, 0);
            SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
            INTEGER(dim)[0] = w1 - w0;
            INTEGER(dim)[1] = ncol;
            INTEGER(dim)[2] = 3;
            Rf_setAttrib(stains, R_DimSymbol, dim);
            SEXP channels = PROTECT(Rf_allocVector(STRSXP, 3));
            SET_STRING_ELT(channels, 0, Rf_mkChar("membrane"));
            SET_STRING_ELT(channels, 1, Rf_mkChar("nucleus"));
            SET_STRING_ELT(channels, 2, Rf_mkChar("marker"));
            SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 3));
            SET_VECTOR_ELT(dimnames, 2, channels);
            Rf_setAttrib(stains, R_DimNamesSymbol, dimnames);
            SEXP ndim = PROTECT(Rf_allocVector(INTSXP, 2));
            INTEGER(ndim)[0] = w1 - w0;
            INTEGER(ndim)[1] = ncol;
            Rf_setAttrib(VECTOR_ELT(o, 1), R_DimSymbol, ndim);
            UNPROTECT(4);
        }
        UNPROTECT(1);
        return o;
    }));
    const SEXP nl = item(args, "nuclei");
    const SEXP nr = item(nl, "row");
    const R_xlen_t count = XLENGTH(nr);
    const int *row = ints(nr), *col = ints(item(nl, "col")), *cell = ints(item(nl, "cell")),
              *id = ints(item(nl, "id"));
    const double *a = reals(item(nl, "a")), *b = reals(item(nl, "b")),
                 *theta = reals(item(nl, "theta")), *intensity = reals(item(nl, "intensity"));
    const morvatex::StainInput base{int_item(args, "nrow"),
                                    ncol,
                                    w0,
                                    w1,
                                    int_item(args, "p0"),
                                    int_item(args, "p1"),
                                    ints(item(args, "label")),
                                    reals(item(args, "image")),
                                    int_item(args, "frame"),
                                    key_of(item(args, "key")),
                                    ints(item(args, "positive")),
                                    reals(item(args, "level")),
                                    nullptr,
                                    0};
    int* nuclei = INTEGER(VECTOR_ELT(out, 1));
    populate(nuclei, plane);
    {
        std::vector<morvatex::Nucleus> list(static_cast<std::size_t>(count));
        for (R_xlen_t k = 0; k < count; ++k)
            list[static_cast<std::size_t>(k)] = {row[k], col[k], cell[k],  id[k],
                                                 a[k],   b[k],   theta[k], intensity[k]};
        morvatex::StainInput in = base;
        in.nuclei = list.data();
        in.n_nuclei = static_cast<morvatex::index_t>(list.size());
        if (!levels) {
            double* stains = REAL(VECTOR_ELT(out, 0));
            populate(stains, plane * 3);
            morvatex::tissue_stains(in, stains, nuclei, morvatex::call_threads());
        } else {
            int* stain_levels = INTEGER(VECTOR_ELT(out, 0));
            std::vector<double> v(static_cast<std::size_t>(plane * 3));
            std::vector<int> n(static_cast<std::size_t>(plane));
            morvatex::tissue_stains(in, v.data(), n.data(), morvatex::call_threads());
            for (R_xlen_t k = 0; k < 3; ++k)
                for (R_xlen_t i = 0; i < rows; ++i)
                    for (R_xlen_t c = 0; c < ncol; ++c)
                        stain_levels[k * plane + i * ncol + c] = static_cast<int>(std::nearbyint(
                            255 * v[static_cast<std::size_t>(k * plane + c * rows + i)]));
            for (R_xlen_t i = 0; i < rows; ++i)
                for (R_xlen_t c = 0; c < ncol; ++c)
                    nuclei[i * ncol + c] = n[static_cast<std::size_t>(c * rows + i)];
        }
    }
    UNPROTECT(1);
    return out;
}

// list(image, value, r0, r1, c0, c1, ranks): the count of pixels of `value`
// in the window (0-based, ends excluded) and the 0-based rows and columns
// of those of the given ranks (ascending, 1-based).
SEXP synthetic_ranked(SEXP args) {
    const SEXP image = item(args, "image"), ranks = item(args, "ranks");
    const R_xlen_t n = XLENGTH(ranks);
    int nrow = 0, ncol = 0;
    matrix_dims(image, nrow, ncol);
    const SEXP out = PROTECT(r_result([&] {
        const char* names[] = {"count", "row", "col", ""};
        SEXP o = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(o, 0, Rf_allocVector(REALSXP, 1));
        SET_VECTOR_ELT(o, 1, Rf_allocVector(INTSXP, n));
        SET_VECTOR_ELT(o, 2, Rf_allocVector(INTSXP, n));
        UNPROTECT(1);
        return o;
    }));
    REAL(VECTOR_ELT(out, 0))
    [0] = static_cast<double>(morvatex::ranked_pixels(
        reals(image), nrow, Rf_asReal(item(args, "value")), int_item(args, "r0"),
        int_item(args, "r1"), int_item(args, "c0"), int_item(args, "c1"), reals(ranks), n,
        INTEGER(VECTOR_ELT(out, 1)), INTEGER(VECTOR_ELT(out, 2))));
    UNPROTECT(1);
    return out;
}

// Whether `path` names a regular file itself (not a link to one, where the
// system has links): the only kind of file that synthetic_slide() replaces.
SEXP is_regular_file(SEXP path) {
    if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1)
        throw std::invalid_argument("a path must be one string");
    const char* p = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
    struct stat st;
#if defined(_WIN32)
    const int got = stat(p, &st);
#else
    const int got = lstat(p, &st);
#endif
    const bool regular = got == 0 && S_ISREG(st.st_mode);
    return r_result([&] { return Rf_ScalarLogical(regular ? TRUE : FALSE); });
}

}  // namespace glue
