# The five routines, called through their R wrappers, through .Call by
# symbol and through .Call by name: their arguments drawn from every kind
# of object and value, the expected conversion errors and argument errors
# derived independently of the package (expected_error()), and the checks of
# a result against what each routine may write and against its plain model.

routine_names <- c("watershedC", "generate_maskC", "fillMaskC", "getInteractionsC", "growMarginC")

# ---------------------------------------------------------------------------
# Generators

watershed_seeds <- function(img, opt) {
  nr <- nrow(img); nc <- ncol(img)
  n <- pick(c(0, 1, 2, 3, 5, 8, 20, sample(1:60, 1)))
  wild <- chance(0.35)
  free <- free_positions(img)
  xy <- matrix(0, n, 2)
  for (k in seq_len(n)) {
    r <- stats::runif(1)
    if (r < 0.55 && nrow(free) > 0) {
      xy[k, ] <- free[sample.int(nrow(free), 1), ]
    } else if (r < 0.62) {
      xy[k, ] <- c(-1, -1)
    } else if (r < 0.66 && k > 1) {
      xy[k, ] <- xy[sample.int(k - 1, 1), ]
    } else {
      xy[k, ] <- c(coordinate(nr, wild), coordinate(nc, wild))
    }
  }
  ids <- as.double(seq_len(n))
  r <- stats::runif(1)
  if (!wild) r <- 1
  if (n > 0 && r < 0.08) ids <- sample(ids)
  else if (n > 0 && r < 0.14) ids <- pick(ids, n)
  else if (n > 0 && r < 0.4) ids[sample.int(n, 1)] <- pick(c(0, -1, n + 1, n + 1, n + 2, 2 * n + 1,
                                                          2147483647, NA, 1e10, 0.5, -0.5))
  else if (n > 0 && r < 0.46) ids <- ids + 0.75
  seeds <- cbind(ids, xy)
  ncols <- if (wild) pick(c(3, 3, 3, 0, 1, 2, 4, 5)) else pick(c(3, 3, 3, 3, 4))
  if (ncols < 3) seeds <- seeds[, seq_len(ncols), drop = FALSE]
  if (ncols > 3) seeds <- cbind(seeds, matrix(pick(special_values, n * (ncols - 3)), n))
  storage.mode(seeds) <- "double"
  dimnames(seeds) <- NULL
  seeds
}

mask_seeds <- function(work) {
  nr <- nrow(work); nc <- ncol(work)
  n <- pick(c(0, 1, 2, 4, 10, sample(1:40, 1)))
  wild <- chance(0.35)
  free <- free_positions(work)
  xy <- matrix(0, n, 2)
  for (k in seq_len(n)) {
    r <- stats::runif(1)
    if (r < 0.5 && nrow(free) > 0) {
      xy[k, ] <- free[sample.int(nrow(free), 1), ]
    } else if (r < 0.6) {
      xy[k, ] <- c(pick(c(0, -3, 0.9, NA, -1, 1e10, -0.5)), coordinate(nc))
    } else {
      xy[k, ] <- c(coordinate(nr, wild), coordinate(nc, wild))
    }
  }
  ncols <- if (wild) pick(c(2, 2, 2, 0, 1, 3, 4, 5)) else pick(c(2, 2, 2, 3))
  seeds <- xy
  if (ncols < 2) seeds <- seeds[, seq_len(ncols), drop = FALSE]
  if (ncols > 2) seeds <- cbind(seeds, matrix(pick(special_values, n * (ncols - 2)), n))
  storage.mode(seeds) <- "double"
  seeds
}

margin_radius <- function(img) {
  r <- stats::runif(1)
  m <- max(dim(img), 1)
  if (r < 0.55) return(pick(c(0L, 1L, 2L, 3L, 6L, sample.int(m + 2L, 1))))
  if (r < 0.7) return(pick(c(2.9, -0.5, 1.999, m + 0.5, 7)))
  if (r < 0.8) return(pick1(list(TRUE, FALSE, NA, as.raw(3), 2 + 3i, NA_integer_, NA_real_)))
  if (r < 0.9) return(pick1(list(-1L, -1, -2147483647L, -3.5, -2^29, -2^29 - 1)))
  pick1(list(2^29, 2^29 + 0.5, 2147483647L, 1e10, Inf, -Inf, NaN, 5e9))
}

# Every kind of R object that an argument may be.
hostile_value <- function() {
  switch(sample(17, 1),
    NULL,
    matrix(as.character(1:4), 2),
    list(1, 2),
    function(x) x,
    sum,
    new.env(),
    quote(x),
    quote(a + b),
    expression(1),
    c(0, 0, 0),
    array(0, c(2, 2, 2)),
    data.frame(a = 1:2, b = 3:4),
    factor(c("a", "b")),
    matrix(list(1, 2, 3, 4), 2),
    pairlist(1, 2),
    "x",
    numeric(0))
}

# Same values, another accepted storage type, or extra attributes.
retype <- function(m) {
  if (!is.matrix(m) || !is.double(m)) return(m)
  r <- stats::runif(1)
  if (r < 0.75) return(m)
  if (r < 0.8) { suppressWarnings(storage.mode(m) <- "integer"); return(m) }
  if (r < 0.84) { storage.mode(m) <- "logical"; return(m) }
  if (r < 0.88) { m[] <- complex(real = m, imaginary = 1); return(m) }
  if (r < 0.91 && all(m %in% 0:255)) { storage.mode(m) <- "raw"; return(m) }
  if (r < 0.96) {
    dimnames(m) <- list(if (nrow(m)) paste0("r", seq_len(nrow(m))), NULL)
    return(m)
  }
  attr(m, "note") <- "kept"
  m
}

# ---------------------------------------------------------------------------
# Comparison with the plain models

# The segmentation model reads stray values, ids already in the image and
# seeds near the edges as the routine does, so every accepted call small
# enough for it is compared.
watershed_model_applies <- function(img, seeds) {
  ncol(seeds) >= 3 && as.numeric(length(img)) <= 40000
}

# ---------------------------------------------------------------------------
# Expected conversion errors (entry frame), last argument first

frame_matrix_error <- function(x) {
  t <- typeof(x)
  if (!t %in% accepted_types)
    return(list(class = "Rcpp::not_compatible",
                message = sprintf("Not compatible with requested type: [type=%s; target=double].", t)))
  if (length(attr(x, "dim")) != 2L)
    return(list(class = "Rcpp::not_a_matrix", message = "Not a matrix."))
  NULL
}

frame_radius_error <- function(r) {
  n <- length(r)
  if (n != 1L)
    return(list(class = "Rcpp::not_compatible",
                message = sprintf("Expecting a single value: [extent=%d].", n)))
  t <- typeof(r)
  if (!t %in% accepted_types)
    return(list(class = "Rcpp::not_compatible",
                message = sprintf("Not compatible with requested type: [type=%s; target=integer].", t)))
  NULL
}

invalid_argument <- list(class = "std::invalid_argument", message = NULL)
bad_alloc <- list(class = "std::bad_alloc", message = "std::bad_alloc")

# ---------------------------------------------------------------------------
# Cases

# A case: the routine, its arguments, and how the call is made.  Everything
# is drawn from the case's own seed, in a fixed order; a new drawn setting
# goes at the end of build_lowlevel_case(), so that every earlier draw and
# with it every existing case stays as it was, and into
# describe_lowlevel_case(), so that traces and findings show it.  invoke()
# receives the whole case.  The routine is the case's first draw, made by
# the driver.
build_lowlevel_case <- function(opt, routine) {
  alias <- NA_character_
  args <- switch(routine,
    watershedC = {
      if (chance(0.25)) {
        nr <- max(11L, side(opt, TRUE)); nc <- max(11L, side(opt, TRUE))
        t <- synthetic_tissue(nr, nc, cell_size = pick(c(8, 20, 60, 200, 700, 1500, 2100, 4000)),
                              frame = sample(0:4, 1),
                              extra_inside = pick(c(0, 0.05, 0.3)),
                              extra_line = pick(c(0, 0.02, 0.3)))
        img <- t$image; seeds <- t$seeds
        more <- watershed_seeds(img, opt)
        if (chance(0.3) && ncol(more) >= 3) seeds <- rbind(seeds, more[, 1:3, drop = FALSE])
        seeds[, 1] <- seq_len(nrow(seeds))
        if (chance(0.2)) img <- sprinkle(img, 0.01)
      } else {
        img <- region_image(opt)
        seeds <- watershed_seeds(img, opt)
      }
      list(image = img, seeds = seeds)
    },
    generate_maskC = , fillMaskC = {
      work <- region_image(opt)
      if (chance(0.15)) work <- sprinkle(work, 0.05, c(1, 2, NaN, -1, 0.5))
      seeds <- mask_seeds(work)
      r <- stats::runif(1)
      md <- dim(work)
      if (r < 0.15) md <- md + sample(0:3, 2, replace = TRUE)
      else if (r < 0.22) md <- pmax(md - sample(0:2, 2, replace = TRUE), 0)
      mask <- matrix(if (chance(0.8)) 0 else pick(special_values, prod(md)), md[1], md[2])
      list(mask = mask, work = work, seeds = seeds)
    },
    getInteractionsC = list(image = label_image(opt)),
    growMarginC = {
      nr <- sample(0:40, 1); nc <- sample(0:40, 1)
      if (chance(0.03)) { nr <- pick(c(0, 1, 2, 2e4)); nc <- if (nr == 2e4) pick(c(0, 1, 2)) else 2e4 }
      img <- matrix(0, nr, nc)
      img <- sprinkle(img, pick(c(0, 0.01, 0.05, 0.3, 1)), c(1, -1, NaN, NA, -0, 0.5, Inf, 7))
      list(image = img, radius = margin_radius(img))
    })
  # Alternative storage types and attributes for matrix arguments.
  for (k in seq_along(args)) args[[k]] <- retype(args[[k]])
  # Hostile objects in place of some arguments.
  if (chance(0.15)) {
    for (k in seq_along(args)) if (chance(0.6)) args[k] <- list(hostile_value())
  }
  # One matrix passed as two arguments.
  if (routine %in% c("watershedC", "generate_maskC", "fillMaskC") && chance(0.03)) {
    pair <- pick1(list(c(1, 2), c(1, length(args)), c(2, length(args))))
    if (is.double(args[[pair[1]]]) && is.matrix(args[[pair[1]]])) {
      args[[pair[2]]] <- args[[pair[1]]]
      alias <- paste(names(args)[pair], collapse = "=")
    }
  }
  # How the call is made.
  via <- pick(c("R", ".Call", "name"))
  chain <- routine != "getInteractionsC" && chance(0.2)
  # Now and then an image large enough to split at the default pixels per
  # thread, in place of everything drawn above.
  if (chance(0.004)) {
    args <- big_arguments(routine)
    alias <- NA_character_
  }
  c(list(routine = routine, args = args, alias = alias, via = via, chain = chain),
    draw_threads(args, opt))
}

big_arguments <- function(routine) {
  t <- big_tissue()
  switch(routine,
    watershedC = list(image = t$image, seeds = t$seeds),
    generate_maskC = , fillMaskC = list(mask = matrix(0, nrow(t$image), ncol(t$image)),
                                        work = t$image, seeds = t$seeds[, 2:3]),
    getInteractionsC = {
      utils::capture.output(labels <- watershedC(t$image, t$seeds)[[1]])
      list(image = labels)
    },
    growMarginC = list(image = sprinkle(matrix(0, nrow(t$image), ncol(t$image)), 0.002,
                                        c(1, -1, NaN, 7)),
                       radius = pick(c(1L, 3L, 8L, 25L, 90L))))
}

describe_lowlevel_case <- function(case) {
  sprintf("%s via %s%s%s, %s", case$routine, case$via,
          if (is.na(case$alias)) "" else paste0(", aliased ", case$alias),
          if (case$chain) ", result passed back in" else "", describe_threads(case))
}

# Expected error (a list of class and message) or NULL when the call must
# succeed.  `loose` lists further errors that are accepted as well.
expected_error <- function(routine, args) {
  conv <- switch(routine,
    watershedC = c("seeds", "image"),
    generate_maskC = , fillMaskC = c("seeds", "work", "mask"),
    getInteractionsC = "image",
    growMarginC = c("radius", "image"))
  for (a in conv) {
    e <- if (a == "radius") frame_radius_error(args[[a]]) else frame_matrix_error(args[[a]])
    if (!is.null(e)) return(list(error = e))
  }
  d <- lapply(args, function(x) if (is.matrix(x)) as_double_like(x) else x)
  switch(routine,
    watershedC = {
      s <- d$seeds; img <- d$image
      if (ncol(s) < 3) return(list(error = invalid_argument))
      n <- nrow(s)
      if (n == 0) return(NULL)
      id <- plain_to_int(s[, 1])
      if (any(is.na(id) | id < 1 | id > n)) return(list(error = invalid_argument))
      x <- plain_to_int(s[, 2]); y <- plain_to_int(s[, 3])
      dropped <- (x == -1L) %in% TRUE & (y == -1L) %in% TRUE
      inside <- !is.na(x) & !is.na(y) & x >= 0 & x < nrow(img) & y >= 0 & y < ncol(img)
      if (any(!(dropped | inside))) return(list(error = invalid_argument))
      NULL
    },
    generate_maskC = , fillMaskC = {
      s <- d$seeds; w <- d$work; m <- d$mask
      if (ncol(s) < 2) return(list(error = invalid_argument))
      if (nrow(m) < nrow(w) || ncol(m) < ncol(w)) return(list(error = invalid_argument))
      x <- plain_to_int(s[, 1]); y <- plain_to_int(s[, 2])
      used <- !is.na(x) & x >= 1
      bad <- used & (x >= nrow(w) | is.na(y) | y < 0 | y >= ncol(w))
      if (any(bad)) return(list(error = invalid_argument))
      NULL
    },
    getInteractionsC = NULL,
    growMarginC = {
      r <- suppressWarnings(as.integer(args$radius))
      if (is.na(r) || abs(r) >= 2^29)
        return(list(error = invalid_argument, loose = list(bad_alloc)))
      if (r < 0) return(list(error = bad_alloc))
      NULL
    })
}

matches <- function(err, want) {
  inherits(err, want$class) && identical(class(err)[-1], c("C++Error", "error", "condition")) &&
    class(err)[1] == want$class && (is.null(want$message) || conditionMessage(err) == want$message)
}


# --- checks on a successful call --------------------------------------------

check_watershed <- function(before, args, out, clean_entry) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  if (!is.list(res) || length(res) != 2L || !is.null(attributes(res)))
    return("result is not an unnamed list of length 2")
  img0 <- as_double_like(before$image); s0 <- as_double_like(before$seeds)
  img <- res[[1]]; s <- res[[2]]
  if (!is.double(img) || !identical(attributes(img), attributes(img0)))
    add("image result: type %s or attributes differ from the argument", typeof(img))
  if (!is.double(s) || !identical(attributes(s), attributes(s0)))
    add("seeds result: type %s or attributes differ from the argument", typeof(s))
  if (length(f)) return(f)
  for (a in c("image", "seeds")) {
    if (is.double(before[[a]])) {
      if (address(args[[a]]) != address(res[[if (a == "image") 1L else 2L]]))
        add("%s: result is not the argument's own object", a)
    } else if (!same(args[[a]], before[[a]])) {
      add("%s: caller's non-double object was changed", a)
    }
  }
  n <- nrow(s0); nr <- nrow(img0); nc <- ncol(img0)
  # Pixels.
  ch <- changed(as.vector(img0), as.vector(img))
  b <- as.vector(img0); a <- as.vector(img)
  is_id_after <- whole_in(a, 1, n)
  free0 <- (b == 0) %in% TRUE
  id0 <- whole_in(b, 1, n)
  if (any(ch & free0 & !is_id_after))
    add("free pixel became %s", format(a[ch & free0 & !is_id_after][1]))
  if (any(ch & id0 & !(is_id_after | (a == 0) %in% TRUE)))
    add("id pixel became %s", format(a[ch & id0 & !(is_id_after | (a == 0) %in% TRUE)][1]))
  sx <- plain_to_int(s0[, 2]); sy <- plain_to_int(s0[, 3])
  entry_in <- !is.na(sx) & !is.na(sy) & sx >= 0 & sx < nr & sy >= 0 & sy < nc
  seed_pixel <- logical(length(b))
  seed_pixel[sx[entry_in] + sy[entry_in] * nr + 1] <- TRUE
  other <- ch & !free0 & !id0
  if (any(other & !seed_pixel)) {
    k <- which(other & !seed_pixel)[1] - 1
    add("pixel (%d, %d) holding %s changed to %s but is no seed pixel",
        k %% nr, k %/% nr, format(b[k + 1]), format(a[k + 1]))
  }
  if (any(other & !(is_id_after | (a == 0) %in% TRUE)))
    add("seed pixel became %s", format(a[other & !(is_id_after | (a == 0) %in% TRUE)][1]))
  # Seed table.
  keep <- setdiff(seq_len(ncol(s0)), 2:3)
  if (!same(s0[, keep, drop = FALSE], s[, keep, drop = FALSE]))
    add("seed table columns other than x and y changed")
  proper <- n > 0 && identical(plain_to_int(s0[, 1]), seq_len(n))
  for (k in seq_len(n)) {
    old <- unname(s0[k, 2:3]); new <- unname(s[k, 2:3])
    if (same(old, new)) next
    if (identical(new, c(-1, -1))) {
      if (proper && clean_entry && any((img == k) %in% TRUE))
        add("row %d dropped but %d pixels still hold its id", k, sum((img == k) %in% TRUE))
      next
    }
    if (!(all(whole_in(new, 0, c(nr - 1, nc - 1))))) {
      add("row %d: x, y became %s, %s", k, format(new[1]), format(new[2]))
      next
    }
    v <- img[new[1] + 1, new[2] + 1]
    # Another seed's fill in place may overwrite the pixel a seed was moved
    # to, when that seed stands on it.
    shared <- any(sx[-k] == new[1] & sy[-k] == new[2], na.rm = TRUE) ||
      any(s[-k, 2] == new[1] & s[-k, 3] == new[2], na.rm = TRUE)
    if (!whole_in(v, 1, n) || (proper && clean_entry && v != k && !shared))
      add("row %d moved to (%g, %g), which holds %s", k, new[1], new[2], format(v))
  }
  if (!length(f) && watershed_model_applies(img0, s0)) {
    ref <- plain_watershed(img0, s0)
    note_compared("watershedC")
    if (any(changed(ref$image, img)))
      add("image differs from the plain model at %d pixels", sum(changed(ref$image, img)))
    if (any(changed(ref$seeds, s)))
      add("seed table differs from the plain model in %d rows", sum(rowSums(changed(ref$seeds, s)) > 0))
    if (!identical(ref$output, out$console))
      add("console \"%s\" differs from the plain model's \"%s\"",
          paste(out$console, collapse = " | "), ref$output)
  }
  # Console.
  m <- regmatches(out$console, regexec("^([0-9]+) solved of ([0-9]+) issues$", out$console))
  if (length(out$console) != 1L || length(m[[1]]) != 3L) {
    add("console shows %d lines: %s", length(out$console),
        paste(utils::head(out$console, 3), collapse = " | "))
  } else {
    solved <- as.numeric(m[[1]][2]); issues <- as.numeric(m[[1]][3])
    if (solved > issues || issues > 2 * n)
      add("summary line \"%s\" is impossible for %d seeds", out$console, n)
  }
  f
}

check_mask <- function(routine, before, args, out, alias) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  fill <- routine == "fillMaskC"
  m0 <- as_double_like(before$mask); w0 <- as_double_like(before$work); s0 <- as_double_like(before$seeds)
  if (!is.double(res) || !identical(attributes(res), attributes(m0)))
    return("result: type or attributes differ from the mask argument")
  if (is.double(before$mask)) {
    if (address(res) != address(args$mask)) add("result is not the mask argument's own object")
  } else if (!same(args$mask, before$mask)) {
    add("caller's non-double mask was changed")
  }
  if (!is.na(alias)) return(f)
  if (!same(args$seeds, before$seeds)) add("seed table was changed")
  if (!is.double(before$work) && !same(args$work, before$work))
    add("caller's non-double work image was changed")
  if (length(f)) return(f)
  nrw <- nrow(w0); ncw <- ncol(w0)
  mark <- if (fill) 2 else 1
  chm <- changed(m0, res)
  dim(chm) <- dim(m0)
  if (any(chm)) {
    if (any(res[chm] != mark)) add("mask received %s", format(res[chm][res[chm] != mark][1]))
    at <- which(chm, arr.ind = TRUE)
    if (any(at[, 1] > nrw | at[, 2] > ncw)) add("mask written outside the work image's extent")
  }
  if (is.double(before$work)) {
    w <- args$work
    chw <- changed(w0, w)
    dim(chw) <- dim(w0)
    if (any(chw & !((w == 1) %in% TRUE))) add("work image received a value other than 1")
    sx <- plain_to_int(s0[, 1]); sy <- plain_to_int(s0[, 2])
    used <- !is.na(sx) & sx >= 1
    seed_pixel <- matrix(FALSE, nrw, ncw)
    seed_pixel[cbind(sx[used] + 1, sy[used] + 1)] <- TRUE
    if (any(chw & !((w0 == 0) %in% TRUE) & !seed_pixel))
      add("work pixel that was not free and no seed changed")
    if (any(chm)) {
      at <- which(chm, arr.ind = TRUE)
      at <- at[at[, 1] <= nrw & at[, 2] <= ncw, , drop = FALSE]
      if (!all((w[at] == 1) %in% TRUE)) add("mask written at a pixel the walk never reached")
    }
  }
  if (!fill && length(out$console)) add("generate_maskC printed: %s", out$console[1])
  if (fill) {
    cons <- out$console
    odd <- seq_along(cons) %% 2 == 1
    ok <- length(cons) %% 2 == 0 &&
      all(cons[odd] == "STACK issue that shouldn't exist!") &&
      all(grepl("^x: -?[0-9]+ y: -?[0-9]+$", cons[!odd]))
    if (!ok) add("unexpected console output: %s", paste(utils::head(cons, 4), collapse = " | "))
  }
  if (length(f) == 0L && as.numeric(nrw) * ncw <= 40000) {
    ref <- plain_mask_walks(m0, w0, s0, fill)
    note_compared(routine)
    if (any(changed(ref$mask, res))) add("mask differs from the plain model at %d pixels", sum(changed(ref$mask, res)))
    if (is.double(before$work) && any(changed(ref$work, args$work)))
      add("work image differs from the plain model at %d pixels", sum(changed(ref$work, args$work)))
    if (!identical(ref$output, out$console))
      add("console differs from the plain model: %d lines instead of %d", length(out$console), length(ref$output))
  }
  f
}

check_contacts <- function(before, args, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  if (!same(args$image, before$image)) add("image was changed")
  if (!is.list(res) || length(res) != 1L || !is.null(attributes(res)) || !is.list(res[[1]]))
    return(c(f, "result is not an unnamed list of length 1 holding a list"))
  inner <- res[[1]]
  if (!identical(names(attributes(inner)), "names") || !is.character(names(inner)))
    add("inner list has attributes %s", paste(names(attributes(inner)), collapse = ","))
  for (v in inner) {
    if (!is.integer(v) || !is.null(attributes(v)) || length(v) == 0L) { add("contact list is not a plain non-empty integer vector"); break }
    w <- v[!is.na(v)]
    if (any(w < 0) || any(diff(w) <= 0) || sum(is.na(v)) > 1 || (anyNA(v) && !is.na(v[1]))) {
      add("contact list not strictly ascending from NA and 0 up: %s", paste(utils::head(v, 6), collapse = " "))
      break
    }
  }
  if (length(out$console)) add("printed: %s", out$console[1])
  if (!length(f)) {
    ref <- plain_contacts(as_double_like(before$image))
    note_compared("getInteractionsC")
    if (!identical(res, ref)) add("result differs from the plain model")
  }
  f
}

check_margin <- function(before, args, out) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  res <- out$result
  img0 <- as_double_like(before$image)
  if (!same(args$image, before$image)) add("image was changed")
  if (!is.double(res) || !identical(attributes(res), list(dim = dim(img0))))
    return(c(f, "result is not a plain double matrix of the image's dimensions"))
  if (is.double(args$image) && address(res) == address(args$image)) add("result is the image object itself")
  if (!all(res %in% c(0, 1)) || any(1 / res[res == 0] < 0)) add("result holds values other than 0 and 1")
  if (length(out$console)) add("printed: %s", out$console[1])
  if (!length(f)) {
    ref <- plain_margin(img0, suppressWarnings(as.integer(args$radius)))
    note_compared("growMarginC")
    if (!identical(res, ref)) add("result differs from the plain model at %d pixels", sum(res != ref))
  }
  f
}

# The checks of a call of one of the five routines.
check_routine <- function(case, before, args, out, alias) {
  routine <- case$routine
  clean_entry <- routine == "watershedC" && is.matrix(before$image) && is.matrix(before$seeds) &&
    typeof(before$seeds) %in% accepted_types && typeof(before$image) %in% accepted_types &&
    !any(whole_in(as.vector(as_double_like(before$image)), 1, nrow(before$seeds)))
  want <- if (is.na(alias)) expected_error(routine, before) else NULL
  f <- character(0)
  if (!is.null(out$error)) {
    changed_args <- names(args)[!mapply(same, args, before)]
    if (length(changed_args))
      f <- c(f, sprintf("error (%s) but %s changed", describe_error(out$error),
                        paste(changed_args, collapse = ", ")))
    if (length(out$console)) f <- c(f, sprintf("error, yet printed: %s", out$console[1]))
    if (is.na(alias)) {
      ok <- !is.null(want) && (matches(out$error, want$error) ||
                                 any(vapply(want$loose, function(w) matches(out$error, w), TRUE)))
      if (!ok)
        f <- c(f, sprintf("expected %s, got %s",
                          if (is.null(want)) "success" else sprintf("%s%s", want$error$class,
                            if (is.null(want$error$message)) "" else paste0(": ", want$error$message)),
                          describe_error(out$error)))
    }
    return(f)
  }
  if (!is.null(want)) return(sprintf("expected %s, but the call succeeded", want$error$class))
  switch(routine,
    watershedC = if (is.na(alias)) check_watershed(before, args, out, clean_entry)
                 else if (!is.list(out$result) || length(out$result) != 2L) "result is not a list of 2",
    generate_maskC = , fillMaskC = check_mask(routine, before, args, out, alias),
    getInteractionsC = check_contacts(before, args, out),
    growMarginC = check_margin(before, args, out))
}

# Results passed back in: dropped and moved seeds, labelled images, marked
# work images.
lowlevel_follow_up <- function(case, args, out) {
  switch(case$routine,
    watershedC = list(image = out$result[[1]], seeds = out$result[[2]]),
    generate_maskC = , fillMaskC = if (is.double(args$work)) list(mask = out$result, work = args$work, seeds = args$seeds),
    growMarginC = list(image = out$result, radius = args$radius),
    NULL)
}

# The base family: every case that no other family takes.
register_family("lowlevel", routine_names, build = build_lowlevel_case, check = check_routine,
                describe = describe_lowlevel_case, follow_up = lowlevel_follow_up,
                by_position = TRUE)
