// The R side of the synthetic images' kernels (synthetic.cpp): argument
// lists from R/synthetic_tissue.R and R/synthetic_slide.R, which have checked
// every value, to the kernels' plain arrays and back.  Every R result is
// allocated before the kernels' scratch exists, and the lists are built
// after it is gone.
#include <Rcpp.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "synthetic.h"

namespace glue {

namespace {

SEXP item(SEXP list, const char* name) {
    Rcpp::List l(list);
    return l[name];
}
int int_item(SEXP list, const char* name) { return Rcpp::as<int>(item(list, name)); }

// A noise key from two whole numbers below 2^31 drawn in R.
std::uint64_t key_of(SEXP v) {
    Rcpp::NumericVector k(v);
    return (static_cast<std::uint64_t>(k[0]) << 32) ^ static_cast<std::uint64_t>(k[1]);
}

// The results are written whole and kept by R: all their pages in one
// request each rather than a fault per page as the kernels reach them.
template <typename V>
void populate(V& v) {
    morvatex::populate_pages(v.begin(), static_cast<std::size_t>(v.size()) * sizeof(*v.begin()));
}

}  // namespace

// list(nrow, ncol, w0, w1, frame, gi, gj, ri, rj, cx, cy, best_d, best_row,
// best_col): rows [w0, w1) (0-based) of the labels and the image, and the
// main seeds updated with them (copies; the arguments stay as they were).
SEXP synthetic_lines(SEXP args) {
    Rcpp::IntegerVector ri(item(args, "ri")), rj(item(args, "rj"));
    Rcpp::NumericVector cx(item(args, "cx")), cy(item(args, "cy"));
    morvatex::TissueGrid g{int_item(args, "nrow"),
                           int_item(args, "ncol"),
                           int_item(args, "gi"),
                           int_item(args, "gj"),
                           int_item(args, "frame"),
                           ri.begin(),
                           rj.begin(),
                           cx.begin(),
                           cy.begin()};
    const int w0 = int_item(args, "w0"), w1 = int_item(args, "w1");
    Rcpp::IntegerMatrix label(Rcpp::no_init(w1 - w0, g.ncol));
    Rcpp::NumericMatrix image(Rcpp::no_init(w1 - w0, g.ncol));
    Rcpp::NumericVector best_d = Rcpp::clone(Rcpp::NumericVector(item(args, "best_d")));
    Rcpp::IntegerVector best_row = Rcpp::clone(Rcpp::IntegerVector(item(args, "best_row")));
    Rcpp::IntegerVector best_col = Rcpp::clone(Rcpp::IntegerVector(item(args, "best_col")));
    const morvatex::MainSeeds seeds{best_d.begin(), best_row.begin(), best_col.begin()};
    populate(label);
    populate(image);
    const double n_free = static_cast<double>(morvatex::tissue_lines(
        g, w0, w1, label.begin(), image.begin(), seeds, morvatex::call_threads()));
    return Rcpp::List::create(Rcpp::Named("label") = label, Rcpp::Named("image") = image,
                              Rcpp::Named("best_d") = best_d, Rcpp::Named("best_row") = best_row,
                              Rcpp::Named("best_col") = best_col, Rcpp::Named("n_free") = n_free);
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
    Rcpp::IntegerVector label(item(args, "label")), positive(item(args, "positive"));
    Rcpp::NumericVector image(item(args, "image")), level(item(args, "level"));
    const SEXP nl = item(args, "nuclei");
    Rcpp::IntegerVector nr(item(nl, "row")), nc(item(nl, "col")), cell(item(nl, "cell")),
        id(item(nl, "id"));
    Rcpp::NumericVector na(item(nl, "a")), nb(item(nl, "b")), theta(item(nl, "theta")),
        intensity(item(nl, "intensity"));
    const int w0 = int_item(args, "w0"), w1 = int_item(args, "w1"), ncol = int_item(args, "ncol");
    const bool levels = Rcpp::as<bool>(item(args, "levels"));
    const R_xlen_t plane = static_cast<R_xlen_t>(w1 - w0) * ncol;
    Rcpp::NumericVector stains(Rcpp::no_init(levels ? 0 : plane * 3));
    Rcpp::IntegerVector stain_levels(Rcpp::no_init(levels ? plane * 3 : 0));
    Rcpp::IntegerVector nuclei(Rcpp::no_init(plane));
    if (!levels) {
        stains.attr("dim") = Rcpp::IntegerVector::create(w1 - w0, ncol, 3);
        stains.attr("dimnames") = Rcpp::List::create(
            R_NilValue, R_NilValue, Rcpp::CharacterVector::create("membrane", "nucleus", "marker"));
        nuclei.attr("dim") = Rcpp::IntegerVector::create(w1 - w0, ncol);
        populate(stains);
    }
    populate(nuclei);
    {
        std::vector<morvatex::Nucleus> list(static_cast<std::size_t>(nr.size()));
        for (R_xlen_t k = 0; k < nr.size(); ++k)
            list[static_cast<std::size_t>(k)] = {nr[k], nc[k], cell[k],  id[k],
                                                 na[k], nb[k], theta[k], intensity[k]};
        morvatex::StainInput in{int_item(args, "nrow"),
                                ncol,
                                w0,
                                w1,
                                int_item(args, "p0"),
                                int_item(args, "p1"),
                                label.begin(),
                                image.begin(),
                                int_item(args, "frame"),
                                key_of(item(args, "key")),
                                positive.begin(),
                                level.begin(),
                                list.data(),
                                static_cast<morvatex::index_t>(list.size())};
        if (!levels) {
            morvatex::tissue_stains(in, stains.begin(), nuclei.begin(), morvatex::call_threads());
        } else {
            std::vector<double> v(static_cast<std::size_t>(plane * 3));
            std::vector<int> n(static_cast<std::size_t>(plane));
            morvatex::tissue_stains(in, v.data(), n.data(), morvatex::call_threads());
            const R_xlen_t rows = w1 - w0;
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
    return Rcpp::List::create(Rcpp::Named("stains") = levels ? SEXP(stain_levels) : SEXP(stains),
                              Rcpp::Named("nuclei") = nuclei);
}

// list(image, value, r0, r1, c0, c1, ranks): the count of pixels of `value`
// in the window (0-based, ends excluded) and the 0-based rows and columns
// of those of the given ranks (ascending, 1-based).
SEXP synthetic_ranked(SEXP args) {
    Rcpp::NumericMatrix image(item(args, "image"));
    Rcpp::NumericVector ranks(item(args, "ranks"));
    Rcpp::IntegerVector row(ranks.size()), col(ranks.size());
    const double count = static_cast<double>(morvatex::ranked_pixels(
        image.begin(), image.nrow(), Rcpp::as<double>(item(args, "value")), int_item(args, "r0"),
        int_item(args, "r1"), int_item(args, "c0"), int_item(args, "c1"), ranks.begin(),
        ranks.size(), row.begin(), col.begin()));
    return Rcpp::List::create(Rcpp::Named("count") = count, Rcpp::Named("row") = row,
                              Rcpp::Named("col") = col);
}

// Whether `path` names a regular file itself (not a link to one, where the
// system has links): the only kind of file that synthetic_slide() replaces.
SEXP is_regular_file(SEXP path) {
    const std::string p = Rcpp::as<std::string>(path);
    struct stat st;
#if defined(_WIN32)
    const int got = stat(p.c_str(), &st);
#else
    const int got = lstat(p.c_str(), &st);
#endif
    return Rcpp::wrap(got == 0 && S_ISREG(st.st_mode));
}

}  // namespace glue
