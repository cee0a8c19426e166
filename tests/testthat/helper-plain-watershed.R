# A straightforward R form of the watershed segmentation: every erase is a
# pass over the whole image, every fill uses its own fresh stacks.  The
# compiled routine must give exactly the same images, seed tables and console
# line on every input that it accepts.  Coordinates are 0-based as in the
# seed table; pixel (x, y) is image[x + 1, y + 1].

plain_seed_int <- function(v) {
  if (is.na(v) || v <= -2147483649 || v >= 2147483648) return(-2147483648)
  trunc(v)
}

plain_watershed <- function(image, seeds) {
  nr <- nrow(image)
  nc <- ncol(image)
  n <- nrow(seeds)
  value <- function(x, y) {
    if (x < 0 || y < 0 || x >= nr || y >= nc) -1 else image[x + 1, y + 1]
  }
  free <- function(x, y) {
    v <- value(x, y)
    !is.na(v) && v == 0
  }
  seed_of <- function(id) {
    c(plain_seed_int(seeds[id, 2]), plain_seed_int(seeds[id, 3]))
  }
  remove_id <- function(id) {
    hit <- !is.na(image) & image == id
    image[hit] <<- 0
  }
  remove_coord <- function(id) {
    seeds[id, 2:3] <<- -1
    remove_id(id)
  }
  fill_in_cell <- function(x, y, id) {
    sx <- numeric(2000)
    sy <- numeric(2000)
    image[x + 1, y + 1] <<- id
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
          image[nx + 1, ny + 1] <<- id
          top <- top + 1L
          sx[top] <- nx
          sy[top] <- ny
        }
      }
      if (top == 0L) return(TRUE)
      if (top >= 1000L) {
        remove_id(id)
        seeds[id, 2:3] <<- -1
        return(FALSE)
      }
    }
  }
  probes <- function(x, y, d) {
    list(c(x - d, y), c(x, y - d), c(x + d, y), c(x, y + d))
  }
  check_neighbors <- function(x, y, d) {
    s <- 0
    for (p in probes(x, y, d)) s <- plain_seed_int(s + value(p[1], p[2]))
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
    if (failed || !r) {
      remove_coord(id)
      return(0L)
    }
    1L
  }

  contested <- list()
  for (r in seq_len(n)) {
    id <- plain_seed_int(seeds[r, 1])
    xy <- seed_of(r)
    if (xy[1] == -1 && xy[2] == -1) next
    v <- image[xy[1] + 1, xy[2] + 1]
    if (!is.na(v) && v == 0) {
      fill_in_cell(xy[1], xy[2], id)
    } else if (!is.na(v) && v >= 1 && v <= n && v == trunc(v)) {
      contested[[length(contested) + 1L]] <- c(id, v)
      remove_id(v)
    } else {
      contested[[length(contested) + 1L]] <- c(id, -1)
    }
  }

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
      seeds[a, 2:3] <- -1
      seeds[b, 2:3] <- -1
    }
  }
  list(image = image, seeds = seeds,
       output = sprintf("%d solved of %d issues", solved, issues))
}

# Runs the compiled routine on private copies and returns what the plain form
# returns, for comparison with expect_identical().  The copies are made with
# `* 1`, which keeps -0.0 where `+ 0` would give 0.0.
fast_watershed <- function(image, seeds) {
  image <- image * 1
  seeds <- seeds * 1
  output <- capture.output(res <- watershedC(image, seeds))
  list(image = res[[1]], seeds = res[[2]], output = output)
}

# The compiled routine against the plain form, zeros compared with their
# signs as well, which expect_identical() does not tell apart.  Returns the
# compiled routine's result.
expect_same_as_plain <- function(image, seeds, label = "case") {
  fast <- fast_watershed(image, seeds)
  plain <- plain_watershed(image, seeds)
  expect_identical(fast, plain, label = label)
  expect_identical(1 / fast$image, 1 / plain$image, label = paste(label, "(signs of zeros)"))
  invisible(fast)
}
