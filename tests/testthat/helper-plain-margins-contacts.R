# Straightforward R readings of the margin and contact rules, to check the
# compiled routines against on small images.  Slow and obvious on purpose.

# Ring point i of radius r: (trunc(r cos t), trunc(r sin t)), t = i 2 pi / 4r.
plain_ring <- function(radius) {
  count <- 4 * radius
  if (count == 0) return(matrix(numeric(0), 0, 2, dimnames = list(NULL, c("dx", "dy"))))
  theta <- (seq_len(count) - 1) * (6.283185307179586 / count)
  cbind(dx = trunc(radius * cos(theta)), dy = trunc(radius * sin(theta)))
}

# 1 at (x, y) when some ring point puts (x + dx, y + dy) inside the image on
# a pixel that is not 0 (NA and NaN count as set).
plain_margin <- function(image, radius) {
  nr <- nrow(image)
  nc <- ncol(image)
  set <- is.na(image) | image != 0
  out <- matrix(FALSE, nr, nc)
  ring <- plain_ring(radius)
  for (k in seq_len(nrow(ring))) {
    dx <- ring[k, "dx"]
    dy <- ring[k, "dy"]
    xs <- seq_len(nr)
    ys <- seq_len(nc)
    xs <- xs[xs + dx >= 1 & xs + dx <= nr]
    ys <- ys[ys + dy >= 1 & ys + dy <= nc]
    if (length(xs) && length(ys))
      out[xs, ys] <- out[xs, ys] | set[xs + dx, ys + dy]
  }
  matrix(as.double(out), nr, nc)
}

# Every pixel with two rows and columns of image on each side is visited; a
# probe two steps away counts when it is positive and differs from the centre
# as a double.
plain_contacts <- function(image) {
  nr <- nrow(image)
  nc <- ncol(image)
  empty <- list(stats::setNames(list(), character(0)))
  if (nr <= 4 || nc <= 4) return(empty)
  xs <- 3:(nr - 2)
  ys <- 3:(nc - 2)
  centre <- as.vector(image[xs, ys])
  keys <- integer(0)
  values <- integer(0)
  for (d in list(c(-2, 0), c(0, -2), c(2, 0), c(0, 2))) {
    probe <- as.vector(image[xs + d[1], ys + d[2]])
    hit <- !is.na(probe) & probe > 0 & (is.na(centre) | probe != centre)
    keys <- c(keys, plain_to_int(centre[hit]))
    values <- c(values, plain_to_int(probe[hit]))
  }
  if (!length(keys)) return(empty)
  unique_keys <- sort(unique(keys), na.last = FALSE)
  groups <- split(values, factor(match(keys, unique_keys), levels = seq_along(unique_keys)))
  lists <- lapply(unname(groups), function(v) sort(unique(v), na.last = FALSE))
  names(lists) <- ifelse(is.na(unique_keys), NA_character_, as.character(unique_keys))
  list(lists)
}

# Small random images drawn from a pool of values, with one pixel class more
# or less frequent depending on `fill`.
random_image <- function(nr, nc, pool, fill = 0.5) {
  n <- nr * nc
  v <- ifelse(stats::runif(n) < fill, sample(pool, n, replace = TRUE), 0)
  matrix(as.double(v), nr, nc)
}

# Random blocks of bx x by equal pixels drawn from `pool`, with a few single
# pixels of other values: long runs along rows and along columns, broken where
# blocks meet.
blocky_image <- function(nr, nc, pool, bx, by, specks = 0.05) {
  a <- ceiling(nr / bx)
  b <- ceiling(nc / by)
  blocks <- matrix(sample(pool, a * b, replace = TRUE), a, b)
  image <- blocks[rep(seq_len(a), each = bx, length.out = nr),
                  rep(seq_len(b), each = by, length.out = nc), drop = FALSE]
  n <- round(specks * nr * nc)
  image[sample.int(nr * nc, n)] <- sample(pool, n, replace = TRUE)
  matrix(as.double(image), nr, nc)
}
