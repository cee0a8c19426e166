# Distances between pixel centres by brute force: every pair of pixels is
# measured, so the nearest cell, the disk and the deepest pixel are read
# straight from their definitions.

# Row and column (1-based) of the pixels where `which` is TRUE.
plain_pixels <- function(which) {
  w <- which(which)
  nr <- nrow(which)
  cbind(row = (w - 1) %% nr + 1, col = (w - 1) %/% nr + 1)
}

# Squared distances from every pixel of `to` (rows) to every pixel of
# `from` (columns).
plain_squared <- function(to, from) {
  outer(to[, 1], from[, 1], "-")^2 + outer(to[, 2], from[, 2], "-")^2
}

# Every pixel of 0 within `distance` of a cell pixel takes the id of the
# nearest, the smallest id among equally near cells; keep_cells = FALSE
# clears the cells.
plain_expand <- function(labels, distance, keep_cells = TRUE) {
  out <- labels
  cell <- !is.na(labels) & labels > 0
  free <- !is.na(labels) & labels == 0
  if (any(cell) && any(free)) {
    d2 <- plain_squared(plain_pixels(free), plain_pixels(cell))
    ids <- labels[cell]
    near <- apply(d2, 1L, min)
    pick <- vapply(seq_along(near), function(i) min(ids[d2[i, ] == near[i]]),
                   ids[1L])
    take <- near <= distance^2
    out[which(free)[take]] <- pick[take]
  }
  if (!keep_cells) out[cell] <- vector(typeof(labels), 1L)
  out
}

# The chosen cells' pixels and every pixel within `radius` of one of them;
# the chosen pixels themselves only with include_cells.
plain_disk <- function(labels, cells, radius, include_cells = FALSE) {
  chosen <- matrix(!is.na(labels) & labels %in% cells, nrow(labels))
  out <- matrix(FALSE, nrow(labels), ncol(labels))
  if (any(chosen)) {
    all <- plain_pixels(matrix(TRUE, nrow(labels), ncol(labels)))
    d2 <- plain_squared(all, plain_pixels(chosen))
    out[] <- apply(d2, 1L, min) <= radius^2
  }
  if (include_cells) out | chosen else out & !chosen
}

# The 4-connected (or 8-connected) components of a logical mask, numbered
# by their first pixel in column-major order.
plain_components <- function(mask, connectivity = 4) {
  steps <- list(c(-1, 0), c(1, 0), c(0, -1), c(0, 1))
  if (connectivity == 8) steps <- c(steps, list(c(-1, -1), c(-1, 1), c(1, -1), c(1, 1)))
  nr <- nrow(mask)
  nc <- ncol(mask)
  labels <- matrix(0L, nr, nc)
  next_id <- 0L
  for (p in which(mask)) {
    if (labels[p] != 0L) next
    next_id <- next_id + 1L
    labels[p] <- next_id
    todo <- p
    while (length(todo)) {
      q <- todo[1L]
      todo <- todo[-1L]
      r <- (q - 1) %% nr + 1
      c <- (q - 1) %/% nr + 1
      for (d in steps) {
        rr <- r + d[1L]
        cc <- c + d[2L]
        if (rr < 1 || rr > nr || cc < 1 || cc > nc) next
        n <- rr + (cc - 1) * nr
        if (mask[n] && labels[n] == 0L) {
          labels[n] <- next_id
          todo <- c(todo, n)
        }
      }
    }
  }
  labels
}

# One seed per id: the pixel farthest from every pixel of another value and
# from the ring of pixels just outside the image, the first in column-major
# order among equals.  Ids ascending.
plain_seeds <- function(nuclei) {
  labels <- if (is.logical(nuclei)) plain_components(nuclei) else nuclei
  nr <- nrow(labels)
  nc <- ncol(labels)
  ring <- rbind(cbind(0, 0:(nc + 1)), cbind(nr + 1, 0:(nc + 1)),
                cbind(1:nr, 0), cbind(1:nr, nc + 1))
  ids <- sort(unique(labels[!is.na(labels) & labels > 0]))
  rows <- lapply(ids, function(id) {
    inside <- !is.na(labels) & labels == id
    pix <- plain_pixels(inside)
    outside <- rbind(plain_pixels(!inside), ring)
    depth <- apply(plain_squared(pix, outside), 1L, min)
    best <- which(depth == max(depth))[1L]
    c(id, pix[best, ])
  })
  m <- do.call(rbind, c(list(matrix(numeric(0), 0, 3)), rows))
  id <- m[, 1]
  if (!length(id) || max(id) <= .Machine$integer.max) id <- as.integer(id)
  data.frame(id = id, row = as.integer(m[, 2]), col = as.integer(m[, 3]))
}

# The same disk by its offsets: every (dr, dc) with dr^2 + dc^2 <= radius^2
# moves the chosen pixels once; cheaper than plain_disk() for small radii
# on larger images.
plain_disk_by_offsets <- function(chosen, radius) {
  nr <- nrow(chosen)
  nc <- ncol(chosen)
  out <- matrix(FALSE, nr, nc)
  r <- min(floor(radius), nr + nc)
  for (dr in -r:r) for (dc in -r:r) {
    if (dr^2 + dc^2 > radius^2 || abs(dr) >= nr || abs(dc) >= nc) next
    to_r <- max(1, 1 + dr):min(nr, nr + dr)
    to_c <- max(1, 1 + dc):min(nc, nc + dc)
    out[to_r, to_c] <- out[to_r, to_c] | chosen[to_r - dr, to_c - dc]
  }
  out
}

# The expansion kept within cells, by its rule on top of the expansion
# without them: a pixel that was 0 and joined nucleus k keeps k only where
# `cells` holds k, and its value of `nuclei` elsewhere.
plain_expand_within <- function(nuclei, distance, keep_cells, cells) {
  grown <- plain_expand(nuclei, distance, keep_cells)
  for (p in seq_along(grown)) {
    joined <- !is.na(nuclei[p]) && nuclei[p] == 0 && grown[p] > 0
    if (joined && (is.na(cells[p]) || cells[p] != grown[p])) grown[p] <- nuclei[p]
  }
  grown
}
