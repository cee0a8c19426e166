# watershed_cells() on a membrane stain of the 4096^2 tissue: the lines
# blurred by a 5 x 5 box, on a background of 40, with Gaussian noise of
# standard deviation 6, flooded from one seed per cell (about 24,000).  As
# 8-bit values (whole numbers 0 .. 255, the queue per level) and as doubles
# (the same without rounding, the ranked values), each at most 0.05x of
# scikit-image's watershed on the same values and markers at one thread, and
# the 8-bit stain at most 0.25x of OpenCV's watershed on the same picture
# made colour (another rule, its fastest peer).  The flood is sequential, so
# 8 threads are reported, not targeted.  The plain heap (forced by the
# option Morvatex.watershed_queue) is timed as the plain form beside them
# (--plain-max 4096), and the peak memory beyond input and result measured.
# The peers' labels must equal ours where the rule is the same: scikit-image
# on the doubles, whose values hardly tie, differs only where a pixel lower
# than the level is reached, so it is checked by the share of equal labels.

watershed_sides <- 4096L
has_watershed <- function() has_function("watershed_cells")

# A 5 x 5 box filter by shifted sums, plain R.
box5 <- function(m) {
  nr <- nrow(m); nc <- ncol(m)
  acc <- m
  for (d in 1:2) {
    acc[(d + 1):nr, ] <- acc[(d + 1):nr, ] + m[1:(nr - d), ]
    acc[1:(nr - d), ] <- acc[1:(nr - d), ] + m[(d + 1):nr, ]
  }
  m2 <- acc
  for (d in 1:2) {
    acc[, (d + 1):nc] <- acc[, (d + 1):nc] + m2[, 1:(nc - d)]
    acc[, 1:(nc - d)] <- acc[, 1:(nc - d)] + m2[, (d + 1):nc]
  }
  acc / 25
}

stains <- function(ctx) {
  if (is.null(ctx$stains)) {
    set.seed(22)
    dbl <- 40 + 200 * box5((ctx$image == -1) + 0) +
      matrix(stats::rnorm(ctx$side^2, 0, 6), ctx$side)
    u8 <- dbl
    u8[] <- pmin(255, pmax(0, round(dbl)))
    s <- if (is.null(ctx$single_seeds)) ctx$seeds else ctx$single_seeds
    seeds <- data.frame(row = s[, "x"] + 1, col = s[, "y"] + 1)
    markers <- matrix(0L, ctx$side, ctx$side)
    markers[cbind(seeds$row, seeds$col)] <- seq_len(nrow(seeds))
    ctx$stains <- list(u8 = u8, dbl = dbl, seeds = seeds, markers = markers)
  }
  ctx$stains
}

with_heap <- function(code) {
  old <- options(Morvatex.watershed_queue = "heap")
  on.exit(options(old))
  code
}

# The working set: the regions, 4 bytes a pixel, the state in 16 bits, 2,
# and the pixels queued while a level floods, for 8-bit values; for doubles the sorted positions,
# 4 bytes a pixel, the ends of the groups of equal values, 4 more where
# values tie, and the buckets being sorted.
ours <- function(variant, which, peer, limit, bytes) {
  bench_case("watershed_cells", variant,
             setup = function(ctx) list(image = stains(ctx)[[which]], seeds = stains(ctx)$seeds),
             call = function(a) watershed_cells(a$image, a$seeds),
             plain = function(a) with_heap(watershed_cells(a$image, a$seeds)),
             available = has_watershed, sides = watershed_sides, growth = FALSE,
             memory = TRUE,
             memory_limit = function(a, ctx) list(
               mib = 8 + bytes * ctx$side^2 / 2^20,
               what = sprintf("O(pixels): 8 MiB and %d bytes a pixel", bytes)),
             figures = function(value, a) c(cells = sum(value$seeds$status == "kept")),
             ratio = list(to = peer, limit = limit, sides = watershed_sides))
}

# A Python peer on the stain (as doubles; the job makes 8 bits of it) and
# the markers of our seeds.
peer <- function(routine, variant, job, modules, check) {
  bench_case(routine, variant,
             setup = function(ctx) {
               dir <- scratch(ctx)
               st <- stains(ctx)
               write_raw(if (job == "watershed") st$dbl else st$u8, file.path(dir, "stain.f64"),
                         "double")
               write_raw(st$markers, file.path(dir, "markers.i32"), "integer")
               list(dir = dir, side = ctx$side, reps = 2L,
                    ours = watershed_cells(if (job == "watershed") st$dbl else st$u8,
                                           st$markers)$labels)
             },
             call = function(a) {
               p <- python_peer(job, a$dir, a$side, a$side, a$reps, 1)
               list(seconds = p$seconds, value = readBin(p$out, "integer", a$side^2, size = 4L))
             },
             check = function(value, a) check(value, as.vector(a$ours)),
             available = function() all_available(has_watershed(), python_has(modules)),
             self_timed = TRUE, sides = watershed_sides, threads = 1L, growth = FALSE)
}

same_labels <- function(share) function(theirs, ours) mean(theirs == ours) >= share

list(
  ours("8-bit stain", "u8", "skimage/watershed 8-bit stain", 0.05, 8),
  ours("8-bit stain, against OpenCV", "u8", "opencv/watershed 8-bit colour stain", 0.25, 8),
  ours("doubles stain", "dbl", "skimage/watershed doubles stain", 0.05, 10),
  peer("skimage", "watershed 8-bit stain", "watershed_u8", "skimage.segmentation",
       same_labels(0.99)),
  peer("skimage", "watershed doubles stain", "watershed", "skimage.segmentation",
       same_labels(0.99)),
  # Another rule: only the pixels it labels are compared (-1 marks its lines).
  peer("opencv", "watershed 8-bit colour stain", "cv_watershed", "cv2",
       function(theirs, ours) mean(theirs > 0) > 0.9)
)
