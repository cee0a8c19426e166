# segment_slide(): segment_cells() on an image held in a raster file, tile by
# tile, with the labels written to a GeoTIFF.
#
# Why joining the tiles gives the cells of one call.  In one call of
# segment_cells on the whole image, every rule acts on regions: the
# 4-connected components of the free pixels of the lines as they came in.
#  - A fill claims exactly the region of its start pixel when that region is
#    free, or, abandoned at the fill limit, leaves it free; an erase takes a
#    cell out whole.  So between events every region is either wholly free
#    or wholly one cell, and a pixel reads -1 (a line, or beyond the image),
#    0 (its region is free) or the id owning its region.
#  - The pass in table order therefore only asks, seed by seed, which region
#    its pixel lies in and who owns that region now; the contested seeds'
#    probe sums and moves read pixels on the cross of distance 1 to 4
#    around their seeds, and each of those pixels again reads its region's
#    owner or -1.
#  - Whether a fill is abandoned depends on the region and the start pixel
#    alone (the stack's order runs over the region's pixels and reads only
#    the lines around them), never on the rest of the image.  A region of at
#    most the package's sure size (see sure_region in morvatex.h) is never
#    abandoned, nor any region at fill_limit = Inf; any other is decided by
#    the same fill run on the window of the region's bounding box, whose
#    pixels outside the region are lines or regions it cannot reach.
# So the one call is replayed exactly from: each tile's regions (labelled on
# the tile, blocked at its edges), the joins of regions that meet across a
# tile edge (a union-find over the pixel pairs on either side of every edge,
# 4-connected as the fill: corners join nothing), each region's area and
# bounding box, the region of every seed and of the probe pixels around
# every contested seed.  The replay below follows watershed.cpp, fill.cpp
# and contested.cpp step by step on those owners, with the same ids 1..n,
# probe order, truncated probe sums and outcome codes.
#
# One rule reaches below regions: a seed of a pair kept where it stands is
# filled with its pixel overwritten whatever it holds, and when another
# seed's cell has taken its region meanwhile, the new cell is that one
# pixel inside the other's region.  No replay by regions can follow that;
# when it occurs, the whole image is read into memory and segmented in one
# call if it has at most the window budget of pixels, and otherwise the call
# stops with an error that says so.
#
# Coordinates.  Row r and column c of a slide are the pixel of terra's row r
# (counted from the top) and column c (from the left): cell (r - 1) * ncol
# + c of the raster, the pixel [r, c] of as.matrix(raster, wide = TRUE).

segment_slide <- function(lines, seeds, labels_file, tile = 4096,
                          shared = c("resolve", "merge"), fill_limit = Inf,
                          quiet = TRUE) {
  need_slide_packages()
  src <- slide_source(lines, "lines")
  dims <- c(src$nrow, src$ncol)
  s <- read_seeds(seeds, dims, "seeds")
  fill_limit <- check_fill_limit(fill_limit, 1)
  shared <- check_shared(shared)
  quiet <- check_flag(quiet, "quiet")
  tile <- check_tile(tile)
  target <- check_labels_file(labels_file)
  n <- length(s$id)

  grid <- tile_grid(dims, tile)
  work <- tempfile(paste0(".", basename(target), "-tiles-"),
                   tmpdir = dirname(target))
  if (!dir.create(work))
    stop(sprintf("could not create the working directory '%s' beside `labels_file`",
                 work), call. = FALSE)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)

  tiles <- run_tiles(src, grid, s, work)
  slide <- join_tiles(grid, tiles, s)
  budget <- slide_window_budget(tile)
  sure <- .Call(`_Morvatex_slide_sure_region`, fill_limit)
  codes <- native_segment_cells(matrix(0, 1L, 1L), matrix(0, 0L, 3L), 1,
                                FALSE)$codes
  replayed <- tryCatch(
    replay_segmentation(slide, s, dims, grid, tile, shared, fill_limit, sure,
                        codes, src, budget, work),
    morvatex_slide_pixel_rule = function(e) NULL)

  temp <- tempfile(paste0(".", basename(target), "-"), tmpdir = dirname(target),
                   fileext = ".tif")
  on.exit(unlink(paste0(temp, c("", ".aux.xml", ".aux.json"))), add = TRUE)
  if (is.null(replayed)) {
    x <- whole_slide_in_memory(src, s, seeds, fill_limit, shared, budget,
                               temp, target, tile)
  } else {
    res <- replayed$res
    final <- integer(length(replayed$owner))
    owned <- replayed$owner > 0L
    final[owned] <- s$id[replayed$owner[owned]]
    write_slide_labels(src, grid, slide, final, temp, work)
    seed_table <- seed_outcomes(s, res, function(row, col)
      replayed$owner_at(row, col))
    x <- slide_result(target, dims, tile, seed_table, res, fill_limit, shared,
                      slide_cell_table(slide, replayed$owner, s$id))
    reread <- replayed$window_pixels
  }
  # Pixels of `lines` read again after its tiles: windows for the fill
  # limit, or the whole image.
  x$pixels_reread <- if (is.null(replayed)) prod(as.double(dims)) else reread
  publish_file(temp, target)
  report_cells(x, x$in_empty_region, quiet)
  x$in_empty_region <- NULL
  x
}

need_slide_packages <- function() {
  for (pkg in c("terra", "future.apply")) {
    if (!requireNamespace(pkg, quietly = TRUE))
      stop(sprintf(paste0("segment_slide() needs the package %s; install it ",
                          "with install.packages(\"%s\")"), pkg, pkg),
           call. = FALSE)
  }
}

# What the workers need to read the line image themselves: a file and a
# band (a SpatRaster does not travel to another process), its size, and the
# raster whose geometry the labels take.
slide_source <- function(lines, arg = "lines") {
  if (is.character(lines)) {
    if (length(lines) != 1L || is.na(lines) || !nzchar(lines))
      stop(sprintf("`%s` must be one file name or a terra SpatRaster; got %s",
                   arg, describe_value(lines)), call. = FALSE)
    path <- path.expand(lines)
    if (!file.exists(path))
      stop(sprintf("`%s` names the file '%s', which does not exist", arg, path),
           call. = FALSE)
    # GDAL warns before terra fails; the error says it all.
    r <- tryCatch(suppressWarnings(terra::rast(path)), error = function(e)
      stop(sprintf("`%s`: '%s' could not be read as a raster (%s)", arg, path,
                   conditionMessage(e)), call. = FALSE))
    if (terra::nlyr(r) != 1L)
      stop(sprintf(paste0("`%s` ('%s') has %d layers, and a line image is one; ",
                          "pass the one to segment as terra::rast(file, ",
                          "lyrs = k)"), arg, path, terra::nlyr(r)),
           call. = FALSE)
    band <- 1L
  } else if (inherits(lines, "SpatRaster")) {
    r <- lines
    if (terra::nlyr(r) != 1L)
      stop(sprintf(paste0("`%s` has %d layers, and a line image is one; pass ",
                          "the one to segment, as x[[k]]"), arg, terra::nlyr(r)),
           call. = FALSE)
    from <- terra::sources(r, bands = TRUE)
    if (any(terra::inMemory(r)) || nrow(from) != 1L || !nzchar(from$source[1L]))
      stop(sprintf(paste0("`%s` is a SpatRaster held in memory; the workers ",
                          "read the slide from its file, so write it first ",
                          "with terra::writeRaster()"), arg), call. = FALSE)
    path <- from$source[1L]
    band <- as.integer(from$bands[1L])
  } else {
    stop(sprintf(paste0("`%s` must be a raster file name or a terra ",
                        "SpatRaster read from a file; got %s"), arg,
                 describe_object(lines)), call. = FALSE)
  }
  list(path = path, band = band, nrow = terra::nrow(r), ncol = terra::ncol(r),
       raster = r)
}

check_tile <- function(tile) {
  # A tile's regions are numbered in ints, and its union-find takes half a
  # slot a pixel: 46340^2 is the largest square below 2^31.  The slide
  # measurements' exact per-tile sums rely on the same bound.
  if (!is.numeric(tile) || length(tile) != 1L || is.na(tile) || tile < 1 ||
      tile > 46340 || tile != trunc(tile))
    stop(sprintf(paste0("`tile` must be a whole number of pixels from 1 to ",
                        "46340, the side of a square tile; got %s"),
                 describe_value(tile)), call. = FALSE)
  as.integer(tile)
}

check_labels_file <- function(file, arg = "labels_file") {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    stop(sprintf("`%s` must be one file name; got %s", arg, describe_value(file)),
         call. = FALSE)
  file <- path.expand(file)
  dir <- dirname(file)
  if (!dir.exists(dir))
    stop(sprintf(paste0("`%s` is to go into the directory '%s', which does ",
                        "not exist; create it first or name another"), arg, dir),
         call. = FALSE)
  link <- Sys.readlink(file)
  if (dir.exists(file) || (!is.na(link) && nzchar(link)) ||
      (file.exists(file) && !utils::file_test("-f", file)))
    stop(sprintf(paste0("`%s` names '%s', which is not a regular file; give ",
                        "the name of a file to write"), arg, file),
         call. = FALSE)
  file.path(normalizePath(dir), basename(file))
}

# The largest window that the main process reads in one piece: a region's
# bounding box to decide a fill limit, or the whole image when a rule
# reaches below regions.
slide_window_budget <- function(tile) {
  set <- getOption("Morvatex.slide_window_pixels")
  if (is.numeric(set) && length(set) == 1L && !is.na(set)) return(set)
  max(4 * as.double(tile)^2, 2^24)
}

# Tiles in row-major order: tile k covers rows r0 .. r0 + h - 1 and columns
# c0 .. c0 + w - 1, 1-based.
tile_grid <- function(dims, tile) {
  r0 <- seq.int(1L, dims[1L], by = tile)
  c0 <- seq.int(1L, dims[2L], by = tile)
  g <- expand.grid(j = seq_along(c0), i = seq_along(r0))
  data.frame(k = seq_len(nrow(g)), i = g$i, j = g$j,
             r0 = r0[g$i], c0 = c0[g$j],
             h = pmin(r0[g$i] + tile - 1L, dims[1L]) - r0[g$i] + 1L,
             w = pmin(c0[g$j] + tile - 1L, dims[2L]) - c0[g$j] + 1L)
}

tile_file <- function(work, k) file.path(work, sprintf("tile-%d.bin", k))

# The tiles on future's workers.  Each task reads its own window of the
# file, labels the regions there and writes their labels (row-major, 4
# bytes a pixel) into the working directory, and hands back what the join
# needs: the regions' statistics, the labels along its four edges and
# those at its seeds.
run_tiles <- function(src, grid, s, work) {
  jobs <- lapply(seq_len(nrow(grid)), function(k) {
    t <- as.list(grid[k, ])
    inside <- s$row >= t$r0 & s$row < t$r0 + t$h & s$col >= t$c0 &
      s$col < t$c0 + t$w
    t$seed_rows <- which(inside)
    t$seed_at <- (s$row[inside] - t$r0) * t$w + (s$col[inside] - t$c0) + 1
    t
  })
  tiles <- length(jobs)
  progress <- if (requireNamespace("progressr", quietly = TRUE))
    progressr::progressor(steps = tiles) else function(...) invisible(NULL)
  # The task is the package's own function, not a closure of this frame,
  # so that the futures carry only the file's name and each tile's job, not
  # the seeds, the grid or the SpatRaster.
  future.apply::future_lapply(jobs, slide_tile_task, path = src$path,
                              band = src$band, work = work, tiles = tiles,
                              progress = progress, future.seed = NULL)
}

# The mask of a tile's free pixels (1 free, 0 line), row-major, one byte a
# pixel, read in strips of about a million pixels so that the doubles
# terra gives (and its own copy of them) never cover the tile; a value
# other than 0 and -1 stops the task.
read_tile_mask <- function(path, band, t) {
  # GDAL would keep the decoded blocks of the file (up to 5% of the
  # machine's memory) in a worker that reads each strip once.
  cache <- terra::gdalCache()
  terra::gdalCache(min(cache, 64))
  on.exit(terra::gdalCache(cache), add = TRUE)
  r <- terra::rast(path, lyrs = band)
  terra::readStart(r)
  on.exit(terra::readStop(r), add = TRUE)
  free <- raw(t$w * t$h)
  step <- max(1L, min(t$h, 2^20 %/% t$w))
  for (from in seq(0L, t$h - 1L, by = step)) {
    rows <- min(step, t$h - from)
    v <- terra::readValues(r, row = t$r0 + from, nrows = rows, col = t$c0,
                           ncols = t$w)
    is_free <- v == 0
    bad <- which(!is_free & v != -1 | is.na(v))
    if (length(bad)) {
      k <- bad[1L] - 1
      stop(sprintf(paste0("`lines` may hold only 0 (free) and -1 (line), but ",
                          "[%d, %d] holds %s; map the image to 0 and -1 first"),
                   as.integer(t$r0 + from + k %/% t$w), as.integer(t$c0 + k %% t$w),
                   format(v[[bad[1L]]])), call. = FALSE)
    }
    free[from * t$w + seq_len(rows * t$w)] <- as.raw(is_free)
  }
  free
}

# A garbage collection once `pixels` worth of labels have been let go, when
# that is a large part of what the process holds.
collect_after <- function(pixels) {
  if (pixels >= 2^22) gc(verbose = FALSE)
  invisible(NULL)
}

slide_tile_task <- function(t, path, band, work, tiles, progress) {
  where <- sprintf("tile %d of %d (rows %d to %d, columns %d to %d)", t$k,
                   tiles, t$r0, t$r0 + t$h - 1L, t$c0, t$c0 + t$w - 1L)
  withCallingHandlers({
    free <- read_tile_mask(path, band, t)
    res <- .Call(`_Morvatex_slide_tile_regions`, free, t$w, t$h)
    rm(free)
    lab <- res$labels
    con <- file(tile_file(work, t$k), "wb")
    writeBin(lab, con)
    close(con)
    w <- t$w
    h <- t$h
    out <- list(area = res$area, row_sum = res$row_sum, col_sum = res$col_sum,
                row_min = res$row_min, row_max = res$row_max,
                col_min = res$col_min, col_max = res$col_max,
                top = lab[seq_len(w)], bottom = lab[(h - 1) * w + seq_len(w)],
                left = lab[(seq_len(h) - 1) * w + 1], right = lab[seq_len(h) * w],
                seed_rows = t$seed_rows, seed_label = lab[t$seed_at])
    # A worker takes tile after tile; without a collection here the last
    # tile's labels were still held when the next was read, and a worker
    # took twice a tile's memory.  Small tiles are left to R: a collection
    # costs the whole session's heap each time.
    rm(res, lab)
    collect_after(w * h)
    progress()
    out
  }, error = function(e) {
    stop(sprintf("%s: %s", where, conditionMessage(e)), call. = FALSE)
  })
}

# The slide's regions from the tiles': node numbers (tile k's region l is
# node offset[k] + l), the region of every node, each region's statistics
# (0-based sums over the slide's rows and columns, 1-based bounds) and the
# region of every seed (0 on a line).
join_tiles <- function(grid, tiles, s) {
  count <- vapply(tiles, function(t) length(t$area), 0)
  total <- sum(count)
  check_region_count(total)
  offset <- c(0, cumsum(count))[seq_along(tiles)]
  a <- list()
  b <- list()
  pair <- function(left, right, oa, ob) {
    both <- left > 0L & right > 0L
    key <- unique(cbind(left[both] + oa, right[both] + ob))
    a[[length(a) + 1L]] <<- as.integer(key[, 1L])
    b[[length(b) + 1L]] <<- as.integer(key[, 2L])
  }
  k_at <- matrix(NA_integer_, max(grid$i), max(grid$j))
  k_at[cbind(grid$i, grid$j)] <- grid$k
  for (k in grid$k) {
    i <- grid$i[k]
    j <- grid$j[k]
    if (j < ncol(k_at)) {
      q <- k_at[i, j + 1L]
      pair(tiles[[k]]$right, tiles[[q]]$left, offset[k], offset[q])
    }
    if (i < nrow(k_at)) {
      q <- k_at[i + 1L, j]
      pair(tiles[[k]]$bottom, tiles[[q]]$top, offset[k], offset[q])
    }
  }
  region <- .Call(`_Morvatex_slide_join_regions`, as.integer(total),
                  as.integer(unlist(a, use.names = FALSE)),
                  as.integer(unlist(b, use.names = FALSE)))
  node_stat <- function(name, shift) {
    unlist(lapply(grid$k, function(k) tiles[[k]][[name]] + shift(k)),
           use.names = FALSE)
  }
  no <- function(k) 0
  area <- node_stat("area", no)
  row_sum <- node_stat("row_sum", no) +
    area * rep(grid$r0 - 1, count)
  col_sum <- node_stat("col_sum", no) +
    area * rep(grid$c0 - 1, count)
  regions <- if (total) max(region) else 0L
  first <- function(v, decreasing) {
    o <- order(region, v, decreasing = c(FALSE, decreasing), method = "radix")
    keep <- !duplicated(region[o])
    out <- integer(regions)
    out[region[o][keep]] <- v[o][keep]
    out
  }
  stats <- list(
    area = as.vector(rowsum(area, region, reorder = TRUE)),
    row_sum = as.vector(rowsum(row_sum, region, reorder = TRUE)),
    col_sum = as.vector(rowsum(col_sum, region, reorder = TRUE)),
    row_min = first(node_stat("row_min", function(k) grid$r0[k]), FALSE),
    row_max = first(node_stat("row_max", function(k) grid$r0[k]), TRUE),
    col_min = first(node_stat("col_min", function(k) grid$c0[k]), FALSE),
    col_max = first(node_stat("col_max", function(k) grid$c0[k]), TRUE))
  if (!regions) stats <- lapply(stats, function(v) v[0])
  seed_region <- integer(length(s$id))
  for (k in grid$k) {
    t <- tiles[[k]]
    on_free <- t$seed_label > 0L
    seed_region[t$seed_rows[on_free]] <-
      region[offset[k] + t$seed_label[on_free]]
  }
  list(offset = offset, count = count, region = region, stats = stats,
       seed_region = seed_region)
}

# Regions are numbered in ints, and so are the cells of the labels file.
check_region_count <- function(total) {
  if (total > .Machine$integer.max)
    stop(sprintf(paste0("the slide has %s regions of free pixels, more than ",
                        "2^31 - 1, which 32-bit labels cannot number; ",
                        "segment it in parts"), count_text(total)),
         call. = FALSE)
  invisible(total)
}

# The region (0 on a line, -1 beyond the slide) of 1-based pixels, from the
# tiles' label files; each tile's file is read once, whole.
regions_at <- function(rows, cols, grid, tile, slide, work, dims) {
  out <- rep(-1L, length(rows))
  inside <- rows >= 1L & rows <= dims[1L] & cols >= 1L & cols <= dims[2L]
  if (!any(inside)) return(out)
  ti <- (rows - 1L) %/% tile + 1L
  tj <- (cols - 1L) %/% tile + 1L
  k_at <- matrix(NA_integer_, max(grid$i), max(grid$j))
  k_at[cbind(grid$i, grid$j)] <- grid$k
  k <- rep(NA_integer_, length(rows))
  k[inside] <- k_at[cbind(ti[inside], tj[inside])]
  for (q in unique(k[inside])) {
    at <- which(inside & k == q)
    lab <- readBin(tile_file(work, q), "integer", n = grid$h[q] * grid$w[q])
    l <- lab[(rows[at] - grid$r0[q]) * grid$w[q] + (cols[at] - grid$c0[q]) + 1]
    out[at] <- ifelse(l > 0L, slide$region[slide$offset[q] + pmax(l, 1L)], 0L)
    rm(lab)
    collect_after(grid$h[q] * grid$w[q])
  }
  out
}

# The one call's driver and resolution replayed on the regions' owners (see
# the top of this file).  Ids are the table's rows 1..n, as the routine
# numbers them.  Returns the routine's result for seed_outcomes(), with the
# owner of every region and the cell at every merged seed; signals
# `morvatex_slide_pixel_rule` when a rule reaches below regions.
replay_segmentation <- function(slide, s, dims, grid, tile, shared,
                                fill_limit, sure, codes, src, budget, work) {
  code <- function(reason) match(reason, codes$reason) - 1L
  kept <- which(is.na(codes$reason))[1L] - 1L
  by_limit <- code("fill_limit")
  merged <- code("shared_cell_merged")
  from_line <- list(moved = code("moved_off_line"),
                    no_free = code("line_no_free_neighbour"),
                    apart = code("line_between_regions"))
  from_pair <- list(moved = code("shared_cell_moved"),
                    no_free = code("shared_cell_dropped"),
                    apart = code("shared_cell_dropped"))
  n <- length(s$id)
  st <- slide$stats
  g <- slide$seed_region
  sure_g <- st$area <= sure
  outcome <- rep(kept, n)
  x <- s$row
  y <- s$col
  owner <- integer(length(st$area))
  cell_region <- integer(n)

  lines_raster <- NULL
  window_pixels <- 0
  # Whether the fill of region q from (px, py) is abandoned: the same fill
  # on the window of the region's bounding box.
  abandoned <- function(q, px, py) {
    h <- st$row_max[q] - st$row_min[q] + 1
    w <- st$col_max[q] - st$col_min[q] + 1
    if (h * w > budget)
      stop(sprintf(paste0("a region of %s pixels whose bounding box is %d x %d ",
                          "(rows %d to %d, columns %d to %d) would have to be ",
                          "read whole to decide the fill limit (%s waiting ",
                          "pixels), more than the %s pixels that the main ",
                          "process reads at once; pass `fill_limit` = Inf, or ",
                          "raise options(Morvatex.slide_window_pixels = ...)"),
                   count_text(st$area[q]), h, w, st$row_min[q], st$row_max[q],
                   st$col_min[q], st$col_max[q], format(fill_limit),
                   count_text(budget)), call. = FALSE)
    if (is.null(lines_raster)) {
      lines_raster <<- terra::rast(src$path, lyrs = src$band)
      terra::readStart(lines_raster)
    }
    v <- terra::readValues(lines_raster, row = st$row_min[q], nrows = h,
                           col = st$col_min[q], ncols = w)
    window_pixels <<- window_pixels + h * w
    m <- matrix(as.double(v), h, w, byrow = TRUE)
    one <- matrix(c(1, px - st$row_min[q], py - st$col_min[q]), 1L, 3L)
    native_segment_cells(m, one, fill_limit, FALSE)$outcome[1L] == by_limit
  }
  on.exit(if (!is.null(lines_raster)) terra::readStop(lines_raster), add = TRUE)

  # The pass in table order.  A region whose fills cannot be abandoned goes
  # through its seeds by a rule that needs no loop: with "resolve", its
  # first seed fills it, the second contests and erases that cell, the third
  # fills it again, and so on; with "merge", the first fills it and the
  # others join.  The seeds of other regions are taken one by one, and
  # those on lines are contested alone.
  on_free <- which(g > 0L)
  o <- on_free[order(g[on_free], on_free)]
  go <- g[o]
  rank <- sequence(rle(go)$lengths)
  last <- c(go[-1L] != go[-length(go)], TRUE)
  safe <- sure_g[go]
  pair_a <- integer()
  pair_b <- integer()
  if (shared == "merge") {
    outcome[o[safe & rank > 1L]] <- merged
    firsts <- o[safe & rank == 1L]
  } else {
    even <- safe & rank %% 2L == 0L
    pair_a <- o[even]
    pair_b <- o[which(even) - 1L]
    firsts <- o[safe & last & rank %% 2L == 1L]
  }
  owner[g[firsts]] <- firsts
  cell_region[firsts] <- g[firsts]
  for (r in sort(o[!safe])) {
    q <- g[r]
    if (owner[q] == 0L) {
      if (abandoned(q, x[r], y[r])) {
        outcome[r] <- by_limit
        x[r] <- NA_integer_
        y[r] <- NA_integer_
      } else {
        owner[q] <- r
        cell_region[r] <- q
      }
    } else if (shared == "merge") {
      outcome[r] <- merged
    } else {
      pair_a <- c(pair_a, r)
      pair_b <- c(pair_b, owner[q])
      cell_region[owner[q]] <- 0L
      owner[q] <- 0L
    }
  }
  on_line <- which(g == 0L)
  first <- c(pair_a, on_line)
  second <- c(pair_b, rep(-1L, length(on_line)))
  by_row <- order(first)
  first <- first[by_row]
  second <- second[by_row]

  # The regions on the cross of distance 0 to 4 around every contested
  # seed: column 1 the seed's own, then for d = 1 .. 4 the probe positions
  # (x - d, y), (x, y - d), (x + d, y), (x, y + d).
  probed <- unique(c(first, second[second > 0L]))
  dx <- c(0L, rep(c(-1L, 0L, 1L, 0L), 4L) * rep(1:4, each = 4L))
  dy <- c(0L, rep(c(0L, -1L, 0L, 1L), 4L) * rep(1:4, each = 4L))
  around <- matrix(regions_at(rep(x[probed], each = 17L) + dx,
                              rep(y[probed], each = 17L) + dy, grid, tile,
                              slide, work, dims),
                   ncol = 17L, byrow = TRUE)
  at <- integer(n)
  at[probed] <- seq_along(probed)
  x0 <- x
  y0 <- y
  probe_cols <- function(d) 1L + (d - 1L) * 4L + 1:4

  value <- function(q) ifelse(q > 0L, owner[pmax(q, 1L)], -1L)
  below_regions <- function()
    stop(structure(class = c("morvatex_slide_pixel_rule", "error", "condition"),
                   list(message = "a fill in place on a pixel of another cell",
                        call = NULL)))
  fill <- function(r, q, px, py) {
    if (q <= 0L || owner[q] != 0L) below_regions()
    if (!sure_g[q] && abandoned(q, px, py)) {
      outcome[r] <<- by_limit
      x[r] <<- NA_integer_
      y[r] <<- NA_integer_
      return(FALSE)
    }
    owner[q] <<- r
    cell_region[r] <<- q
    outcome[r] <<- kept
    TRUE
  }
  remove_coord <- function(r) {
    x[r] <<- NA_integer_
    y[r] <<- NA_integer_
    q <- cell_region[r]
    if (q > 0L) {
      owner[q] <<- 0L
      cell_region[r] <<- 0L
    }
  }
  # Truncated toward zero after every addition, R's NA beyond int.
  probe_sum <- function(r, d) {
    sum <- 0
    for (v in value(around[at[r], probe_cols(d)])) {
      sum <- sum + v
      if (sum > .Machine$integer.max || sum < -.Machine$integer.max - 1)
        sum <- -.Machine$integer.max - 1
    }
    sum
  }
  move <- function(r, d, why) {
    q <- around[at[r], probe_cols(d)]
    free <- value(q) == 0L
    px <- x0[r] + c(-d, 0L, d, 0L)
    py <- y0[r] + c(0L, -d, 0L, d)
    chosen <- which(free)[1L]
    if (is.na(chosen)) {
      remove_coord(r)
      outcome[r] <<- why$no_free
      return(0L)
    }
    filled <- fill(r, q[chosen], px[chosen], py[chosen])
    x[r] <<- px[chosen]
    y[r] <<- py[chosen]
    later <- seq_len(4L) > chosen
    if (any(value(q[later]) == 0L) || !filled) {
      remove_coord(r)
      if (filled) outcome[r] <<- why$apart
      return(0L)
    }
    outcome[r] <<- why$moved
    1L
  }
  fill_and_move <- function(stay, go, d) {
    filled <- fill(stay, around[at[stay], 1L], x0[stay], y0[stay])
    as.integer(filled) + move(go, d, from_pair)
  }
  settle_pair <- function(a, b) {
    for (d in 1:3) {
      ga <- probe_sum(a, d)
      hb <- probe_sum(b, d)
      if (ga < 0 && hb < 0) break
      if (ga == 0 && hb < 0) return(fill_and_move(a, b, d + 1L))
      if (hb == 0 && ga < 0) return(fill_and_move(b, a, d + 1L))
    }
    for (r in c(a, b)) {
      x[r] <<- NA_integer_
      y[r] <<- NA_integer_
      outcome[r] <<- from_pair$no_free
    }
    0L
  }
  solved <- 0L
  issues <- 0L
  for (e in seq_along(first)) {
    if (second[e] < 0L) {
      issues <- issues + 1L
      solved <- solved + move(first[e], 1L, from_line)
    } else {
      issues <- issues + 2L
      solved <- solved + settle_pair(first[e], second[e])
    }
  }

  dropped <- is.na(x)
  table <- cbind(id = seq_len(n), x = ifelse(dropped, -1, x - 1),
                 y = ifelse(dropped, -1, y - 1))
  start <- g > 0L
  in_empty <- start & owner[pmax(g, 1L)] == 0L
  empty <- unique(g[in_empty])
  res <- list(outcome = outcome, codes = codes, seeds = table,
              solved = solved, issues = issues, in_empty_region = in_empty,
              empty_regions = length(empty), empty_pixels = sum(st$area[empty]))
  # A merged seed never moves, so the cell at its pixel is its region's.
  at_merged <- owner[pmax(g, 1L)][outcome == merged]
  list(res = res, owner = owner, owner_at = function(row, col) at_merged,
       window_pixels = window_pixels)
}

# The per-cell table of cell_table() from the regions' statistics: every
# cell is one whole region.
slide_cell_table <- function(slide, owner, ids) {
  st <- slide$stats
  q <- which(owner > 0L)
  id <- ids[owner[q]]
  o <- order(id)
  q <- q[o]
  a <- st$area[q]
  data.frame(id = as_ids(id[o]), area = as_ids(a),
             row = st$row_sum[q] / a + 1, col = st$col_sum[q] / a + 1,
             row_min = as.integer(st$row_min[q]),
             row_max = as.integer(st$row_max[q]),
             col_min = as.integer(st$col_min[q]),
             col_max = as.integer(st$col_max[q]))
}

slide_result <- function(target, dims, tile, seed_table, res, fill_limit,
                         shared, cells) {
  structure(list(labels_file = target, dim = as.integer(dims),
                 tile = tile, seeds = seed_table, cells = cells,
                 solved = as.integer(res$solved),
                 issues = as.integer(res$issues),
                 fill_limit = fill_limit, shared = shared,
                 empty_regions = c(regions = res$empty_regions,
                                   pixels = res$empty_pixels),
                 in_empty_region = res$in_empty_region),
            class = "morvatex_slide")
}

# An empty raster of the slide's geometry, to be written as 32-bit labels,
# tiled and compressed, under `temp`.
start_labels_raster <- function(src, temp) {
  out <- terra::rast(src$raster)
  names(out) <- "cell"
  terra::writeStart(out, filename = temp, overwrite = TRUE, filetype = "GTiff",
                    datatype = "INT4S",
                    gdal = c("TILED=YES", "COMPRESS=DEFLATE", "ZLEVEL=1",
                             paste0("NUM_THREADS=", morvatex_threads())))
  out
}

# The labels, band of tiles by band and a few rows at a time: each tile's
# label file is read once, in order, and its regions mapped to their cells
# (`final`, by slide region, 0 for none); lines keep -1, as in the labels
# of segment_cells().
write_slide_labels <- function(src, grid, slide, final, temp, work) {
  # GDAL's block cache (5% of the machine's memory by default) held over a
  # GiB of written blocks at 16384^2; a band of tiles needs far less.
  cache <- terra::gdalCache()
  terra::gdalCache(min(cache, 256))
  on.exit(terra::gdalCache(cache), add = TRUE)
  out <- start_labels_raster(src, temp)
  done <- FALSE
  on.exit(if (!done) try(terra::writeStop(out), silent = TRUE), add = TRUE)
  ncol <- src$ncol
  for (i in unique(grid$i)) {
    ks <- grid$k[grid$i == i]
    h <- grid$h[ks[1L]]
    r0 <- grid$r0[ks[1L]]
    maps <- lapply(ks, function(k)
      c(-1L, final[slide$region[slide$offset[k] + seq_len(slide$count[k])]]))
    step <- max(1L, min(h, floor(2^22 / ncol)))
    for (from in seq(0L, h - 1L, by = step)) {
      rows <- min(step, h - from)
      block <- matrix(0L, ncol, rows)
      for (m in seq_along(ks)) {
        k <- ks[m]
        w <- grid$w[k]
        lab <- read_tile_rows(tile_file(work, k), from * w, rows * w)
        block[grid$c0[k] - 1L + seq_len(w), ] <- maps[[m]][lab + 1L]
      }
      terra::writeValues(out, as.vector(block), r0 + from, rows)
    }
    # What a band left behind (its tiles' labels, mapped) is let go before
    # the next: the main process holds one band's chunks at a time.
    collect_after(h * ncol)
  }
  terra::writeStop(out)
  done <- TRUE
  invisible(temp)
}

# `n` labels of a tile's file from label `skip` on.  Opened for each read:
# a band of a wide slide in small tiles has more tiles than R has
# connections.
read_tile_rows <- function(path, skip, n) {
  con <- file(path, "rb")
  on.exit(close(con))
  if (skip > 0) seek(con, 4 * skip)
  readBin(con, "integer", n = n)
}

# When a rule reaches below regions: the whole image in memory, segmented in
# one call, if it fits the window budget.
whole_slide_in_memory <- function(src, s, seeds, fill_limit, shared, budget,
                                  temp, target, tile) {
  npix <- as.double(src$nrow) * src$ncol
  if (npix > budget)
    stop(sprintf(paste0("`seeds` need a rule that tiles cannot follow (a ",
                        "seed of a pair kept in place on a pixel that another ",
                        "seed's cell holds), and the slide's %s pixels are ",
                        "more than the %s that the main process reads at ",
                        "once; raise options(Morvatex.slide_window_pixels = ",
                        "...) to segment it in memory"), count_text(npix),
                 count_text(budget)), call. = FALSE)
  m <- terra::as.matrix(terra::rast(src$path, lyrs = src$band), wide = TRUE)
  storage.mode(m) <- "double"
  cells <- withCallingHandlers(
    segment_cells(m, seeds, fill_limit = fill_limit, shared = shared),
    morvatex_fill_limit = function(w) invokeRestart("muffleWarning"),
    morvatex_empty_regions = function(w) invokeRestart("muffleWarning"))
  out <- start_labels_raster(src, temp)
  terra::writeValues(out, as.vector(t(cells$labels)), 1L, src$nrow)
  terra::writeStop(out)
  start <- cbind(s$row, s$col)
  res <- list(solved = cells$solved, issues = cells$issues,
              empty_regions = cells$empty_regions[["regions"]],
              empty_pixels = cells$empty_regions[["pixels"]],
              in_empty_region = m[start] == 0 & cells$labels[start] == 0L)
  slide_result(target, dim(m), tile, cells$seeds, res, fill_limit, shared,
               cell_table(cells))
}

publish_file <- function(temp, target) {
  if (!file.rename(temp, target))
    stop(sprintf("could not move the labels written to '%s' to '%s'", temp,
                 target), call. = FALSE)
  invisible(target)
}

summary.morvatex_slide <- function(object, ...) {
  x <- summary.morvatex_cells(object, ...)
  x$labels_file <- object$labels_file
  x$tile <- object$tile
  class(x) <- c("summary.morvatex_slide", class(x))
  x
}

print.summary.morvatex_slide <- function(x, ...) {
  cat(sprintf("Labels in %s (tiles of %d pixels)\n", x$labels_file, x$tile))
  NextMethod()
}

print.morvatex_slide <- function(x, ...) {
  cat("<morvatex_slide>\n")
  print(summary(x))
  invisible(x)
}
