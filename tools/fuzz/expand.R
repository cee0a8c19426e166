# Distances: cell_expand() and cell_seeds(), called with label images of
# every kind (ids up to 2^53, lines, NA and NaN among the cells, one row or
# column, no pixels), masks, and hostile distances and flags.  A call must
# end in a plain R error that names an argument at fault, or in the result
# of a brute-force model of the help pages' rules on small images: every
# background pixel against every cell pixel for the expansion, every
# nucleus pixel against every other pixel and the image's edge for the
# seeds.

expand_names <- c("cell_expand", "cell_seeds")

distance_value <- function(x) {
  l <- label_matrix_of(x)
  m <- if (length(dim(l)) == 2L) max(dim(l), 1) else 5
  r <- stats::runif(1)
  if (r < 0.75) return(pick(c(0, -0, 0.5, 1, 1.4142135623730951, 1.5, 2, 2.2360679774997898, 3, 5,
                              sample.int(m + 2, 1), Inf, 1e300, 2^31)))
  if (r < 0.8) return(pick(c(1L, 4L)))
  pick1(list(-1, -Inf, NA, NaN, NA_integer_, "2", c(1, 2), NULL, numeric(0), TRUE, list(1), 1i))
}

# Cells to keep the expansion within: mostly random pixels of the nuclei's
# ids and of no cell, so that every pixel tests the rule; now and then a
# result, a logical mask, another size or no matrix at all.
within_value <- function(x) {
  l <- label_matrix_of(x)
  if (!is.matrix(l) || !(is.numeric(l) || is.logical(l)) || chance(0.1))
    return(pick1(list("a", list(1), matrix(1, 2, 3), 1:4, matrix(c(1, 2.5), 1))))
  ids <- unique(as.numeric(l[!is.na(l) & l > 0]))
  values <- c(ids, 0, -1, NA, if (length(ids)) max(ids) + 1 else 1)
  w <- matrix(values[sample.int(length(values), length(l), TRUE)], nrow(l), ncol(l))
  r <- stats::runif(1)
  if (r < 0.15 && all(values <= .Machine$integer.max, na.rm = TRUE)) storage.mode(w) <- "integer"
  else if (r < 0.25) w <- (w > 0) %in% TRUE & TRUE
  else if (r < 0.35) w <- structure(list(labels = w, seeds = data.frame()), class = "morvatex_cells")
  if (is.matrix(w)) dim(w) <- dim(l)
  w
}

build_expand_case <- function(opt, routine) {
  x <- if (chance(0.5)) block_labels(opt) else polygon_labels(opt)
  if (routine == "cell_seeds" && chance(0.25) && is.matrix(x) && is.numeric(x)) {
    x <- matrix((x > 0) %in% TRUE, nrow(x), ncol(x))
    if (length(x) && chance(0.1)) x[sample.int(length(x), 1)] <- NA
  }
  args <- switch(routine,
    cell_expand = {
      a <- with_optional(list(x = x, distance = distance_value(x)), "keep_cells", flag_value(0.6))
      if (chance(0.3)) a$within <- within_value(x)
      a
    },
    cell_seeds = list(nuclei = x))
  if (chance(0.05)) {
    for (k in seq_along(args)) if (chance(0.5)) args[k] <- list(hostile_scalar())
  }
  c(list(routine = routine, args = args, alias = NA_character_, via = "R", chain = FALSE),
    draw_threads(args, opt))
}

expand_problems <- function(routine, a) {
  x <- if (routine == "cell_expand") a$x else a$nuclei
  arg <- if (routine == "cell_expand") "x" else "nuclei"
  bad <- if (!is.null(labels_problem(x, 2^53))) c(arg, if (inherits(x, "morvatex_cells")) paste0(arg, "$labels"))
  if (routine == "cell_seeds" && is.null(bad) && is.logical(label_matrix_of(x)) && anyNA(label_matrix_of(x)))
    bad <- arg
  if (routine == "cell_expand") {
    d <- a$distance
    if (!(is.numeric(d) && length(d) == 1L && !is.na(d) && d >= 0)) bad <- c(bad, "distance")
    if ("keep_cells" %in% names(a) && !single_flag(a$keep_cells)) bad <- c(bad, "keep_cells")
    if (!is.null(a$within)) {
      w <- label_matrix_of(a$within)
      if (!is.null(labels_problem(w, 2^53)) || !identical(dim(w), dim(label_matrix_of(x))))
        bad <- c(bad, "within", if (inherits(a$within, "morvatex_cells")) "within$labels")
    }
  }
  bad
}

# Squared distances between two sets of pixels given as column-major
# indices, one row per pixel of the first.
squared_distances <- function(a, b, nr) {
  ra <- (a - 1) %% nr; ca <- (a - 1) %/% nr
  rb <- (b - 1) %% nr; cb <- (b - 1) %/% nr
  outer(ra, rb, "-")^2 + outer(ca, cb, "-")^2
}

check_expand <- function(before, out) {
  res <- out$result
  l <- label_matrix_of(before$x)
  if (is.logical(l)) storage.mode(l) <- "integer"
  type_ok <- identical(typeof(res), typeof(l)) && identical(dim(res), dim(l)) &&
    identical(dimnames(res), dimnames(l))
  if (!type_ok) return(sprintf("result is %s %s, not of the labels' size, type and dimnames",
                               typeof(res), paste(dim(res), collapse = "x")))
  cell <- which(!is.na(l) & l > 0)
  back <- which((l == 0) %in% TRUE)
  if (as.numeric(length(cell)) * length(back) > 2e6) return(character(0))
  keep <- if (is.null(before$keep_cells)) TRUE else before$keep_cells
  want <- l
  if (!keep) want[cell] <- 0
  limit <- as.numeric(before$distance)^2
  if (length(cell) && length(back)) {
    d2 <- squared_distances(back, cell, nrow(l))
    near <- apply(d2, 1, min)
    ids <- as.numeric(l[cell])
    who <- vapply(seq_along(back), function(i) min(ids[d2[i, ] == near[i]]), 0)
    join <- near <= limit
    # Within cells, a pixel keeps its nearest nucleus only in the cell of
    # that id.
    if (!is.null(before$within)) {
      w <- as.numeric(label_matrix_of(before$within))
      join <- join & (w[back] == who) %in% TRUE
    }
    want[back[join]] <- who[join]
  }
  storage.mode(want) <- typeof(l)
  note_compared("cell_expand")
  if (!identical(res, want)) {
    k <- which(!(is.na(res) == is.na(want) & (is.na(want) | res == want)))[1]
    return(sprintf("%d pixels differ from the nearest-cell model, the first at [%d, %d]: %s, not %s",
                   sum(!(is.na(res) == is.na(want) & (is.na(want) | res == want))),
                   (k - 1) %% nrow(l) + 1, (k - 1) %/% nrow(l) + 1, format(res[k], digits = 17),
                   format(want[k], digits = 17)))
  }
  character(0)
}

check_seeds <- function(before, out) {
  res <- out$result
  if (!is.data.frame(res) || !identical(names(res), c("id", "row", "col")))
    return("result is no data frame of id, row and col")
  l <- label_matrix_of(before$nuclei)
  nr <- nrow(l); nc <- ncol(l)
  if (is.logical(l)) {
    comp <- edge_components(ifelse(l, 1L, NA_integer_), nr, nc)
    firsts <- sort(unique(comp[!is.na(comp)]))
    l <- matrix(match(comp, firsts), nr, nc)
  }
  ids <- cell_ids_of(l)
  f <- id_type_problem(res$id)
  if (!identical(as.numeric(res$id), ids)) return(c(f, "the rows are not the nuclei by id"))
  if (!is.integer(res$row) && !is.double(res$row)) f <- c(f, "row is not numeric")
  if (length(l) > 900) return(f)
  v <- as.numeric(l)
  want_row <- want_col <- numeric(length(ids))
  for (k in seq_along(ids)) {
    mine <- which((v == ids[k]) %in% TRUE)
    others <- which(!(v == ids[k]) %in% TRUE)
    r <- (mine - 1) %% nr + 1; c <- (mine - 1) %/% nr + 1
    edge <- pmin(r, nr + 1 - r, c, nc + 1 - c)^2
    depth <- if (length(others)) pmin(edge, apply(squared_distances(mine, others, nr), 1, min)) else edge
    best <- mine[which(depth == max(depth))[1]]
    want_row[k] <- (best - 1) %% nr + 1; want_col[k] <- (best - 1) %/% nr + 1
  }
  note_compared("cell_seeds")
  bad <- which(as.numeric(res$row) != want_row | as.numeric(res$col) != want_col)
  if (length(bad)) f <- c(f, sprintf("the seed of nucleus %s is at [%s, %s], the deepest first pixel at [%d, %d]",
                                     id_names(ids[bad[1]]), format(res$row[bad[1]]), format(res$col[bad[1]]),
                                     want_row[bad[1]], want_col[bad[1]]))
  f
}

check_expand_case <- function(case, before, args, out, alias = NA_character_) {
  routine <- case$routine
  bad <- expand_problems(routine, before)
  pre <- common_findings(case, before, args, out, fault = fault_of(bad), named = bad)
  f <- pre$findings
  if (pre$done) return(f)
  c(f, switch(routine, cell_expand = check_expand(before, out), cell_seeds = check_seeds(before, out)))
}

register_family("expand", expand_names, build = build_expand_case, check = check_expand_case,
                describe = describe_interface_case, share = 0.04, stream = 5678901)
