// The R side of the contact scan (contacts.h): getInteractionsC, and
// cell_contacts of the R interface.
#include <Rcpp.h>

#include "contacts.h"
#include "copies.h"
#include "glue.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace glue {

namespace {

SEXP key_name(int key) {
    if (key == morvatex::NA_INT) return NA_STRING;
    char text[16];
    std::snprintf(text, sizeof text, "%d", key);
    return Rf_mkChar(text);
}

}  // namespace

// The named list of integer vectors, keys in ascending signed order, each
// list ascending without repeats, wrapped in a list of one.
SEXP getInteractionsC(Rcpp::NumericMatrix image) {
    const morvatex::ContactLists found =
        morvatex::find_contacts(image.begin(), image.nrow(), image.ncol());
    // Built under the guard, while the lists are alive.
    return r_result([&] {
        const std::size_t keys = found.keys.size();
        SEXP lists = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(keys)));
        SEXP names = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(keys)));
        std::size_t begin = 0;
        for (std::size_t k = 0; k < keys; ++k) {
            const std::size_t end = found.ends[k];
            // Into the protected list as soon as it exists.
            SET_VECTOR_ELT(lists, static_cast<R_xlen_t>(k),
                           vector_of(INTSXP, found.values.data() + begin, end - begin));
            SET_STRING_ELT(names, static_cast<R_xlen_t>(k), key_name(found.keys[k]));
            begin = end;
        }
        Rf_setAttrib(lists, R_NamesSymbol, names);
        SEXP result = PROTECT(Rf_allocVector(VECSXP, 1));
        SET_VECTOR_ELT(result, 0, lists);
        UNPROTECT(3);
        return result;
    });
}

// The touching pairs of a label image, cell < neighbour, ascending, and
// `bad`: 0, or the 1-based index of the first positive value that is no
// int id (the pairs are then empty).  A double image is checked in the
// scan's own pass; an integer one holds nothing to refuse, and is read as
// doubles, as getInteractionsC() reads it.
SEXP cell_contacts(SEXP labels) {
    int nrow = 0, ncol = 0;
    matrix_dims(labels, nrow, ncol);
    const index_t n = static_cast<index_t>(nrow) * ncol;
    morvatex::ContactLists lists;
    index_t bad = -1;
    if (TYPEOF(labels) == INTSXP) {
        const std::unique_ptr<double[]> image = fresh_doubles(static_cast<std::size_t>(n));
        morvatex::to_doubles(INTEGER(labels), n, image.get());
        morvatex::poll_interrupt();
        lists = morvatex::find_contacts(image.get(), nrow, ncol);
    } else if (TYPEOF(labels) == REALSXP) {
        bool any_bad = false;
        lists = morvatex::find_contacts(REAL(labels), nrow, ncol, &any_bad);
        if (any_bad) bad = morvatex::first_bad_int_id(REAL(labels), n);
    } else {
        throw std::invalid_argument(not_label_image);
    }
    morvatex::poll_interrupt();
    const morvatex::ContactPairs pairs = morvatex::contact_pairs(lists);
    lists = morvatex::ContactLists();
    return r_result([&] {
        const R_xlen_t k = static_cast<R_xlen_t>(pairs.cell.size());
        const char* names[] = {"cell", "neighbour", "bad", ""};
        SEXP result = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(result, 0, Rf_allocVector(INTSXP, k));
        SET_VECTOR_ELT(result, 1, Rf_allocVector(INTSXP, k));
        SET_VECTOR_ELT(result, 2, Rf_ScalarReal(static_cast<double>(bad + 1)));
        std::copy(pairs.cell.begin(), pairs.cell.end(), INTEGER(VECTOR_ELT(result, 0)));
        std::copy(pairs.neighbour.begin(), pairs.neighbour.end(), INTEGER(VECTOR_ELT(result, 1)));
        UNPROTECT(1);
        return result;
    });
}

}  // namespace glue
