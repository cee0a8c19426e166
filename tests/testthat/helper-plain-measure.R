# Plain models of the measurements per cell, with R's own statistics on
# each cell's pixels (column-major order) and the nearest-pixel rule
# spelt out.

plain_stat <- function(stat, v, na_rm) {
  switch(stat,
         mean = mean(v, na.rm = na_rm),
         sum = sum(v, na.rm = na_rm),
         sd = stats::sd(v, na.rm = na_rm),
         min = suppressWarnings(min(v, na.rm = na_rm)),
         max = suppressWarnings(max(v, na.rm = na_rm)),
         median = stats::median(v, na.rm = na_rm))
}

# `channels` is a named list of matrices.  Rows for `ids`, or for every id
# of the label image ascending.
plain_intensities <- function(labels, channels, stats, na_rm = FALSE,
                              ids = NULL) {
  lab <- as.vector(labels)
  cell <- !is.na(lab) & lab > 0
  if (is.null(ids)) ids <- sort(unique(lab[cell]))
  pixels <- lapply(ids, function(i) which(cell & lab == i))
  out <- list(id = ids)
  for (ch in names(channels)) {
    v <- as.double(channels[[ch]])
    for (s in stats)
      out[[paste(ch, s, sep = "_")]] <-
        vapply(pixels, function(p) plain_stat(s, v[p], na_rm), numeric(1))
  }
  out
}

# The tolerance of sums, means and standard deviations: 1e-12 of the cell's
# mean absolute value (of its sum of absolute values for sums).
expect_intensities <- function(got, labels, channels, stats, na_rm = FALSE,
                               ids = NULL, label = "") {
  want <- plain_intensities(labels, channels, stats, na_rm, ids)
  expect_equal(as.double(got$id), as.double(want$id), label = label)
  lab <- as.vector(labels)
  for (ch in names(channels)) {
    v <- as.double(channels[[ch]])
    scale <- vapply(want$id, function(i) {
      x <- v[!is.na(lab) & lab == i]
      mean(abs(x[!is.na(x) & is.finite(x)]))
    }, numeric(1))
    scale[!is.finite(scale)] <- 0
    for (s in stats) {
      name <- paste(ch, s, sep = "_")
      a <- got[[name]]
      b <- want[[name]]
      what <- sprintf("%s: %s", label, name)
      expect_identical(is.na(a), is.na(b), label = what)
      expect_identical(is.nan(a), is.nan(b), label = what)
      if (s %in% c("min", "max", "median")) {
        expect_identical(a, b, label = what)
        # identical() takes 0 and -0 for the same; R's min() and max() keep
        # the first of them, and so must these.
        expect_identical(a == 0 & 1 / a < 0, b == 0 & 1 / b < 0,
                         label = sprintf("%s: the sign of zero", what))
      } else {
        ok <- is.na(b) | a == b
        size <- if (s == "sum") scale * tabulate(match(lab, want$id), length(want$id)) else scale
        near <- abs(a - b) <= 1e-12 * size
        expect_true(all(ok | near), label = sprintf("%s within 1e-12", what))
      }
    }
  }
}

# The pixel nearest to each point, a point halfway between two going to
# the higher one; NA outside the image.
plain_pixel <- function(points, dims) {
  r <- floor(points$row + 0.5)
  c <- floor(points$col + 0.5)
  inside <- !is.na(r) & !is.na(c) & r >= 1 & r <= dims[1L] & c >= 1 &
    c <= dims[2L]
  at <- rep(NA_real_, length(r))
  at[inside] <- r[inside] + (c[inside] - 1) * dims[1L]
  at
}

plain_assign <- function(labels, points) {
  at <- plain_pixel(points, dim(labels))
  v <- as.double(labels[at])
  ifelse(is.na(at), NA, ifelse(!is.na(v) & v > 0, v, 0))
}

# Counts as a dense matrix: cells (ids ascending) by feature levels.
plain_counts <- function(labels, points, feature = "gene") {
  id <- plain_assign(labels, points)
  lab <- as.vector(labels)
  ids <- sort(unique(lab[!is.na(lab) & lab > 0]))
  f <- if (is.null(feature)) factor(rep("count", nrow(points)))
       else if (is.factor(points[[feature]])) points[[feature]]
       else factor(points[[feature]])
  keep <- !is.na(id) & id > 0 & !is.na(f)
  tab <- table(factor(id[keep], levels = ids), f[keep])
  m <- matrix(as.double(tab), length(ids), nlevels(f),
              dimnames = list(sprintf("%.0f", ids), levels(f)))
  m
}
