# The R interface on the same tissue as the routines (see bench/lib/cases.R
# for the contract): its copies, checks and conversions come on top of the
# routines they share, and the targets say how much.  At one thread:
# cell_contacts within 1.3x of getInteractionsC, cell_margin within 1.5x of
# growMarginC at the same radius, and segment_cells within 1.5x of
# watershedC, at 4096^2 and at the tiled 16384^2 (about 411k seeds), each
# with the peak memory beyond input and result; cell_table at least 4x
# faster at 8 threads than at one at 8192^2, with the same result.
list(
  bench_case("segment_cells", "contested and line seeds",
             setup = function(ctx) list(lines = ctx$image, seeds = ctx$row_col_seeds),
             call = function(a) segment_cells(a$lines, a$seeds), growth = FALSE,
             sides = "all", memory = TRUE,
             ratio = list(to = "watershedC/contested and line seeds", limit = 1.5,
                          sides = c(4096L, 16384L))),
  bench_case("cell_contacts", "labels",
             setup = function(ctx) list(x = labels(ctx)),
             call = function(a) cell_contacts(a$x), growth = FALSE, memory = TRUE,
             ratio = list(to = "getInteractionsC/labels", limit = 1.3, sides = 4096L)),
  # Every cell, so that the band is growMarginC's margin of the whole
  # label image less the cells.
  bench_case("cell_margin", "all cells r=20",
             setup = function(ctx) list(x = labels(ctx), cells = cell_ids(ctx)),
             call = function(a) cell_margin(a$x, a$cells, 20), growth = FALSE, memory = TRUE,
             ratio = list(to = "growMarginC/labels r=20", limit = 1.5, sides = 4096L)),
  bench_case("cell_table", "labels",
             setup = function(ctx) list(x = labels(ctx)),
             call = function(a) cell_table(a$x), growth = FALSE, speedup = 4),
  bench_case("cell_masks", "tissue seeds",
             setup = function(ctx) list(lines = ctx$image, seeds = ctx$row_col_seeds),
             call = function(a) cell_masks(a$lines, a$seeds), growth = FALSE)
)
