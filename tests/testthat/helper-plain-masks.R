# The two mask walks, step by step: depth first with a last-in-first-out
# stack, neighbours in the order (x-1,y), (x,y-1), (x+1,y), (x,y+1), a pixel
# marked 1 in the work image when it is pushed, and the seeds in table order.
# The outline marks a visited pixel 1 in the mask when one of its eight
# neighbours is -1; the fill marks every visited pixel 2 and stops, with two
# console lines, once more than 1000 pixels wait.  Pixels beyond the work
# image's edge block the walk and are no boundary.  The mask is addressed
# with its own row count.  Returns the mask, the work image and the console
# lines.

plain_mask_walks <- function(mask, work, seeds, fill) {
  storage.mode(mask) <- "double"
  storage.mode(work) <- "double"
  nr <- nrow(work)
  nc <- ncol(work)
  mnr <- nrow(mask)
  output <- character(0)
  inside <- function(x, y) x >= 0L && x < nr && y >= 0L && y < nc
  boundary <- function(x, y) inside(x, y) && (work[x + y * nr + 1] == -1) %in% TRUE
  dx4 <- c(-1L, 0L, 1L, 0L)
  dy4 <- c(0L, -1L, 0L, 1L)
  dx8 <- c(dx4, -1L, -1L, 1L, 1L)
  dy8 <- c(dy4, -1L, 1L, -1L, 1L)
  sx <- plain_to_int(seeds[, 1])
  sy <- plain_to_int(seeds[, 2])
  for (r in seq_along(sx)) {
    x <- sx[r]
    if (is.na(x) || x < 1L) next
    y <- sy[r]
    work[x + y * nr + 1] <- 1
    stack_x <- x
    stack_y <- y
    top <- 1L
    while (top > 0L) {
      cx <- stack_x[top]
      cy <- stack_y[top]
      top <- top - 1L
      if (fill) {
        mask[cx + cy * mnr + 1] <- 2
      } else {
        for (k in 1:8) {
          if (boundary(cx + dx8[k], cy + dy8[k])) {
            mask[cx + cy * mnr + 1] <- 1
            break
          }
        }
      }
      for (k in 1:4) {
        nx <- cx + dx4[k]
        ny <- cy + dy4[k]
        if (inside(nx, ny) && (work[nx + ny * nr + 1] == 0) %in% TRUE) {
          work[nx + ny * nr + 1] <- 1
          top <- top + 1L
          stack_x[top] <- nx
          stack_y[top] <- ny
        }
      }
      if (fill && top > 1000L) {
        output <- c(output, "STACK issue that shouldn't exist!", sprintf("x: %d y: %d", x, y))
        break
      }
    }
  }
  list(mask = mask, work = work, output = output)
}
