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

# The seed table of watershedC() for 1-based seeds: ids 1..n, 0-based x, y.
iface_watershed_table <- function(seeds) {
  cbind(id = seq_len(nrow(seeds)), x = seeds$row - 1, y = seeds$col - 1)
}

# watershedC() on copies of the image and its seed table, with the two
# numbers of its console line read back.
low_watershed <- function(lines, table) {
  res <- run_watershed(lines + 0, table + 0)
  counts <- as.integer(regmatches(res$output, gregexpr("[0-9]+", res$output))[[1L]])
  list(labels = res$image, seeds = res$seeds, solved = counts[1L],
       issues = counts[2L])
}

# The same for 1-based seeds, as the R interface takes them.
iface_low_level <- function(lines, seeds) {
  low_watershed(lines, iface_watershed_table(seeds))
}

# A copy that shares nothing with `x`, for identical() after a call.
iface_deep_copy <- function(x) unserialize(serialize(x, NULL))

# TRUE where a labelled pixel has a 4-neighbour that is free (0) or another
# cell: a cell that was not filled whole, or two cells that touch without a
# line between them.
iface_open_edges <- function(labels) {
  nr <- nrow(labels)
  nc <- ncol(labels)
  pad <- matrix(-1L, nr + 2L, nc + 2L)
  pad[2:(nr + 1L), 2:(nc + 1L)] <- labels
  inner <- pad[2:(nr + 1L), 2:(nc + 1L)]
  open <- matrix(FALSE, nr, nc)
  for (d in list(c(-1L, 0L), c(1L, 0L), c(0L, -1L), c(0L, 1L))) {
    nb <- pad[2:(nr + 1L) + d[1L], 2:(nc + 1L) + d[2L]]
    open <- open | (inner > 0L & nb != -1L & nb != inner)
  }
  open
}
