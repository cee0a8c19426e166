# The plain model of watershed_cells(): the rule of src/flood.cpp as a small
# heap-free flood in R (the queue is a vector searched for its entry of
# lowest priority, then age).  Slow; for images of a few hundred pixels.

# The neighbours of pixel p (1-based), in ascending storage offset.
plain_flood_neighbours <- function(p, nr, nc, connectivity) {
  r <- (p - 1) %% nr + 1
  c <- (p - 1) %/% nr + 1
  out <- integer()
  for (dc in -1:1) for (dr in -1:1) {
    if (dr == 0 && dc == 0) next
    if (connectivity == 4 && dr != 0 && dc != 0) next
    rr <- r + dr
    cc <- c + dc
    if (rr >= 1 && rr <= nr && cc >= 1 && cc <= nc)
      out <- c(out, (cc - 1) * nr + rr)
  }
  out
}

# The flood itself: `labels` holds the marker ids on floodable marker
# pixels and 0 elsewhere.
plain_flood <- function(image, labels, floodable, connectivity = 4,
                        compactness = 0, lines = FALSE) {
  nr <- nrow(image)
  nc <- ncol(image)
  nb <- lapply(seq_along(image), plain_flood_neighbours, nr, nc, connectivity)
  compact <- compactness > 0
  qp <- numeric()
  qa <- numeric()
  qx <- integer()
  qs <- integer()
  age <- 0
  push <- function(priority, q, source) {
    qp[length(qp) + 1L] <<- priority
    qa[length(qa) + 1L] <<- age
    qx[length(qx) + 1L] <<- q
    qs[length(qs) + 1L] <<- source
    age <<- age + 1
  }
  at_level <- function(v, level) if (v < level) level else v
  distance <- function(a, b)
    sqrt(((a - 1) %% nr - (b - 1) %% nr)^2 + ((a - 1) %/% nr - (b - 1) %/% nr)^2)
  spread <- function(p, level, source) {
    for (q in nb[[p]]) {
      if (!floodable[q] || labels[q] != 0) next
      if (compact) {
        push(at_level(image[q] + compactness * distance(q, source), level), q, source)
      } else {
        labels[q] <<- labels[p]
        push(at_level(image[q], level), q, source)
      }
    }
  }
  for (p in which(labels > 0)) spread(p, -Inf, p)
  while (length(qx)) {
    k <- order(qp, qa)[1L]
    p <- qx[k]
    level <- qp[k]
    source <- qs[k]
    qp <- qp[-k]
    qa <- qa[-k]
    qx <- qx[-k]
    qs <- qs[-k]
    if (compact) {
      if (labels[p] != 0) next
      labels[p] <- labels[source]
    }
    if (lines) {
      around <- labels[nb[[p]]]
      if (any(around > 0 & around != labels[p])) {
        labels[p] <- -1L
        next
      }
    }
    spread(p, level, source)
  }
  labels
}

# The whole of watershed_cells(): the markers, the flood and the seed table.
plain_watershed_cells <- function(image, seeds, mask = NULL, connectivity = 4,
                                  compactness = 0, lines = FALSE) {
  storage.mode(image) <- "double"
  floodable <- !is.na(image)
  if (!is.null(mask)) floodable <- floodable & mask
  nr <- nrow(image)
  labels <- matrix(0L, nr, ncol(image))
  if (is.data.frame(seeds) || !is.null(colnames(seeds))) {
    seeds <- as.data.frame(seeds)
    id <- if (is.null(seeds$id)) seq_len(nrow(seeds)) else as.integer(seeds$id)
    p <- (seeds$col - 1) * nr + seeds$row
    status <- character(length(id))
    cell <- rep(NA_integer_, length(id))
    for (i in seq_along(id)) {
      if (!floodable[p[i]]) {
        status[i] <- "dropped"
      } else if (labels[p[i]] != 0) {
        status[i] <- "merged"
        cell[i] <- labels[p[i]]
      } else {
        labels[p[i]] <- id[i]
        status[i] <- "kept"
        cell[i] <- id[i]
      }
    }
    row <- as.integer(seeds$row)
    col <- as.integer(seeds$col)
    start_row <- row
    start_col <- col
  } else {
    m <- seeds
    ids <- sort(unique(m[!is.na(m) & m > 0]))
    id <- as.integer(ids)
    first <- vapply(ids, function(k) which(!is.na(m) & m == k)[1L], 0)
    kept <- vapply(ids, function(k) which(!is.na(m) & m == k & floodable)[1L], 0)
    inside <- !is.na(m) & m > 0 & floodable
    labels[inside] <- as.integer(m[inside])
    status <- ifelse(is.na(kept), "dropped", "kept")
    cell <- ifelse(is.na(kept), NA_integer_, id)
    start_row <- as.integer((first - 1) %% nr + 1)
    start_col <- as.integer((first - 1) %/% nr + 1)
    row <- as.integer((kept - 1) %% nr + 1)
    col <- as.integer((kept - 1) %/% nr + 1)
  }
  dropped <- status == "dropped"
  row[dropped] <- NA_integer_
  col[dropped] <- NA_integer_
  reason <- c(kept = NA, dropped = "outside_mask", merged = "same_pixel")[status]
  labels <- plain_flood(image, labels, floodable, connectivity, compactness, lines)
  dimnames(labels) <- dimnames(image)
  list(labels = labels,
       seeds = data.frame(id = id, row = row, col = col,
                          start_row = start_row, start_col = start_col,
                          status = factor(status, levels = c("kept", "moved", "dropped", "merged")),
                          reason = factor(unname(reason), levels = c("outside_mask", "same_pixel")),
                          cell = as.integer(cell)))
}

# The minimax path cost of every pixel from a set of marker pixels: the
# lowest, over paths within the floodable pixels, of the highest value met
# after the marker (the markers' own values play no part).  A plain
# Bellman-Ford on a few hundred pixels.
plain_minimax_cost <- function(image, from, floodable, connectivity = 4) {
  nr <- nrow(image)
  nb <- lapply(seq_along(image), plain_flood_neighbours, nr, ncol(image), connectivity)
  cost <- rep(Inf, length(image))
  cost[from] <- -Inf
  repeat {
    changed <- FALSE
    for (p in which(floodable & is.finite(cost) | cost == -Inf)) {
      for (q in nb[[p]]) {
        if (!floodable[q]) next
        v <- max(cost[p], image[q])
        if (v < cost[q]) {
          cost[q] <- v
          changed <- TRUE
        }
      }
    }
    if (!changed) break
  }
  cost
}

# The classic flood by own value: a pixel is queued at its value, whatever
# the level being flooded; otherwise as plain_flood (markers first in
# storage order, labelled as queued, ties by age).  It differs from the
# rule here when a pixel lower than the level is reached.
plain_classic_flood <- function(image, labels, floodable, connectivity = 4) {
  nr <- nrow(image)
  nb <- lapply(seq_along(image), plain_flood_neighbours, nr, ncol(image), connectivity)
  qp <- numeric()
  qx <- integer()
  spread <- function(p) {
    for (q in nb[[p]]) {
      if (!floodable[q] || labels[q] != 0) next
      labels[q] <<- labels[p]
      qp[length(qp) + 1L] <<- image[q]
      qx[length(qx) + 1L] <<- q
    }
  }
  for (p in which(labels > 0)) spread(p)
  while (length(qx)) {
    k <- order(qp, seq_along(qp))[1L]
    p <- qx[k]
    qp <- qp[-k]
    qx <- qx[-k]
    spread(p)
  }
  labels
}
