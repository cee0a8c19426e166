# segment_cells() and its methods.  The native routine does the work of
# watershedC() on a private copy of the lines, with a fill limit of the
# caller's choosing, and reports what happened to every seed instead of
# printing.

# The levels of a seed's status.  Which status and reason each of the
# routine's outcome codes stands for comes from the routine itself (its
# `codes`), the one table of them; the reasons' levels are in code order.
seed_status <- c("kept", "moved", "dropped", "merged")
shared_modes <- c("resolve", "merge")

native_segment_cells <- function(lines, table, fill_limit, merge) {
  .Call(`_Morvatex_segment_cells`, lines, table, fill_limit, merge)
}

check_shared <- function(shared) {
  if (identical(shared, shared_modes)) return("resolve")
  if (!is.character(shared) || length(shared) != 1L || is.na(shared) ||
      !(shared %in% shared_modes))
    stop(sprintf(paste0("`shared` must be \"resolve\" (settle seeds that ",
                        "share a cell by the probe rule, as watershedC) or ",
                        "\"merge\" (later seeds join the cell); got %s"),
                 describe_value(shared)), call. = FALSE)
  shared
}

segment_cells <- function(lines, seeds, fill_limit = Inf, quiet = TRUE,
                          shared = c("resolve", "merge")) {
  lines <- as_line_image(lines, "lines", values = FALSE)
  lines_checked <- lines_first(lines, {
    s <- read_seeds(seeds, dim(lines), "seeds")
    fill_limit <- check_fill_limit(fill_limit, 1)
    quiet <- check_flag(quiet, "quiet")
    shared <- check_shared(shared)
  })

  n <- length(s$id)
  table <- matrix(c(seq_len(n), s$row - 1, s$col - 1), n, 3L,
                  dimnames = list(NULL, c("id", "x", "y")))
  res <- native_segment_cells(lines, table, fill_limit, shared == "merge")
  lines_checked(res)

  labels <- res$labels
  # The cell a merged seed ended in is the one at its pixel.
  seed_table <- seed_outcomes(s, res, function(row, col) labels[cbind(row, col)])
  if (!identical(s$id, seq_len(n))) {
    inside <- labels > 0L
    labels[inside] <- s$id[labels[inside]]
  }
  x <- structure(list(labels = labels, seeds = seed_table,
                      solved = as.integer(res$solved),
                      issues = as.integer(res$issues),
                      fill_limit = fill_limit, shared = shared,
                      empty_regions = c(regions = res$empty_regions,
                                        pixels = res$empty_pixels)),
                 class = "morvatex_cells")

  report_cells(x, res$in_empty_region, quiet)
  x
}

# The warnings and the line of a segmentation's result `x`: seeds dropped
# at the fill limit, regions left with no cell (whose seeds `in_empty`
# marks), and the summary line unless `quiet`.
report_cells <- function(x, in_empty, quiet) {
  by_limit <- sum(x$seeds$reason == "fill_limit", na.rm = TRUE)
  if (by_limit > 0L)
    warning(fill_limit_warning(by_limit, x$fill_limit))
  if (x$empty_regions[["regions"]] > 0)
    warning(empty_regions_warning(x, in_empty))
  if (!quiet) message(cells_line(x))
  invisible(x)
}

# The seed table of a segmentation from the routine's outcome codes and its
# seed rows (`res$outcome`, `res$codes`, `res$seeds`, ids 1..n), for the
# seeds `s` as read_seeds() gave them.  `cell_at(row, col)` gives the cell,
# numbered 1..n, at 1-based pixels: where a merged seed ended.
seed_outcomes <- function(s, res, cell_at) {
  n <- length(s$id)
  codes <- res$codes
  outcome <- res$outcome + 1L
  status <- factor(codes$status[outcome], levels = seed_status)
  reason <- factor(codes$reason[outcome],
                   levels = codes$reason[!is.na(codes$reason)])
  dropped <- status == "dropped"
  end_row <- as.integer(res$seeds[, 2L]) + 1L
  end_col <- as.integer(res$seeds[, 3L]) + 1L
  end_row[dropped] <- NA_integer_
  end_col[dropped] <- NA_integer_
  # The cell a seed ended in: a kept or moved seed's own cell, and for a
  # merged one the cell at its pixel, that of the earlier seed.  A kept
  # seed's pixel need not lie in its own cell: of two seeds on one pixel,
  # the one filled in place may end with its cell beside the pixel, which
  # the other's cell then holds.
  cell <- rep(NA_integer_, n)
  own <- status %in% c("kept", "moved")
  cell[own] <- which(own)
  joined <- status == "merged"
  cell[joined] <- cell_at(end_row[joined], end_col[joined])
  cell[!is.na(cell) & cell < 1L] <- NA_integer_
  if (!identical(s$id, seq_len(n))) cell <- s$id[cell]
  data.frame(id = s$id, row = end_row, col = end_col,
             start_row = s$row, start_col = s$col,
             status = status, reason = reason, cell = cell)
}

# Thousands marked, as in "20,322".
count_text <- function(n) format(n, big.mark = ",", scientific = FALSE)

# What became of the seeds in regions that end with no cell, and what keeps
# those regions: "merge" for seeds that shared a region, a higher fill
# limit for regions too large for it.
empty_regions_warning <- function(x, in_empty) {
  regions <- x$empty_regions[["regions"]]
  pixels <- x$empty_regions[["pixels"]]
  why <- table(droplevels(x$seeds$reason[in_empty]))
  why <- why[why > 0]
  what <- if (length(why))
    paste0("; their seeds: ", paste0(as.integer(why), " ", names(why),
                                     collapse = ", "))
  else ""
  todo <- character()
  if (any(grepl("^shared_cell", names(why))) && x$shared != "merge")
    todo <- c(todo, "pass shared = \"merge\" to give every region that seeds share one cell")
  if ("fill_limit" %in% names(why))
    todo <- c(todo, "a higher `fill_limit` (for example Inf) keeps regions too large for it")
  if (!length(todo))
    todo <- "see the reason of their seeds in `$seeds`"
  one <- regions == 1
  msg <- sprintf("%s region%s of free pixels (%s pixel%s) that held a seed %s no cell%s; %s",
                 count_text(regions), if (one) "" else "s", count_text(pixels),
                 if (pixels == 1) "" else "s", if (one) "ends with" else "end with",
                 what, paste(todo, collapse = ", and "))
  warningCondition(msg, class = "morvatex_empty_regions")
}

fill_limit_warning <- function(n, fill_limit) {
  msg <- sprintf(paste0("%d seed%s dropped: %s region%s passed the fill ",
                        "limit (%s waiting pixels); raise `fill_limit` to ",
                        "keep %s, for example fill_limit = Inf"),
                 n, if (n == 1L) " was" else "s were",
                 if (n == 1L) "its" else "their", if (n == 1L) "" else "s",
                 format(fill_limit), if (n == 1L) "it" else "them")
  warningCondition(msg, class = "morvatex_fill_limit")
}

# Counts of one status by reason, as "reason n, reason n".
reason_counts <- function(seeds, which) {
  r <- table(seeds$reason[seeds$status == which])
  r <- r[r > 0]
  if (!length(r)) return("")
  paste0(names(r), " ", as.integer(r), collapse = ", ")
}

plural <- function(n, word) sprintf("%d %s%s", n, word, if (n == 1) "" else "s")

# Cells are counted from the kept and moved seeds: a merged seed joined the
# cell of an earlier seed and adds none.  Merged seeds are listed when the
# result was made with shared = "merge" (or has any).
show_merged <- function(x, merged) identical(x$shared, "merge") || merged > 0L

cells_line <- function(x) {
  s <- x$seeds
  counts <- table(factor(s$status, levels = seed_status))
  part <- function(which) {
    why <- reason_counts(s, which)
    sprintf("%d %s%s", counts[[which]], which,
            if (nzchar(why)) sprintf(" (%s)", why) else "")
  }
  shown <- c("kept", "moved",
             if (show_merged(x, counts[["merged"]])) "merged", "dropped")
  line <- sprintf("%s from %s: %s; %d solved of %d issues",
                  plural(counts[["kept"]] + counts[["moved"]], "cell"),
                  plural(nrow(s), "seed"),
                  paste(vapply(shown, part, ""), collapse = ", "),
                  x$solved, x$issues)
  empty <- x$empty_regions
  if (!is.null(empty) && empty[["regions"]] > 0)
    line <- paste0(line, sprintf("; %s with no cell (%s pixels)",
                                 plural(empty[["regions"]], "region"),
                                 count_text(empty[["pixels"]])))
  line
}

summary.morvatex_cells <- function(object, ...) {
  s <- object$seeds
  reasons <- as.data.frame(table(status = s$status, reason = s$reason),
                           responseName = "n", stringsAsFactors = FALSE)
  reasons <- reasons[reasons$n > 0, , drop = FALSE]
  reasons <- reasons[order(match(reasons$status, seed_status),
                           match(reasons$reason, levels(s$reason))), ,
                     drop = FALSE]
  rownames(reasons) <- NULL
  counts <- table(factor(s$status, levels = seed_status))
  empty <- object$empty_regions
  if (is.null(empty)) empty <- c(regions = NA_real_, pixels = NA_real_)
  # [[ ]]: `$labels` would match a slide's `labels_file`.
  dims <- if (is.null(object[["labels"]])) object$dim else dim(object[["labels"]])
  structure(list(dim = dims,
                 cells = counts[["kept"]] + counts[["moved"]],
                 seeds = c(total = nrow(s), kept = counts[["kept"]],
                           moved = counts[["moved"]],
                           dropped = counts[["dropped"]],
                           merged = counts[["merged"]]),
                 reasons = reasons, solved = object$solved,
                 issues = object$issues, fill_limit = object$fill_limit,
                 shared = if (is.null(object$shared)) "resolve" else object$shared,
                 empty_regions = empty, flood = object$flood),
            class = "summary.morvatex_cells")
}

print.summary.morvatex_cells <- function(x, ...) {
  # A watershed_cells() result says how it flooded, and has no fill limit
  # and no contested seeds to report.
  flooded <- !is.null(x$flood)
  if (flooded)
    cat(sprintf("Watershed of a %d x %d image (%s)\n", x$dim[1L], x$dim[2L], x$flood))
  else
    cat(sprintf("Segmentation of a %d x %d image (fill limit %s%s)\n",
                x$dim[1L], x$dim[2L], format(x$fill_limit),
                if (identical(x$shared, "merge")) "; shared cells merged" else ""))
  merged <- if (show_merged(x, x$seeds[["merged"]]))
    sprintf(", %d merged", x$seeds[["merged"]]) else ""
  cat(sprintf("%s from %s: %d kept, %d moved%s, %d dropped\n",
              plural(x$cells, "cell"), plural(x$seeds[["total"]], "seed"),
              x$seeds[["kept"]], x$seeds[["moved"]], merged,
              x$seeds[["dropped"]]))
  if (nrow(x$reasons)) {
    cat("Moved, merged and dropped seeds by reason:\n")
    r <- x$reasons
    w <- max(nchar(r$reason))
    for (i in seq_len(nrow(r)))
      cat(sprintf("  %-7s  %-*s  %d\n", r$status[i], w, r$reason[i], r$n[i]))
  }
  empty <- x$empty_regions
  if (!anyNA(empty) && empty[["regions"]] > 0)
    cat(sprintf("Regions that held a seed and have no cell: %s (%s pixels)\n",
                count_text(empty[["regions"]]), count_text(empty[["pixels"]])))
  if (!flooded)
    cat(sprintf("Contested seeds: %d solved of %d issues\n", x$solved, x$issues))
  invisible(x)
}

print.morvatex_cells <- function(x, ...) {
  cat("<morvatex_cells>\n")
  print(summary(x))
  invisible(x)
}
