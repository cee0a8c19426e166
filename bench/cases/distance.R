# The distance functions on the 4096^2 tissue: cell_expand() grows nuclei
# (each cell's pixels within 5 of its seed) by 10 pixels, against
# scikit-image's expand_labels on the same nuclei in a child
# /usr/bin/python3, at most 0.5x its time at one thread, with the peak
# memory beyond input and result O(pixels); cell_margin() around every tenth
# cell as a disk no slower than growMarginC on those cells at the same
# radius, and as a ring within 1.5x, at one thread (radii 1, 6 and 20).
# expand_labels settles ties between two nuclei otherwise, so its result is
# checked by the pixels it labels (the same set as ours) and by few
# differing labels.  cell_expand to no limit and cell_seeds (of the label
# image and of a mask) are timed beside them, with their peak memory, and
# compared across thread counts.

has <- function(f) function() has_function(f)
has_disk <- function() unless("shape" %in% names(formals(cell_margin)),
                              "this build's cell_margin() draws no disk")
distance_sides <- 4096L

# Nuclei: the pixels of each cell within 5 pixels of its seed, the rest 0;
# one seed per cell where the side has them.
nuclei <- function(ctx) {
  if (is.null(ctx$nuclei)) {
    lab <- labels(ctx)
    s <- if (is.null(ctx$single_seeds)) ctx$seeds else ctx$single_seeds
    off <- expand.grid(dr = -5:5, dc = -5:5)
    off <- off[off$dr^2 + off$dc^2 <= 25, ]
    r <- rep(s[, "x"] + 1, each = nrow(off)) + off$dr
    c <- rep(s[, "y"] + 1, each = nrow(off)) + off$dc
    ok <- r >= 1 & r <= ctx$side & c >= 1 & c <= ctx$side
    near <- matrix(FALSE, ctx$side, ctx$side)
    near[cbind(r[ok], c[ok])] <- TRUE
    lab[!near | lab < 0] <- 0
    ctx$nuclei <- lab
  }
  ctx$nuclei
}

expanded <- function(ctx) {
  if (is.null(ctx$expanded)) {
    old <- morvatex_threads(1L)
    on.exit(morvatex_threads(old), add = TRUE)
    ctx$expanded <- cell_expand(nuclei(ctx), 10)
  }
  ctx$expanded
}

# The peer labels the same pixels as we do, and gives the same label to all
# but the few pixels at equal distance from two nuclei.
same_expansion <- function(theirs, ours) {
  ours <- as.vector(ours)
  labelled <- ours > 0
  identical(theirs > 0, labelled) && mean(theirs[labelled] != ours[labelled]) <= 0.01
}

# Every tenth cell, as ids and as the 0/1 image that growMarginC takes.
chosen <- function(ctx) {
  if (is.null(ctx$chosen)) {
    ids <- cell_ids(ctx)
    ids <- ids[seq(1L, length(ids), by = 10L)]
    ctx$chosen <- list(ids = ids, image = matrix(as.double(labels(ctx) %in% ids), ctx$side))
  }
  ctx$chosen
}

# At each radius: growMarginC on the chosen cells' image, and cell_margin
# as a disk (no slower) and as a ring (within 1.5x) on the same cells.
margins <- function(r) {
  key <- sprintf("growMarginC/chosen cells r=%d", r)
  shape <- function(s, limit) {
    bench_case("cell_margin", sprintf("%s, chosen cells r=%d", s, r),
               setup = function(ctx) list(x = labels(ctx), cells = chosen(ctx)$ids),
               call = function(a) cell_margin(a$x, a$cells, r, shape = s),
               available = has_disk, sides = distance_sides, growth = FALSE,
               ratio = list(to = key, limit = limit, sides = distance_sides))
  }
  list(bench_case("growMarginC", sprintf("chosen cells r=%d", r),
                  setup = function(ctx) list(image = chosen(ctx)$image),
                  call = function(a) growMarginC(a$image, r), new_image = TRUE,
                  sides = distance_sides, growth = FALSE, baseline = FALSE),
       shape("disk", 1), shape("ring", 1.5))
}

c(list(
  bench_case("cell_expand", "nuclei by 10",
             setup = function(ctx) list(x = nuclei(ctx)),
             call = function(a) cell_expand(a$x, 10),
             available = has("cell_expand"), sides = distance_sides, growth = FALSE,
             memory = TRUE,
             memory_limit = function(a, ctx) list(
               mib = 8 + 4 * ctx$side^2 / 2^20,
               what = "O(pixels): 8 MiB and 4 bytes a pixel"),
             ratio = list(to = "skimage/expand_labels by 10", limit = 0.5,
                          sides = distance_sides)),
  bench_case("skimage", "expand_labels by 10",
             setup = function(ctx) {
               dir <- scratch(ctx)
               write_raw(nuclei(ctx), file.path(dir, "nuclei.i32"), "integer")
               list(dir = dir, side = ctx$side, reps = min(ctx$calls, 5L), ours = expanded(ctx))
             },
             call = function(a) {
               p <- python_peer("expand_labels", a$dir, a$side, a$side, a$reps, 10)
               list(seconds = p$seconds, value = readBin(p$out, "integer", a$side^2, size = 4L))
             },
             check = function(value, a) same_expansion(value, a$ours),
             available = function() all_available(has_function("cell_expand"),
                                                  python_has("skimage.segmentation")),
             self_timed = TRUE, sides = distance_sides, threads = 1L, growth = FALSE),
  bench_case("cell_expand", "nuclei to no limit",
             setup = function(ctx) list(x = nuclei(ctx)),
             call = function(a) cell_expand(a$x, Inf),
             available = has("cell_expand"), sides = distance_sides, growth = FALSE,
             memory = TRUE),
  bench_case("cell_seeds", "nuclei",
             setup = function(ctx) list(x = nuclei(ctx)),
             call = function(a) cell_seeds(a$x),
             available = has("cell_seeds"), sides = distance_sides, growth = FALSE,
             memory = TRUE),
  # A mask has no ids: the nuclei are its connected components.
  bench_case("cell_seeds", "nuclei as a mask",
             setup = function(ctx) list(x = nuclei(ctx) > 0),
             call = function(a) cell_seeds(a$x),
             available = has("cell_seeds"), sides = distance_sides, growth = FALSE,
             memory = TRUE)),
  unlist(lapply(c(1L, 6L, 20L), margins), recursive = FALSE)
)
