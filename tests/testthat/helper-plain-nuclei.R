# Plain R models of the steps that find nuclei, written from their rules
# alone, for the tests and the fuzz harness.

# The Gaussian: weights exp(-k^2 / (2 sigma^2)) for |k| <= round(4 sigma),
# normalised, applied down the columns and then along the rows with the
# nearest edge value beyond the image.
plain_gaussian <- function(x, sigma) {
  x <- x * 1
  r <- floor(4 * sigma + 0.5)
  if (sigma <= 1e-15 || r == 0) return(x)
  w <- exp(-(-r:r)^2 / (2 * sigma^2))
  w <- w / sum(w)
  along <- function(v) {
    n <- length(v)
    vapply(seq_len(n), function(i) sum(w * v[pmin(n, pmax(1, i + (-r:r)))]), 0)
  }
  down <- apply(x, 2, along)
  dim(down) <- dim(x)
  out <- t(apply(down, 1, along))
  dim(out) <- dim(x)
  attributes(out) <- attributes(x)
  out
}

# Otsu's threshold by brute force: for every bin k, the between-class
# variance w0 w1 (m0 - m1)^2 of the pixels in bins 1..k against the rest,
# from the pixels themselves, with bins of equal width over the range.
plain_otsu <- function(x, bins = 256) {
  v <- as.double(x)
  v <- v[!is.na(v)]
  lo <- min(v)
  hi <- max(v)
  if (lo == hi) return(lo)
  edges <- lo + (0:bins) * ((hi - lo) / bins)
  edges[bins + 1] <- hi
  bin <- pmin(bins, findInterval(v, edges))
  centre <- (edges[-(bins + 1)] + edges[-1]) / 2
  cv <- centre[bin]
  score <- vapply(seq_len(bins - 1), function(k) {
    a <- cv[bin <= k]
    b <- cv[bin > k]
    if (!length(a) || !length(b)) return(0)
    length(a) * length(b) * (mean(a) - mean(b))^2
  }, 0)
  centre[which.max(score)]
}

# The offsets of the neighbours of a connectivity.
plain_neighbours <- function(connectivity) {
  off <- expand.grid(dr = -1:1, dc = -1:1)
  off <- off[!(off$dr == 0 & off$dc == 0), ]
  if (connectivity == 4) off <- off[abs(off$dr) + abs(off$dc) == 1, ]
  as.matrix(off)
}

# Components by a flood from each unlabelled TRUE pixel in storage order
# (plain_components), then those below min_area dropped and the rest
# renumbered.
plain_label <- function(mask, connectivity = 4, min_area = 1) {
  lab <- plain_components(mask, connectivity)
  n <- max(lab, 0L)
  if (min_area > 1 && n > 0) {
    size <- tabulate(lab[lab > 0], n)
    keep <- cumsum(size >= min_area) * (size >= min_area)
    lab[lab > 0] <- as.integer(keep[lab[lab > 0]])
  }
  dimnames(lab) <- dimnames(mask)
  lab
}

# Distances by brute force: the nearest FALSE pixel of all; Inf without any.
plain_distance <- function(mask) {
  out <- matrix(0, nrow(mask), ncol(mask))
  if (any(mask)) {
    out[mask] <- if (all(mask)) Inf else
      sqrt(apply(plain_squared(plain_pixels(mask), plain_pixels(!mask)), 1L, min))
  }
  dimnames(out) <- dimnames(mask)
  out
}

# h-maxima by reconstruction: f - h dilated under f until nothing changes
# (pixels outside the mask, or NaN, are -Inf and take no part), the pixels
# where f less the reconstruction is at least h, nothing when h is above the
# span of the image; then labelled.  Exact where f - h is (whole numbers).
plain_h_maxima <- function(f, h, mask = NULL, connectivity = 8) {
  nr <- nrow(f)
  nc <- ncol(f)
  present <- !is.na(f)
  if (!is.null(mask)) present <- present & mask
  g <- ifelse(present, f - h, -Inf)
  top <- ifelse(present, f, -Inf)
  off <- plain_neighbours(connectivity)
  shift <- function(m, dr, dc) {
    out <- matrix(-Inf, nr, nc)
    rs <- seq_len(nr) - dr
    cs <- seq_len(nc) - dc
    okr <- rs >= 1 & rs <= nr
    okc <- cs >= 1 & cs <= nc
    out[okr, okc] <- m[rs[okr], cs[okc]]
    out
  }
  repeat {
    d <- g
    for (k in seq_len(nrow(off))) d <- pmax(d, shift(g, off[k, 1], off[k, 2]))
    d <- pmin(d, top)
    d[!present] <- -Inf
    if (identical(d, g)) break
    g <- d
  }
  kept <- present & (f - g >= h)
  kept[is.na(kept)] <- FALSE
  if (any(present) && h > max(f[present]) - min(f[present])) kept[] <- FALSE
  plain_label(kept, connectivity)
}
