# Measuring a slide: slide_table(), slide_contacts(), slide_intensities()
# and slide_counts() on label images written to a GeoTIFF, at tile sizes
# from one pixel to past the image, against the in-memory functions on the
# same matrix (the plain model: one pass over the whole image, already held
# to its own checks by the measure and interface families).  Ids are
# sparse, large, of cells in several pieces and on every edge; a value
# that is no id must stop the call with an error that names a tile.
# Runs under future's sequential plan, in this process, so that the
# sanitizers see the tiles' calls.

slide_measure_names <- c("slide_table", "slide_contacts", "slide_intensities",
                         if (installed("Matrix")) "slide_counts")

slide_measure_labels <- function(opt) {
  nr <- max(1L, side(opt)); nc <- max(1L, side(opt))
  pool <- switch(sample(4, 1), c(0, 1, 2), c(0, 0, -1, 1:6), c(0, 2^31 - 1, 7, 2^30),
                 c(0, 1, 9))
  b <- sample(1:4, 1)
  small <- matrix(pick(pool, ceiling(nr / b) * ceiling(nc / b)), ceiling(nr / b))
  m <- kronecker(small, matrix(1, b, b))[seq_len(nr), seq_len(nc), drop = FALSE]
  if (chance(0.05)) m[sample.int(length(m), 1)] <- pick(c(2.5, 2^31 + 0.5))
  m
}

slide_measure_file <- function(m) {
  f <- tempfile(fileext = ".tif")
  r <- terra::rast(nrows = nrow(m), ncols = ncol(m), ext = c(0, ncol(m), 0, nrow(m)))
  terra::values(r) <- as.vector(t(m))
  terra::writeRaster(r, f, datatype = "FLT8S")
  f
}

build_slide_measure_case <- function(opt, routine) {
  m <- slide_measure_labels(opt)
  tile <- pick(c(1, 2, 3, 5, 8, 13, max(nrow(m), ncol(m)), 2 * max(nrow(m), ncol(m))))
  case <- list(labels = m)
  args <- list(x = slide_measure_file(m), tile = tile)
  if (routine == "slide_intensities") {
    k <- sample(1:2, 1)
    case$images <- lapply(seq_len(k), function(j)
      matrix(pick(c(stats::rnorm(5), 0, 1e300, -3, NA), length(m)), nrow(m)))
    names(case$images) <- paste0("c", seq_len(k))
    args$images <- vapply(case$images, slide_measure_file, "")
    # The model measures the values as the file gives them back (GDAL
    # reads NA as NaN).
    case$images <- lapply(args$images, function(f)
      terra::as.matrix(terra::rast(f), wide = TRUE))
    args$stats <- unique(pick(measure_stats_names, sample(1:6, 1)))
    args$na_rm <- chance(0.5)
  }
  if (routine == "slide_counts") {
    n <- sample(0:30, 1)
    case$points <- data.frame(row = stats::runif(n, -1, nrow(m) + 2),
                              col = stats::runif(n, -1, ncol(m) + 2),
                              gene = pick(c("a", "b", NA), n))
    args$points <- case$points
  }
  c(list(routine = routine, args = args, alias = NA_character_, via = "R", chain = FALSE),
    case, list(threads = 1L, min_pixels = NA_real_))
}

measure_stats_names <- c("mean", "sum", "sd", "min", "max", "median")

check_slide_measure_case <- function(case, before, args, out, alias = NA_character_) {
  m <- case$labels
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  quietly <- function(expr) tryCatch(suppressMessages(suppressWarnings(expr)),
                                     error = function(e) e)
  want <- quietly(switch(case$routine,
    slide_table = cell_table(m),
    slide_contacts = cell_contacts(m),
    slide_intensities = cell_intensities(m, case$images, stats = args$stats,
                                         na_rm = args$na_rm),
    slide_counts = cell_counts(m, case$points)))
  if (inherits(want, "error")) {
    if (is.null(out$error)) return("the in-memory call fails, the slide's gives a result")
    if (!grepl("^tile [0-9]+ of [0-9]+", conditionMessage(out$error)))
      return(sprintf("the error names no tile: %s", conditionMessage(out$error)))
    return(character())
  }
  if (!is.null(out$error))
    return(sprintf("error %s, but the in-memory call gives a result",
                   conditionMessage(out$error)))
  got <- out$result
  if (case$routine == "slide_intensities") {
    exact <- grepl("_(min|max|median)$", names(want))
    if (!identical(got[exact], want[exact]) || !identical(got$id, want$id))
      return("ids, minima, maxima or medians differ from the in-memory call")
    if (!isTRUE(all.equal(got, want, tolerance = 1e-12)))
      return("means, sums or standard deviations differ by more than 1e-12")
    return(character())
  }
  if (!identical(got, want)) return("the result differs from the in-memory call")
  if (case$routine == "slide_counts") {
    said <- function(conds) vapply(Filter(function(c) inherits(c, "message"), conds),
                                   conditionMessage, "")
    ref <- list()
    withCallingHandlers(cell_counts(m, case$points),
                        message = function(c) { ref[[length(ref) + 1L]] <<- c
                                                invokeRestart("muffleMessage") })
    if (!identical(said(out$conditions), said(ref)))
      return("the messages differ from cell_counts()'s")
  }
  character()
}

describe_slide_measure_case <- function(case) {
  sprintf("%s on a %d x %d label image, tiles of %d", case$routine,
          nrow(case$labels), ncol(case$labels), as.integer(case$args$tile))
}

if (installed("terra") && installed("future.apply"))
  register_family("slide_measure", slide_measure_names, build = build_slide_measure_case,
                  check = check_slide_measure_case, describe = describe_slide_measure_case,
                  share = 0.02, stream = 9182736)
