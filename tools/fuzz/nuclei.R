# The steps that find nuclei: smooth_image(), threshold_otsu(),
# label_components(), distance_map() and find_maxima(), called with small
# images of every kind (one row or column, no pixels, NA and NaN, Inf,
# whole numbers with plateaus), masks with NA, and hostile arguments.  A
# call must end in a plain R error that names an argument at fault, or in
# the result of the plain models of tests/testthat/helper-plain-nuclei.R.

nuclei_names <- c("smooth_image", "threshold_otsu", "label_components", "distance_map",
                  "find_maxima")

nuclei_dims <- function(opt) {
  r <- stats::runif(1)
  if (r < 0.1) return(pick1(list(c(1L, 1L), c(1L, 9L), c(9L, 1L), c(0L, 4L), c(3L, 0L))))
  m <- max(2L, min(opt$max_side, 40L))
  c(sample.int(m, 1), sample.int(m, 1))
}

nuclei_mask <- function(d, na = 0.05) {
  m <- matrix(stats::runif(prod(d)) < stats::runif(1), d[1], d[2])
  if (length(m) && chance(na)) m[sample.int(length(m), 1)] <- NA
  if (chance(0.1)) m[] <- chance(0.5)
  m
}

nuclei_image <- function(d, whole = chance(0.5)) {
  n <- prod(d)
  x <- if (whole) sample(0:pick(c(2L, 5L, 9L)), n, TRUE) * 1 else stats::runif(n) * pick(c(1, 100, 1e-3))
  if (n && chance(0.15)) x[sample.int(n, min(n, 2))] <- pick(c(NA, NaN))
  matrix(x, d[1], d[2])
}

nuclei_scalar <- function(good) if (chance(0.9)) pick1(good) else hostile_scalar()

build_nuclei_case <- function(opt, routine) {
  d <- nuclei_dims(opt)
  args <- switch(routine,
    smooth_image = {
      x <- nuclei_image(d, FALSE)
      if (length(x) && chance(0.05)) x[1] <- pick(c(Inf, -Inf))
      if (chance(0.15)) x <- array(c(x, x * 2), c(d, 2L))
      else if (chance(0.1)) x <- list(a = x, b = t(x))
      list(x = x, sigma = nuclei_scalar(list(0, 0.3, 0.5, 1, 1.12, 1.125, 2, 4)))
    },
    threshold_otsu = list(x = nuclei_image(d), bins = nuclei_scalar(list(2, 3, 16, 256, 1000))),
    label_components = list(mask = nuclei_mask(d), connectivity = nuclei_scalar(list(4, 8)),
                            min_area = nuclei_scalar(list(0, 1, 2, 5))),
    distance_map = list(mask = nuclei_mask(d)),
    find_maxima = {
      # Whole numbers, where the model's f - h is exact.
      a <- list(x = nuclei_image(d, TRUE), h = nuclei_scalar(list(0.5, 1, 2, 2.5, 3, 7)))
      if (chance(0.4)) a$mask <- nuclei_mask(d)
      if (chance(0.5)) a$connectivity <- nuclei_scalar(list(4, 8))
      a
    })
  c(list(routine = routine, args = args, alias = NA_character_, via = "R", chain = FALSE),
    draw_threads(args, opt))
}

nuclei_count_ok <- function(v, lo, hi) is.numeric(v) && length(v) == 1L && !is.na(v) &&
  v >= lo && v <= hi && v == trunc(v)

nuclei_problems <- function(routine, a) {
  mask_bad <- function(m) !(is.matrix(m) && is.logical(m)) || anyNA(m)
  conn_bad <- function(a) "connectivity" %in% names(a) &&
    !(is.numeric(a$connectivity) && length(a$connectivity) == 1L && !is.na(a$connectivity) &&
      a$connectivity %in% c(4, 8))
  switch(routine,
    smooth_image = {
      s <- a$sigma
      bad <- if (!(is.numeric(s) && length(s) == 1L && is.finite(s) && s >= 0 &&
                   floor(4 * s + 0.5) <= 2^20)) "sigma"
      bad
    },
    threshold_otsu = {
      v <- a$x[!is.na(a$x)]
      c(if (any(is.infinite(v)) || !length(v)) "x",
        if (!nuclei_count_ok(a$bins, 2, 2^24)) "bins")
    },
    label_components = c(if (mask_bad(a$mask)) "mask", if (conn_bad(a)) "connectivity",
                         if (!nuclei_count_ok(a$min_area, 0, Inf)) "min_area"),
    distance_map = if (mask_bad(a$mask)) "mask",
    find_maxima = {
      h <- a$h
      c(if (!(is.numeric(h) && length(h) == 1L && is.finite(h) && h > 0)) "h",
        if (!is.null(a$mask) && (mask_bad(a$mask) || !identical(dim(a$mask), dim(a$x)))) "mask",
        if (conn_bad(a)) "connectivity")
    })
}

nuclei_want <- function(routine, a) {
  conn <- function(default) if (is.null(a$connectivity)) default else a$connectivity
  switch(routine,
    smooth_image = NULL,
    threshold_otsu = plain_otsu(a$x, a$bins),
    label_components = plain_label(a$mask, conn(4), a$min_area),
    distance_map = plain_distance(a$mask),
    find_maxima = plain_h_maxima(a$x, a$h, a$mask, conn(8)))
}

check_nuclei_case <- function(case, before, args, out, alias = NA_character_) {
  routine <- case$routine
  bad <- nuclei_problems(routine, before)
  pre <- common_findings(case, before, args, out, fault = fault_of(bad), named = bad)
  f <- pre$findings
  if (pre$done) return(f)
  res <- out$result
  note_compared(routine)
  if (routine == "smooth_image") {
    x <- before$x
    one <- function(m, r) {
      want <- if (length(m)) plain_gaussian(m, before$sigma)
      if (!identical(dim(r), dim(m))) return("is not of the image's size")
      if (!length(m)) return(NULL)
      if (!isTRUE(all.equal(r, want, tolerance = 1e-12)))
        "differs from the plain Gaussian"
    }
    if (is.list(x)) return(c(f, unlist(Map(one, x, res))))
    if (length(dim(x)) == 3L)
      return(c(f, unlist(lapply(seq_len(dim(x)[3]), function(k) {
        plane <- function(a) matrix(a[, , k], dim(x)[1], dim(x)[2])
        one(plane(x), plane(res))
      }))))
    return(c(f, one(x, res)))
  }
  want <- nuclei_want(routine, before)
  if (!identical(res, want)) {
    k <- if (length(res) == length(want)) which(!mapply(identical, as.vector(res), as.vector(want)))[1] else NA
    f <- c(f, sprintf("%s differs from its plain model (first at %s: %s, not %s)", routine,
                      format(k), if (is.na(k)) "-" else format(res[k], digits = 17),
                      if (is.na(k)) "-" else format(want[k], digits = 17)))
  }
  f
}

register_family("nuclei", nuclei_names, build = build_nuclei_case, check = check_nuclei_case,
                describe = describe_interface_case, share = 0.05, stream = 2202202)
