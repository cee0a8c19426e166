# The peers' fixtures (made by bench/peers/nuclei_fixtures.py): each record
# is five header doubles (rows, columns, a, b, the output's length), the
# input in storage order (times b channels for the Gaussian) and the peer's
# output.  Returns a list of records with x (a matrix, or an array of
# channels when b > 1), y and the header's a and b.
read_peer_fixture <- function(step) {
  path <- test_path("fixtures", sprintf("nuclei-%s.bin", step))
  v <- readBin(path, "double", n = file.size(path) / 8, size = 8,
               endian = "little")
  out <- list()
  at <- 0
  while (at < length(v)) {
    h <- v[at + 1:5]
    channels <- if (step == "gaussian") h[4] else 1
    nin <- h[1] * h[2] * channels
    x <- v[at + 5 + seq_len(nin)]
    y <- v[at + 5 + nin + seq_len(h[5])]
    dims <- if (channels > 1) c(h[1], h[2], channels) else h[1:2]
    out[[length(out) + 1L]] <- list(x = array(x, dims), y = y, a = h[3],
                                     b = h[4], nr = h[1], nc = h[2])
    at <- at + 5 + nin + h[5]
  }
  out
}

# A peer's label image with components of fewer than `min_area` pixels
# dropped and the rest renumbered 1, 2, ... in the order of their ids.
drop_small_labels <- function(labels, min_area) {
  area <- tabulate(labels[labels > 0], max(0, labels))
  kept <- which(area >= min_area)
  renumber <- integer(length(area))
  renumber[kept] <- seq_along(kept)
  out <- labels
  out[labels > 0] <- renumber[labels[labels > 0]]
  out
}
