# Measurements of a slide's labels, read from a raster file tile by tile:
# the per-cell table, channel intensities, molecule counts, contacts and
# polygons, each the same as the in-memory function on the labels read
# whole.  Only windows of the file are read (terra's readValues over rows
# and columns), by future's workers, which get file names, never
# SpatRasters (those do not travel to another process).  Each tile's result
# comes back in tile order and is combined there, so that the result does
# not depend on the number of workers or the plan.

need_slide_measure_packages <- function(fun) {
  for (pkg in c("terra", "future.apply")) {
    if (!requireNamespace(pkg, quietly = TRUE))
      stop(sprintf("%s() needs the package %s; install it with install.packages(\"%s\")",
                   fun, pkg, pkg), call. = FALSE)
  }
}

# One band of a raster file, as the workers read it: a file name (or a
# SpatRaster read from a file, or the result of segment_slide(), whose
# labels file is taken) and the band.  `layers` says how many bands a
# file may have: 1 for labels, any for channels (each band is a channel).
raster_bands <- function(x, arg, layers = 1L) {
  if (is.character(x)) {
    if (length(x) != 1L || is.na(x) || !nzchar(x))
      stop(sprintf("`%s` must be one file name or a terra SpatRaster; got %s",
                   arg, describe_value(x)), call. = FALSE)
    path <- path.expand(x)
    if (!file.exists(path) || dir.exists(path))
      stop(sprintf("`%s` names the file '%s', which does not exist", arg, path),
           call. = FALSE)
    r <- tryCatch(suppressWarnings(terra::rast(path)), error = function(e)
      stop(sprintf("`%s`: '%s' could not be read as a raster (%s)", arg, path,
                   conditionMessage(e)), call. = FALSE))
    from <- data.frame(source = rep(path, terra::nlyr(r)),
                       bands = seq_len(terra::nlyr(r)))
  } else if (inherits(x, "SpatRaster")) {
    r <- x
    from <- terra::sources(r, bands = TRUE)
    if (any(terra::inMemory(r)) || any(!nzchar(from$source)))
      stop(sprintf(paste0("`%s` is a SpatRaster held in memory; the workers ",
                          "read the slide from its file, so write it first ",
                          "with terra::writeRaster()"), arg), call. = FALSE)
  } else {
    stop(sprintf(paste0("`%s` must be a raster file name or a terra ",
                        "SpatRaster read from a file; got %s"), arg,
                 describe_object(x)), call. = FALSE)
  }
  if (layers == 1L && terra::nlyr(r) != 1L)
    stop(sprintf(paste0("`%s` has %d layers, and a label image is one; pass ",
                        "the one to measure as terra::rast(file, lyrs = k)"),
                 arg, terra::nlyr(r)), call. = FALSE)
  list(path = from$source, band = as.integer(from$bands),
       names = names(r), nrow = terra::nrow(r), ncol = terra::ncol(r))
}

# The labels of `x`: a file, a SpatRaster or a segment_slide() result.
slide_labels_source <- function(x, fun, arg = "x") {
  need_slide_measure_packages(fun)
  if (inherits(x, "morvatex_slide")) {
    x <- x$labels_file
    arg <- paste0(arg, "$labels_file")
  }
  src <- raster_bands(x, arg)
  src$arg <- arg
  src
}

# Tiles in row-major order, each with the window read for it: the tile
# grown by `halo` pixels on every side, clipped to the slide.  Rows and
# columns 1-based.
measure_tile_grid <- function(dims, tile, halo = 0L) {
  tile <- check_tile(tile)
  r0 <- seq.int(1L, dims[1L], by = tile)
  c0 <- seq.int(1L, dims[2L], by = tile)
  g <- expand.grid(j = seq_along(c0), i = seq_along(r0))
  rs <- r0[g$i]
  cs <- c0[g$j]
  h <- pmin(rs + tile - 1L, dims[1L]) - rs + 1L
  w <- pmin(cs + tile - 1L, dims[2L]) - cs + 1L
  wr0 <- pmax(rs - halo, 1L)
  wc0 <- pmax(cs - halo, 1L)
  data.frame(k = seq_along(rs), r0 = rs, c0 = cs, h = h, w = w,
             wr0 = wr0, wc0 = wc0,
             wh = pmin(rs + h - 1L + halo, dims[1L]) - wr0 + 1L,
             ww = pmin(cs + w - 1L + halo, dims[2L]) - wc0 + 1L)
}

# A window of one band, as a matrix: rows r0 .. r0 + nr - 1 and columns
# c0 .. c0 + nc - 1 of the file (terra gives its values row by row).
read_raster_window <- function(path, band, r0, nr, c0, nc) {
  r <- terra::rast(path, lyrs = band)
  terra::readStart(r)
  on.exit(terra::readStop(r), add = TRUE)
  v <- terra::readValues(r, row = r0, nrows = nr, col = c0, ncols = nc)
  matrix(v, nr, nc, byrow = TRUE)
}

# The tiles' jobs on future's workers, results in tile order.  `task` is
# a function of the package, called as task(job, ...); a failing tile's
# error names the tile.  With `each`, the results are handed to it batch
# by batch (in tile order) and not kept, so that the main process never
# holds more than a few tiles' results.
run_measure_tiles <- function(jobs, task, ..., each = NULL) {
  n <- length(jobs)
  progress <- if (requireNamespace("progressr", quietly = TRUE))
    progressr::progressor(steps = n) else function(...) invisible(NULL)
  if (is.null(each))
    return(future.apply::future_lapply(jobs, measure_tile_task, task = task,
                                       tiles = n, progress = progress, ...,
                                       future.seed = NULL))
  batch <- max(1L, 2L * future::nbrOfWorkers())
  for (from in seq.int(1L, n, by = batch)) {
    part <- jobs[from:min(n, from + batch - 1L)]
    res <- future.apply::future_lapply(part, measure_tile_task, task = task,
                                       tiles = n, progress = progress, ...,
                                       future.seed = NULL)
    for (r in res) each(r)
  }
  invisible(NULL)
}

measure_tile_task <- function(job, task, tiles, progress, ...) {
  res <- tryCatch(task(job, ...), error = function(e) {
    stop(errorCondition(
      sprintf(paste0("tile %d of %d (rows %d to %d, columns %d to %d; a ",
                     "position [i, j] below counts from row %d, column %d ",
                     "of the slide): %s"), job$k, tiles, job$r0,
              job$r0 + job$h - 1L, job$c0, job$c0 + job$w - 1L, job$wr0,
              job$wc0, conditionMessage(e)),
      class = "morvatex_slide_tile_error"))
  })
  progress()
  res
}

grid_jobs <- function(grid) {
  lapply(seq_len(nrow(grid)), function(k) as.list(grid[k, ]))
}

job_labels <- function(job, path, band) {
  read_raster_window(path, band, job$wr0, job$wh, job$wc0, job$ww)
}

# ---------------------------------------------------------------------------
# The per-cell table.
#
# Each tile gives cell_table() of its window; its centroids are turned back
# into sums of 0-based row (and column) indices, shifted to the slide and
# summed over tiles.  Exactness: cell_table() gives row = S / a + 1 with S
# the cell's exact sum of 0-based rows in the tile, S < a * tile <= tile^3.
# The double `row` is within a relative 2^-53 of S / a + 1 <= tile, so
# (row - 1) * a is within about a * tile * 2^-51 <= tile^3 * 2^-51 < 0.1 of
# S for tile <= 46340, and round() gives S exactly.  The shifted sums are
# whole numbers below 2^53 (a slide of 2^31 pixels a side at most), so
# their sums over tiles are exact in any order, and S / a + 1 is then the
# same division as the one call's.
slide_table <- function(x, tile = 4096) {
  src <- slide_labels_source(x, "slide_table")
  grid <- measure_tile_grid(c(src$nrow, src$ncol), tile)
  parts <- run_measure_tiles(grid_jobs(grid), table_tile_task,
                             path = src$path, band = src$band)
  combine_tile_tables(parts)
}

table_tile_task <- function(job, path, band) {
  t <- cell_table(job_labels(job, path, band))
  a <- as.double(t$area)
  dr <- job$wr0 - 1
  dc <- job$wc0 - 1
  data.frame(id = as.double(t$id), area = a,
             row_sum = round((t$row - 1) * a) + dr * a,
             col_sum = round((t$col - 1) * a) + dc * a,
             row_min = t$row_min + dr, row_max = t$row_max + dr,
             col_min = t$col_min + dc, col_max = t$col_max + dc)
}

combine_tile_tables <- function(parts) {
  p <- do.call(rbind, parts)
  # No cell anywhere: the one call's empty table, with its column types.
  if (!nrow(p)) return(cell_table(matrix(0, 1L, 1L)))
  ids <- sort(unique(p$id))
  g <- match(p$id, ids)
  sums <- rowsum(as.matrix(p[c("area", "row_sum", "col_sum")]), g,
                 reorder = TRUE)
  first <- match(seq_along(ids), g)
  bounds <- p[first, c("row_min", "row_max", "col_min", "col_max")]
  split_ids <- which(tabulate(g, length(ids)) > 1L)
  if (length(split_ids)) {
    sel <- g %in% split_ids
    gs <- factor(g[sel], levels = split_ids)
    bounds$row_min[split_ids] <- tapply(p$row_min[sel], gs, min)
    bounds$row_max[split_ids] <- tapply(p$row_max[sel], gs, max)
    bounds$col_min[split_ids] <- tapply(p$col_min[sel], gs, min)
    bounds$col_max[split_ids] <- tapply(p$col_max[sel], gs, max)
  }
  sums <- unname(sums)
  area <- sums[, 1L]
  data.frame(id = as_ids(ids), area = as_ids(area),
             row = sums[, 2L] / area + 1, col = sums[, 3L] / area + 1,
             row_min = as.integer(bounds$row_min),
             row_max = as.integer(bounds$row_max),
             col_min = as.integer(bounds$col_min),
             col_max = as.integer(bounds$col_max))
}

# ---------------------------------------------------------------------------
# Intensities.
#
# A cell whose bounding box lies inside one tile has all its values there:
# the tile's cell_intensities() is the one call's for it (the same values,
# in the same column-major order).  The values of a cell whose box crosses
# tiles (a first pass gives the boxes, unless `x` is a segment_slide()
# result, which holds them) are collected from every tile and measured once
# in the main process by cell_intensities() on the values alone, in the
# slide's column-major order: minima, maxima and medians are then exact,
# and means, sums and standard deviations the same sums taken in the same
# order, within rounding of the thread split.  The main process holds the
# values of the crossing cells only, which includes every value of a cell
# larger than a tile.
slide_intensities <- function(x, images, stats = "mean", na_rm = FALSE,
                              tile = 4096) {
  src <- slide_labels_source(x, "slide_intensities")
  dims <- c(src$nrow, src$ncol)
  channels <- slide_channels(images, dims)
  # The statistics' checks are cell_intensities()' own, on a 1-pixel image.
  cell_intensities(matrix(1), rep(list(matrix(0)), 1L), stats = stats,
                   na_rm = na_rm)
  tile <- check_tile(tile)
  cells <- slide_cell_boxes(x, src, tile)
  grid <- measure_tile_grid(dims, tile)
  where <- cell_tiles(cells, grid, tile)
  jobs <- grid_jobs(grid)
  for (t in seq_along(jobs))
    jobs[[t]]$cross <- cells$id[!where$within & box_meets_tile(cells, grid[t, ])]
  parts <- run_measure_tiles(jobs, intensity_tile_task, path = src$path,
                             band = src$band, channels = channels,
                             stats = stats, na_rm = na_rm, dims = dims)
  inside <- do.call(rbind, lapply(parts, `[[`, "inside"))
  cross <- lapply(parts, `[[`, "cross")
  key <- unlist(lapply(cross, `[[`, "key"))
  if (length(key)) {
    o <- order(key)
    id <- unlist(lapply(cross, `[[`, "id"))[o]
    values <- lapply(seq_along(channels$names), function(k)
      matrix(unlist(lapply(cross, function(cr) cr$values[[k]]))[o], ncol = 1L))
    names(values) <- channels$names
    crossed <- suppressWarnings(cell_intensities(matrix(id, ncol = 1L), values,
                                                 stats = stats, na_rm = na_rm))
    inside <- rbind(inside, crossed)
  }
  inside <- inside[order(inside$id), , drop = FALSE]
  rownames(inside) <- NULL
  inside$id <- as_ids(inside$id)
  warn_empty_extremes(inside, stats)
  inside
}

# The cells' bounding boxes: those of a segment_slide() result, or a first
# pass over the tiles.
slide_cell_boxes <- function(x, src, tile) {
  boxes <- c("id", "row_min", "row_max", "col_min", "col_max")
  if (inherits(x, "morvatex_slide") && is.data.frame(x$cells) &&
      all(boxes %in% names(x$cells)))
    return(x$cells[boxes])
  slide_table(src$path, tile)[boxes]
}

# For each cell, the tile of its box's first corner (`owner`, row-major
# tile number) and whether the box lies wholly in that tile (`within`).
cell_tiles <- function(cells, grid, tile) {
  across <- length(unique(grid$c0))
  at <- function(r, c) ((r - 1L) %/% tile) * across + (c - 1L) %/% tile + 1L
  owner <- at(cells$row_min, cells$col_min)
  list(owner = owner, within = owner == at(cells$row_max, cells$col_max))
}

box_meets_tile <- function(cells, g) {
  cells$row_min <= g$r0 + g$h - 1L & cells$row_max >= g$r0 &
    cells$col_min <= g$c0 + g$w - 1L & cells$col_max >= g$c0
}

# The channels: file names or SpatRasters (every band a channel), alone or
# in a list or a character vector; names from the list or vector, else the
# bands' names of a SpatRaster, else ch1, ch2, ...
slide_channels <- function(images, dims) {
  items <- if (is.character(images)) as.list(images)
           else if (inherits(images, "SpatRaster")) list(images)
           else images
  if (!is.list(items) || !length(items) || is.data.frame(items))
    stop(sprintf(paste0("`images` must be raster file names, a terra ",
                        "SpatRaster or a list of them; got %s"),
                 describe_object(images)), call. = FALSE)
  given <- names(items)
  path <- character()
  band <- integer()
  names <- character()
  for (k in seq_along(items)) {
    b <- raster_bands(items[[k]], sprintf("images[[%d]]", k), layers = Inf)
    if (b$nrow != dims[1L] || b$ncol != dims[2L])
      stop(sprintf(paste0("`images[[%d]]` is %d x %d, and the labels are ",
                          "%d x %d; give channels of the labels' size"),
                   k, b$nrow, b$ncol, dims[1L], dims[2L]), call. = FALSE)
    nm <- if (!is.null(given) && !is.na(given[k]) && nzchar(given[k])) {
      if (length(b$band) == 1L) given[k] else paste(given[k], b$names, sep = "_")
    } else if (inherits(items[[k]], "SpatRaster")) b$names
    else rep("", length(b$band))
    path <- c(path, b$path)
    band <- c(band, b$band)
    names <- c(names, nm)
  }
  blank <- is.na(names) | !nzchar(names)
  names[blank] <- paste0("ch", which(blank))
  if (anyDuplicated(names))
    stop(sprintf(paste0("`images` names the channel \"%s\" twice; give ",
                        "every channel its own name"),
                 names[anyDuplicated(names)]), call. = FALSE)
  list(path = path, band = band, names = names)
}

intensity_tile_task <- function(job, path, band, channels, stats, na_rm, dims) {
  m <- job_labels(job, path, band)
  images <- lapply(seq_along(channels$path), function(k)
    read_raster_window(channels$path[k], channels$band[k], job$wr0, job$wh,
                       job$wc0, job$ww))
  names(images) <- channels$names
  res <- suppressWarnings(cell_intensities(m, images, stats = stats,
                                           na_rm = na_rm))
  at <- which(m %in% job$cross)
  key <- (job$wc0 - 1 + (at - 1) %/% job$wh) * dims[1L] +
    (job$wr0 - 1 + (at - 1) %% job$wh)
  res$id <- as.double(res$id)
  list(inside = res[!res$id %in% job$cross, , drop = FALSE],
       cross = list(id = m[at], key = key,
                    values = lapply(images, function(im) im[at])))
}

# The one call's warning on cells without values for min or max, counted
# from the result: a minimum of Inf (or a maximum of -Inf) is a cell and
# channel without values, or whose values are all Inf (-Inf), which the one
# call does not count; a channel of infinities is rare enough to accept it.
warn_empty_extremes <- function(table, stats) {
  col <- if ("min" %in% stats) "_min$" else if ("max" %in% stats) "_max$"
  if (is.null(col)) return(invisible())
  v <- as.matrix(table[grep(col, names(table))])
  warn_no_extremes(sum(is.infinite(v) & if (col == "_min$") v > 0 else v < 0))
  invisible()
}

# ---------------------------------------------------------------------------
# Counts.
#
# The points are split by the pixel they fall on, by cell_assign()'s rule
# floor(v + 0.5), in the main process; each worker gets its tile's points
# as whole pixel indices in its window (whole numbers, so that the shift by
# the window's offset is exact and the pixel the same), with the features
# as codes of the slide's levels.  Points outside the slide go to no tile.
slide_counts <- function(x, points, feature = "gene", tile = 4096) {
  src <- slide_labels_source(x, "slide_counts")
  dims <- c(src$nrow, src$ncol)
  pts <- read_points(points)
  levels <- "count"
  codes <- NULL
  if (!is.null(feature)) {
    f <- point_features(points, feature)
    levels <- f$levels
    codes <- f$codes
  }
  tile <- check_tile(tile)
  grid <- measure_tile_grid(dims, tile)
  pr <- floor(pts$row + 0.5)
  pc <- floor(pts$col + 0.5)
  inside <- !is.na(pr) & !is.na(pc) & pr >= 1 & pr <= dims[1L] &
    pc >= 1 & pc <= dims[2L]
  tiles_across <- length(unique(grid$c0))
  k <- rep(NA_integer_, length(pr))
  k[inside] <- as.integer(((pr[inside] - 1) %/% tile) * tiles_across +
                            (pc[inside] - 1) %/% tile + 1)
  by_tile <- split(seq_along(k)[inside], factor(k[inside], seq_len(nrow(grid))))
  jobs <- grid_jobs(grid)
  for (t in seq_along(jobs)) {
    sel <- by_tile[[t]]
    jobs[[t]]$points <- list(row = pr[sel] - (grid$r0[t] - 1),
                             col = pc[sel] - (grid$c0[t] - 1),
                             code = if (is.null(codes)) NULL else codes[sel])
  }
  parts <- run_measure_tiles(jobs, count_tile_task, path = src$path,
                             band = src$band, levels = levels,
                             counted = !is.null(codes))
  ids <- sort(unique(unlist(lapply(parts, `[[`, "id"))))
  i <- unlist(lapply(parts, function(p) match(p$id, ids)[p$i]))
  j <- unlist(lapply(parts, `[[`, "j"))
  xs <- unlist(lapply(parts, `[[`, "x"))
  counts <- Matrix::sparseMatrix(i = i, j = j, x = as.double(xs),
                                 dims = c(length(ids), length(levels)),
                                 dimnames = list(sprintf("%.0f", ids), levels))
  in_cells <- sum(vapply(parts, `[[`, double(1L), "in_cells"))
  no_feature <- sum(vapply(parts, `[[`, double(1L), "no_feature"))
  n <- length(pr)
  report_point_counts(n, n - in_cells, sum(!inside), no_feature, feature)
  counts
}

count_tile_task <- function(job, path, band, levels, counted) {
  m <- job$points
  labels <- job_labels(job, path, band)
  pts <- data.frame(row = m$row, col = m$col)
  feature <- NULL
  if (counted) {
    pts$feature <- structure(m$code, levels = levels, class = "factor")
    feature <- "feature"
  }
  res <- suppressMessages(cell_counts(labels, pts, feature = feature))
  cells <- labels[cbind(m$row, m$col)]
  in_cell <- cells > 0
  s <- Matrix::summary(res)
  list(id = as.double(rownames(res)), i = s$i, j = s$j, x = s$x,
       in_cells = sum(in_cell),
       no_feature = if (counted) sum(in_cell & is.na(m$code)) else 0)
}

# ---------------------------------------------------------------------------
# Contacts.
#
# The contact scan (contacts.cpp) visits the pixels with two rows and two
# columns of image on every side and records, under the visited pixel's
# id, the ids exactly two pixels away along its row and column.  Each tile
# reads a margin of two pixels and so visits, as centres, at least its own
# pixels that the whole image visits (each has two pixels of window on
# every side, where the window is clipped the slide's edge is at least two
# away), with the same probes.  Conversely a pixel visited in a window has
# two pixels of window, hence of slide, on every side, so the whole image
# visits it too.  The union of the tiles' pairs, sorted, is thus the one
# call's.
slide_contacts <- function(x, tile = 4096) {
  src <- slide_labels_source(x, "slide_contacts")
  grid <- measure_tile_grid(c(src$nrow, src$ncol), tile, halo = 2L)
  parts <- run_measure_tiles(grid_jobs(grid), contacts_tile_task,
                             path = src$path, band = src$band)
  p <- unique(do.call(rbind, parts))
  p <- p[order(p$cell, p$neighbour), , drop = FALSE]
  rownames(p) <- NULL
  p
}

contacts_tile_task <- function(job, path, band) {
  cell_contacts(job_labels(job, path, band))
}

# ---------------------------------------------------------------------------
# Polygons.
#
# A first pass takes the cells' bounding boxes (slide_table()).  Each tile
# then traces, on its window, the cells whose box lies inside it; a cell
# whose box crosses tiles is traced by the tile holding its box's first
# corner, on a window of its box with the other cells blanked, when the box
# has at most `window_pixels` pixels: either way the trace is the one
# call's, moved by the window's offset (whole numbers, exact).  A larger
# cell is traced piece by piece on each tile it touches, and the pieces are
# joined by sf::st_union() on their whole-number corners: the same region,
# though its rings may start at another corner.  The tiles' features are
# appended to the file in tile order as the workers finish each batch.
write_slide_polygons <- function(x, file, tile = 4096, window_pixels = NULL) {
  src <- slide_labels_source(x, "write_slide_polygons")
  if (!requireNamespace("sf", quietly = TRUE))
    stop(paste0("write_slide_polygons() needs the package sf; install it ",
                "with install.packages(\"sf\")"), call. = FALSE)
  target <- check_polygon_file(file)
  tile <- check_tile(tile)
  if (is.null(window_pixels)) window_pixels <- 4 * as.double(tile)^2
  if (!is.numeric(window_pixels) || length(window_pixels) != 1L ||
      is.na(window_pixels) || window_pixels < 1)
    stop(sprintf(paste0("`window_pixels` must be NULL or a positive number ",
                        "of pixels; got %s"), describe_value(window_pixels)),
         call. = FALSE)
  cells <- slide_cell_boxes(x, src, tile)
  grid <- measure_tile_grid(c(src$nrow, src$ncol), tile)
  box <- as.double(cells$row_max - cells$row_min + 1) *
    (cells$col_max - cells$col_min + 1)
  where <- cell_tiles(cells, grid, tile)
  big <- !where$within & box > window_pixels
  jobs <- grid_jobs(grid)
  for (t in seq_along(jobs)) {
    jobs[[t]]$whole <- cells$id[where$within & where$owner == t]
    mine <- which(!where$within & !big & where$owner == t)
    jobs[[t]]$boxes <- cells[mine, c("id", "row_min", "row_max", "col_min",
                                     "col_max")]
    jobs[[t]]$pieces <- cells$id[big & box_meets_tile(cells, grid[t, ])]
  }
  ext <- file_extension(target)
  temp <- tempfile(paste0(".", basename(target), "-"), tmpdir = dirname(target),
                   fileext = paste0(".", ext))
  on.exit(unlink(temp), add = TRUE)
  driver <- if (ext == "gpkg") "GPKG" else "GeoJSON"
  pieces <- list()
  written <- FALSE
  write <- function(features) {
    if (is.null(features)) return()
    # One geometry type for the layer, as GeoPackage wants: a cell in one
    # piece is a POLYGON from cell_polygons(), and one in several a
    # MULTIPOLYGON.
    features <- sf::st_cast(features, "MULTIPOLYGON")
    suppressMessages(sf::st_write(features, temp, layer = "cells", driver = driver,
                 append = written, quiet = TRUE))
    written <<- TRUE
  }
  run_measure_tiles(jobs, polygon_tile_task, path = src$path, band = src$band,
                    each = function(r) {
                      write(r$features)
                      if (!is.null(r$pieces)) pieces[[length(pieces) + 1L]] <<- r$pieces
                    })
  if (length(pieces)) {
    p <- do.call(rbind, pieces)
    joined <- lapply(split(sf::st_geometry(p), p$id), function(g)
      sf::st_union(g)[[1L]])
    write(sf::st_sf(id = as_ids(as.double(names(joined))),
                    geometry = sf::st_sfc(joined, crs = sf::NA_crs_)))
  }
  if (!written)
    write(sf::st_sf(id = integer(), geometry = sf::st_sfc(crs = sf::NA_crs_)))
  if (!file.rename(temp, target))
    stop(sprintf("could not move the polygons written to '%s' to '%s'", temp,
                 target), call. = FALSE)
  invisible(file)
}

check_polygon_file <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    stop(sprintf("`file` must be one file name; got %s", describe_value(file)),
         call. = FALSE)
  path <- path.expand(file)
  if (!file_extension(path) %in% c("gpkg", "geojson", "json"))
    stop(sprintf(paste0("`file` ('%s') must end in .gpkg (a GeoPackage) or ",
                        ".geojson"), file), call. = FALSE)
  # The file that the name leads to, by write_cells_geojson()'s rules: a
  # link is written through, and only a regular file is replaced.
  file_errors(.Call(`_Morvatex_geojson_target`, enc2native(path)))
}

# The tile's polygons moved to slide coordinates, `dx` columns and `dy`
# rows from the window's.
shifted_polygons <- function(labels, ids, dr, dc) {
  if (!length(ids)) return(NULL)
  p <- cell_polygons(labels)
  p <- p[p$id %in% ids, ]
  # Corners are (column, row) along the pixels' edges.
  sf::st_geometry(p) <- sf::st_geometry(p) + c(dc, dr)
  sf::st_crs(p) <- sf::NA_crs_
  p$id <- as.double(p$id)
  p
}

polygon_tile_task <- function(job, path, band) {
  m <- job_labels(job, path, band)
  out <- list(shifted_polygons(m, job$whole, job$wr0 - 1, job$wc0 - 1))
  b <- job$boxes
  for (q in seq_len(nrow(b))) {
    w <- read_raster_window(path, band, b$row_min[q], b$row_max[q] -
                              b$row_min[q] + 1L, b$col_min[q],
                            b$col_max[q] - b$col_min[q] + 1L)
    w[w != b$id[q]] <- 0
    out[[length(out) + 1L]] <- shifted_polygons(w, b$id[q], b$row_min[q] - 1,
                                                b$col_min[q] - 1)
  }
  pieces <- m
  pieces[!pieces %in% job$pieces] <- 0
  out <- out[!vapply(out, is.null, logical(1L))]
  list(features = if (length(out)) do.call(rbind, out),
       pieces = shifted_polygons(pieces, job$pieces, job$wr0 - 1, job$wc0 - 1))
}

file_extension <- function(path) {
  base <- basename(path)
  if (!grepl(".", base, fixed = TRUE)) return("")
  tolower(sub(".*\\.", "", base))
}
