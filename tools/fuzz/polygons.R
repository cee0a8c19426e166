# Polygons: cell_polygons() and write_cells_geojson(), called with label
# images of every shape (holes, parts that meet at a corner, cells on the
# edge, one row or column, no pixels at all, ids up to 2^53 and just past
# it) and hostile arguments.  A call must end in a plain R error that names
# an argument at fault, or in polygons that the checks here accept.
#
# The checks read the help pages, not the tracer: from the label image
# alone they derive every directed edge between a cell's pixel and a pixel
# of anything else, with the cell on its left (outer rings counter-
# clockwise and holes clockwise in (x, y) as written), and the parts as
# the cell's edge-connected pixel sets in the order of their first pixel
# down the columns.  The rings must be made of exactly those edges, each
# once, in the part it bounds; a ring is closed, keeps only its corners and
# never passes through a point twice; ring 1 of a part is its outline and
# the others its holes.  Those together mean that every pixel centre lies
# inside exactly the polygon of its own cell, and that areas are the pixel
# counts.  The sf form and the GeoJSON file are read back into the same
# table of corners and held to the same checks, and each must give the
# corners of the table form in the same order; read_cells_geojson() must
# give back the sf form's geometry exactly, with the ids and measurements.
#
# Now and then the file name is a symbolic link (to a file, or to nothing
# yet), which must be written through, the target replaced whole and the
# link kept; or a device, a link to one or a FIFO, which must be refused and
# left as it is.

polygon_names <- c("cell_polygons", "write_cells_geojson")

# --- label images -------------------------------------------------------------

# Ids around the largest one the functions take, and past it.
huge_ids <- c(2^53, 2^53 - 1, 2^53 - 2, 2^52 + 1, 2^31, 2^31 - 1, 1e15, 4503599627370497)
beyond_ids <- c(2^53 + 2, 2^54, 1e300, Inf, 1.5, 0.25, 2^52 + 0.5, 2^31 + 0.5)

# Ids that lie beside one another, as small blocks, so that cells have
# holes, several parts and parts that meet at a corner.
block_labels <- function(opt) {
  nr <- side(opt); nc <- side(opt)
  b <- sample(1:3, 1)
  pool <- switch(sample(4, 1), c(0, 1, 2), c(0, 0, 1:5), c(0, pick(huge_ids, 3)),
                 c(0, -1, -1.5, -2^53, NA, NaN, -Inf, 1, 2))
  small <- matrix(pick(pool, ceiling(nr / b) * ceiling(nc / b)), ceiling(nr / b), ceiling(nc / b))
  kronecker(small, matrix(1, b, b))[seq_len(nr), seq_len(nc), drop = FALSE]
}

# Shapes the tracer has to get right: rings with cells in their holes (of
# another id or of their own), checkerboards that touch only at corners,
# staircases, frames on the image's edge.
shaped_labels <- function(opt) {
  n <- sample(3:16, 1)
  switch(sample(6, 1),
    { m <- matrix(1, n, n)                       # nested rings
      for (k in seq_len(n %/% 2)) m[k:(n - k + 1), k:(n - k + 1)] <- pick(c(k %% 2 + 1, k + 1, 0))
      m },
    { m <- outer(seq_len(n), seq_len(sample(2:16, 1)), "+") %% 2 # checkerboard
      m * pick(c(1, 7, 2^53)) },
    { m <- matrix(0, n, n)                       # staircase
      m[outer(seq_len(n), seq_len(n), function(r, c) abs(r - c) <= sample(0:1, 1))] <- 3
      m },
    { m <- matrix(2, n, n)                       # frame with a hole touching at a corner
      m[2:max(2, n - 1), 2:max(2, n - 1)] <- 0
      m[sample.int(length(m), min(length(m), 3))] <- pick(c(0, 1, 2))
      m },
    { m <- matrix(sample(c(0, 1), n * n, replace = TRUE, prob = c(1, 3)), n, n)  # one id, many holes
      m },
    matrix(sample(0:3, n * n, replace = TRUE), n, n))
}

polygon_labels <- function(opt) {
  r <- stats::runif(1)
  x <- if (r < 0.3) any_labels(opt)
       else if (r < 0.55) block_labels(opt)
       else if (r < 0.75) shaped_labels(opt)
       else if (r < 0.85) {
         d <- pick1(list(c(1, sample(1:30, 1)), c(sample(1:30, 1), 1), c(0, sample(0:5, 1)),
                         c(sample(1:5, 1), 0), c(1, 1)))
         matrix(pick(c(0, 1, 2, 2^53, -1, NA), prod(d)), d[1], d[2])
       } else if (r < 0.93) {
         m <- block_labels(opt)
         if (length(m)) m[sample.int(length(m), 1)] <- pick(beyond_ids)
         m
       } else {
         m <- block_labels(opt)
         switch(sample(4, 1),
           { suppressWarnings(storage.mode(m) <- "integer"); m },
           matrix(pick(c(TRUE, FALSE, NA), length(m)), nrow(m), ncol(m)),
           { if (ncol(m)) dimnames(m) <- list(NULL, paste0("c", seq_len(ncol(m)))); m },
           hostile_matrix(m))
       }
  x
}

# --- arguments ----------------------------------------------------------------

choice_value <- function(choices) {
  r <- stats::runif(1)
  if (r < 0.35) return(left_out)
  if (r < 0.85) return(pick(choices))
  pick1(list(choices, rev(choices), toupper(choices[1]), NA_character_, "", NULL, 1, TRUE,
             factor(choices[1]), list(choices[1]), c(choices[1], choices[1]), paste0(choices[1], " ")))
}

fuzz_dirs <- new.env()
fuzz_dirs$count <- 0

# A directory of its own for every case, so that what a call leaves behind
# can be seen.  Named by a counter, not by tempfile(), to keep the draws of
# R's generator the same.
case_directory <- function() {
  fuzz_dirs$count <- fuzz_dirs$count + 1
  d <- file.path(tempdir(), sprintf("fuzz-geojson-%d", fuzz_dirs$count))
  unlink(d, recursive = TRUE)
  dir.create(d)
  d
}

file_value <- function(dir) {
  r <- stats::runif(1)
  if (r < 0.7) return(file.path(dir, pick(c("cells.geojson", "a b.json", "\u00e9t\u00e9.geojson", "x"))))
  if (r < 0.78) return(file.path(dir, "missing", "cells.geojson"))
  if (r < 0.83) return(pick(c(dir, paste0(dir, "/"))))
  pick1(list(NA_character_, "", c(file.path(dir, "a"), file.path(dir, "b")), 1, NULL,
             list(file.path(dir, "a")), factor(file.path(dir, "a")), character(0), TRUE))
}

odd_numbers <- c(NA, NaN, Inf, -Inf, -0, 5e-324, 1e300, -1e300, 0.1, 1 / 3, 2^53 + 2, 123456789.123)

table_value <- function(x) {
  l <- label_matrix_of(x)
  ids <- if (is.matrix(l) && (is.numeric(l) || is.logical(l)))
    sort(unique(as.numeric(l[!is.na(l) & l > 0]))) else numeric(0)
  r <- stats::runif(1)
  if (r < 0.3) return(left_out)
  if (r < 0.85) {
    keep <- ids[stats::runif(length(ids)) < 0.8]
    id <- c(keep, pick(c(0, -1, 1e6, 2^53 - 5, 0.5), sample(0:2, 1)))
    id <- unique(id[sample.int(length(id))])
    n <- length(id)
    t <- data.frame(id = id)
    if (chance(0.2) && all(abs(id) <= .Machine$integer.max) && all(id == trunc(id))) t$id <- as.integer(id)
    t$area <- sample.int(100, n, replace = TRUE)
    t$mean <- ifelse(stats::runif(n) < 0.3, pick(odd_numbers, n), stats::rnorm(n))
    if (chance(0.4)) t$label <- rep("a", n)
    if (chance(0.3)) t$flag <- rep(TRUE, n)
    if (chance(0.3)) t[[pick(c("a\"b", "back\\slash", "tab\there", "\u00e9l\u00e9ment"))]] <- seq_len(n) / 7
    if (chance(0.2)) t$count <- as.integer(ifelse(stats::runif(n) < 0.3, NA, seq_len(n)))
    if (chance(0.15)) t <- t[, sample(ncol(t)), drop = FALSE]
    return(t)
  }
  n <- max(length(ids), 1)
  id <- if (length(ids)) ids else 1
  switch(sample(11, 1),
    data.frame(cell = id, area = 1),
    data.frame(id = replace(id, 1, NA), area = 1),
    data.frame(id = c(id, id[1]), area = 1),
    data.frame(id = as.character(id), area = 1, stringsAsFactors = FALSE),
    data.frame(id = factor(id), area = 1),
    cbind(id = id, area = 1),
    list(id = id, area = rep(1, n)),
    { t <- data.frame(id = id); t$m <- matrix(1, n, 2); t },
    data.frame(id = numeric(0), area = numeric(0)),
    { t <- data.frame(id = id); t$l <- I(as.list(seq_len(n))); t },
    hostile_scalar())
}

build_polygon_case <- function(opt, routine) {
  x <- polygon_labels(opt)
  args <- switch(routine,
    cell_polygons = with_optional(list(x = x), "format", choice_value(c("sf", "table"))),
    write_cells_geojson = {
      dir <- case_directory()
      a <- list(x = x, file = file_value(dir))
      a <- with_optional(a, "table", table_value(x))
      a <- with_optional(a, "object_type", choice_value(c("cell", "detection")))
      plain <- is.character(a$file) && length(a$file) == 1L && !is.na(a$file) &&
        startsWith(a$file, dir) && dir.exists(dirname(a$file)) && !dir.exists(a$file)
      special <- if (plain && .Platform$OS.type == "unix" && chance(0.15))
        pick(c("link", "dangling_link", "link_to_device", "device", if (has_mkfifo()) "fifo"))
      if (!is.null(special)) {
        target <- file.path(dir, "target.geojson")
        switch(special,
          link = { writeLines("old", target); file.symlink("target.geojson", a$file)
                   attr(a, "existing") <- "target.geojson" },
          dangling_link = file.symlink("target.geojson", a$file),
          link_to_device = file.symlink(device_node(dir), a$file),
          device = a$file <- device_node(dir),
          fifo = system2("mkfifo", shQuote(a$file)))
        attr(a, "kind") <- if (special %in% c("link", "dangling_link")) "link" else "refused"
        if (special != "device") attr(a, "link") <- Sys.readlink(a$file)
      } else if (plain && chance(0.2)) {
        # A file of that name is there already.
        writeLines("old", a$file)
        attr(a, "existing") <- basename(a$file)
      }
      attr(a, "dir") <- dir
      a
    })
  kept <- c("dir", "existing", "kind", "link")
  extra <- attributes(args)[kept]
  names(extra) <- kept
  for (k in kept) attr(args, k) <- NULL
  if (chance(0.05)) {
    for (k in seq_along(args)) if (chance(0.5)) args[k] <- list(hostile_scalar())
  }
  # A hostile text is a valid name too: it goes into the case's directory,
  # not into the harness's working directory.
  if (routine == "write_cells_geojson" && identical(args$file, "a"))
    args$file <- file.path(extra$dir, "a")
  present <- if (!is.null(extra$dir))
    list.files(extra$dir, all.files = TRUE, no.. = TRUE, recursive = TRUE)
  c(list(routine = routine, args = args, alias = NA_character_, via = "R", chain = FALSE,
         dir = extra$dir, existing = extra$existing, kind = extra$kind, link = extra$link,
         present = present), draw_threads(args, opt))
}

has_mkfifo <- function() nzchar(Sys.which("mkfifo"))

# The null device to give write_cells_geojson().  As root a fault could
# replace the system's node, so root gets a node of its own in `dir`, made
# by mknod as the system's /dev/null is.
device_node <- function(dir) {
  if (!identical(unname(Sys.info()[["effective_user"]]), "root")) return("/dev/null")
  node <- file.path(dir, "null-device")
  if (system2("mknod", c(shQuote(node), "c", "1", "3"), stdout = FALSE, stderr = FALSE) != 0)
    stop("the fuzz harness, as root, needs mknod to make a device node of its own")
  node
}

describe_polygon_case <- function(case) {
  a <- case$args
  if (!is.null(case$dir) && is.character(a$file))
    a$file <- sub(case$dir, "<dir>", a$file, fixed = TRUE)
  sprintf("%s(%s), %s", case$routine,
          paste(mapply(describe_argument, names(a), a), collapse = ", "), describe_threads(case))
}

# --- what the functions must accept --------------------------------------------

choice_problem <- function(a, name, choices) {
  if (!name %in% names(a)) return(NULL)
  v <- a[[name]]
  if (identical(v, choices)) return(NULL)
  if (is.character(v) && length(v) == 1L && !is.na(v) && v %in% choices) return(NULL)
  name
}

# `kind` is "refused" for a name that leads to no regular file (a device, a
# link to one, a FIFO), as the builder made it.
file_problem <- function(f, kind = NULL) {
  if (!is.character(f) || length(f) != 1L || is.na(f) || !nzchar(f)) return("file")
  if (identical(kind, "refused")) return("file")
  p <- path.expand(f)
  if (!dir.exists(dirname(p)) || dir.exists(p)) return("file")
  NULL
}

table_problem <- function(t) {
  if (is.null(t)) return(NULL)
  if (!is.data.frame(t) || !"id" %in% names(t)) return("table")
  if (!is.numeric(t$id) || anyNA(t$id) || anyDuplicated(t$id)) return(c("table", "table$id"))
  # A column that is itself a matrix or a table holds no one value per cell.
  if (any(vapply(t, function(v) length(dim(v)) > 1L, TRUE))) return("table")
  NULL
}

# The arguments at fault, as the error may name them; empty when the call
# must succeed.
polygon_problems <- function(routine, a, kind = NULL) {
  x_at_fault <- if (!is.null(labels_problem(a$x, 2^53)))
    c("x", if (inherits(a$x, "morvatex_cells")) "x$labels")
  c(x_at_fault,
    switch(routine,
      cell_polygons = choice_problem(a, "format", c("sf", "table")),
      write_cells_geojson = c(choice_problem(a, "object_type", c("cell", "detection")),
                              file_problem(a$file, kind), if ("table" %in% names(a)) table_problem(a$table))))
}

# --- the geometry checks --------------------------------------------------------

# Every directed edge a cell's rings must hold: between one of its pixels
# and any other pixel or the outside, the cell on the left.  The key packs
# the cell's rank, the start corner and the direction (0 east, 1 south,
# 2 west, 3 north); `part` is the part the edge bounds.
expected_edges <- function(l, ids) {
  nr <- nrow(l); nc <- ncol(l)
  rank <- match(as.vector(l), ids)
  comp <- edge_components(rank, nr, nc)
  pad <- matrix(0L, nr + 2L, nc + 2L)
  pad[2:(nr + 1L), 2:(nc + 1L)] <- ifelse(is.na(rank), 0L, rank)
  inner <- pad[2:(nr + 1L), 2:(nc + 1L), drop = FALSE]
  rr <- row(inner); cc <- col(inner)
  sides <- list(
    list(nb = pad[1:nr, 2:(nc + 1L), drop = FALSE], x = cc - 1, y = rr - 1, d = 0),           # top, east
    list(nb = pad[2:(nr + 1L), 3:(nc + 2L), drop = FALSE], x = cc, y = rr - 1, d = 1),        # right, south
    list(nb = pad[3:(nr + 2L), 2:(nc + 1L), drop = FALSE], x = cc, y = rr, d = 2),            # bottom, west
    list(nb = pad[2:(nr + 1L), 1:nc, drop = FALSE], x = cc - 1, y = rr, d = 3))               # left, north
  # Parts numbered within each cell by their first pixel.
  firsts <- unique(cbind(rank, comp)[!is.na(rank), , drop = FALSE])
  firsts <- firsts[order(firsts[, 1], firsts[, 2]), , drop = FALSE]
  part_no <- seq_len(nrow(firsts)) - match(firsts[, 1], firsts[, 1]) + 1L
  key <- part <- numeric(0)
  for (s in sides) {
    on <- inner > 0L & s$nb != inner
    key <- c(key, edge_key(inner[on], s$x[on], s$y[on], s$d, nr, nc))
    part <- c(part, part_no[match(comp[on], firsts[, 2])])
  }
  list(key = key, part = part)
}

edge_key <- function(rank, x, y, d, nr, nc) (((rank - 1) * (nc + 1) + x) * (nr + 1) + y) * 4 + d

# Findings about a table of corners (id, part, ring, hole, x, y) against
# the label image `l`; `what` names the form it came from.
check_corners <- function(tab, l, what) {
  f <- character(0)
  add <- function(...) f <<- c(f, paste0(what, ": ", sprintf(...)))
  cell <- !is.na(l) & l > 0
  ids <- sort(unique(as.numeric(l[cell])))
  n <- nrow(tab)
  id <- as.numeric(tab$id); part <- tab$part; ring <- tab$ring; x <- tab$x; y <- tab$y
  if (!n) {
    if (length(ids)) add("no corners for %d cells", length(ids))
    return(f)
  }
  if (anyNA(id) || anyNA(part) || anyNA(ring) || anyNA(x) || anyNA(y) || anyNA(tab$hole))
    return(c(f, paste0(what, ": NA among the corners")))
  if (!identical(unique(id), ids)) {
    add("ids %s, the image's cells %s", paste(utils::head(format(unique(id), digits = 17), 5), collapse = " "),
        paste(utils::head(format(ids, digits = 17), 5), collapse = " "))
    return(f)
  }
  if (is.unsorted(order(id, part, ring))) return(c(f, paste0(what, ": rows not by id, part and ring")))
  g <- cumsum(c(TRUE, id[-1] != id[-n] | part[-1] != part[-n] | ring[-1] != ring[-n]))
  first <- which(!duplicated(g)); last <- c(first[-1] - 1L, n)
  gid <- id[first]; gpart <- part[first]; gring <- ring[first]
  new_id <- c(TRUE, gid[-1] != gid[-length(gid)])
  new_part <- !new_id & c(TRUE, gpart[-1] != gpart[-length(gpart)])
  lag_part <- c(0, gpart[-length(gpart)]); lag_ring <- c(0, gring[-length(gring)])
  numbered <- ifelse(new_id, gpart == 1 & gring == 1,
                     ifelse(new_part, gpart == lag_part + 1 & gring == 1, gring == lag_ring + 1))
  if (!all(numbered)) add("parts or rings not numbered 1, 2, ... at ring %d", which(!numbered)[1])
  if (!identical(tab$hole[first], gring > 1) || any(tab$hole != (ring > 1)))
    add("hole is not TRUE exactly on the rings after the first")
  size <- last - first + 1L
  if (any(size < 5L)) add("a ring of %d rows", size[size < 5L][1])
  if (any(x[first] != x[last] | y[first] != y[last])) add("ring %d is not closed", which(x[first] != x[last] | y[first] != y[last])[1])
  if (length(f)) return(f)
  # Steps along the rings.
  s <- which(g[-1] == g[-n])
  dx <- x[s + 1L] - x[s]; dy <- y[s + 1L] - y[s]
  sg <- g[s]
  if (any((dx != 0) == (dy != 0))) return(c(f, paste0(what, ": a step that is not along one axis, or of length 0")))
  horizontal <- dx != 0
  same_ring_next <- c(sg[-1] == sg[-length(sg)], FALSE)
  straight <- same_ring_next & horizontal == c(horizontal[-1], NA)
  step_first <- !duplicated(sg); step_last <- c(step_first[-1], TRUE)
  wrap_straight <- horizontal[step_first] == horizontal[step_last]
  if (any(straight %in% TRUE) || any(wrap_straight))
    add("a corner between collinear steps (ring %d)", c(sg[straight %in% TRUE], which(wrap_straight))[1])
  area <- rowsum(x[s] * y[s + 1L] - x[s + 1L] * y[s], sg)[, 1] / 2
  wrong <- (gring == 1) != (area > 0)
  if (any(wrong)) add("ring %d runs the wrong way round (signed area %s)", which(wrong)[1], format(area[wrong][1]))
  # Unit edges: each once, the ones the image asks for, in the right part.
  len <- abs(dx) + abs(dy)
  k <- sequence(len) - 1
  ux <- rep(x[s], len) + rep(sign(dx), len) * k
  uy <- rep(y[s], len) + rep(sign(dy), len) * k
  ud <- rep(ifelse(dx > 0, 0, ifelse(dy > 0, 1, ifelse(dx < 0, 2, 3))), len)
  ug <- rep(sg, len)
  nr <- nrow(l); nc <- ncol(l)
  if (any(ux < 0 | ux > nc | uy < 0 | uy > nr)) return(c(f, paste0(what, ": a corner outside the image")))
  point <- (ug - 1) * ((nc + 1) * (nr + 1)) + ux * (nr + 1) + uy
  if (anyDuplicated(point)) add("ring %d passes through (%d, %d) twice", ug[anyDuplicated(point)],
                                ux[anyDuplicated(point)], uy[anyDuplicated(point)])
  got <- edge_key(match(gid[ug], ids), ux, uy, ud, nr, nc)
  want <- expected_edges(l, ids)
  if (anyDuplicated(got)) {
    add("an edge is on two rings or twice on one")
  } else if (!identical(sort(got), sort(want$key))) {
    add("%d edges where the cells' outlines have %d, %d of them on no outline", length(got),
        length(want$key), sum(!got %in% want$key))
  } else {
    got_part <- gpart[ug][order(got)]
    if (!identical(as.numeric(got_part), as.numeric(want$part[order(want$key)])))
      add("an edge lies on another part than the one it bounds")
  }
  f
}

# The corners of a table form, with the columns' types checked.
table_corners <- function(res, l) {
  cols <- c("id", "part", "ring", "hole", "x", "y")
  if (!is.data.frame(res) || !identical(names(res), cols))
    return("result is no data frame of id, part, ring, hole, x and y")
  f <- character(0)
  if (!is.integer(res$x) || !is.integer(res$y)) f <- c(f, "x and y are not integer")
  if (!is.logical(res$hole)) f <- c(f, "hole is not logical")
  if (!is.numeric(res$part) || !is.numeric(res$ring)) f <- c(f, "part and ring are not numeric")
  f <- c(f, id_type_problem(res$id))
  if (length(f)) return(f)
  check_corners(res, l, "table")
}

id_type_problem <- function(id) {
  fits <- !length(id) || max(id) <= .Machine$integer.max
  if (fits != is.integer(id) || !is.numeric(id))
    return(sprintf("id is %s for ids up to %s", typeof(id), if (length(id)) format(max(id), digits = 17) else "none"))
  NULL
}

# Rings of the polygons as lists of (part, ring, matrix of corners) turned
# into a table of corners.
rings_to_corners <- function(ids, parts) {
  rows <- list()
  for (k in seq_along(ids)) {
    for (p in seq_along(parts[[k]])) {
      rings <- parts[[k]][[p]]
      for (r in seq_along(rings)) {
        m <- rings[[r]]
        rows[[length(rows) + 1L]] <- data.frame(id = ids[k], part = p, ring = r, hole = r > 1,
                                                x = m[, 1], y = m[, 2])
      }
    }
  }
  if (!length(rows)) return(data.frame(id = numeric(0), part = integer(0), ring = integer(0),
                                       hole = logical(0), x = numeric(0), y = numeric(0)))
  do.call(rbind, rows)
}

same_corners <- function(a, b) {
  nrow(a) == nrow(b) && all(as.numeric(a$id) == as.numeric(b$id)) &&
    all(a$part == b$part) && all(a$ring == b$ring) && all(a$x == b$x) && all(a$y == b$y)
}

# The table form of the same image, for comparing the other forms with it.
table_form <- function(x) {
  tryCatch(suppressWarnings(cell_polygons(x, format = "table")), error = function(e) NULL)
}

check_sf <- function(res, l, x) {
  if (!inherits(res, "sf") || !identical(names(res), c("id", "geometry")))
    return("result is no sf data frame of id and geometry")
  f <- id_type_problem(res$id)
  geom <- sf::st_geometry(res)
  if (!is.na(sf::st_crs(geom))) f <- c(f, "the geometry has a coordinate reference system")
  types <- as.character(sf::st_geometry_type(geom))
  parts <- lapply(geom, function(g) if (inherits(g, "MULTIPOLYGON")) unclass(g) else list(unclass(g)))
  want_type <- c("MULTIPOLYGON", "POLYGON")[(lengths(parts) == 1L) + 1L]
  if (!identical(types, want_type)) f <- c(f, "a cell of one part is no POLYGON, or one of several no MULTIPOLYGON")
  if (length(f)) return(f)
  corners <- rings_to_corners(as.numeric(res$id), parts)
  f <- check_corners(corners, l, "sf")
  if (!length(f) && nrow(res) && nrow(res) <= 300 && !all(sf::st_is_valid(geom)))
    f <- c(f, sprintf("sf: geometry of cell %s is not valid",
                      format(res$id[!sf::st_is_valid(geom)][1], digits = 17)))
  if (!length(f)) {
    tab <- table_form(x)
    if (!is.null(tab) && !same_corners(corners, tab)) f <- c(f, "sf: corners differ from those of the table form")
  }
  f
}

check_cell_polygons <- function(before, out) {
  l <- label_values(before$x)
  format <- if (is.null(before$format) || length(before$format) > 1L) "sf" else before$format
  note_compared("cell_polygons")
  if (format == "table") table_corners(out$result, l) else check_sf(out$result, l, before$x)
}

# The GeoJSON file read back: its structure, ids, measurements, and the
# corners of every Feature.
check_geojson <- function(before, out, case) {
  f <- character(0)
  add <- function(...) f <<- c(f, sprintf(...))
  file <- before$file
  if (!identical(out$result, file)) add("returned %s, not the file name", describe_value(out$result))
  # Through a link, the file written is its target, beside it.
  linked <- identical(case$kind, "link")
  left <- setdiff(list.files(case$dir, all.files = TRUE, no.. = TRUE, recursive = TRUE),
                  c(basename(file), if (linked) "target.geojson"))
  if (length(left)) add("left %s beside the file", paste(left, collapse = ", "))
  if (linked && !identical(Sys.readlink(file), case$link))
    add("the link %s is no longer the link to %s", basename(file), case$link)
  if (!file.exists(file)) return(c(f, "no file written"))
  text <- readLines(file, warn = FALSE, encoding = "UTF-8")
  if (!jsonlite::validate(paste(text, collapse = "\n"))) return(c(f, "the file is no valid JSON"))
  json <- jsonlite::fromJSON(file, simplifyVector = FALSE)
  l <- label_values(before$x)
  cell <- !is.na(l) & l > 0
  ids <- sort(unique(as.numeric(l[cell])))
  feats <- json$features
  if (!identical(json$type, "FeatureCollection") || !is.list(feats) || length(feats) != length(ids))
    return(c(f, sprintf("no FeatureCollection of %d Features", length(ids))))
  type <- if (is.null(before$object_type) || length(before$object_type) > 1L) "cell" else before$object_type
  names_want <- sprintf("%.0f", ids)
  prop <- lapply(feats, `[[`, "properties")
  if (!identical(vapply(feats, function(ft) as.character(ft$type)[1], ""), rep("Feature", length(feats))))
    add("an object of the collection is no Feature")
  if (!identical(vapply(prop, function(p) as.character(p$objectType)[1], ""), rep(type, length(feats))))
    add("objectType is not \"%s\" throughout", type)
  got_names <- vapply(prop, function(p) as.character(p$name)[1], "")
  if (!identical(got_names, names_want))
    add("names %s, not the ids %s", paste(utils::head(got_names, 3), collapse = " "),
        paste(utils::head(names_want, 3), collapse = " "))
  if (length(f)) return(f)
  # Measurements: the numeric columns other than id, finite values only.
  t <- before$table
  cols <- if (is.null(t)) character(0) else setdiff(names(t)[vapply(t, is.numeric, TRUE)], "id")
  row <- if (is.null(t)) rep(NA_integer_, length(ids)) else match(ids, as.numeric(t$id))
  for (k in seq_along(ids)) {
    m <- prop[[k]]$measurements
    want <- if (is.na(row[k])) list() else {
      v <- vapply(cols, function(cn) as.double(t[[cn]][row[k]]), 0)
      as.list(v[is.finite(v)])
    }
    ok <- is.list(m) && identical(as.character(names(m)), as.character(names(want))) &&
      all(vapply(m, function(v) is.numeric(v) && length(v) == 1L, TRUE)) &&
      all(as.numeric(unlist(m)) == as.numeric(unlist(want)))
    if (!ok) {
      add("measurements of cell %s are %s, not %s", names_want[k],
          paste(names(m), unlist(m), sep = "=", collapse = " "),
          paste(names(want), unlist(want), sep = "=", collapse = " "))
      break
    }
  }
  # Geometry.
  geo <- lapply(feats, `[[`, "geometry")
  gtype <- vapply(geo, function(g) as.character(g$type)[1], "")
  parts <- lapply(geo, function(g) if (identical(g$type, "MultiPolygon")) g$coordinates else list(g$coordinates))
  if (!identical(gtype, c("MultiPolygon", "Polygon")[(lengths(parts) == 1L) + 1L]))
    return(c(f, "a cell of one part is no Polygon, or one of several no MultiPolygon"))
  whole <- vapply(geo, function(g) is.integer(unlist(g$coordinates)), TRUE)
  if (!all(whole)) add("coordinates of cell %s are written with decimals", names_want[!whole][1])
  as_matrix <- function(ring) matrix(as.numeric(unlist(ring)), ncol = 2, byrow = TRUE)
  parts <- lapply(parts, function(p) lapply(p, function(rings) lapply(rings, as_matrix)))
  corners <- rings_to_corners(ids, parts)
  f <- c(f, check_corners(corners, l, "GeoJSON"))
  if (!length(f)) {
    tab <- table_form(before$x)
    if (!is.null(tab) && !same_corners(corners, tab)) f <- c(f, "GeoJSON: corners differ from those of cell_polygons()")
  }
  if (!length(f)) f <- check_read_back(file, before, ids, cols, row)
  f
}

# read_cells_geojson() of the file written: cell_polygons()' geometry
# exactly, the ids as cell_table() types them, and a numeric column for
# every measurement written at least once, NA where it was left out.
check_read_back <- function(file, before, ids, cols, row) {
  back <- tryCatch(read_cells_geojson(file), error = function(e) e, warning = function(w) w)
  if (inherits(back, "condition"))
    return(sprintf("read_cells_geojson(): %s", conditionMessage(back)))
  f <- character(0)
  mine <- tryCatch(suppressWarnings(cell_polygons(before$x)), error = function(e) NULL)
  if (!is.null(mine) && !identical(sf::st_geometry(back), sf::st_geometry(mine)))
    f <- c(f, "read_cells_geojson(): geometry differs from cell_polygons()'")
  if (!is.na(sf::st_crs(back))) f <- c(f, "read_cells_geojson(): a coordinate reference system")
  if (!identical(as.numeric(back$id), ids) || !is.null(id_type_problem(back$id)))
    f <- c(f, "read_cells_geojson(): ids differ from the image's cells")
  t <- before$table
  for (cn in cols) {
    want <- if (length(ids)) as.double(t[[cn]][row]) else double()
    want[!is.finite(want)] <- NA
    if (all(is.na(want))) {
      if (cn %in% names(back)) f <- c(f, sprintf("read_cells_geojson(): a column %s never written", cn))
    } else if (!identical(back[[cn]], want)) {
      f <- c(f, sprintf("read_cells_geojson(): measurement %s differs", cn))
    }
  }
  f
}

check_polygon_case <- function(case, before, args, out, alias = NA_character_) {
  routine <- case$routine
  bad <- polygon_problems(routine, before, case$kind)
  failed <- function() {
    if (routine != "write_cells_geojson" || is.null(case$dir)) return(character(0))
    # Nothing half-written: the directory as it was.
    f <- character(0)
    left <- list.files(case$dir, all.files = TRUE, no.. = TRUE, recursive = TRUE)
    if (!identical(sort(left), sort(case$present)))
      f <- c(f, sprintf("the failed call left %s where %s were",
                        paste(left, collapse = ", "), paste(case$present, collapse = ", ")))
    if (length(case$existing) &&
        !identical(readLines(file.path(case$dir, case$existing), warn = FALSE), "old"))
      f <- c(f, sprintf("the failed call changed the file %s that was there", case$existing))
    if (!is.null(case$link) && is.character(before$file) && length(before$file) == 1L &&
        !identical(Sys.readlink(before$file), case$link))
      f <- c(f, sprintf("the failed call replaced the link %s", basename(before$file)))
    f
  }
  pre <- common_findings(case, before, args, out, fault = fault_of(bad), named = bad, failed = failed)
  f <- pre$findings
  if (pre$done) return(f)
  c(f, switch(routine,
    cell_polygons = check_cell_polygons(before, out),
    write_cells_geojson = {
      note_compared("write_cells_geojson")
      check_geojson(before, out, case)
    }))
}

if (installed("sf") && installed("jsonlite"))
  register_family("polygons", polygon_names, build = build_polygon_case, check = check_polygon_case,
                  describe = describe_polygon_case, share = 0.05, stream = 2345678)
