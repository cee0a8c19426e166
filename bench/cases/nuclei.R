# The steps that find nuclei at 4096^2 (h-maxima also at 1024^2), at one
# and eight threads, with their peak memory beyond input and result,
# against their peers in a child /usr/bin/python3 at one thread:
#   smooth_image, sigma 2, on doubles: at most 1.0x OpenCV's GaussianBlur,
#     at least 4x faster at 8 threads than at 1; scipy's gaussian_filter
#     beside it, whose result it equals to 1e-12;
#   label_components, 4-connected: at most 1.0x OpenCV's
#     connectedComponents, at least 3x faster at 8 threads; scipy's label
#     beside it, whose ids on the transposed mask it equals;
#   distance_map: at most 1.0x OpenCV's distanceTransform (L2, precise), at
#     least 4x faster at 8 threads; scipy's distance_transform_edt beside
#     it, which it equals bit for bit;
#   find_maxima, h 1 on the distance map: at most 0.1x scikit-image's
#     h_maxima.
# The inputs: noise for the Gaussian; for the rest the nuclei of the tissue
# (every third cell of the label image), their mask and its distance map.

nuclei_sides <- 4096L
maxima_sides <- c(1024L, 4096L)

noise <- function(ctx) {
  if (is.null(ctx$noise)) {
    set.seed(22)
    ctx$noise <- matrix(stats::runif(ctx$side^2), ctx$side)
  }
  ctx$noise
}

nuclei_mask <- function(ctx) {
  if (is.null(ctx$nuclei_mask)) {
    lab <- labels(ctx)
    ctx$nuclei_mask <- lab > 0 & lab %% 3 == 0
  }
  ctx$nuclei_mask
}

nuclei_distances <- function(ctx) {
  if (is.null(ctx$nuclei_distances)) {
    old <- morvatex_threads(1L)
    on.exit(morvatex_threads(old), add = TRUE)
    ctx$nuclei_distances <- distance_map(nuclei_mask(ctx))
  }
  ctx$nuclei_distances
}

ours <- function(f) function() has_function(f)

# A peer job on one input file, timed in the child; `same(theirs, a)` checks
# its result against ours where the rules agree.
peer_case <- function(routine, variant, job, input, file, type, arg, out_type, module,
                      sides = nuclei_sides, same = NULL, reps = 5L) {
  bench_case(routine, variant,
             setup = function(ctx) {
               dir <- scratch(ctx)
               write_raw(input(ctx), file.path(dir, file), type)
               list(dir = dir, side = ctx$side, reps = min(ctx$calls, reps), ctx = ctx)
             },
             call = function(a) {
               p <- python_peer(job, a$dir, a$side, a$side, a$reps, arg)
               size <- if (out_type == "integer") 4L else 8L
               list(seconds = p$seconds,
                    value = readBin(p$out, out_type, a$side^2, size = size))
             },
             check = if (!is.null(same)) function(value, a) same(value, a$ctx) else NULL,
             available = function() python_has(module),
             self_timed = TRUE, sides = sides, threads = 1L, growth = FALSE)
}

list(
  bench_case("smooth_image", "sigma 2",
             setup = function(ctx) list(x = noise(ctx)),
             call = function(a) smooth_image(a$x, 2),
             available = ours("smooth_image"), sides = nuclei_sides, growth = FALSE,
             new_image = TRUE, memory = TRUE, speedup = 4, speedup_sides = nuclei_sides,
             ratio = list(to = "opencv/GaussianBlur sigma 2", limit = 1, sides = nuclei_sides)),
  peer_case("opencv", "GaussianBlur sigma 2", "gaussian_cv", noise, "image.f64", "double", 2,
            "double", "cv2"),
  peer_case("scipy", "gaussian_filter sigma 2", "gaussian_scipy", noise, "image.f64", "double",
            2, "double", "scipy.ndimage", same = function(theirs, ctx) {
              old <- morvatex_threads(1L)
              on.exit(morvatex_threads(old))
              max(abs(theirs - as.vector(smooth_image(noise(ctx), 2)))) <= 1e-12
            }),
  bench_case("label_components", "nuclei, 4-connected",
             setup = function(ctx) list(mask = nuclei_mask(ctx)),
             call = function(a) label_components(a$mask),
             available = ours("label_components"), sides = nuclei_sides, growth = FALSE,
             new_image = TRUE, memory = TRUE, speedup = 3, speedup_sides = nuclei_sides,
             ratio = list(to = "opencv/connectedComponents 4", limit = 1, sides = nuclei_sides)),
  peer_case("opencv", "connectedComponents 4", "label_cv", nuclei_mask, "mask.i32", "integer",
            NULL, "integer", "cv2"),
  peer_case("scipy", "label", "label_scipy", nuclei_mask, "mask.i32", "integer", NULL,
            "integer", "scipy.ndimage", same = function(theirs, ctx) {
              identical(theirs, as.vector(label_components(nuclei_mask(ctx))))
            }),
  bench_case("distance_map", "nuclei",
             setup = function(ctx) list(mask = nuclei_mask(ctx)),
             call = function(a) distance_map(a$mask),
             available = ours("distance_map"), sides = nuclei_sides, growth = FALSE,
             new_image = TRUE, memory = TRUE, speedup = 4, speedup_sides = nuclei_sides,
             ratio = list(to = "opencv/distanceTransform precise", limit = 1,
                          sides = nuclei_sides)),
  peer_case("opencv", "distanceTransform precise", "edt_cv", nuclei_mask, "mask.i32",
            "integer", NULL, "double", "cv2"),
  peer_case("scipy", "distance_transform_edt", "edt_scipy", nuclei_mask, "mask.i32", "integer",
            NULL, "double", "scipy.ndimage", same = function(theirs, ctx) {
              identical(theirs, as.vector(nuclei_distances(ctx)))
            }),
  bench_case("find_maxima", "distance map, h 1",
             setup = function(ctx) list(x = nuclei_distances(ctx)),
             call = function(a) find_maxima(a$x, 1),
             available = ours("find_maxima"), sides = maxima_sides, growth = FALSE,
             new_image = TRUE, memory = TRUE,
             ratio = list(to = "skimage/h_maxima h 1", limit = 0.1, sides = maxima_sides)),
  peer_case("skimage", "h_maxima h 1", "h_maxima", nuclei_distances, "image.f64", "double", 1,
            "integer", "skimage.morphology", sides = maxima_sides, reps = 3L,
            same = function(theirs, ctx) {
              mine <- as.vector(find_maxima(nuclei_distances(ctx), 1)) > 0
              mean(mine != (theirs > 0)) <= 1e-3
            })
)
