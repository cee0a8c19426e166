# watershed_cells(): cells flooded from markers over the values of an image
# (src/flood.cpp states the rule and why its fast queues give the plain
# heap's result).

# What can become of a seed or marker here, in the order of the native
# outcome codes: kept, dropped outside the flood, merged into the cell of an
# earlier seed on the same pixel.
flood_reasons <- c("outside_mask", "same_pixel")

# The queue the native routine is told to use: "auto", or one forced by the
# option Morvatex.watershed_queue ("heap", "levels" on the labels' own
# state, "ranks"), which only the tests set, to compare the fast queues with
# the plain heap.
flood_queues <- c("auto", "heap", "levels", "ranks")
flood_queue <- function() {
  q <- getOption("Morvatex.watershed_queue", "auto")
  match(q, flood_queues) - 1L
}

native_watershed_cells <- function(image, markers, seed_index, seed_id, mask,
                                   options) {
  .Call(`_Morvatex_watershed_cells`, image, markers, seed_index, seed_id,
        mask, options)
}

check_flood_image <- function(image) {
  if (!is.matrix(image) || !is.numeric(image))
    stop(sprintf(paste0("`image` must be a numeric matrix of the values to ",
                        "flood (a stain, its gradient, or minus a distance ",
                        "map); got %s"), describe_object(image)), call. = FALSE)
  if (!is.double(image)) storage.mode(image) <- "double"
  image
}

# A seed table (a data frame or a matrix with columns `row` and `col`), a
# label image of markers of the image's size, or a result whose labels are
# the markers.  Returns list(markers) or list(table).
read_flood_seeds <- function(seeds, dims) {
  if (inherits(seeds, "morvatex_cells")) seeds <- label_image(seeds, "seeds")
  table <- is.data.frame(seeds) ||
    (is.matrix(seeds) && all(c("row", "col") %in% colnames(seeds)))
  if (table) return(list(table = read_seeds(seeds, dims, "seeds")))
  if (!is.matrix(seeds) || !is.numeric(seeds))
    stop(sprintf(paste0("`seeds` must be a seed table (a data frame or ",
                        "matrix with columns `row` and `col`, 1-based) or a ",
                        "label image of markers (a numeric matrix of ids, ",
                        "0 for no marker, of the image's size); got %s"),
                 describe_object(seeds)), call. = FALSE)
  if (!identical(dim(seeds), dims))
    stop(sprintf(paste0("`seeds` is a %d x %d label image but `image` is ",
                        "%d x %d; give markers of the image's size, or a ",
                        "seed table with columns `row` and `col`"),
                 nrow(seeds), ncol(seeds), dims[1L], dims[2L]), call. = FALSE)
  check_label_values(seeds, "seeds")
  list(markers = seeds)
}

check_flood_mask <- function(mask, dims) {
  if (is.null(mask)) return(NULL)
  if (!is.matrix(mask) || !is.logical(mask))
    stop(sprintf(paste0("`mask` must be NULL (flood every pixel) or a ",
                        "logical matrix with TRUE where cells may grow; got %s"),
                 describe_object(mask)), call. = FALSE)
  if (!identical(dim(mask), dims))
    stop(sprintf("`mask` is %d x %d but `image` is %d x %d; give a mask of the image's size",
                 nrow(mask), ncol(mask), dims[1L], dims[2L]), call. = FALSE)
  bad <- which(is.na(mask))
  if (length(bad)) stop_mask_na(mask, bad[1L], "mask")
  mask
}

check_compactness <- function(compactness) {
  if (!is.numeric(compactness) || length(compactness) != 1L ||
      !is.finite(compactness) || compactness < 0)
    stop(sprintf(paste0("`compactness` must be a single finite number of at ",
                        "least 0 (0 for the plain watershed); got %s"),
                 describe_value(compactness)), call. = FALSE)
  as.double(compactness)
}

watershed_cells <- function(image, seeds, mask = NULL, connectivity = 4,
                            compactness = 0, lines = FALSE) {
  image <- check_flood_image(image)
  dims <- dim(image)
  s <- read_flood_seeds(seeds, dims)
  mask <- check_flood_mask(mask, dims)
  connectivity <- check_connectivity(connectivity)  # nuclei.R
  compactness <- check_compactness(compactness)
  lines <- check_flag(lines, "lines")
  options <- c(connectivity, compactness, lines, flood_queue())

  if (!is.null(s$table)) {
    t <- s$table
    index <- (t$col - 1) * dims[1L] + (t$row - 1)
    res <- native_watershed_cells(image, NULL, as.double(index), t$id, mask,
                                  options)
    outcome <- res$outcome
    id <- t$id
    start_row <- t$row
    start_col <- t$col
    row <- t$row
    col <- t$col
    cell <- res$cell
  } else {
    res <- native_watershed_cells(image, s$markers, double(), integer(), mask,
                                  options)
    id <- res$id
    start_row <- as.integer((res$first - 1) %% dims[1L] + 1)
    start_col <- as.integer((res$first - 1) %/% dims[1L] + 1)
    kept <- res$kept > 0
    outcome <- ifelse(kept, 0L, 1L)
    row <- as.integer((res$kept - 1) %% dims[1L] + 1)
    col <- as.integer((res$kept - 1) %/% dims[1L] + 1)
    cell <- ifelse(kept, id, NA_integer_)
  }
  status <- factor(c("kept", "dropped", "merged")[outcome + 1L],
                   levels = seed_status)
  reason <- factor(c(NA, flood_reasons)[outcome + 1L], levels = flood_reasons)
  dropped <- status == "dropped"
  row[dropped] <- NA_integer_
  col[dropped] <- NA_integer_
  seed_table <- data.frame(id = id, row = row, col = col,
                           start_row = start_row, start_col = start_col,
                           status = status, reason = reason,
                           cell = as.integer(cell))
  structure(list(labels = res$labels, seeds = seed_table,
                 solved = 0L, issues = 0L, fill_limit = Inf,
                 shared = "resolve",
                 empty_regions = c(regions = 0, pixels = 0),
                 flood = sprintf("%d-connected%s%s", as.integer(connectivity),
                                 if (compactness > 0)
                                   sprintf(", compactness %s", format(compactness)) else "",
                                 if (lines) ", with lines" else "")),
            class = "morvatex_cells")
}
