# The watershed segmentation, step by step: every fill has its own stacks of
# 2000 entries and stops at 1000 waiting pixels, every erase is a pass over
# the whole image, and the seed table is taken in table order.  The compiled
# routine must give exactly the same image, seed table and console line on
# every input that it accepts.  Coordinates are 0-based as in the seed
# table; pixel (x, y) is element x + y * nrow + 1 of the image.  Pixels
# beyond the image's edge block the fills and read -1 in probe sums.

plain_watershed <- function(image, seeds) {
  storage.mode(image) <- "double"
  storage.mode(seeds) <- "double"
  nr <- nrow(image)
  nc <- ncol(image)
  n <- nrow(seeds)
  im <- as.vector(image)
  value <- function(x, y) {
    if (x < 0 || y < 0 || x >= nr || y >= nc) -1 else im[x + y * nr + 1]
  }
  free <- function(x, y) {
    v <- value(x, y)
    !is.na(v) && v == 0
  }
  seed_of <- function(id) plain_to_int(seeds[id, 2:3])
  drop_seed <- function(id) seeds[id, 2:3] <<- -1
  remove_id <- function(id) {
    im[!is.na(im) & im == id] <<- 0
  }
  remove_coord <- function(id) {
    drop_seed(id)
    remove_id(id)
  }
  # A sum of probe values is a C int: the conversion's NA is -2147483648,
  # which the next addition takes as a number.
  c_int <- function(v) {
    i <- plain_to_int(v)
    if (is.na(i)) -2147483648 else i
  }
  fill_in_cell <- function(x, y, id) {
    sx <- numeric(2000)
    sy <- numeric(2000)
    im[x + y * nr + 1] <<- id
    top <- 1L
    sx[1] <- x
    sy[1] <- y
    repeat {
      cx <- sx[top]
      cy <- sy[top]
      top <- top - 1L
      for (k in 1:4) {
        nx <- cx + c(-1, 0, 1, 0)[k]
        ny <- cy + c(0, -1, 0, 1)[k]
        if (free(nx, ny)) {
          im[nx + ny * nr + 1] <<- id
          top <- top + 1L
          sx[top] <- nx
          sy[top] <- ny
        }
      }
      if (top == 0L) return(1L)
      if (top >= 1000L) {
        remove_id(id)
        drop_seed(id)
        return(0L)
      }
    }
  }
  probes <- function(x, y, d) {
    list(c(x - d, y), c(x, y - d), c(x + d, y), c(x, y + d))
  }
  check_neighbors <- function(x, y, d) {
    s <- 0
    for (p in probes(x, y, d)) s <- c_int(s + value(p[1], p[2]))
    s
  }
  fill_neighborhood <- function(x, y, d, id) {
    ps <- probes(x, y, d)
    chosen <- 0L
    for (k in 1:4) if (free(ps[[k]][1], ps[[k]][2])) { chosen <- k; break }
    if (chosen == 0L) {
      remove_coord(id)
      return(0L)
    }
    p <- ps[[chosen]]
    r <- fill_in_cell(p[1], p[2], id)
    seeds[id, 2:3] <<- p
    failed <- FALSE
    for (k in seq_len(4L - chosen) + chosen) {
      if (free(ps[[k]][1], ps[[k]][2])) failed <- TRUE
    }
    if (failed || r == 0L) {
      remove_coord(id)
      return(0L)
    }
    1L
  }

  # The pass over the seed table.  A seed on a pixel that holds the id of a
  # row is paired with that cell, which is erased; on any other pixel that
  # is not free it is a single entry.
  contested <- list()
  for (r in seq_len(n)) {
    id <- plain_to_int(seeds[r, 1])
    xy <- seed_of(r)
    if (xy[1] == -1 && xy[2] == -1) next
    v <- im[xy[1] + xy[2] * nr + 1]
    if (!is.na(v) && v == 0) {
      fill_in_cell(xy[1], xy[2], id)
    } else if (!is.na(v) && v >= 1 && v <= n && v == trunc(v)) {
      contested[[length(contested) + 1L]] <- c(id, v)
      remove_id(v)
    } else {
      contested[[length(contested) + 1L]] <- c(id, -1)
    }
  }

  # The resolution, in the order of the entries.
  solved <- 0L
  issues <- 0L
  for (e in contested) {
    a <- e[1]
    b <- e[2]
    sa <- seed_of(a)
    if (b == -1) {
      issues <- issues + 1L
      solved <- solved + fill_neighborhood(sa[1], sa[2], 1, a)
      next
    }
    issues <- issues + 2L
    sb <- seed_of(b)
    settled <- FALSE
    for (d in 1:3) {
      g <- check_neighbors(sa[1], sa[2], d)
      h <- check_neighbors(sb[1], sb[2], d)
      if (g < 0 && h < 0) break
      if (g == 0 && h < 0) {
        solved <- solved + fill_in_cell(sa[1], sa[2], a)
        solved <- solved + fill_neighborhood(sb[1], sb[2], d + 1, b)
        settled <- TRUE
        break
      }
      if (h == 0 && g < 0) {
        solved <- solved + fill_in_cell(sb[1], sb[2], b)
        solved <- solved + fill_neighborhood(sa[1], sa[2], d + 1, a)
        settled <- TRUE
        break
      }
    }
    if (!settled) {
      drop_seed(a)
      drop_seed(b)
    }
  }
  image[] <- im
  list(image = image, seeds = seeds,
       output = sprintf("%d solved of %d issues", solved, issues))
}
