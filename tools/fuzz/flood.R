# The watershed on an image: watershed_cells() on small images of every
# kind (plateaus, 16-bit levels, doubles with and without ties, NaN, -0,
# infinities, one row or column), seed tables with seeds outside the mask
# or on one pixel, marker images, masks, both connectivities, lines and
# compactness, and now and then a hostile argument.  A call must end in a
# plain R error that names an argument at fault, or in the result of the
# plain model of tests/testthat/helper-plain-flood.R, seed table and all.

flood_names <- "watershed_cells"

flood_image <- function() {
  nr <- pick(c(1, 2, 3, sample(4:13, 1)))
  nc <- pick(c(1, 2, sample(3:13, 1)))
  n <- nr * nc
  v <- switch(sample.int(5, 1),
              sample(0:2, n, TRUE),
              sample(c(-3, 0, 255, 65535, 65536), n, TRUE),
              round(stats::runif(n, -2, 2), 1),
              stats::runif(n),
              sample(special_values, n, TRUE))
  m <- matrix(v, nr, nc)
  if (chance(0.2) && n) m[sample.int(n, 1)] <- pick(c(NaN, NA, Inf, -Inf, -0))
  if (chance(0.1)) storage.mode(m) <- if (all(is.finite(m) & m == trunc(m) & abs(m) < 2^31))
    "integer" else "double"
  m
}

flood_seeds <- function(img) {
  nr <- nrow(img); nc <- ncol(img)
  k <- pick(c(1, 2, 3, 6))
  r <- stats::runif(1)
  if (r < 0.55) {
    s <- data.frame(row = sample.int(nr, k, TRUE), col = sample.int(nc, k, TRUE))
    if (chance(0.5)) s$id <- sample.int(80, k)
    if (chance(0.1)) s <- as.matrix(s)
    return(s)
  }
  if (r < 0.9) {
    m <- matrix(0, nr, nc)
    m[sample.int(length(m), min(length(m), k))] <- sample(c(1, 2, 7, 2^31 - 1), 1)
    m[sample.int(length(m), 1)] <- pick(c(3, 4, -1, NA))
    if (chance(0.3)) storage.mode(m) <- "integer"
    if (chance(0.05)) m[1] <- 1.5
    return(m)
  }
  pick1(list(hostile_scalar(), data.frame(row = nr + 1, col = 1), matrix(1, nr + 1, nc),
             list(row = 1, col = 1)))
}

build_flood_case <- function(opt, routine) {
  img <- flood_image()
  args <- list(image = img, seeds = flood_seeds(img))
  if (chance(0.4)) {
    m <- matrix(stats::runif(length(img)) > 0.25, nrow(img), ncol(img))
    if (chance(0.05)) m[1] <- NA
    if (chance(0.03)) m <- m + 0
    args$mask <- m
  }
  args <- with_optional(args, "connectivity",
                        if (chance(0.4)) left_out else pick1(list(4, 8, 4L, 8, 4, 8, 6, NA, "8")))
  args <- with_optional(args, "compactness",
                        if (chance(0.7)) left_out else pick1(list(0, 0.1, 1, 0.05, 0.3, 0, -1, Inf, NA)))
  args <- with_optional(args, "lines",
                        if (chance(0.85)) pick1(list(left_out, TRUE, FALSE)) else flag_value(0))
  if (chance(0.04)) args["image"] <- list(hostile_scalar())
  c(list(routine = routine, args = args, alias = NA_character_, via = "R", chain = FALSE),
    draw_threads(args, opt))
}

# The arguments at fault, read from the help page's rules alone.
flood_problems <- function(a) {
  bad <- character(0)
  img <- a$image
  image_ok <- is.matrix(img) && is.numeric(img)
  if (!image_ok) return("image")
  s <- a$seeds
  d <- dim(img)
  table <- is.data.frame(s) || (is.matrix(s) && all(c("row", "col") %in% colnames(s)))
  ok <- if (table) {
    s <- as.data.frame(s)
    is.numeric(s$row) && is.numeric(s$col) && whole_numbers(s$row) && whole_numbers(s$col) &&
      all(s$row >= 1 & s$row <= d[1] & s$col >= 1 & s$col <= d[2]) &&
      (is.null(s$id) || (whole_numbers(s$id) && all(s$id >= 1 & s$id <= .Machine$integer.max) &&
                           !anyDuplicated(s$id)))
  } else {
    is.matrix(s) && is.numeric(s) && identical(dim(s), d) &&
      all(is.na(s) | s <= 0 | (s == trunc(s) & s <= .Machine$integer.max))
  }
  if (!ok) bad <- c(bad, "seeds")
  m <- a$mask
  if (!is.null(m) && !(is.matrix(m) && is.logical(m) && identical(dim(m), d) && !anyNA(m)))
    bad <- c(bad, "mask")
  if ("connectivity" %in% names(a) &&
      !(is.numeric(a$connectivity) && length(a$connectivity) == 1L &&
        !is.na(a$connectivity) && a$connectivity %in% c(4, 8)))
    bad <- c(bad, "connectivity")
  if ("compactness" %in% names(a) &&
      !(is.numeric(a$compactness) && length(a$compactness) == 1L &&
        is.finite(a$compactness) && a$compactness >= 0))
    bad <- c(bad, "compactness")
  if ("lines" %in% names(a) && !single_flag(a$lines)) bad <- c(bad, "lines")
  bad
}

check_flood_case <- function(case, before, args, out, alias = NA_character_) {
  bad <- flood_problems(before)
  pre <- common_findings(case, before, args, out, fault = fault_of(bad), named = bad)
  f <- pre$findings
  if (pre$done) return(f)
  res <- out$result
  if (!inherits(res, "morvatex_cells")) return(c(f, "result is no morvatex_cells result"))
  a <- before
  want <- plain_watershed_cells(a$image, a$seeds, a$mask,
                                if (is.null(a$connectivity)) 4 else a$connectivity,
                                if (is.null(a$compactness)) 0 else a$compactness,
                                isTRUE(a$lines))
  note_compared("watershed_cells")
  if (!identical(res$labels, want$labels)) {
    k <- which(res$labels != want$labels)[1]
    f <- c(f, sprintf("%d pixels differ from the plain model, the first at [%d, %d]: %s, not %s",
                      sum(res$labels != want$labels), (k - 1) %% nrow(want$labels) + 1,
                      (k - 1) %/% nrow(want$labels) + 1, res$labels[k], want$labels[k]))
  }
  if (!identical(res$seeds, want$seeds)) f <- c(f, "the seed table differs from the plain model's")
  f
}

register_family("flood", flood_names, build = build_flood_case, check = check_flood_case,
                describe = describe_interface_case, share = 0.04, stream = 2212027)
