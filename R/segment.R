# segment_cells() and its methods.  The native routine does the work of
# watershedC() on a private copy of the lines, with a fill limit of the
# caller's choosing, and reports what happened to every seed instead of
# printing.

# Why a seed was moved or dropped, by the routine's outcome code (1 to 6);
# code 0 is a seed kept where it was.
seed_reasons <- c("fill_limit", "line_no_free_neighbour",
                  "line_between_regions", "moved_off_line",
                  "shared_cell_moved", "shared_cell_dropped")
seed_status <- c("kept", "moved", "dropped")
# Outcome code + 1 -> status.
status_of_outcome <- c(1L, 3L, 3L, 3L, 2L, 2L, 3L)

native_segment_cells <- function(lines, table, fill_limit) {
  .Call(`_Morvatex_segment_cells`, lines, table, fill_limit)
}

segment_cells <- function(lines, seeds, fill_limit = 1000, quiet = TRUE) {
  lines <- as_line_image(lines, "lines", values = FALSE)
  lines_checked <- lines_first(lines, {
    s <- read_seeds(seeds, dim(lines), "seeds")
    fill_limit <- check_fill_limit(fill_limit, 1)
    quiet <- check_flag(quiet, "quiet")
  })

  n <- length(s$id)
  table <- matrix(c(seq_len(n), s$row - 1, s$col - 1), n, 3L,
                  dimnames = list(NULL, c("id", "x", "y")))
  res <- native_segment_cells(lines, table, fill_limit)
  lines_checked(res)

  labels <- res$labels
  if (!identical(s$id, seq_len(n))) {
    cell <- labels > 0L
    labels[cell] <- s$id[labels[cell]]
  }
  outcome <- res$outcome
  status <- factor(seed_status[status_of_outcome[outcome + 1L]],
                   levels = seed_status)
  reason <- seed_reasons[outcome[outcome > 0L]]
  reason <- factor(replace(rep(NA_character_, n), outcome > 0L, reason),
                   levels = seed_reasons)
  dropped <- status == "dropped"
  end_row <- as.integer(res$seeds[, 2L]) + 1L
  end_col <- as.integer(res$seeds[, 3L]) + 1L
  end_row[dropped] <- NA_integer_
  end_col[dropped] <- NA_integer_
  seed_table <- data.frame(id = s$id, row = end_row, col = end_col,
                           start_row = s$row, start_col = s$col,
                           status = status, reason = reason)

  x <- structure(list(labels = labels, seeds = seed_table,
                      solved = as.integer(res$solved),
                      issues = as.integer(res$issues),
                      fill_limit = fill_limit),
                 class = "morvatex_cells")

  by_limit <- sum(outcome == 1L)
  if (by_limit > 0L)
    warning(fill_limit_warning(by_limit, fill_limit))
  if (!quiet) message(cells_line(x))
  x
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

cells_line <- function(x) {
  s <- x$seeds
  counts <- table(s$status)
  part <- function(which) {
    why <- reason_counts(s, which)
    sprintf("%d %s%s", counts[[which]], which,
            if (nzchar(why)) sprintf(" (%s)", why) else "")
  }
  sprintf("%d cells from %d seeds: %s, %s, %s; %d solved of %d issues",
          counts[["kept"]] + counts[["moved"]], nrow(s), part("kept"),
          part("moved"), part("dropped"), x$solved, x$issues)
}

summary.morvatex_cells <- function(object, ...) {
  s <- object$seeds
  reasons <- as.data.frame(table(status = s$status, reason = s$reason),
                           responseName = "n", stringsAsFactors = FALSE)
  reasons <- reasons[reasons$n > 0, , drop = FALSE]
  reasons <- reasons[order(match(reasons$status, seed_status),
                           match(reasons$reason, seed_reasons)), ,
                     drop = FALSE]
  rownames(reasons) <- NULL
  counts <- table(s$status)
  structure(list(dim = dim(object$labels),
                 cells = counts[["kept"]] + counts[["moved"]],
                 seeds = c(total = nrow(s), kept = counts[["kept"]],
                           moved = counts[["moved"]],
                           dropped = counts[["dropped"]]),
                 reasons = reasons, solved = object$solved,
                 issues = object$issues, fill_limit = object$fill_limit),
            class = "summary.morvatex_cells")
}

print.summary.morvatex_cells <- function(x, ...) {
  cat(sprintf("Segmentation of a %d x %d image (fill limit %s)\n",
              x$dim[1L], x$dim[2L], format(x$fill_limit)))
  cat(sprintf("%d cells from %d seeds: %d kept, %d moved, %d dropped\n",
              x$cells, x$seeds[["total"]], x$seeds[["kept"]],
              x$seeds[["moved"]], x$seeds[["dropped"]]))
  if (nrow(x$reasons)) {
    cat("Moved and dropped seeds by reason:\n")
    r <- x$reasons
    w <- max(nchar(r$reason))
    for (i in seq_len(nrow(r)))
      cat(sprintf("  %-7s  %-*s  %d\n", r$status[i], w, r$reason[i], r$n[i]))
  }
  cat(sprintf("Contested seeds: %d solved of %d issues\n", x$solved, x$issues))
  invisible(x)
}

print.morvatex_cells <- function(x, ...) {
  cat("<morvatex_cells>\n")
  print(summary(x))
  invisible(x)
}
