# Slides: segment_slide() on line images written to GeoTIFF files, cut into
# tiles from 1 pixel to larger than the image, with seeds on lines, at the
# edges, sharing regions, in both shared modes and at small fill limits.
# A call must end in a plain R error that names an argument at fault (a
# value other than 0 and -1 in the file, a seed outside the image), leaving
# no labels file, or in the labels, seed table, per-cell table and counts of
# segment_cells() on the image in memory, the one call that the tiles must
# reproduce (its own family checks it against the rules).

slide_names <- "segment_slide"

slide_lines <- function(opt) {
  m <- region_image(list(max_side = min(opt$max_side, 60)))
  if (length(m) > 4000) m <- m[seq_len(min(nrow(m), 60)), seq_len(min(ncol(m), 60)), drop = FALSE]
  if (!length(m)) m <- matrix(0, 3, 3)
  odd <- !(m %in% c(0, -1))
  m[odd] <- -1
  if (chance(0.05)) m[sample.int(length(m), 1)] <- pick(c(2, 0.5, NA))
  m
}

slide_seeds <- function(m) {
  n <- sample(0:30, 1)
  free <- free_positions(m)
  take <- function(k) {
    if (nrow(free) && chance(0.7)) free[sample.int(nrow(free), k, replace = TRUE), , drop = FALSE] + 1
    else cbind(sample.int(nrow(m), k, replace = TRUE), sample.int(ncol(m), k, replace = TRUE))
  }
  rc <- take(n)
  s <- data.frame(row = as.numeric(rc[, 1]), col = as.numeric(rc[, 2]))
  if (n && chance(0.05)) s$row[sample.int(n, 1)] <- pick(c(0, nrow(m) + 1))
  if (n && chance(0.2)) s$id <- sample.int(1e6, n)
  s
}

build_slide_case <- function(opt, routine) {
  m <- slide_lines(opt)
  file <- tempfile(fileext = ".tif")
  terra::writeRaster(terra::rast(m), file, datatype = "FLT8S")
  args <- list(lines = file, seeds = slide_seeds(m),
               labels_file = tempfile(fileext = ".tif"),
               tile = pick(c(1:9, 16, 64)),
               shared = pick(c("resolve", "merge")),
               fill_limit = pick(c(Inf, 1, 2, 3, 5, 10, 40, 1000)))
  c(list(routine = routine, args = args, alias = NA_character_, via = "R", chain = FALSE,
         image = m),
    draw_threads(args, opt))
}

# The seeds are checked against the slide's size before any tile is read,
# and the values only as the tiles are read: with both at fault, either may
# be named.
slide_problems <- function(case, a) {
  m <- case$image
  s <- a$seeds
  c(if (any(s$row < 1 | s$row > nrow(m) | s$col < 1 | s$col > ncol(m))) "seeds",
    if (!all(m %in% c(0, -1))) "lines")
}

check_slide_case <- function(case, before, args, out, alias = NA_character_) {
  bad <- slide_problems(case, before)
  pre <- common_findings(case, before, args, out, fault = fault_of(bad), named = bad,
                         expected = c("morvatex_fill_limit", "morvatex_empty_regions"),
                         failed = function()
                           if (file.exists(before$labels_file)) "a failed call left a labels file")
  f <- pre$findings
  if (pre$done) return(f)
  a <- before
  one <- suppressWarnings(segment_cells(case$image, a$seeds, fill_limit = a$fill_limit,
                                        shared = a$shared))
  got <- out$result
  note_compared("segment_slide")
  labels <- unname(terra::as.matrix(terra::rast(a$labels_file), wide = TRUE))
  if (!identical(labels, unname(one$labels) + 0)) f <- c(f, "the labels differ from one call's")
  if (!identical(got$seeds, one$seeds)) f <- c(f, "the seed table differs from one call's")
  if (!identical(got$cells, cell_table(one))) f <- c(f, "the per-cell table differs from one call's")
  if (!identical(c(got$solved, got$issues), c(one$solved, one$issues)))
    f <- c(f, "the counts of contested seeds differ from one call's")
  if (!identical(got$empty_regions, one$empty_regions))
    f <- c(f, "the regions with no cell differ from one call's")
  f
}

if (installed("terra") && installed("future.apply"))
  register_family("slides", slide_names, build = build_slide_case, check = check_slide_case,
                  describe = describe_interface_case, share = 0.02, stream = 8901234)
