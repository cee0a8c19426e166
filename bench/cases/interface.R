# The R interface on the same tissue as the routines (see bench/lib/cases.R
# for the contract): its copies, checks and conversions come on top of the
# routines they share, and the targets say how much.  At one thread:
# cell_contacts within 1.3x of getInteractionsC on the same labels, as
# doubles and as integers (for integers getInteractionsC pays for R's
# conversion, cell_contacts converts natively), cell_margin within 1.5x of
# growMarginC at the same radius, and segment_cells within 1.5x of
# watershedC, at 4096^2 and at the tiled 16384^2 (about 411k seeds), each
# with the peak memory beyond input and result; cell_table at least 4x
# faster at 8 threads than at one at 8192^2, with the same result.

# The label image as integers, as segment_cells() gives it.
integer_labels <- function(ctx) {
  if (is.null(ctx$integer_labels)) {
    x <- labels(ctx)
    storage.mode(x) <- "integer"
    ctx$integer_labels <- x
  }
  ctx$integer_labels
}

# The pairs of cell_contacts() as the plain reading of getInteractionsC()'s
# lists gives them: each pair of distinct cells once, the smaller id first.
pairs_of_lists <- function(lists) {
  keys <- suppressWarnings(as.numeric(names(lists)))
  keep <- !is.na(keys) & keys > 0
  cell <- rep(keys[keep], lengths(lists[keep]))
  neighbour <- as.numeric(unlist(lists[keep], use.names = FALSE))
  a <- pmin(cell, neighbour)
  b <- pmax(cell, neighbour)
  pairs <- unique(data.frame(cell = a, neighbour = b)[a != b & b > 0, ])
  pairs[order(pairs$cell, pairs$neighbour), ]
}

# cell_contacts() holds the pairs that getInteractionsC() lists for the
# same labels.
same_pairs <- function(value, a) {
  want <- pairs_of_lists(getInteractionsC(a$x)[[1L]])
  nrow(value) == nrow(want) && all(as.numeric(value$cell) == want$cell) &&
    all(as.numeric(value$neighbour) == want$neighbour)
}

# A zoom of plot() into a 150 x 150 window over a grey picture, with
# outlines and ids, drawn on a null device: the picture is cut to the
# window before it is checked and coloured, so the cost is the window's
# plus the colouring of the cells (the cell table and contacts).
zoom_args <- function(ctx) {
  x <- suppressWarnings(segment_cells(ctx$image, ctx$row_col_seeds))
  list(x = x, image = ctx$image + 1)
}
zoomed_plot <- function(a) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  mid <- nrow(a$x$labels) %/% 2
  plot(a$x, image = a$image, cells = "outline", ids = TRUE, outline_col = "black",
       xlim = c(mid, mid + 149), ylim = c(mid, mid + 149))
  dim(a$x$labels)
}

# Since cell_margin() also draws disks, the ring is asked for by name where
# the build knows the shape; the ring is what growMarginC draws.
ring_margin <- if ("shape" %in% names(formals(cell_margin))) {
  function(a) cell_margin(a$x, a$cells, 20, shape = "ring")
} else {
  function(a) cell_margin(a$x, a$cells, 20)
}

list(
  bench_case("segment_cells", "contested and line seeds",
             setup = function(ctx) list(lines = ctx$image, seeds = ctx$row_col_seeds),
             # watershedC's limit, so that both do the same work.
             call = function(a) segment_cells(a$lines, a$seeds, fill_limit = 1000), growth = FALSE,
             sides = "all", memory = TRUE,
             ratio = list(to = "watershedC/contested and line seeds", limit = 1.5,
                          sides = c(4096L, 16384L))),
  bench_case("cell_contacts", "labels",
             setup = function(ctx) list(x = labels(ctx)),
             call = function(a) cell_contacts(a$x), check = same_pairs, growth = FALSE,
             memory = TRUE,
             ratio = list(to = "getInteractionsC/labels", limit = 1.3, sides = 4096L)),
  bench_case("getInteractionsC", "integer labels",
             setup = function(ctx) list(image = integer_labels(ctx)),
             call = function(a) getInteractionsC(a$image), growth = FALSE, baseline = FALSE,
             sides = 4096L),
  bench_case("cell_contacts", "integer labels",
             setup = function(ctx) list(x = integer_labels(ctx)),
             call = function(a) cell_contacts(a$x), check = same_pairs, growth = FALSE,
             sides = 4096L,
             ratio = list(to = "getInteractionsC/integer labels", limit = 1.3, sides = 4096L)),
  # Every cell, so that the band is growMarginC's margin of the whole
  # label image less the cells.
  bench_case("cell_margin", "all cells r=20",
             setup = function(ctx) list(x = labels(ctx), cells = cell_ids(ctx)),
             call = ring_margin, growth = FALSE, memory = TRUE,
             ratio = list(to = "growMarginC/labels r=20", limit = 1.5, sides = 4096L)),
  bench_case("cell_table", "labels",
             setup = function(ctx) list(x = labels(ctx)),
             call = function(a) cell_table(a$x), growth = FALSE, speedup = 4),
  bench_case("cell_table", "integer labels",
             setup = function(ctx) list(x = integer_labels(ctx)),
             call = function(a) cell_table(a$x), growth = FALSE, speedup = 4, sides = 8192L),
  bench_case("plot", "150 x 150 window",
             setup = zoom_args, call = zoomed_plot, growth = FALSE, threads = 1L,
             sides = 4096L, baseline = FALSE,
             available = function() unless("outline_col" %in% names(formals(Morvatex:::plot.morvatex_cells)),
                                           "plot() has no outline_col in this build")),
  bench_case("cell_masks", "tissue seeds",
             setup = function(ctx) list(lines = ctx$image, seeds = ctx$row_col_seeds),
             call = function(a) cell_masks(a$lines, a$seeds, fill_limit = 1000), growth = FALSE)
)
