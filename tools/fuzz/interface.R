# The R interface: segment_cells() and the cell_* functions, called with
# line images, seed tables, segmentations and scalars of every kind.  Each
# call must end in a plain R error that names the argument at fault, or in
# a result that holds its documented invariants, and no argument ever
# changes.  Whether a call must be refused is derived here, independently of
# the package's own checks (interface_problem()); results are compared with
# the five routines and with the plain models.

interface_names <- c("segment_cells", "cell_table", "cell_contacts", "cell_margin",
                     "cell_outlines", "cell_masks")

# An optional argument left out of the call.
left_out <- structure(list(), class = "fuzz_left_out")

with_optional <- function(args, name, value) {
  if (!inherits(value, "fuzz_left_out")) args[name] <- list(value)
  args
}

# Line images as the functions take them: 0 and -1.
clean_lines <- function(opt) {
  r <- stats::runif(1)
  if (r < 0.3) return(add_lines(framed_image(side(opt), side(opt), sample(0:2, 1)), sample(0:6, 1)))
  if (r < 0.5) {
    nr <- max(11L, side(opt, TRUE)); nc <- max(11L, side(opt, TRUE))
    return(synthetic_tissue(nr, nc, cell_size = pick(c(8, 30, 100, 700, 2100)),
                            extra_inside = 0, extra_line = 0, frame = sample(0:4, 1))$image)
  }
  if (r < 0.6) return(pick1(list(free_rectangle(3, 3), free_rectangle(20, 20), free_rectangle(44, 44),
                                 free_rectangle(46, 46), free_rectangle(1, 2998),
                                 free_rectangle(2, 700))))
  if (r < 0.7) { nr <- side(opt); nc <- side(opt); return(matrix(pick(c(0, -1), nr * nc), nr, nc)) }
  if (r < 0.75) return(thin_image())
  if (r < 0.82) return(matrix(0, sample(0:3, 1), sample(0:3, 1)))
  m <- region_image(opt)
  m[!((m == -1) %in% TRUE)] <- 0
  m
}

# Objects of every other kind, made from a matrix so that their sizes fit.
hostile_matrix <- function(m) {
  v <- if (is.atomic(m)) as.vector(m) else numeric(0)
  d <- if (length(dim(m)) == 2L) dim(m) else c(length(v), 1L)
  switch(sample(12, 1),
    matrix(as.character(v), d[1], d[2]),
    as.list(v),
    matrix(complex(real = as.numeric(v), imaginary = pick(c(0, 1))), d[1], d[2]),
    matrix(suppressWarnings(as.raw(abs(as.numeric(v)) %% 256)), d[1], d[2]),
    NULL,
    as.data.frame(matrix(v, d[1], d[2])),
    v,
    array(v, c(d, 1L)),
    factor(v),
    "lines",
    matrix(as.list(v), d[1], d[2]),
    data.frame(row = 1, col = 1))
}

# Scalars and small objects of every kind, for any argument.
hostile_scalar <- function() {
  pick1(list(NULL, NA, NaN, "a", c(1, 2), list(1), TRUE, -1, 0, Inf, -Inf, 2.5, 1e300, 2^31,
             factor("a"), 1i, as.raw(1), numeric(0), data.frame(a = 1), sum, matrix(1, 1, 1)))
}

any_lines <- function(opt) {
  m <- clean_lines(opt)
  r <- stats::runif(1)
  if (r < 0.1) {
    m <- m == -1
  } else if (r < 0.18) {
    storage.mode(m) <- "integer"
  } else if (r < 0.22 && nrow(m) > 0) {
    dimnames(m) <- list(paste0("r", seq_len(nrow(m))), NULL)
  } else if (r < 0.3 && length(m)) {
    m[sample.int(length(m), 1)] <- pick(c(1, NaN, NA, 0.5, -2, Inf, 2, -0, -1e-300))
  } else if (r < 0.33 && length(m)) {
    m <- m == -1
    m[sample.int(length(m), 1)] <- NA
  }
  if (chance(0.1)) m <- hostile_matrix(m)
  m
}

# Seed tables by column name, 1-based; mostly right, with every mistake the
# functions must refuse.
seed_table <- function(lines) {
  d <- if (length(dim(lines)) == 2L) dim(lines) else c(10L, 10L)
  nr <- d[1]; nc <- d[2]
  usable <- is.matrix(lines) && (is.numeric(lines) || is.logical(lines))
  v <- if (usable) as.vector(lines) else logical(0)
  on_line <- which(if (is.logical(v)) v %in% TRUE else v %in% -1)
  free <- which(if (is.logical(v)) v %in% FALSE else v %in% 0)
  rim <- unique(c(1, nr, (nc - 1) * nr + 1, nr * nc))
  rim <- rim[rim >= 1 & rim <= nr * nc]
  n <- pick(c(0, 1, 2, 3, 5, 10, sample(1:40, 1)))
  wild <- chance(0.2)
  row <- col <- numeric(n)
  for (k in seq_len(n)) {
    r <- stats::runif(1)
    p <- if (r < 0.6 && length(free)) pick(free)
         else if (r < 0.75 && length(on_line)) pick(on_line)
         else if (r < 0.85 && length(rim)) pick(rim)
         else if (r < 0.9 && k > 1) NA
         else if (nr * nc > 0) sample.int(nr * nc, 1)
         else 1
    if (is.na(p)) {
      j <- sample.int(k - 1, 1); row[k] <- row[j]; col[k] <- col[j]
    } else {
      row[k] <- (p - 1) %% max(nr, 1) + 1; col[k] <- (p - 1) %/% max(nr, 1) + 1
    }
    if (wild && chance(0.1)) {
      bad <- pick(c(0, -1, nr + 1, nc + 1, NA, NaN, Inf, -Inf, 2.5, 1e10, 0.5, 2^31, -0))
      if (chance(0.5)) row[k] <- bad else col[k] <- bad
    }
  }
  r <- stats::runif(1)
  id <- if (r < 0.5) NULL
        else if (r < 0.65) seq_len(n)
        else if (r < 0.75) sample(seq_len(n))
        else if (r < 0.85) sample.int(1e6, n)
        else if (r < 0.9) .Machine$integer.max - seq_len(n) + 1
        else {
          id <- seq_len(n) * 3
          if (n) id[sample.int(n, 1)] <- pick(c(0, -1, NA, 1.5, 2^31, 1e300, Inf, NaN, -0,
                                                if (n > 1) id[1] else 2))
          id
        }
  r <- stats::runif(1)
  if (r < 0.55) {
    s <- data.frame(row = row, col = col)
    if (!is.null(id)) s$id <- id
    if (chance(0.2)) s$x <- row - 1
    if (chance(0.2)) s <- s[, sample(ncol(s)), drop = FALSE]
    if (chance(0.1) && n > 0 && all(is.finite(c(row, col))) && all(abs(c(row, col)) < 2^31)) {
      s$row <- as.integer(s$row); s$col <- as.integer(s$col)
    }
    return(s)
  }
  if (r < 0.88) {
    s <- cbind(row = row, col = col)
    if (!is.null(id)) s <- matrix(c(row, col, id), n, 3, dimnames = list(NULL, c("row", "col", "id")))
    if (chance(0.15)) s <- s[, sample(ncol(s)), drop = FALSE]
    return(s)
  }
  switch(sample(15, 1),
    cbind(row, col, deparse.level = 0),
    data.frame(x = row - 1, y = col - 1),
    data.frame(id = seq_len(n), y = col - 1, x = row - 1),
    data.frame(row = factor(row), col = col),
    data.frame(row = as.character(row), col = col, stringsAsFactors = FALSE),
    list(row = row, col = col),
    { m <- cbind(row = row, col = col); storage.mode(m) <- "character"; m },
    cbind(row = row > 0, col = col > 0),
    c(row, col),
    NULL,
    data.frame(),
    data.frame(row = integer(0), col = integer(0)),
    matrix(numeric(0), 0, 2, dimnames = list(NULL, c("row", "col"))),
    data.frame(col = col, row = row, note = rep("a", n)),
    { s <- data.frame(row = seq_len(n), col = col); s$row <- I(as.list(row)); s })
}

fill_limit_value <- function() {
  r <- stats::runif(1)
  if (r < 0.5) return(left_out)
  if (r < 0.88) return(pick1(list(1000, Inf, 1, 2, 3, 5, 10, 50, 300, 999, 1001, 2000, 1e5, 1e300,
                                 5L, 1000L)))
  pick1(list(0, -1, NA, c(1, 2), "a", 2.5, NaN, -Inf, TRUE, NULL, NA_integer_, list(10), 1i,
             factor(5), numeric(0)))
}

# cell_margin's shape: the default, one of the two, or a bad one.
shape_value <- function() {
  if (chance(0.3)) return(left_out)
  pick1(list("disk", "ring", "ring", "square", NA_character_, 1, c("ring", "ring")))
}

flag_value <- function(p_left_out) {
  if (chance(p_left_out)) return(left_out)
  pick1(list(TRUE, FALSE, FALSE, NA, "yes", 1, c(TRUE, FALSE), NULL))
}

# A segmentation to read tables from, its labels now and then changed by
# hand into something else.
some_segmentation <- function(opt) {
  lines <- clean_lines(opt)
  free <- which((lines == 0) %in% TRUE)
  n <- min(length(free), pick(c(1, 2, 5, 20, sample(1:60, 1))))
  p <- free[sample.int(length(free), n)]
  nr <- max(nrow(lines), 1)
  seeds <- data.frame(row = (p - 1) %% nr + 1, col = (p - 1) %/% nr + 1)
  if (chance(0.3)) seeds$id <- sample.int(1e5, n)
  x <- tryCatch(suppressWarnings(segment_cells(lines, seeds, fill_limit = pick(c(1000, Inf, 50)))),
                error = function(e) NULL)
  if (is.null(x)) return(lines)
  x
}

any_labels <- function(opt) {
  r <- stats::runif(1)
  if (r < 0.4) {
    x <- some_segmentation(opt)
    if (inherits(x, "morvatex_cells") && chance(0.03))
      x$labels <- pick1(list(x$labels == 1L, x$labels + 0.5, x$labels * 1, "a", NULL,
                             as.vector(x$labels), -x$labels))
    return(x)
  }
  if (r < 0.55) {
    x <- some_segmentation(opt)
    if (inherits(x, "morvatex_cells")) x <- if (chance(0.5)) x$labels else x$labels * 1
    return(x)
  }
  m <- label_image(opt)
  if (r < 0.88) {
    r <- stats::runif(1)
    if (r < 0.15) suppressWarnings(storage.mode(m) <- "integer")
    else if (r < 0.25) m <- matrix(pick(c(TRUE, FALSE, NA), length(m)), nrow(m), ncol(m))
    return(m)
  }
  hostile_matrix(m)
}

label_matrix_of <- function(x) {
  if (inherits(x, "morvatex_cells") && is.list(x)) x$labels else x
}

cells_value <- function(x) {
  l <- label_matrix_of(x)
  ids <- if (is.matrix(l) && (is.numeric(l) || is.logical(l)))
    unique(as.numeric(l[!is.na(l) & l > 0])) else numeric(0)
  r <- stats::runif(1)
  if (r < 0.75 && length(ids)) return(pick(ids, sample(1:3, 1)))
  if (r < 0.82 && length(ids)) return(ids)
  if (r < 0.86 && length(ids) && all(ids <= .Machine$integer.max)) return(as.integer(pick(ids, 1)))
  pick1(list(NA, 0, -1, max(c(ids, 0)) + 1, 1.5, "1", NULL, numeric(0), list(1), factor(1), TRUE,
             Inf, c(1, NA), NaN, 1e300))
}

radius_value <- function(x) {
  l <- label_matrix_of(x)
  m <- if (length(dim(l)) == 2L) max(dim(l), 1) else 10
  r <- stats::runif(1)
  if (r < 0.72) return(pick(c(0, -0, 1, 2, 3, 5, 10, sample.int(m + 2, 1))))
  if (r < 0.78) return(pick(c(0L, 2L, 7L)))
  if (r < 0.84) return(pick(c(2^29 - 1, 1e6, 5e4)))
  pick1(list(-1, -0.5, 2.5, NA, NaN, Inf, -Inf, 2^29, 1e10, "3", TRUE, c(1, 2), NULL, NA_integer_,
             -2147483647L, numeric(0), 1i, list(2)))
}

build_interface_case <- function(opt, routine) {
  args <- switch(routine,
    segment_cells = , cell_outlines = , cell_masks = {
      lines <- any_lines(opt)
      a <- list(lines = lines, seeds = seed_table(lines))
      if (routine != "cell_outlines") a <- with_optional(a, "fill_limit", fill_limit_value())
      if (routine == "segment_cells") a <- with_optional(a, "quiet", flag_value(0.85))
      a
    },
    cell_table = , cell_contacts = list(x = any_labels(opt)),
    cell_margin = {
      x <- any_labels(opt)
      a <- list(x = x, cells = cells_value(x), radius = radius_value(x))
      a <- with_optional(a, "include_cells", flag_value(0.8))
      with_optional(a, "shape", shape_value())
    })
  # Hostile objects in place of some arguments.
  if (chance(0.08)) {
    for (k in seq_along(args)) if (chance(0.5)) args[k] <- list(hostile_scalar())
  }
  if (chance(0.008)) args <- big_interface_arguments(routine)
  case <- c(list(routine = routine, args = args, alias = NA_character_, via = "R", chain = FALSE),
            draw_threads(args, opt))
  # Drawn after everything else, so that the other arguments of a case are
  # those drawn before segment_cells() had a mode for shared cells; the same
  # goes for a segmentation given as the lines of the mask functions.
  if (routine == "segment_cells") case$args <- with_optional(case$args, "shared", shared_value())
  if (routine %in% c("cell_outlines", "cell_masks") && chance(0.15)) {
    x <- some_segmentation(opt)
    if (inherits(x, "morvatex_cells")) {
      case$args$lines <- x
      if (chance(0.6)) case$args$seeds <- NULL
      else if (chance(0.1)) case$args$lines$seeds <- pick1(list(NULL, x$seeds[, c("id", "row")], "a"))
    }
  }
  # The cells of a label image outlined, without seeds.
  if (routine == "cell_outlines" && chance(0.2))
    case$args <- list(lines = any_labels(opt))
  case
}

shared_value <- function() {
  r <- stats::runif(1)
  if (r < 0.5) return(left_out)
  if (r < 0.9) return(pick(c("resolve", "merge")))
  pick1(list(c("resolve", "merge"), c("merge", "resolve"), "MERGE", NA_character_, NULL, 1, TRUE,
             factor("merge"), list("merge")))
}

big_interface_arguments <- function(routine) {
  t <- big_tissue()
  seeds <- data.frame(row = t$seeds[, "x"] + 1, col = t$seeds[, "y"] + 1)
  cells <- function() suppressWarnings(segment_cells(t$image, seeds))
  switch(routine,
    segment_cells = with_optional(list(lines = t$image, seeds = seeds), "fill_limit",
                                  pick1(list(left_out, Inf, 300))),
    cell_table = , cell_contacts = list(x = cells()),
    cell_margin = {
      x <- cells()
      list(x = x, cells = pick(x$seeds$id[x$seeds$status != "dropped"], 5),
           radius = pick(c(2, 6, 20)), shape = pick1(list("disk", "ring")))
    },
    cell_outlines = list(lines = t$image, seeds = seeds),
    cell_masks = with_optional(list(lines = t$image, seeds = seeds), "fill_limit",
                               pick1(list(left_out, Inf, 300))))
}

describe_argument <- function(name, a) {
  if (is.atomic(a) && length(a) == 1L && is.null(dim(a)) && !is.factor(a))
    return(sprintf("%s = %s", name, format(a)))
  kind <- if (inherits(a, "morvatex_cells")) "morvatex_cells"
          else if (is.data.frame(a)) "data.frame"
          else if (is.matrix(a)) paste(typeof(a), "matrix")
          else class(a)[1]
  d <- if (inherits(a, "morvatex_cells") && length(dim(a$labels)) == 2L) dim(a$labels)
       else if (length(dim(a)) == 2L) dim(a) else length(a)
  sprintf("%s: %s %s", name, kind, paste(d, collapse = "x"))
}

describe_interface_case <- function(case) {
  a <- case$args
  sprintf("%s(%s), %s", case$routine,
          paste(mapply(describe_argument, names(a), a), collapse = ", "), describe_threads(case))
}

# --- what the functions must accept -----------------------------------------

whole_numbers <- function(v) is.numeric(v) && !anyNA(v) && all(is.finite(v)) && all(v == trunc(v))
single_flag <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)

lines_problem <- function(l) {
  if (!is.matrix(l) || !(is.logical(l) || is.numeric(l))) return("lines is no logical or numeric matrix")
  if (anyNA(l)) return("lines holds NA")
  if (!is.logical(l) && !all(l == 0 | l == -1)) return("lines holds values other than 0 and -1")
  NULL
}

seed_column <- function(s, name) if (is.data.frame(s)) s[[name]] else s[, name]

seeds_problem <- function(s, dims) {
  if (!(is.data.frame(s) || is.matrix(s))) return("seeds is no data frame or matrix")
  nm <- colnames(s)
  if (is.null(nm) || !all(c("row", "col") %in% nm)) return("seeds has no columns row and col")
  row <- seed_column(s, "row"); col <- seed_column(s, "col")
  if (!whole_numbers(row) || !whole_numbers(col)) return("seed coordinates are no whole numbers")
  if (any(row < 1 | row > dims[1] | col < 1 | col > dims[2])) return("a seed lies outside the image")
  if ("id" %in% nm) {
    id <- seed_column(s, "id")
    if (!whole_numbers(id) || any(id < 1 | id > .Machine$integer.max) || anyDuplicated(id))
      return("seed ids are not distinct whole numbers from 1 to the integer maximum")
  }
  NULL
}

fill_limit_problem <- function(f, min) {
  if (is.numeric(f) && length(f) == 1L && !is.na(f) && f >= min && (is.infinite(f) || f == trunc(f)))
    return(NULL)
  sprintf("fill_limit is no whole number from %d or Inf", min)
}

labels_problem <- function(x, largest) {
  l <- label_matrix_of(x)
  if (!is.matrix(l) || !(is.numeric(l) || is.logical(l))) return("x holds no numeric or logical matrix")
  if (is.logical(l) || is.integer(l)) return(NULL)
  v <- l[!is.na(l) & l > 0]
  if (!all(v == trunc(v) & v <= largest)) return("x holds a positive value that is no usable id")
  NULL
}

# Why the arguments must be refused, or NULL when they must be accepted.
interface_problem <- function(routine, a) {
  if (outlines_of_cells(routine, a)) return(labels_problem(a$lines, 2^53))
  switch(routine,
    segment_cells = , cell_outlines = , cell_masks = {
      if (routine != "segment_cells") {
        m <- mask_arguments(a)
        if (is.character(m)) return(m)
        a <- m
      }
      p <- lines_problem(a$lines)
      if (is.null(p)) p <- seeds_problem(a$seeds, dim(a$lines))
      if (is.null(p) && "fill_limit" %in% names(a))
        p <- fill_limit_problem(a$fill_limit, if (routine == "cell_masks") 0 else 1)
      if (is.null(p) && "quiet" %in% names(a) && !single_flag(a$quiet)) p <- "quiet is no flag"
      if (is.null(p) && "shared" %in% names(a) && !identical(a$shared, c("resolve", "merge")) &&
          !(is.character(a$shared) && length(a$shared) == 1L && a$shared %in% c("resolve", "merge")))
        p <- "shared is neither \"resolve\" nor \"merge\""
      p
    },
    cell_table = labels_problem(a$x, 2^53),
    cell_contacts = labels_problem(a$x, .Machine$integer.max),
    cell_margin = {
      p <- labels_problem(a$x, .Machine$integer.max)
      r <- a$radius
      if (is.null(p) && !(is.numeric(r) && length(r) == 1L && !is.na(r) && r >= 0 &&
                            r == trunc(r) && r < 2^29))
        p <- "radius is no whole number from 0 to 2^29 - 1"
      if (is.null(p) && "include_cells" %in% names(a) && !single_flag(a$include_cells))
        p <- "include_cells is no flag"
      if (is.null(p) && "shape" %in% names(a) &&
          !(identical(a$shape, "disk") || identical(a$shape, "ring")))
        p <- "shape is neither \"disk\" nor \"ring\""
      cells <- a$cells
      if (is.null(p) && !(is.numeric(cells) && length(cells) && !anyNA(cells) && all(cells > 0) &&
                            all(cells %in% label_matrix_of(a$x))))
        p <- "cells are no ids of the label image"
      p
    })
}

# --- conversions the checks share -------------------------------------------

# The lines and seeds that the mask functions work on: a segmentation gives
# its lines (the pixels below 0 of its labels) and, when `seeds` is left
# out, its seeds that were not dropped, where they ended.  A string says
# why the arguments must be refused.
mask_arguments <- function(a) {
  x <- a$lines
  if (!inherits(x, "morvatex_cells")) {
    if (is.null(a$seeds)) return("seeds is missing")
    return(a)
  }
  l <- label_matrix_of(x)
  if (!is.matrix(l) || !(is.numeric(l) || is.logical(l))) return("lines$labels is no numeric or logical matrix")
  if (is.null(a$seeds)) {
    s <- if (is.list(x)) x$seeds
    if (!is.data.frame(s) || !all(c("id", "row", "col", "status") %in% names(s)))
      return("lines$seeds is no seed table")
    s <- s[!is.na(s$status) & s$status != "dropped", c("id", "row", "col")]
    rownames(s) <- NULL
    a$seeds <- s
  }
  a$lines <- 0 - ((!is.na(l) & l < 0) + 0)
  a
}

# Whether cell_outlines() is to outline the cells of `lines`: no seeds
# (missing or NULL), and a result or anything that is not plainly a line
# image (logical, or numeric of 0 and -1 with at least one -1).
outlines_of_cells <- function(routine, a) {
  if (routine != "cell_outlines" || !is.null(a$seeds)) return(FALSE)
  l <- a$lines
  lines <- is.matrix(l) && (is.logical(l) || (is.numeric(l) && length(l) > 0 && !anyNA(l) &&
                                                all(l %in% c(0, -1)) && any(l == -1)))
  inherits(l, "morvatex_cells") || !lines
}

# Every cell pixel with a 4-neighbour of another value or off the image,
# looked at one pixel and its four neighbours at a time.
check_cell_outlines <- function(before, out) {
  res <- out$result
  l <- label_matrix_of(before$lines)
  if (!is.logical(res) || !identical(dim(res), dim(l)) || anyNA(res) || !is.null(dimnames(res)))
    return("result is no logical matrix of the labels' dimensions without NA and dimnames")
  if (length(out$conditions)) return(sprintf("a condition: %s", conditionMessage(out$conditions[[1]])))
  if (length(l) > 40000) return(character(0))
  v <- as.numeric(l)
  nr <- nrow(l); nc <- ncol(l)
  want <- logical(length(v))
  for (p in which(!is.na(v) & v > 0)) {
    r <- (p - 1) %% nr + 1; c <- (p - 1) %/% nr + 1
    nb <- c(if (r > 1) p - 1 else NA, if (r < nr) p + 1 else NA,
            if (c > 1) p - nr else NA, if (c < nc) p + nr else NA)
    want[p] <- any(is.na(nb)) || any(is.na(v[nb]) | v[nb] != v[p])
  }
  note_compared("cell_outlines")
  if (!identical(as.vector(res), want)) return(sprintf("outline differs from the 4-neighbour model at %d pixels",
                                                       sum(as.vector(res) != want)))
  character(0)
}

# The 0/-1 double image that a line image stands for.
line_values <- function(l) {
  if (is.logical(l)) return(0 - l)
  storage.mode(l) <- "double"
  attributes(l) <- list(dim = dim(l))
  l
}

seed_values <- function(s) {
  has_id <- "id" %in% colnames(s)
  list(row = as.numeric(seed_column(s, "row")), col = as.numeric(seed_column(s, "col")),
       id = if (has_id) as.integer(seed_column(s, "id")))
}

label_values <- function(x) {
  l <- label_matrix_of(x)
  if (is.logical(l)) storage.mode(l) <- "integer"
  l
}

# A plain model with its fill limit, the literal 1000L, set to `limit`.
# Built once per model and limit.
limited_models <- new.env()
with_fill_limit <- function(name, limit) {
  key <- paste(name, format(limit, digits = 17))
  if (!is.null(limited_models[[key]])) return(limited_models[[key]])
  model <- get(name)
  text <- deparse(body(model), width.cutoff = 500L,
                  control = c("keepInteger", "keepNA", "digits17", "niceNames"))
  hits <- sum(lengths(regmatches(text, gregexpr("\\b1000L\\b", text))))
  if (hits != 1L) stop("fuzz: ", name, " no longer holds its fill limit as one 1000L", call. = FALSE)
  body(model) <- parse(text = gsub("\\b1000L\\b", "fuzz_fill_limit", text))[[1]]
  environment(model) <- list2env(list(fuzz_fill_limit = limit), parent = globalenv())
  limited_models[[key]] <- model
  model
}

conditions_of <- function(out, what) Filter(function(c) inherits(c, what), out$conditions)

# The low-level routine on fresh copies at one thread, with its console.
low_level <- function(fun) {
  console <- utils::capture.output(r <- at_threads(1L, NA, fun)$value)
  list(value = r, console = console)
}

# --- checks ----------------------------------------------------------------

check_interface <- function(case, before, args, out, alias = NA_character_) {
  routine <- case$routine
  # These routines' conditions are judged after the call is known to have
  # succeeded, and only for some of them.
  pre <- common_findings(case, before, args, out, fault = interface_problem(routine, before),
                         conditions = FALSE)
  f <- pre$findings
  if (pre$done) return(f)
  if (!routine %in% c("segment_cells", "cell_masks", "cell_outlines") && length(out$conditions))
    f <- c(f, sprintf("%s: %s", class(out$conditions[[1]])[1], conditionMessage(out$conditions[[1]])))
  c(f, switch(routine,
    segment_cells = check_segment_cells(before, out),
    cell_table = check_cell_table(before, out),
    cell_contacts = check_cell_contacts(before, out),
    cell_margin = check_cell_margin(before, out),
    cell_outlines = if (outlines_of_cells(routine, before)) check_cell_outlines(before, out)
                    else check_cell_masks(routine, mask_arguments(before), out),
    cell_masks = check_cell_masks(routine, mask_arguments(before), out)))
}

seed_reasons <- c("fill_limit", "line_no_free_neighbour", "line_between_regions",
                  "moved_off_line", "shared_cell_moved", "shared_cell_dropped", "shared_cell_merged")
moving_reasons <- c("moved_off_line", "shared_cell_moved")

check_segment_cells <- function(before, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  if (!inherits(res, "morvatex_cells") || !is.list(res) ||
      !all(c("labels", "seeds", "solved", "issues", "fill_limit") %in% names(res)))
    return("result is no morvatex_cells list of labels, seeds, solved, issues and fill_limit")
  lines <- line_values(before$lines)
  s <- seed_values(before$seeds)
  n <- length(s$row)
  ids <- if (is.null(s$id)) seq_len(n) else s$id
  limit <- if (is.null(before$fill_limit)) default_of("segment_cells", "fill_limit")
           else as.double(before$fill_limit)
  lab <- res$labels
  if (!is.integer(lab) || !identical(dim(lab), dim(lines))) {
    add("labels are no integer matrix of the lines' dimensions")
  } else {
    odd <- !(lab %in% c(-1L, 0L, ids))
    if (any(odd)) add("labels hold %s, no seed id, 0 or -1", format(lab[odd][1]))
    if (any(lab == -1L & lines != -1)) add("labels hold -1 at %d free pixels", sum(lab == -1L & lines != -1))
    if (any(lab == 0L & lines != 0)) add("labels hold 0 at %d line pixels", sum(lab == 0L & lines != 0))
  }
  sd <- res$seeds
  if (!is.data.frame(sd) || !identical(names(sd), c("id", "row", "col", "start_row", "start_col",
                                                    "status", "reason", "cell")) || nrow(sd) != n)
    return(c(f, "seeds is no data frame of id, row, col, start_row, start_col, status, reason, cell, one row per seed"))
  if (!identical(sd$id, ids)) add("seed ids differ from those given")
  if (!identical(sd$start_row, as.integer(s$row)) || !identical(sd$start_col, as.integer(s$col)))
    add("start_row and start_col differ from the seeds given")
  if (!is.integer(sd$row) || !is.integer(sd$col)) add("row and col of the seeds are not integer")
  if (!is.factor(sd$status) || !identical(levels(sd$status), c("kept", "moved", "dropped", "merged")))
    add("status is no factor of kept, moved, dropped and merged")
  if (!is.factor(sd$reason) || !identical(levels(sd$reason), seed_reasons))
    add("reason is no factor of the seven reasons")
  if (!is.integer(sd$cell)) add("cell of the seeds is not integer")
  mode <- if (is.null(before$shared) || length(before$shared) > 1L) "resolve" else before$shared
  if (!identical(res$shared, mode)) add("shared %s, not %s", describe_value(res$shared), mode)
  er <- res$empty_regions
  if (!is.numeric(er) || !identical(names(er), c("regions", "pixels")) || anyNA(er) || any(er < 0))
    add("empty_regions is no pair of counts regions and pixels")
  if (!identical(res$fill_limit, limit)) add("fill_limit %s, not %s", format(res$fill_limit), format(limit))
  solved <- res$solved; issues <- res$issues
  if (!is.integer(solved) || !is.integer(issues) || length(solved) != 1L || length(issues) != 1L ||
      is.na(solved) || is.na(issues) || solved < 0 || solved > issues || issues > 2 * n)
    add("solved %s and issues %s are impossible for %d seeds", format(solved), format(issues), n)
  if (length(f)) return(f)
  st <- as.character(sd$status); why <- as.character(sd$reason)
  dropped <- st == "dropped"
  at_start <- !is.na(sd$row) & sd$row == sd$start_row & sd$col == sd$start_col
  merged <- st == "merged"
  disagree <- (st == "kept" & !is.na(why)) | (st == "moved" & !why %in% moving_reasons) |
    (dropped & (is.na(why) | why %in% c(moving_reasons, "shared_cell_merged"))) |
    (merged != (why %in% "shared_cell_merged"))
  if (any(disagree)) add("status and reason disagree in row %d", which(disagree)[1])
  if (mode == "resolve" && any(merged)) add("a seed merged with shared = \"resolve\"")
  if (mode == "merge" && any(why %in% c("shared_cell_moved", "shared_cell_dropped")))
    add("a seed settled by the probe rule with shared = \"merge\"")
  # The cell each seed ended in: its own, that of an earlier seed when
  # merged, none when dropped.  A merged seed's is the one at its pixel; a
  # kept seed's pixel may lie in another cell (two seeds on one pixel), but
  # its own cell is in the labels.
  own <- st %in% c("kept", "moved")
  if (any(is.na(sd$cell) != dropped)) add("cell is NA for other seeds than the dropped ones")
  else if (any(own & sd$cell != ids)) add("kept or moved seed %d names another cell", which(own & sd$cell != ids)[1])
  else if (any(merged & (match(sd$cell, ids) >= seq_len(n) | !match(sd$cell, ids) %in% which(own))))
    add("merged seed %d names no cell of an earlier seed", which(merged & (match(sd$cell, ids) >= seq_len(n) | !match(sd$cell, ids) %in% which(own)))[1])
  else if (any(merged) && !identical(lab[cbind(sd$row, sd$col)[merged, , drop = FALSE]], sd$cell[merged]))
    add("a merged seed's cell is not the one at the pixel where it ended")
  else if (!all(sd$cell[own] %in% lab))
    add("a kept or moved seed's cell is not in the labels")
  if (any(dropped != (is.na(sd$row) | is.na(sd$col))) || any(is.na(sd$row) != is.na(sd$col)))
    add("row and col are NA for other seeds than the dropped ones")
  if (any(st == "kept" & !at_start)) add("kept seed %d ended elsewhere", which(st == "kept" & !at_start)[1])
  if (any(st == "moved" & at_start)) add("moved seed %d ended where it started", which(st == "moved" & at_start)[1])
  present <- unique(lab[lab > 0L])
  if (any(!present %in% ids[!dropped])) add("labels hold the id %d of a dropped seed", present[!present %in% ids[!dropped]][1])
  if (limit == Inf && any(why %in% "fill_limit")) add("a seed was dropped by the fill limit Inf")
  # Warnings and messages.
  by_limit <- sum(why %in% "fill_limit")
  w <- conditions_of(out, "warning")
  if (by_limit > 0) {
    if (!length(w) || !inherits(w[[1]], "morvatex_fill_limit") ||
        !startsWith(conditionMessage(w[[1]]), sprintf("%d seed", by_limit)))
      add("%d seeds dropped by the fill limit, but the warnings are: %s", by_limit,
          paste(vapply(w, conditionMessage, ""), collapse = " | "))
    w <- w[-1]
  }
  # Regions of free pixels that held a seed's pixel and have no cell.
  free <- lines == 0
  region <- edge_components(ifelse(free, 1L, NA_integer_), nrow(lines), ncol(lines))
  dim(region) <- dim(lines)
  start <- cbind(s$row, s$col)
  seeded <- unique(region[start][free[start]])
  has_cell <- unique(region[lab > 0L])
  empty <- setdiff(seeded, has_cell)
  pixels <- sum(region %in% empty)
  if (!identical(as.numeric(res$empty_regions), as.numeric(c(length(empty), pixels))))
    add("empty_regions %s, but %d regions of %d pixels held a seed and have no cell",
        paste(format(res$empty_regions), collapse = " "), length(empty), pixels)
  if (length(empty)) {
    if (!length(w) || !inherits(w[[1]], "morvatex_empty_regions"))
      add("%d empty regions, but the warnings are: %s", length(empty),
          paste(vapply(w, conditionMessage, ""), collapse = " | "))
    else w <- w[-1]
  }
  if (length(w)) add("warning besides those of the fill limit and empty regions: %s", conditionMessage(w[[1]]))
  if (mode == "merge") {
    # One cell per region at most, the whole region, named after the first
    # seed (in table order) that was kept or moved into it.
    in_region <- !is.na(region) & lab > 0L
    per <- tapply(lab[in_region], region[in_region], function(v) length(unique(v)))
    if (any(per > 1)) add("a region holds %d cells with shared = \"merge\"", max(per))
    part <- tapply(lab[!is.na(region)] > 0L, region[!is.na(region)], function(v) any(v) && !all(v))
    if (any(part)) add("a region filled in part with shared = \"merge\"")
    end <- cbind(sd$row, sd$col)[own, , drop = FALSE]
    first <- !duplicated(region[end])
    want <- ids[own][first]
    got <- lab[end][first]
    if (!identical(got, want)) add("a cell with shared = \"merge\" is not named after the first seed of its region")
    if (limit == Inf && length(empty) && !any(why %in% c("line_no_free_neighbour", "line_between_regions")))
      add("regions without a cell with shared = \"merge\" and no fill limit")
  }
  m <- conditions_of(out, "message")
  quiet <- if (is.null(before$quiet)) TRUE else before$quiet
  if (length(m) != (if (quiet) 0L else 1L)) add("%d messages with quiet = %s", length(m), quiet)
  if (length(f) || mode == "merge") return(f)
  # The same segmentation from watershedC, with the default limit, and from
  # the plain model with the limit given, on small images.
  table <- cbind(seq_len(n), s$row - 1, s$col - 1)
  compare <- function(image, seeds, console, source) {
    want <- plain_to_int(image)
    want[!is.na(want) & want > 0L] <- ids[want[!is.na(want) & want > 0L]]
    if (!identical(as.vector(lab), want))
      add("labels differ from %s at %d pixels", source, sum(as.vector(lab) != want, na.rm = TRUE))
    gone <- seeds[, 2] == -1 & seeds[, 3] == -1
    if (!identical(dropped, gone)) add("dropped seeds differ from %s", source)
    end_row <- replace(plain_to_int(seeds[, 2]) + 1L, gone, NA_integer_)
    end_col <- replace(plain_to_int(seeds[, 3]) + 1L, gone, NA_integer_)
    if (!identical(sd$row, end_row) || !identical(sd$col, end_col))
      add("seed positions differ from %s", source)
    if (!identical(console, sprintf("%d solved of %d issues", solved, issues)))
      add("solved and issues %d, %d, but %s printed \"%s\"", solved, issues, source,
          paste(console, collapse = " | "))
  }
  if (limit == 1000) {
    low <- low_level(function() watershedC(lines * 1, table * 1))
    compare(low$value[[1]], low$value[[2]], low$console, "watershedC")
  }
  if (length(lines) <= 40000 && (limit != 1000 || length(lines) <= 2500)) {
    ref <- with_fill_limit("plain_watershed", limit)(lines, table)
    note_compared("segment_cells")
    compare(ref$image, ref$seeds, ref$output, "the plain model")
  }
  f
}

check_cell_table <- function(before, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  cols <- c("id", "area", "row", "col", "row_min", "row_max", "col_min", "col_max")
  if (!is.data.frame(res) || !identical(names(res), cols)) return("result is no data frame of the eight columns")
  l <- label_values(before$x)
  cell <- !is.na(l) & l > 0
  if (nrow(res) != length(unique(l[cell]))) add("%d rows for %d cells", nrow(res), length(unique(l[cell])))
  if (sum(as.numeric(res$area)) != sum(cell)) add("areas sum to %s, not to the %d labelled pixels",
                                                  format(sum(as.numeric(res$area))), sum(cell))
  if (any(diff(as.numeric(res$id)) <= 0)) add("ids are not ascending")
  fits <- !nrow(res) || max(res$id) <= .Machine$integer.max
  if (fits != is.integer(res$id)) add("id is %s for ids up to %s", typeof(res$id), format(max(res$id)))
  if (!is.integer(res$area)) add("area is %s", typeof(res$area))
  if (!all(vapply(res[5:8], is.integer, TRUE))) add("the bounding box is not integer")
  inside <- res$row_min <= res$row & res$row <= res$row_max & res$col_min <= res$col & res$col <= res$col_max
  if (!all(inside %in% TRUE)) add("the centroid of cell %s lies outside its bounding box",
                                  format(res$id[!inside %in% TRUE][1]))
  if (!length(f) && length(l) <= 90000) {
    ref <- plain_cell_table(l)
    note_compared("cell_table")
    if (!identical(as.numeric(res$id), as.numeric(ref$id)) ||
        !identical(as.numeric(res$area), as.numeric(ref$area)))
      add("ids or areas differ from the plain table")
    else if (!identical(res[5:8], ref[5:8]))
      add("bounding boxes differ from the plain table")
    else if (any(abs(res$row - ref$row) > 1e-9 * pmax(1, abs(ref$row)) |
                 abs(res$col - ref$col) > 1e-9 * pmax(1, abs(ref$col))))
      add("centroids differ from the plain table")
  }
  f
}

# Touching pairs from lists of contacts, each once with cell < neighbour.
folded_pairs <- function(lists) {
  keys <- suppressWarnings(as.integer(names(lists)))
  keep <- !is.na(keys) & keys > 0L
  a <- rep(keys[keep], lengths(lists[keep]))
  b <- as.integer(unlist(lists[keep], use.names = FALSE))
  lo <- pmin(a, b); hi <- pmax(a, b)
  pairs <- unique(data.frame(cell = lo, neighbour = hi)[lo != hi, , drop = FALSE])
  pairs <- pairs[order(pairs$cell, pairs$neighbour), , drop = FALSE]
  rownames(pairs) <- NULL
  pairs
}

check_cell_contacts <- function(before, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  if (!is.data.frame(res) || !identical(names(res), c("cell", "neighbour")) ||
      !is.integer(res$cell) || !is.integer(res$neighbour))
    return("result is no data frame of integer columns cell and neighbour")
  if (any(res$cell >= res$neighbour)) add("a pair with cell >= neighbour")
  if (is.unsorted(order(res$cell, res$neighbour))) add("pairs are not sorted")
  if (anyDuplicated(res)) add("a pair is listed twice")
  l <- label_values(before$x)
  ids <- unique(l[!is.na(l) & l > 0])
  if (!all(c(res$cell, res$neighbour) %in% ids)) add("a pair names a value that is no cell")
  if (!length(f)) {
    lists <- if (length(l) <= 40000) plain_contacts(l)[[1]]
             else low_level(function() getInteractionsC(l * 1))$value[[1]]
    if (length(l) <= 40000) note_compared("cell_contacts")
    want <- folded_pairs(lists)
    got <- res
    rownames(got) <- NULL
    if (!identical(got, want)) add("pairs differ from the contacts' own: %d pairs instead of %d",
                                   nrow(res), nrow(want))
  }
  f
}

check_cell_margin <- function(before, out) {
  res <- out$result
  l <- label_values(before$x)
  if (!is.logical(res) || !identical(dim(res), dim(l)) || anyNA(res))
    return("result is no logical matrix of the labels' dimensions without NA")
  chosen <- matrix(l %in% before$cells, nrow(l), ncol(l))
  r <- as.integer(before$radius)
  include <- if (is.null(before$include_cells)) FALSE else before$include_cells
  if (!identical(before$shape, "ring")) {
    # The disk, by its offsets where that is quick enough.
    if (as.numeric(length(l)) * (2 * min(r, nrow(l) + ncol(l)) + 1)^2 > 4e6) return(character(0))
    note_compared("cell_margin")
    disk <- plain_disk_by_offsets(chosen, r)
    want <- if (include) disk | chosen else disk & !chosen
    if (!identical(res, want))
      return(sprintf("disk margin differs from the plain disk%s at %d pixels",
                     if (include) " with the cells" else " without the cells", sum(res != want)))
    return(character(0))
  }
  ring <- if (length(l) <= 40000 && r <= 2000) {
    note_compared("cell_margin")
    plain_margin(chosen * 1, r) == 1
  } else if (as.numeric(r)^2 >= (nrow(l) + 1)^2 + (ncol(l) + 1)^2) {
    matrix(FALSE, nrow(l), ncol(l))
  } else {
    low_level(function() growMarginC(chosen * 1, r))$value == 1
  }
  want <- if (include) ring | chosen else ring & !chosen
  if (!identical(res, want))
    return(sprintf("margin differs from growMarginC's%s at %d pixels",
                   if (include) " with the cells" else " without the cells", sum(res != want)))
  character(0)
}

check_cell_masks <- function(routine, before, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  fill <- routine == "cell_masks"
  res <- out$result
  lines <- line_values(before$lines)
  if (!is.logical(res) || !identical(dim(res), dim(lines)) || anyNA(res))
    return("result is no logical matrix of the lines' dimensions without NA")
  s <- seed_values(before$seeds)
  n <- length(s$row)
  limit <- if (!fill) Inf
           else if (is.null(before$fill_limit)) default_of("cell_masks", "fill_limit")
           else as.double(before$fill_limit)
  w <- conditions_of(out, "warning")
  stopped <- integer(0)
  if (length(w)) {
    msg <- conditionMessage(w[[1]])
    if (!fill || length(w) != 1L || !inherits(w[[1]], "morvatex_fill_limit") ||
        !grepl("^[0-9]+ fills? stopped", msg)) {
      add("unexpected warnings: %s", paste(vapply(w, conditionMessage, ""), collapse = " | "))
    } else {
      who <- regmatches(msg, gregexpr("(row|id) [0-9]+", msg))[[1]]
      k <- as.integer(sub("^(row|id) ", "", who))
      stopped <- if (is.null(s$id)) k else match(k, s$id)
      if (as.integer(sub(" .*", "", msg)) < 1) add("a warning of no stopped fill")
      attr(stopped, "count") <- as.integer(sub(" .*", "", msg))
    }
  }
  if (length(conditions_of(out, "message"))) add("a message: %s", conditionMessage(conditions_of(out, "message")[[1]]))
  if (length(f)) return(f)
  count <- if (is.null(attr(stopped, "count"))) 0L else attr(stopped, "count")
  # The stopped fills named, in table order, as x and y lines.
  named <- sprintf("x: %d y: %d", as.integer(s$row[stopped]), as.integer(s$col[stopped] - 1))
  compare <- function(mask, console, source, x_of) {
    want <- mask == (if (fill) 2 else 1)
    dim(want) <- dim(lines)
    if (!identical(res, want)) add("mask differs from %s at %d pixels", source, sum(res != want))
    stops <- console[seq_along(console) %% 2 == 0]
    if (length(stops) != count) add("%d fills stopped, but %s stopped %d", count, source, length(stops))
    else if (!identical(utils::head(x_of(stops), 20L), named))
      add("the seeds named as stopped differ from those of %s", source)
  }
  if (length(lines) <= 40000) {
    # The model walks every seed with x >= 1, and treats a NaN row as the
    # edge: above the image, it makes row 1 usable.
    pad <- rbind(rep(NaN, ncol(lines)), lines)
    model <- with_fill_limit("plain_mask_walks", limit)
    ref <- model(matrix(0, nrow(pad), ncol(pad)), pad, cbind(s$row, s$col - 1), fill)
    note_compared(routine)
    compare(ref$mask[-1, , drop = FALSE], ref$output, "the plain model", identity)
  }
  if (limit == 1000 || !fill) {
    if (all(s$row > 1)) {
      xy <- cbind(s$row - 1, s$col - 1)
      blank <- matrix(0, nrow(lines), ncol(lines))
      low <- if (fill) low_level(function() fillMaskC(blank * 1, lines * 1, xy))
             else low_level(function() generate_maskC(blank * 1, lines * 1, xy))
      # The low-level x counts from 0, the row from 1.
      shift <- function(stops) {
        v <- regmatches(stops, regexec("^x: (-?[0-9]+) y: (-?[0-9]+)$", stops))
        vapply(v, function(m) sprintf("x: %d y: %s", as.integer(m[2]) + 1L, m[3]), "")
      }
      compare(low$value, low$console, if (fill) "fillMaskC" else "generate_maskC", shift)
    }
  }
  f
}

# One call with its checks; returns the findings and, for chaining, the
# arguments for a follow-up call.
# A share of the cases, drawn from a stream of its own, so that the cases of
# the five routines are built from the same draws as before the interface
# joined.
register_family("interface", interface_names, build = build_interface_case,
                check = check_interface, describe = describe_interface_case,
                share = 0.3, stream = 1234567)
