# The inputs of one side, shared by the cases (the `ctx` that a case's
# setup receives).

# The largest side drawn as one tissue.  synthetic_tissue() takes about
# twelve images' worth of memory while it works (6 GiB at 8192^2), so larger
# sides are tiled from tissues of this side, each with its own seed.
tile_side <- 8192L

# synthetic_tissue() without the stains, nuclei and molecules that newer
# builds draw too: they are not wanted here, and would double the memory of
# the draw.
draw_tissue <- function(...) {
  if ("extras" %in% names(formals(synthetic_tissue))) synthetic_tissue(..., extras = FALSE)
  else synthetic_tissue(...)
}

# An environment holding, for side s:
#   side          s
#   image         the tissue: cells of about 700 pixels inside one-pixel lines
#                 of -1, from synthetic_tissue(s, seed = 1) (tiled above
#                 tile_side: the tissue of seed k at tile k, in column-major
#                 order of the tiles, its seeds shifted there and numbered on)
#   seeds         its seeds (id, x, y; ~5% extra inside cells, ~2% on lines)
#   single_seeds  the seeds of the same image with one per cell (NULL when
#                 tiled: no case at those sides uses them)
#   mask_seeds    the x, y columns of `seeds`
#   row_col_seeds the same seeds as 1-based row and col columns
#   calls         the timed calls per thread count at this side (for cases
#                 that time themselves)
# and, made on first use, labels(ctx), cells_of(ctx), cell_ids(ctx), zeros(ctx) and
# scratch(ctx).  Topic files may keep inputs of their own in ctx, made on
# first use; they go when the side is done.
make_inputs <- function(side, calls = NA_integer_) {
  ctx <- new.env()
  ctx$side <- side
  ctx$calls <- calls
  if (side > tile_side) {
    k <- side %/% tile_side
    ctx$image <- matrix(0, side, side)
    parts <- vector("list", k * k)
    n <- 0
    for (j in seq_len(k)) for (i in seq_len(k)) {
      t <- (j - 1L) * k + i
      tissue <- draw_tissue(tile_side, seed = t)
      rows <- (i - 1L) * tile_side + seq_len(tile_side)
      cols <- (j - 1L) * tile_side + seq_len(tile_side)
      ctx$image[rows, cols] <- tissue$image
      s <- tissue$seeds
      s[, "x"] <- s[, "x"] + (i - 1L) * tile_side
      s[, "y"] <- s[, "y"] + (j - 1L) * tile_side
      s[, "id"] <- n + seq_len(nrow(s))
      n <- n + nrow(s)
      parts[[t]] <- s
      rm(tissue)
      invisible(gc(verbose = FALSE))
    }
    ctx$seeds <- do.call(rbind, parts)
    ctx$single_seeds <- NULL
  } else {
    # The one-seed draw goes first so that only its image is alive during
    # the second.
    single <- draw_tissue(side, extra_inside = 0, extra_line = 0, seed = 1)
    invisible(gc(verbose = FALSE))
    tissue <- draw_tissue(side, seed = 1)
    if (!identical(single$image, tissue$image))
      stop("synthetic_tissue() drew another image without extra seeds", call. = FALSE)
    ctx$image <- tissue$image
    ctx$seeds <- tissue$seeds
    ctx$single_seeds <- single$seeds
  }
  ctx$mask_seeds <- ctx$seeds[, c("x", "y")]
  ctx$row_col_seeds <- cbind(row = ctx$seeds[, "x"] + 1, col = ctx$seeds[, "y"] + 1)
  ctx
}

# The label image that watershedC makes of the tissue at one thread.
labels <- function(ctx) {
  if (is.null(ctx$labels)) {
    old <- morvatex_threads(1L)
    on.exit(morvatex_threads(old), add = TRUE)
    image <- fresh(ctx$image)
    utils::capture.output(invisible(watershedC(image, fresh(ctx$seeds))))
    ctx$labels <- image
  }
  ctx$labels
}

# cell_table() of labels(ctx): one row per cell, ids ascending.
cells_of <- function(ctx) {
  if (is.null(ctx$cells)) ctx$cells <- cell_table(labels(ctx))
  ctx$cells
}

# The ids of the cells in labels(ctx), ascending.
cell_ids <- function(ctx) cells_of(ctx)$id

zeros <- function(ctx) matrix(0, ctx$side, ctx$side)

# A temporary directory of the side, for files that a peer in another
# process reads; measure_run() removes it when the side is done.
scratch <- function(ctx) {
  if (is.null(ctx$scratch)) {
    ctx$scratch <- tempfile(sprintf("bench-%d-", ctx$side))
    dir.create(ctx$scratch)
  }
  ctx$scratch
}
