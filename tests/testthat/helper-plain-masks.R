# A plain R form of the two mask walks, step by step: a depth-first walk with
# a last-in-first-out stack, neighbours in the order (x-1,y), (x,y-1),
# (x+1,y), (x,y+1), and a pixel marked 1 in the work image when it is pushed.
# Neighbours beyond the image's edge block the walk and are no boundary.
# Slow, so for small images only.  Returns the mask, the work image and the
# console lines.

plain_mask_walks <- function(mask, work, seeds, fill) {
  storage.mode(mask) <- "double"
  storage.mode(work) <- "double"
  nr <- nrow(work)
  nc <- ncol(work)
  value <- function(x, y) {
    if (x < 0 || x >= nr || y < 0 || y >= nc) NaN else work[x + 1, y + 1]
  }
  free <- function(x, y) {
    v <- value(x, y)
    !is.na(v) && v == 0
  }
  boundary <- function(x, y) {
    v <- value(x, y)
    !is.na(v) && v == -1
  }
  spread <- list(c(-1, 0), c(0, -1), c(1, 0), c(0, 1))
  around <- c(spread, list(c(-1, -1), c(-1, 1), c(1, -1), c(1, 1)))
  lines <- character()
  for (r in seq_len(nrow(seeds))) {
    x <- plain_to_int(seeds[r, 1])
    if (is.na(x) || x < 1) next
    y <- plain_to_int(seeds[r, 2])
    work[x + 1, y + 1] <- 1
    sx <- x
    sy <- y
    top <- 1
    while (top > 0) {
      cx <- sx[top]
      cy <- sy[top]
      top <- top - 1
      if (fill) {
        mask[cx + 1, cy + 1] <- 2
      } else {
        for (d in around) {
          if (boundary(cx + d[1], cy + d[2])) {
            mask[cx + 1, cy + 1] <- 1
            break
          }
        }
      }
      for (d in spread) {
        nx <- cx + d[1]
        ny <- cy + d[2]
        if (free(nx, ny)) {
          work[nx + 1, ny + 1] <- 1
          top <- top + 1
          sx[top] <- nx
          sy[top] <- ny
        }
      }
      if (fill && top > 1000) {
        lines <- c(lines, "STACK issue that shouldn't exist!",
                   sprintf("x: %d y: %d", x, y))
        break
      }
    }
  }
  list(mask = mask, work = work, output = lines)
}

# Runs a compiled routine on copies of the inputs and returns what the plain
# form returns.  The copies multiply by 1, which keeps -0 (adding 0 would
# turn it into 0).
run_masks <- function(routine, mask, work, seeds) {
  mask <- mask * 1
  work <- work * 1
  lines <- capture.output(invisible(routine(mask, work, seeds)))
  list(mask = mask, work = work, output = lines)
}

# A free square of side s inside a frame of -1: the square fills rows and
# columns 1 to s (counted from 0) of an (s + 2) x (s + 2) image.
framed_square <- function(s) {
  work <- matrix(-1, s + 2, s + 2)
  work[seq_len(s) + 1, seq_len(s) + 1] <- 0
  work
}

# identical() takes -0 for 0; their reciprocals, -Inf and Inf, tell them apart.
expect_same_walks <- function(fast, plain) {
  expect_identical(fast, plain)
  expect_identical(1 / fast$work, 1 / plain$work)
  expect_identical(1 / fast$mask, 1 / plain$mask)
}

# A work image whose free pixels are the first n of an h x w block, taken
# column by column or row by row; the rest of the block holds -1.  With a
# frame the block lies inside a border of -1, without one it fills the
# image and the region touches all four edges.
block_region <- function(n, h, w, by_row = FALSE, frame = TRUE) {
  order <- if (by_row) t(matrix(seq_len(h * w), w, h)) else matrix(seq_len(h * w), h, w)
  block <- ifelse(order <= n, 0, -1)
  if (!frame) return(block)
  work <- matrix(-1, h + 2, w + 2)
  work[1 + seq_len(h), 1 + seq_len(w)] <- block
  work
}

# The region on which the fill's stack grows fastest: a seed at (2, 1) with
# free pixels on all four sides, at the head of a strip three rows high and
# `len` columns long.  The walk runs along the middle row, and each of its
# steps leaves two more pixels waiting.  Without the arm at (2, 0) the seed
# has three free neighbours.
tee_region <- function(len, arm = TRUE) {
  work <- matrix(-1, 5, len + 2)
  work[2:4, 2:(len + 2)] <- 0
  if (arm) work[3, 1] <- 0
  work
}
