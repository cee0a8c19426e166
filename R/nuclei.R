# The steps that find nuclei on a stain: smoothing, a threshold, the
# components of a mask, the distance map of a mask and the maxima that
# split touching nuclei.  Each checks its arguments here and runs natively.

smooth_image <- function(x, sigma = 1) {
  if (!is.numeric(sigma) || length(sigma) != 1L || is.na(sigma) ||
      !is.finite(sigma) || sigma < 0)
    stop(sprintf(paste0("`sigma` must be a single finite number of at least 0 ",
                        "(the standard deviation in pixels); got %s"),
                 describe_value(sigma)), call. = FALSE)
  if (floor(4 * sigma + 0.5) > 2^20)
    stop(sprintf(paste0("`sigma` is %s, whose kernel of 4 sigma (%s pixels) is ",
                        "beyond the limit of 2^20 pixels; pass a smaller sigma"),
                 format(sigma), format(floor(4 * sigma + 0.5))), call. = FALSE)
  sigma <- as.double(sigma)
  if (is.list(x) && !is.data.frame(x)) {
    for (k in seq_along(x)) smoothing_input(x[[k]], sprintf("x[[%d]]", k), FALSE)
    out <- lapply(x, function(channel) smooth_native(channel, sigma))
    attributes(out) <- attributes(x)
    return(out)
  }
  smoothing_input(x, "x", TRUE)
  smooth_native(x, sigma)
}

# Checks one image for smooth_image(): a numeric matrix, or with `arrays`
# a numeric array of channels.
smoothing_input <- function(x, arg, arrays) {
  d <- dim(x)
  ok <- (is.double(x) || is.integer(x)) && !is.factor(x) &&
    (length(d) == 2L || (arrays && length(d) == 3L))
  if (!ok)
    stop(sprintf(paste0("`%s` must be a numeric matrix%s; got %s"), arg,
                 if (arrays) paste0(", a numeric array of channels (rows x ",
                                    "columns x channels) or a list of numeric ",
                                    "matrices") else "",
                 describe_object(x)), call. = FALSE)
  invisible(x)
}

smooth_native <- function(x, sigma) {
  if (!is.double(x)) storage.mode(x) <- "double"
  .Call(`_Morvatex_smooth_image`, x, sigma)
}

threshold_otsu <- function(x, bins = 256L) {
  if (!(is.double(x) || is.integer(x)) || is.factor(x))
    stop(sprintf("`x` must be a numeric matrix or vector; got %s",
                 describe_object(x)), call. = FALSE)
  if (!is.numeric(bins) || length(bins) != 1L || is.na(bins) || bins < 2 ||
      bins > 2^24 || bins != trunc(bins))
    stop(sprintf(paste0("`bins` must be a single whole number from 2 to 2^24 ",
                        "(the histogram's bins); got %s"), describe_value(bins)),
         call. = FALSE)
  v <- as.double(x)
  v <- v[!is.na(v)]
  if (any(is.infinite(v)))
    stop(paste0("`x` has infinite values; replace them (or set them to NA, ",
                "which is left out) before taking a threshold"), call. = FALSE)
  if (!length(v))
    stop("`x` has no value other than NA or NaN to take a threshold of",
         call. = FALSE)
  lo <- min(v)
  hi <- max(v)
  if (lo == hi) return(lo)
  n <- as.integer(bins)
  # The edges as numpy's linspace makes them: k * step + lo, the last one hi.
  delta <- hi - lo
  step <- delta / n
  k <- as.double(0:n)
  edges <- if (step == 0) (k / n) * delta + lo else k * step + lo
  edges[n + 1L] <- hi
  centres <- (edges[-(n + 1L)] + edges[-1L]) / 2
  # Bin k holds the values from edge k up to, not including, edge k + 1; the
  # last bin holds hi too.
  counts <- tabulate(findInterval(v, edges[-(n + 1L)]), n)
  counts <- as.double(counts)
  running <- function(a) Reduce(`+`, a, accumulate = TRUE)
  weighted <- counts * centres
  weight1 <- running(counts)
  weight2 <- rev(running(rev(counts)))
  mean1 <- running(weighted) / weight1
  mean2 <- rev(running(rev(weighted)) / running(rev(counts)))
  between <- weight1[-n] * weight2[-1L] * (mean1[-n] - mean2[-1L])^2
  centres[which.max(between)]
}

label_components <- function(mask, connectivity = 4L, min_area = 1L) {
  check_mask(mask, "mask")
  connectivity <- check_connectivity(connectivity)
  if (!is.numeric(min_area) || length(min_area) != 1L || is.na(min_area) ||
      min_area < 0 || min_area != trunc(min_area))
    stop(sprintf(paste0("`min_area` must be a single whole number of at least 0 ",
                        "(pixels; components with fewer are dropped); got %s"),
                 describe_value(min_area)), call. = FALSE)
  res <- .Call(`_Morvatex_label_components`, mask, connectivity,
               as.double(min(min_area, 2^53)))
  if (res[[2L]] > 0) stop_mask_na(mask, res[[2L]], "mask")
  res[[1L]]
}

distance_map <- function(mask) {
  check_mask(mask, "mask")
  res <- .Call(`_Morvatex_distance_map`, mask)
  if (res[[2L]] > 0) stop_mask_na(mask, res[[2L]], "mask")
  res[[1L]]
}

find_maxima <- function(x, h, mask = NULL, connectivity = 8L) {
  if (!is.matrix(x) || !(is.double(x) || is.integer(x)))
    stop(sprintf("`x` must be a numeric matrix; got %s", describe_object(x)),
         call. = FALSE)
  if (!is.numeric(h) || length(h) != 1L || is.na(h) || !is.finite(h) || h <= 0)
    stop(sprintf(paste0("`h` must be a single finite number above 0 (how far a ",
                        "maximum stands above the way to any higher pixel); ",
                        "got %s"), describe_value(h)), call. = FALSE)
  if (!is.null(mask)) {
    check_mask(mask, "mask")
    if (!identical(dim(mask), dim(x)))
      stop(sprintf(paste0("`mask` is %d x %d but `x` is %d x %d; pass a mask of ",
                          "the image's size, or NULL"), nrow(mask), ncol(mask),
                   nrow(x), ncol(x)), call. = FALSE)
  }
  connectivity <- check_connectivity(connectivity)
  if (!is.double(x)) storage.mode(x) <- "double"
  res <- .Call(`_Morvatex_find_maxima`, x, as.double(h), mask, connectivity)
  if (res[[2L]] > 0) stop_mask_na(mask, res[[2L]], "mask")
  res[[1L]]
}

check_mask <- function(mask, arg) {
  if (!is.matrix(mask) || !is.logical(mask))
    stop(sprintf("`%s` must be a logical matrix; got %s", arg,
                 describe_object(mask)), call. = FALSE)
  invisible(mask)
}

check_connectivity <- function(connectivity) {
  if (!is.numeric(connectivity) || length(connectivity) != 1L ||
      is.na(connectivity) || !(connectivity %in% c(4, 8)))
    stop(sprintf(paste0("`connectivity` must be 4 (neighbours along the edges) ",
                        "or 8 (and the corners); got %s"),
                 describe_value(connectivity)), call. = FALSE)
  as.integer(connectivity)
}

stop_mask_na <- function(mask, bad, arg) {
  where <- array_position(bad, nrow(mask))
  stop(sprintf(paste0("`%s` has NA at [%d, %d]; use TRUE or FALSE for every ",
                      "pixel"), arg, where[1L], where[2L]), call. = FALSE)
}
