# The margin and contact rules, read straight from their definitions.

# Ring point i of radius r: (trunc(r cos t), trunc(r sin t)), t = i 2 pi / 4r.
plain_ring <- function(radius) {
  count <- 4 * radius
  if (count <= 0) return(matrix(numeric(0), 0, 2, dimnames = list(NULL, c("dx", "dy"))))
  theta <- (seq_len(count) - 1) * (6.283185307179586 / count)
  cbind(dx = trunc(radius * cos(theta)), dy = trunc(radius * sin(theta)))
}

# 1 at (x, y) when some ring point puts (x + dx, y + dy) inside the image on
# a pixel that is not 0 (NA and NaN count as set).  A ring point repeated,
# or too far out to land inside the image from anywhere, adds nothing.
plain_margin <- function(image, radius) {
  storage.mode(image) <- "double"
  nr <- nrow(image)
  nc <- ncol(image)
  set <- is.na(image) | image != 0
  out <- matrix(FALSE, nr, nc)
  ring <- unique(plain_ring(radius))
  ring <- ring[abs(ring[, "dx"]) < nr & abs(ring[, "dy"]) < nc, , drop = FALSE]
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
# as a double.  Keys and values are converted to integers after that test.
plain_contacts <- function(image) {
  storage.mode(image) <- "double"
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
