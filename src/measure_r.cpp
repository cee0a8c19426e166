// The R side of the measurements (measure.h): cell_intensities,
// cell_assign and cell_counts.
#include <Rcpp.h>

#include "glue.h"
#include "measure.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

namespace glue {

namespace {

morvatex::LabelImage measured_labels(SEXP labels) {
    const SEXP dim = Rf_getAttrib(labels, R_DimSymbol);
    morvatex::LabelImage image{nullptr, nullptr, INTEGER(dim)[0], INTEGER(dim)[1]};
    if (TYPEOF(labels) == REALSXP)
        image.real = REAL(labels);
    else
        image.integer = INTEGER(labels);
    return image;
}

// The ids of the cells, inside a fill of r_result.
SEXP cell_ids(const morvatex::CellSet& cells) {
    return vector_of(REALSXP, cells.ids.data(), cells.ids.size());
}

SEXP bad_labels(const morvatex::CellSet& cells) { return bad_result(cells.bad); }

// The cells that points are assigned to or counted in.  A bad id is for the
// caller to answer (bad_labels); otherwise the image has been read, a phase
// of its own, and an interrupt is taken before the points.
morvatex::CellSet point_cells(const morvatex::LabelImage& labels) {
    const index_t pixels = static_cast<index_t>(labels.nrow) * labels.ncol;
    morvatex::CellSet cells =
        morvatex::find_cells(labels, morvatex::threads_for(pixels, morvatex::Work::copies));
    if (cells.bad < 0) morvatex::poll_interrupt();
    return cells;
}

}  // namespace

// The measurements of the R interface (measure.cpp).  Their R functions
// have checked every argument: labels are an integer or double matrix,
// images a list whose elements each hold one or more channels of the label

SEXP cell_intensities(SEXP labelsSEXP, SEXP imagesSEXP, SEXP countsSEXP, SEXP statsSEXP,
                      SEXP na_rmSEXP) {
    const bool na_rm = Rcpp::as<bool>(na_rmSEXP);
    const std::vector<int> stats = Rcpp::as<std::vector<int>>(statsSEXP);
    const std::vector<int> counts = Rcpp::as<std::vector<int>>(countsSEXP);
    const Rcpp::List images(imagesSEXP);
    const morvatex::LabelImage labels = measured_labels(labelsSEXP);
    const index_t pixels = static_cast<index_t>(labels.nrow) * labels.ncol;
    // Element k of `images` holds counts[k] channels one after another.
    std::vector<morvatex::ChannelSource> channels;
    if (counts.size() != static_cast<std::size_t>(images.size()))
        throw std::invalid_argument("one channel count per element of images");
    for (R_xlen_t k = 0; k < images.size(); ++k) {
        const SEXP image = images[k];
        const int count = counts[static_cast<std::size_t>(k)];
        if ((TYPEOF(image) != REALSXP && TYPEOF(image) != INTSXP) ||
            Rf_xlength(image) != pixels * count)
            throw std::invalid_argument(
                "images must be double or integer, of the label image's size");
        for (index_t c = 0; c < count; ++c) {
            if (TYPEOF(image) == REALSXP)
                channels.push_back({REAL(image) + c * pixels, nullptr});
            else
                channels.push_back({nullptr, INTEGER(image) + c * pixels});
        }
    }
    const int threads = morvatex::threads_for(pixels, morvatex::Work::copies);
    const morvatex::CellSet cells = morvatex::find_cells(labels, threads);
    if (cells.bad >= 0) return bad_labels(cells);
    morvatex::poll_interrupt();
    // The result under the guard, since the cells and channels are alive;
    // the kernel writes the values into it, and the count of empty pairs
    // after.
    const int nrow = static_cast<int>(cells.ids.size());
    const int ncol = static_cast<int>(channels.size() * stats.size());
    const Protected result(r_result([&] {
        const char* names[] = {"bad", "id", "values", "empty", ""};
        SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(out, 0, Rf_ScalarReal(0.0));
        SET_VECTOR_ELT(out, 1, cell_ids(cells));
        SEXP values = Rf_allocMatrix(REALSXP, nrow, ncol);
        SET_VECTOR_ELT(out, 2, values);
        std::fill(REAL(values), REAL(values) + Rf_xlength(values), 0.0);
        SET_VECTOR_ELT(out, 3, Rf_ScalarReal(0.0));
        UNPROTECT(1);
        return out;
    }));
    const index_t empty = morvatex::measure_cells(labels, cells, channels, stats, na_rm,
                                                  REAL(VECTOR_ELT(result.get(), 2)), threads);
    REAL(VECTOR_ELT(result.get(), 3))[0] = static_cast<double>(empty);
    return result.get();
}

SEXP cell_assign(SEXP labelsSEXP, SEXP rowSEXP, SEXP colSEXP) {
    const Rcpp::NumericVector col(colSEXP);
    const Rcpp::NumericVector row(rowSEXP);
    const morvatex::LabelImage labels = measured_labels(labelsSEXP);
    const morvatex::CellSet cells = point_cells(labels);
    if (cells.bad >= 0) return bad_labels(cells);
    const Protected result(r_result([&] {
        const char* names[] = {"bad", "id", ""};
        SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(out, 0, Rf_ScalarReal(0.0));
        SEXP id = Rf_allocVector(REALSXP, row.size());
        SET_VECTOR_ELT(out, 1, id);
        std::fill(REAL(id), REAL(id) + row.size(), 0.0);
        UNPROTECT(1);
        return out;
    }));
    morvatex::assign_points(labels, row.begin(), col.begin(), row.size(),
                            REAL(VECTOR_ELT(result.get(), 1)),
                            morvatex::threads_for(row.size(), morvatex::Work::copies));
    return result.get();
}

SEXP cell_counts(SEXP labelsSEXP, SEXP rowSEXP, SEXP colSEXP, SEXP featureSEXP,
                 SEXP nfeaturesSEXP) {
    const int nfeatures = Rcpp::as<int>(nfeaturesSEXP);
    const int* feature = Rf_isNull(featureSEXP) ? nullptr : INTEGER(featureSEXP);
    const Rcpp::NumericVector col(colSEXP);
    const Rcpp::NumericVector row(rowSEXP);
    const morvatex::LabelImage labels = measured_labels(labelsSEXP);
    const morvatex::CellSet cells = point_cells(labels);
    if (cells.bad >= 0) return bad_labels(cells);
    morvatex::CellCounts counts = morvatex::count_points(
        labels, cells, row.begin(), col.begin(), feature, row.size(), nfeatures,
        morvatex::threads_for(row.size(), morvatex::Work::copies));
    if (counts.p.back() > std::numeric_limits<int>::max())
        throw std::length_error("the counts have more than 2^31 - 1 nonzero entries");
    // Under the guard, in two steps, so that the row indices are freed
    // before the counts are copied.
    const Protected result(r_result([&] {
        const char* names[] = {"bad", "id", "p", "i", "x", "no_cell", "outside", "no_feature", ""};
        SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(out, 0, Rf_ScalarReal(0.0));
        SET_VECTOR_ELT(out, 1, cell_ids(cells));
        SET_VECTOR_ELT(out, 2, vector_of(INTSXP, counts.p.data(), counts.p.size()));
        SET_VECTOR_ELT(out, 3, vector_of(INTSXP, counts.i.data(), counts.i.size()));
        SET_VECTOR_ELT(out, 5, Rf_ScalarReal(static_cast<double>(counts.no_cell)));
        SET_VECTOR_ELT(out, 6, Rf_ScalarReal(static_cast<double>(counts.outside)));
        SET_VECTOR_ELT(out, 7, Rf_ScalarReal(static_cast<double>(counts.no_feature)));
        UNPROTECT(1);
        return out;
    }));
    std::vector<int>().swap(counts.i);
    r_result([&] {
        SET_VECTOR_ELT(result.get(), 4, vector_of(REALSXP, counts.x.data(), counts.x.size()));
        return R_NilValue;
    });
    return result.get();
}

}  // namespace glue
