// The R side of the polygons (polygons.h): cell_polygons, and the tracing
// that geojson_r.cpp shares.  R's C API only.
#include "glue.h"
#include "polygons.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace glue {

namespace {

// A closed ring as the n x 2 matrix of an sf geometry.
SEXP ring_matrix(const morvatex::CellRings& rings, std::size_t begin, std::size_t end) {
    const R_xlen_t n = static_cast<R_xlen_t>(end - begin);
    SEXP m = Rf_allocMatrix(REALSXP, static_cast<int>(n), 2);
    double* v = REAL(m);
    for (R_xlen_t k = 0; k < n; ++k) {
        v[k] = rings.x[begin + static_cast<std::size_t>(k)];
        v[n + k] = rings.y[begin + static_cast<std::size_t>(k)];
    }
    return m;
}

// The class of an sf geometry: c("XY", type, "sfg").
SEXP sfg_class(const char* type) {
    SEXP c = Rf_allocVector(STRSXP, 3);
    SET_STRING_ELT(c, 0, Rf_mkChar("XY"));
    SET_STRING_ELT(c, 1, Rf_mkChar(type));
    SET_STRING_ELT(c, 2, Rf_mkChar("sfg"));
    return c;
}

// One sf geometry per cell: a POLYGON (a list of rings, shell first), or a
// MULTIPOLYGON (a list of them) for a cell of several parts.  R's C API
// rather than Rcpp's templates, whose debug information would cost more
// than the rest of these routines.  Every new object goes into a protected
// list as soon as it exists.
SEXP sf_geometries(const morvatex::CellRings& rings) {
    const std::size_t ncells = rings.ids.size();
    SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(ncells)));
    SEXP polygon = PROTECT(sfg_class("POLYGON"));
    SEXP multi = PROTECT(sfg_class("MULTIPOLYGON"));
    std::size_t part = 0;
    std::size_t ring = 0;
    std::size_t corner = 0;
    for (std::size_t k = 0; k < ncells; ++k) {
        const std::size_t part_end = rings.cell_end[k];
        const bool several = part_end - part > 1;
        SEXP geometry = R_NilValue;
        if (several) {
            geometry = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(part_end - part));
            SET_VECTOR_ELT(out, static_cast<R_xlen_t>(k), geometry);
        }
        for (std::size_t p = part; p < part_end; ++p) {
            const std::size_t ring_end = rings.part_end[p];
            SEXP list = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(ring_end - ring));
            if (several)
                SET_VECTOR_ELT(geometry, static_cast<R_xlen_t>(p - part), list);
            else
                SET_VECTOR_ELT(out, static_cast<R_xlen_t>(k), list);
            for (std::size_t r = ring; r < ring_end; ++r) {
                SET_VECTOR_ELT(list, static_cast<R_xlen_t>(r - ring),
                               ring_matrix(rings, corner, rings.ring_end[r]));
                corner = rings.ring_end[r];
            }
            ring = ring_end;
            if (!several) Rf_setAttrib(list, R_ClassSymbol, polygon);
        }
        if (several) Rf_setAttrib(geometry, R_ClassSymbol, multi);
        part = part_end;
    }
    UNPROTECT(3);
    return out;
}

SEXP double_vector(const std::vector<double>& v) {
    SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), REAL(out));
    return out;
}

SEXP int_vector(const std::vector<int>& v) {
    SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
    std::copy(v.begin(), v.end(), INTEGER(out));
    return out;
}

// The corners as the columns of a table: id, part and ring (1-based within
// the cell and the part), hole, x, y.
SEXP polygon_table(const morvatex::CellRings& rings) {
    const char* names[] = {"id", "part", "ring", "hole", "x", "y", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    const R_xlen_t n = static_cast<R_xlen_t>(rings.x.size());
    SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, n));
    SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, n));
    SET_VECTOR_ELT(out, 2, Rf_allocVector(INTSXP, n));
    SET_VECTOR_ELT(out, 3, Rf_allocVector(LGLSXP, n));
    SET_VECTOR_ELT(out, 4, int_vector(rings.x));
    SET_VECTOR_ELT(out, 5, int_vector(rings.y));
    double* id = REAL(VECTOR_ELT(out, 0));
    int* part_of = INTEGER(VECTOR_ELT(out, 1));
    int* ring_of = INTEGER(VECTOR_ELT(out, 2));
    int* hole = LOGICAL(VECTOR_ELT(out, 3));
    std::size_t part = 0;
    std::size_t ring = 0;
    std::size_t corner = 0;
    for (std::size_t k = 0; k < rings.ids.size(); ++k) {
        const std::size_t first_part = part;
        for (; part < rings.cell_end[k]; ++part) {
            const std::size_t first_ring = ring;
            for (; ring < rings.part_end[part]; ++ring) {
                for (; corner < rings.ring_end[ring]; ++corner) {
                    id[corner] = rings.ids[k];
                    part_of[corner] = static_cast<int>(part - first_part) + 1;
                    ring_of[corner] = static_cast<int>(ring - first_ring) + 1;
                    hole[corner] = ring > first_ring;
                }
            }
        }
    }
    UNPROTECT(1);
    return out;
}

}  // namespace

// The rings of every cell of a label image, integer or double.
morvatex::CellRings trace_labels(SEXP labels) {
    const Dims d = dims_of(labels);
    return with_labels(
        labels, [&](const auto* v) { return morvatex::trace_cell_rings(v, d.nrow, d.ncol); });
}

// The polygons of the cells: list(bad, table) with the table of corners,
// or list(bad, id, geometry) with sf geometries.  `bad` is 0, or the
// 1-based index of the first positive value that is no usable id, and
// then comes alone.
SEXP cell_polygons(SEXP labels, bool sf) {
    const morvatex::CellRings rings = trace_labels(labels);
    if (rings.bad >= 0) return bad_result(rings.bad);
    morvatex::poll_interrupt();
    // Built under the guard, while the rings are alive.
    return r_result([&] {
        const char* table_names[] = {"bad", "table", ""};
        const char* sf_names[] = {"bad", "id", "geometry", ""};
        SEXP out = PROTECT(Rf_mkNamed(VECSXP, sf ? sf_names : table_names));
        SET_VECTOR_ELT(out, 0, Rf_ScalarReal(0.0));
        if (sf) {
            SET_VECTOR_ELT(out, 1, double_vector(rings.ids));
            SET_VECTOR_ELT(out, 2, sf_geometries(rings));
        } else {
            SET_VECTOR_ELT(out, 1, polygon_table(rings));
        }
        UNPROTECT(1);
        return out;
    });
}

}  // namespace glue
