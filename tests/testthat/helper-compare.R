# Running the compiled routines on private copies, and comparing them with
# the plain models of helper-plain-*.R.  The copies are made with `* 1`,
# which keeps -0.0 where `+ 0` would give 0.0.

# watershedC on the matrices themselves, with its console line.
run_watershed <- function(image, seeds) {
  output <- capture.output(res <- watershedC(image, seeds))
  list(image = res[[1]], seeds = res[[2]], output = output)
}

# The same on copies, in the plain model's form.
fast_watershed <- function(image, seeds) run_watershed(image * 1, seeds * 1)

# The compiled routine against the plain form, zeros compared with their
# signs as well, which expect_identical() does not tell apart.  Returns the
# compiled routine's result.
expect_same_as_plain <- function(image, seeds, label = "case") {
  fast <- fast_watershed(image, seeds)
  plain <- plain_watershed(image, seeds)
  expect_identical(fast, plain, label = label)
  expect_identical(1 / fast$image, 1 / plain$image, label = paste(label, "(signs of zeros)"))
  invisible(fast)
}

# A mask routine on copies of the inputs, in the plain model's form.
run_masks <- function(routine, mask, work, seeds) {
  mask <- mask * 1
  work <- work * 1
  lines <- capture.output(invisible(routine(mask, work, seeds)))
  list(mask = mask, work = work, output = lines)
}

# identical() takes -0 for 0; their reciprocals, -Inf and Inf, tell them apart.
expect_same_walks <- function(fast, plain, label = "walks") {
  expect_identical(fast, plain, label = label)
  expect_identical(1 / fast$work, 1 / plain$work, label = paste(label, "(work, signs of zeros)"))
  expect_identical(1 / fast$mask, 1 / plain$mask, label = paste(label, "(mask, signs of zeros)"))
}

# Both mask routines (or those named) against the plain form; returns
# whether the fill stopped at its bound.
compare_walks <- function(mask, work, seeds, routines = c("fill", "outline"), label = "walks") {
  stops <- logical()
  for (kind in routines) {
    fill <- kind == "fill"
    fast <- run_masks(if (fill) fillMaskC else generate_maskC, mask, work, seeds)
    expect_same_walks(fast, plain_mask_walks(mask, work, seeds, fill), paste(label, kind))
    if (fill) stops <- length(fast$output) > 0
  }
  stops
}

# expect_silent() for a case in a loop: the failure names the case.
expect_quiet <- function(expr, label) {
  out <- evaluate_promise(expr)
  expect(identical(out$output, "") && !length(out$warnings) && !length(out$messages),
         sprintf("%s printed, warned or sent a message", label))
  invisible(out$result)
}
