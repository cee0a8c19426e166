// The R side of the measurements (measure.h): cell_intensities,
// cell_assign and cell_counts.
#include <Rcpp.h>

#include "glue.h"
#include "measure.h"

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

Rcpp::NumericVector cell_ids(const morvatex::CellSet& cells) {
    return Rcpp::NumericVector(cells.ids.begin(), cells.ids.end());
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

Rcpp::RObject cell_intensities(SEXP labelsSEXP, SEXP imagesSEXP, SEXP countsSEXP, SEXP statsSEXP,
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
    if (cells.bad >= 0) return Rcpp::RObject(Rcpp::wrap(bad_labels(cells)));
    morvatex::poll_interrupt();
    Rcpp::NumericMatrix values(static_cast<int>(cells.ids.size()),
                               static_cast<int>(channels.size() * stats.size()));
    const index_t empty =
        morvatex::measure_cells(labels, cells, channels, stats, na_rm, values.begin(), threads);
    const Rcpp::List result = Rcpp::List::create(
        Rcpp::Named("bad") = 0.0, Rcpp::Named("id") = cell_ids(cells),
        Rcpp::Named("values") = values, Rcpp::Named("empty") = static_cast<double>(empty));
    return Rcpp::RObject(Rcpp::wrap(result));
}

Rcpp::RObject cell_assign(SEXP labelsSEXP, SEXP rowSEXP, SEXP colSEXP) {
    const Rcpp::NumericVector col(colSEXP);
    const Rcpp::NumericVector row(rowSEXP);
    const morvatex::LabelImage labels = measured_labels(labelsSEXP);
    const morvatex::CellSet cells = point_cells(labels);
    if (cells.bad >= 0) return Rcpp::RObject(Rcpp::wrap(bad_labels(cells)));
    Rcpp::NumericVector id(row.size());
    morvatex::assign_points(labels, row.begin(), col.begin(), row.size(), id.begin(),
                            morvatex::threads_for(row.size(), morvatex::Work::copies));
    const Rcpp::List result = Rcpp::List::create(Rcpp::Named("bad") = 0.0, Rcpp::Named("id") = id);
    return Rcpp::RObject(Rcpp::wrap(result));
}

Rcpp::RObject cell_counts(SEXP labelsSEXP, SEXP rowSEXP, SEXP colSEXP, SEXP featureSEXP,
                          SEXP nfeaturesSEXP) {
    const int nfeatures = Rcpp::as<int>(nfeaturesSEXP);
    const int* feature = Rf_isNull(featureSEXP) ? nullptr : INTEGER(featureSEXP);
    const Rcpp::NumericVector col(colSEXP);
    const Rcpp::NumericVector row(rowSEXP);
    const morvatex::LabelImage labels = measured_labels(labelsSEXP);
    const morvatex::CellSet cells = point_cells(labels);
    if (cells.bad >= 0) return Rcpp::RObject(Rcpp::wrap(bad_labels(cells)));
    morvatex::CellCounts counts = morvatex::count_points(
        labels, cells, row.begin(), col.begin(), feature, row.size(), nfeatures,
        morvatex::threads_for(row.size(), morvatex::Work::copies));
    if (counts.p.back() > std::numeric_limits<int>::max())
        throw std::length_error("the counts have more than 2^31 - 1 nonzero entries");
    Rcpp::IntegerVector p(counts.p.begin(), counts.p.end());
    Rcpp::IntegerVector i(counts.i.begin(), counts.i.end());
    std::vector<int>().swap(counts.i);
    Rcpp::NumericVector x(counts.x.begin(), counts.x.end());
    const Rcpp::List result =
        Rcpp::List::create(Rcpp::Named("bad") = 0.0, Rcpp::Named("id") = cell_ids(cells),
                           Rcpp::Named("p") = p, Rcpp::Named("i") = i, Rcpp::Named("x") = x,
                           Rcpp::Named("no_cell") = static_cast<double>(counts.no_cell),
                           Rcpp::Named("outside") = static_cast<double>(counts.outside),
                           Rcpp::Named("no_feature") = static_cast<double>(counts.no_feature));
    return Rcpp::RObject(Rcpp::wrap(result));
}

}  // namespace glue
