# Measurements: cell_intensities(), cell_assign() and cell_counts(), called
# with label images of every kind (ids up to 2^53, one row or column, no
# pixels), channels with NA, NaN and infinite values, points on the
# half-pixel boundaries and outside the image, and hostile arguments.  A
# call must end in a plain R error that names an argument at fault, or in a
# result that R's own functions reproduce from the help pages' rules: the
# statistics by mean(), sum(), sd(), min(), max() and median() over each
# cell's pixels, the pixel of a point by floor(row + 0.5), floor(col + 0.5).
# Where the help pages leave a hostile argument open (ids given twice, a
# matrix of points), either a clean error naming it or a right result passes.

measure_names <- c("cell_intensities", "cell_assign", "cell_counts")
stat_names <- c("mean", "sum", "sd", "min", "max", "median")

measure_labels <- function(opt) {
  r <- stats::runif(1)
  if (r < 0.5) return(any_labels(opt))
  if (r < 0.8) return(block_labels(opt))
  polygon_labels(opt)
}

channel_values <- c(NA, NaN, Inf, -Inf, -0, 0.5, 1e300, -1e300, 5e-324, 2^53, -7)

one_channel <- function(d, integer = FALSE) {
  m <- matrix(round(stats::rnorm(prod(d)) * pick(c(1, 100, 1e6)), pick(c(0, 3, 10))), d[1], d[2])
  if (integer) {
    m <- matrix(sample(-50:50, prod(d), replace = TRUE), d[1], d[2])
    if (length(m) && chance(0.3)) m[sample.int(length(m), 1)] <- NA
    return(m)
  }
  sprinkle(m, pick(c(0, 0, 0.01, 0.1)), channel_values)
}

images_value <- function(x) {
  l <- label_matrix_of(x)
  d <- if (length(dim(l)) == 2L) dim(l) else c(3L, 3L)
  k <- sample(1:3, 1)
  r <- stats::runif(1)
  if (r < 0.35) return(one_channel(d, chance(0.2)))
  if (r < 0.65) {
    chans <- lapply(seq_len(k), function(i) one_channel(d, chance(0.2)))
    names(chans) <- pick1(list(NULL, paste0("c", seq_len(k)), c("dapi", "", "cd3")[seq_len(k)]))
    return(chans)
  }
  if (r < 0.85) {
    a <- array(unlist(lapply(seq_len(k), function(i) one_channel(d))), c(d, k))
    if (chance(0.5)) dimnames(a) <- list(NULL, NULL, c("a", "b", "")[seq_len(k)])
    return(a)
  }
  pick1(list(one_channel(d + c(1L, 0L)), one_channel(rev(d) + c(0L, 1L)),
             list(one_channel(d), one_channel(d + 1L)), list(),
             matrix(as.character(one_channel(d)), d[1], d[2]),
             matrix(TRUE, d[1], d[2]), as.data.frame(one_channel(d)),
             array(0, c(d, 0L)), hostile_scalar(), as.vector(one_channel(d))))
}

stats_value <- function() {
  r <- stats::runif(1)
  if (r < 0.2) return(left_out)
  if (r < 0.85) return(sample(stat_names, sample(1:6, 1)))
  pick1(list("var", c("mean", "mean"), NA_character_, character(0), 1, "Mean", c("sum", NA),
             factor("mean"), list("mean"), stat_names))
}

ids_value <- function(x) {
  ids <- cell_ids_of(x)
  r <- stats::runif(1)
  if (r < 0.6) return(left_out)
  if (r < 0.65) return(NULL)
  if (r < 0.9) {
    v <- c(ids[stats::runif(length(ids)) < 0.6], pick(c(1e6, 2^53, 3, 77), sample(0:2, 1)))
    v <- unique(v)
    return(v[sample.int(length(v))])
  }
  pick1(list(c(1, 1), NA, -1, 1.5, "1", numeric(0), 0, Inf, list(1), factor(1)))
}

points_value <- function(x) {
  l <- label_matrix_of(x)
  d <- if (length(dim(l)) == 2L) dim(l) else c(3L, 3L)
  n <- pick(c(0, 1, 5, 20, sample(1:200, 1)))
  coordinate1 <- function(top) {
    r <- stats::runif(1)
    if (r < 0.5) return(stats::runif(1, 0.5, top + 0.5))
    if (r < 0.8) return(sample(0:(top + 1), 1) + pick(c(-0.5, 0.5, 0, 0.49999999999, -0.49999999999)))
    pick(c(NA, NaN, Inf, -Inf, 1e300, -1e300, 2^53, 0.5, top + 0.5, -0, 0.4999999999999999))
  }
  row <- vapply(seq_len(n), function(i) coordinate1(d[1]), 0)
  col <- vapply(seq_len(n), function(i) coordinate1(d[2]), 0)
  genes <- pick1(list(paste0("g", 1:3), c("a", "b", "c", "d")))
  gene <- pick(genes, n)
  if (n && chance(0.2)) gene[sample.int(n, 1)] <- NA
  p <- data.frame(row = row, col = col)
  if (chance(0.8)) p$gene <- if (chance(0.5)) factor(gene, levels = c(genes, "unused")) else gene
  if (chance(0.2)) p <- p[, sample(ncol(p)), drop = FALSE]
  if (chance(0.85)) return(p)
  pick1(list(data.frame(x = row, y = col), data.frame(row = as.character(row), col = col),
             data.frame(row = factor(row), col = col), as.matrix(p[c("row", "col")]),
             list(row = row, col = col), NULL, data.frame(row = row), data.frame(),
             { p$row <- as.integer(ifelse(is.finite(row) & abs(row) < 1e9, round(row), NA)); p },
             hostile_scalar()))
}

feature_value <- function() {
  r <- stats::runif(1)
  if (r < 0.5) return(left_out)
  if (r < 0.8) return(pick1(list("gene", NULL)))
  pick1(list("missing", NA_character_, c("gene", "gene"), 1, "row", TRUE))
}

build_measure_case <- function(opt, routine) {
  x <- measure_labels(opt)
  args <- switch(routine,
    cell_intensities = {
      a <- list(x = x, images = images_value(x))
      a <- with_optional(a, "stats", stats_value())
      a <- with_optional(a, "na_rm", flag_value(0.5))
      with_optional(a, "ids", ids_value(x))
    },
    cell_assign = list(x = x, points = points_value(x)),
    cell_counts = with_optional(list(x = x, points = points_value(x)), "feature", feature_value()))
  if (chance(0.05)) {
    for (k in seq_along(args)) if (chance(0.5)) args[k] <- list(hostile_scalar())
  }
  c(list(routine = routine, args = args, alias = NA_character_, via = "R", chain = FALSE),
    draw_threads(args, opt))
}

# --- what the functions must accept --------------------------------------------

# The channels as a list of double matrices, or a string: why they must be
# refused.
channels_of <- function(images, d) {
  one <- function(m) is.matrix(m) && (is.double(m) || is.integer(m)) && identical(dim(m), d)
  if (is.list(images) && !is.data.frame(images)) {
    if (!length(images) || !all(vapply(images, one, TRUE))) return("images")
    nm <- names(images)
    return(list(values = images, names = nm))
  }
  if (one(images)) return(list(values = list(images), names = NULL))
  if (is.array(images) && length(dim(images)) == 3L && (is.double(images) || is.integer(images)) &&
      identical(dim(images)[1:2], d) && dim(images)[3] > 0) {
    k <- dim(images)[3]
    return(list(values = lapply(seq_len(k), function(i) images[, , i]), names = dimnames(images)[[3]]))
  }
  "images"
}

points_problem <- function(p) {
  if (!is.data.frame(p) || !all(c("row", "col") %in% names(p)) || !is.numeric(p$row) ||
      !is.numeric(p$col)) return("points")
  NULL
}

# Arguments that must be refused, and those the help pages leave open.
measure_problems <- function(routine, a) {
  bad <- if (!is.null(labels_problem(a$x, 2^53))) c("x", if (inherits(a$x, "morvatex_cells")) "x$labels")
  open <- character(0)
  l <- label_matrix_of(a$x)
  d <- if (length(dim(l)) == 2L) dim(l) else NULL
  if (routine == "cell_intensities") {
    if (is.null(d) || is.character(channels_of(a$images, d))) bad <- c(bad, "images")
    s <- a$stats
    if ("stats" %in% names(a) && !(is.character(s) && length(s) && !anyNA(s) && all(s %in% stat_names) &&
                                     !anyDuplicated(s))) bad <- c(bad, "stats")
    if ("na_rm" %in% names(a) && !single_flag(a$na_rm)) bad <- c(bad, "na_rm")
    ids <- a$ids
    if (!is.null(ids) && !(is.numeric(ids) && !anyNA(ids) && all(is.finite(ids)) && all(ids == trunc(ids)) &&
                           all(ids > 0) && !anyDuplicated(ids))) open <- "ids"
  } else {
    if (!is.data.frame(a$points) && is.matrix(a$points) && is.numeric(a$points) &&
        all(c("row", "col") %in% colnames(a$points))) open <- "points"
    else bad <- c(bad, points_problem(a$points))
    if (routine == "cell_counts") {
      f <- if ("feature" %in% names(a)) a$feature else "gene"
      if (!is.null(f)) {
        if (!(is.character(f) && length(f) == 1L && !is.na(f))) bad <- c(bad, "feature")
        else if (!is.list(a$points) || !f %in% names(a$points)) bad <- c(bad, "points", "feature")
        else {
          v <- a$points[[f]]
          if (!(is.factor(v) || is.character(v))) open <- c("points", "feature")
        }
      }
    }
  }
  list(bad = bad, open = open)
}

# --- checks ---------------------------------------------------------------------

# The pixel of every point by the help page's rule, as a column-major
# index; NA outside the image.
point_pixels <- function(p, d) {
  r <- floor(as.numeric(p[, "row"]) + 0.5)
  c <- floor(as.numeric(p[, "col"]) + 0.5)
  inside <- is.finite(r) & is.finite(c) & r >= 1 & r <= d[1] & c >= 1 & c <= d[2]
  ifelse(inside, (c - 1) * d[1] + r, NA)
}

# The cell of every point: its pixel's id, 0 on a pixel of no cell.
point_cells <- function(p, l) {
  at <- point_pixels(p, dim(l))
  v <- as.numeric(l)[at]
  ifelse(is.na(at), NA, ifelse(!is.na(v) & v > 0, v, 0))
}

check_assign <- function(before, out) {
  res <- out$result
  l <- label_values(before$x)
  want <- point_cells(as.data.frame(before$points), l)
  if (!is.numeric(res) || length(res) != length(want) || !is.null(dim(res)))
    return("result is no vector of one id per point")
  fits <- all(cell_ids_of(l) <= .Machine$integer.max)
  if (fits && !is.integer(res)) return(sprintf("the ids are %s, although every id fits an integer", typeof(res)))
  if (!identical(is.na(res), is.na(want)) || any((res != want) %in% TRUE)) {
    k <- which(!(is.na(res) == is.na(want) & (is.na(want) | res == want)))[1]
    return(sprintf("point %d at (%s, %s) gives %s, not %s", k, format(before$points$row[k], digits = 17),
                   format(before$points$col[k], digits = 17), format(res[k], digits = 17),
                   format(want[k], digits = 17)))
  }
  note_compared("cell_assign")
  character(0)
}

check_counts <- function(before, out) {
  res <- out$result
  if (!inherits(res, "dgCMatrix")) return("result is no dgCMatrix")
  l <- label_values(before$x)
  ids <- cell_ids_of(l)
  p <- before$points
  feature <- if ("feature" %in% names(before)) before$feature else "gene"
  f <- character(0)
  if (!identical(rownames(res), if (length(ids)) id_names(ids) else NULL) && !(length(ids) == 0 && length(rownames(res)) == 0))
    return(sprintf("rows %s, not the cells by id", paste(utils::head(rownames(res), 3), collapse = " ")))
  cells <- point_cells(p, l)
  if (is.null(feature)) {
    lev <- "count"; code <- rep(1L, nrow(p))
  } else {
    v <- p[[feature]]
    if (is.factor(v)) {
      lev <- levels(v); code <- as.integer(v)
    } else {
      values <- sort(unique(v)); code <- match(v, values); lev <- as.character(values)
    }
  }
  if (!identical(as.character(colnames(res)), lev))
    return(sprintf("columns %s, not the levels %s", paste(colnames(res), collapse = " "), paste(lev, collapse = " ")))
  want <- matrix(0, length(ids), length(lev))
  use <- !is.na(cells) & cells > 0 & !is.na(code)
  if (any(use)) {
    tab <- table(factor(match(cells[use], ids), levels = seq_along(ids)), factor(code[use], levels = seq_along(lev)))
    want[] <- as.numeric(tab)
  }
  if (!isTRUE(all.equal(unname(as.matrix(res)), want, check.attributes = FALSE)) ||
      any(res@x == 0)) f <- c(f, "counts differ from the points counted by hand, or zeros are stored")
  m <- conditions_of(out, "message")
  no_cell <- sum(is.na(cells) | cells == 0)
  no_feature <- sum(!is.na(cells) & cells > 0 & is.na(code))
  # The points in no cell, those outside the image counted apart.
  said <- sprintf("%s of %s points fell in no cell: %s outside the image and %s on a pixel of no cell",
                  format(no_cell, big.mark = ","), format(nrow(p), big.mark = ","),
                  format(sum(is.na(cells)), big.mark = ","), format(sum(cells == 0, na.rm = TRUE), big.mark = ","))
  if (!length(m) || !identical(sub("\n$", "", conditionMessage(m[[1]])), said))
    f <- c(f, sprintf("%d points fell in no cell, but the messages are: %s", no_cell,
                      paste(vapply(m, conditionMessage, ""), collapse = " | ")))
  if ((length(m) > 1L) != (no_feature > 0))
    f <- c(f, sprintf("%d counted points have no feature, but %d messages", no_feature, length(m)))
  note_compared("cell_counts")
  f
}

# The statistics of one cell and channel by the help page's rules.
stat_of <- function(v, stat, na_rm) {
  if (na_rm) v <- v[!is.na(v)]
  if (!na_rm && anyNA(v)) {
    plain_na <- any(is.na(v) & !is.nan(v))
    return(if (stat %in% c("sd", "median")) NA_real_ else if (plain_na) NA_real_ else NaN)
  }
  switch(stat, mean = mean(v), sum = sum(v), sd = if (length(v) < 2) NA_real_ else stats::sd(v),
         min = suppressWarnings(min(v, Inf)), max = suppressWarnings(max(v, -Inf)),
         median = if (length(v)) stats::median(v) else NA_real_)
}

close_enough <- function(got, want, stat, v) {
  if (is.na(want) || !is.finite(want)) return(identical(is.nan(got), is.nan(want)) && identical(is.na(got), is.na(want)) &&
                                               (is.na(want) || identical(got, want)))
  if (is.na(got) || !is.finite(got)) return(FALSE)
  if (stat %in% c("min", "max", "median")) return(got == want)
  v <- v[is.finite(v)]
  scale <- if (stat == "sum") sum(abs(v)) else mean(abs(v))
  abs(got - want) <= 1e-12 * max(scale, .Machine$double.xmin)
}

check_intensities <- function(before, out) {
  res <- out$result
  l <- label_values(before$x)
  ch <- channels_of(before$images, dim(l))
  stats <- if (is.null(before$stats)) "mean" else before$stats
  na_rm <- isTRUE(before$na_rm)
  ids <- if (is.null(before$ids)) cell_ids_of(l) else as.numeric(before$ids)
  k <- length(ch$values)
  nm <- ch$names
  if (is.null(nm)) nm <- rep("", k)
  nm <- ifelse(is.na(nm) | nm == "", paste0("ch", seq_len(k)), nm)
  cols <- c("id", paste(rep(nm, each = length(stats)), stats, sep = "_"))
  if (!is.data.frame(res) || !identical(names(res), cols))
    return(sprintf("result is no data frame of %s", paste(cols, collapse = ", ")))
  if (!identical(as.numeric(res$id), ids)) return("the rows are not the cells (or ids given) in order")
  f <- id_type_problem(res$id)
  if (!all(vapply(res[-1], is.double, TRUE))) f <- c(f, "a statistic is not double")
  # Ids asked for that no pixel holds: one warning that counts them.
  w <- conditions_of(out, "warning")
  absent <- sum(!ids %in% cell_ids_of(l))
  said <- Filter(function(c) inherits(c, "morvatex_absent_ids"), w)
  if (absent && (length(said) != 1L ||
                 !startsWith(conditionMessage(said[[1]]), sprintf("%d of the %d `ids`", absent, length(ids)))))
    f <- c(f, sprintf("%d of the ids have no pixel, but the warnings are: %s", absent,
                      paste(vapply(w, conditionMessage, ""), collapse = " | ")))
  if (!absent && length(said)) f <- c(f, sprintf("every id has a pixel, yet: %s", conditionMessage(said[[1]])))
  if (length(l) > 40000 || length(ids) > 2000) return(f)
  cell <- as.vector(!is.na(l) & l > 0)
  by_cell <- split(seq_along(l)[cell], factor(as.numeric(l)[cell], levels = ids))
  empty <- FALSE
  for (j in seq_len(k)) {
    x <- as.double(ch$values[[j]])
    for (i in seq_along(ids)) {
      v <- x[by_cell[[i]]]
      if (!length(if (na_rm) v[!is.na(v)] else v)) empty <- TRUE
      for (s in stats) {
        got <- res[[paste(nm[j], s, sep = "_")]][i]
        want <- stat_of(v, s, na_rm)
        if (!close_enough(got, want, s, v)) {
          return(c(f, sprintf("%s of cell %s in channel %s is %s, R gives %s", s, id_names(ids[i]), nm[j],
                              format(got, digits = 17), format(want, digits = 17))))
        }
      }
    }
  }
  note_compared("cell_intensities")
  w <- Filter(function(c) !inherits(c, "morvatex_absent_ids"), w)
  if (length(w) > 1L || (length(w) && !(empty && any(stats %in% c("min", "max")))))
    f <- c(f, sprintf("warnings: %s", paste(vapply(w, conditionMessage, ""), collapse = " | ")))
  if (!length(w) && empty && any(stats %in% c("min", "max")))
    f <- c(f, "no warning for a cell without values to take the minimum or maximum of")
  f
}

check_measure_case <- function(case, before, args, out, alias = NA_character_) {
  routine <- case$routine
  p <- measure_problems(routine, before)
  # A column of a table may be named as `table$column`.
  pre <- common_findings(case, before, args, out, fault = fault_of(p$bad), named = c(p$bad, p$open),
                         pattern = function(a) paste0("`", a, "[`$]"), fixed = FALSE,
                         expected = c(if (routine == "cell_counts") "message",
                                      if (routine == "cell_intensities") "warning"))
  f <- pre$findings
  if (pre$done) return(f)
  c(f, switch(routine,
    cell_intensities = check_intensities(before, out),
    cell_assign = check_assign(before, out),
    cell_counts = check_counts(before, out)))
}

local({
  fns <- c("cell_intensities", "cell_assign", if (installed("Matrix")) "cell_counts")
  register_family("measure", fns, build = build_measure_case, check = check_measure_case,
                  describe = describe_interface_case, share = 0.06, stream = 4567890)
})
