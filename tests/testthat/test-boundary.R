# What the boundary between R and the native code leaves behind when R's
# allocation of a result fails: nothing.  Each routine's R side builds its
# result while C++ buffers are alive only under the guard (r_result), which
# turns R's error into an exception, so that the buffers are freed before R
# sees the error.  A plain R error would jump over their destructors and keep
# them until the process ends.
#
# R's own limit on its vector heap (mem.maxVSize) fails the allocations of R
# alone, and a live ballast fills the heap up to the limit, so that the
# first R allocation of more than half a megabyte in the call fails, and the
# kernel's allocations, which come from the C library, never do.  (A limit on
# the address space fails those first, and freed memory that the allocator
# keeps makes it bind at no fixed point.)  The allocator's own count of the
# bytes it holds (glibc's mallinfo2) shows what the failed calls left.  The
# limit is the session's, hence a fresh one.
test_that("a result that R cannot allocate leaves no native memory behind", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(is.na(.Call("_Morvatex_heap_in_use", PACKAGE = "Morvatex")),
          "no count of the allocator's bytes here")
  setup <- c(
    "library(Morvatex)", "options(Morvatex.threads = 1)",
    "heap <- function() .Call('_Morvatex_heap_in_use', PACKAGE = 'Morvatex') / 2^20",
    "limited <- function(call) {",
    "  g <- gc(); top <- g[2, 4] + 0.1",
    "  mem.maxVSize(top)",
    "  ballast <- numeric(max(0, top - g[2, 2] - 0.6) * 2^20 / 8)",
    "  msg <- tryCatch({ call(); 'ok' }, error = function(e) conditionMessage(e))",
    "  rm(ballast); mem.maxVSize(Inf)",
    "  msg",
    "}",
    "lines <- matrix(0, 600, 600); lines[, 300] <- -1",
    "xy <- cbind(c(150, 450), c(300, 300))",
    "ids <- matrix(as.double(seq_len(200^2)), 200, 200)",
    "grid <- matrix(seq_len(500^2), 500, 500)",
    "pts <- runif(1e6, 1, 500)",
    "halves <- matrix(rep(c(1, 2), each = 600 * 300), 600, 600)",
    "nuclei <- matrix(FALSE, 400, 400); nuclei[c(TRUE, FALSE), c(TRUE, FALSE)] <- TRUE")
  # The routines of the R interface that hold buffers while their result is
  # made, and the five's contact lists, called as their R functions call
  # them.  Each result is larger than the heap's room.
  calls <- c(
    masks = ".Call('_Morvatex_cell_masks', lines, xy, Inf, FALSE)",
    outlines = ".Call('_Morvatex_cell_masks', lines, xy, Inf, TRUE)",
    contacts = ".Call('_Morvatex_getInteractionsC', ids)",
    polygons_sf = ".Call('_Morvatex_cell_polygons', ids, TRUE)",
    polygons_table = ".Call('_Morvatex_cell_polygons', ids, FALSE)",
    intensities = ".Call('_Morvatex_cell_intensities', grid, list(grid), 1L, 1:6, FALSE)",
    assign = ".Call('_Morvatex_cell_assign', grid, pts, pts)",
    counts = ".Call('_Morvatex_cell_counts', grid, pts, pts, NULL, 1L)",
    seeds_mask = ".Call('_Morvatex_cell_seeds', nuclei)",
    seeds_labels = ".Call('_Morvatex_cell_seeds', ids)",
    margin = ".Call('_Morvatex_cell_margin', halves, c(1, 2), 1L, FALSE, FALSE)",
    expand = ".Call('_Morvatex_cell_expand', halves, 3, TRUE)",
    grow_margin = ".Call('_Morvatex_growMarginC', lines, 2L)")
  # The first call takes what a session takes once (R's pages, the
  # kernels' first use); then three failed calls, and what they left.
  run <- sprintf(paste(
    "call <- function() %s",
    "r <- call(); rm(r); limited(call); invisible(gc()); h0 <- heap()",
    "msgs <- vapply(1:3, function(i) limited(call), '')",
    "invisible(gc())",
    "cat(sprintf('leak %%s %%.2f %%s\\n', '%s', heap() - h0, all(grepl('vector memory', msgs))))",
    sep = "\n"), calls, names(calls))
  got <- fresh_session(paste(c(setup, run), collapse = "\n"))
  expect_identical(got$status, 0L)
  # R's warnings about the failed allocations come on the same output.
  fields <- do.call(rbind, strsplit(grep("^leak ", got$out, value = TRUE), " "))[, -1]
  expect_identical(fields[, 1], names(calls))
  for (k in seq_along(calls)) {
    label <- names(calls)[k]
    # R refused the result: the case reached the guard.
    expect_identical(fields[k, 3], "TRUE", info = label)
    # Old code left the buffers of every failed call: megabytes each.
    expect_lt(as.numeric(fields[k, 2]), 0.5, label = label)
  }
})
