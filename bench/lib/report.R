# Reporting: the tables and targets of a run, from its CSV (and .meta) alone.

read_results <- function(csv) {
  res <- utils::read.csv(csv, stringsAsFactors = FALSE)
  # Files written before the targets went into the rows have no target
  # columns; their rows then carry no targets.
  defaults <- list(topic = "", speedup_target = NA_real_, growth_target = FALSE,
                   baseline_target = FALSE, ratio_to = NA_character_, ratio_limit = NA_real_,
                   ratio_sides = NA_character_, input_mib = NA_real_, result_mib = NA_real_,
                   peak_beyond_mib = NA_real_, note = "", speedup_sides = "8192",
                   memory_limit_mib = NA_real_, memory_limit_what = "", over = NA_character_,
                   figure = NA_character_, value = NA_real_)
  for (k in names(defaults)) if (!k %in% names(res)) res[[k]] <- rep(defaults[[k]], nrow(res))
  res$differs[is.na(res$differs)] <- ""
  res$note[is.na(res$note)] <- ""
  res$memory_limit_what[is.na(res$memory_limit_what)] <- ""
  res$key <- paste0(res$routine, "/", res$variant)
  res
}

read_meta <- function(csv) {
  file <- sub("\\.csv$", ".meta", csv)
  if (!file.exists(file)) return(list())
  meta <- as.list(read.dcf(file)[1, ])
  lapply(meta, function(v) gsub("\\s*\n\\s*", " ", v))
}

md_table <- function(d) {
  d[] <- lapply(d, as.character)
  c(paste0("| ", paste(names(d), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(d)), collapse = "|"), "|"),
    apply(d, 1L, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}

# The median of one form of one case at one side and thread count.
median_of <- function(res, side, key, form, t = 1L) {
  x <- res[res$side == side & res$key == key & res$form == form & res$threads %in% t, ]
  if (nrow(x)) x$median_ms[1] else NA_real_
}

# The report's lines.
report_lines <- function(res, meta, csv) {
  timed <- res[!res$form %in% c("floor", "problem", "memory", "figure", "skipped"), ]
  problems <- res[res$form == "problem", ]
  memory <- res[res$form == "memory", ]
  figures <- res[res$form == "figure", ]
  skipped <- res[res$form == "skipped", ]
  # Why a case did not run, for the targets that depend on it.
  skip_note <- function(...) {
    k <- intersect(c(...), skipped$key)
    paste(sprintf("%s skipped: %s", k, skipped$note[match(k, skipped$key)]), collapse = "; ")
  }
  sides <- sort(unique(res$side))
  threads <- sort(unique(timed$threads[timed$form == "threads"]))
  t_max <- if (length(threads)) max(threads) else 1L
  keys <- unique(res[!res$form %in% c("floor"), c("key", "routine", "variant")])
  on_side <- function(side) keys$key %in% res$key[res$side %in% side & res$form %in% timed$form]
  info <- function(key, column) res[[column]][match(key, res$key)]

  same_text <- function(side, key) {
    x <- timed[timed$side == side & timed$key == key, ]
    bad <- any(problems$side == side & problems$key == key) || any(!x$identical, na.rm = TRUE)
    if (bad) "NO" else "yes"
  }

  speed_table <- function(side) {
    k <- keys[on_side(side), ]
    tab <- data.frame(routine = k$routine, variant = k$variant, stringsAsFactors = FALSE)
    for (t in threads) tab[[sprintf("ms_%d", t)]] <- fmt(vapply(k$key, median_of, 0, res = res, side = side, form = "threads", t = t))
    t1 <- vapply(k$key, median_of, 0, res = res, side = side, form = "threads", t = 1L)
    # The most threads each case ran at this side.
    tt <- vapply(k$key, function(key) {
      m <- timed$threads[timed$side == side & timed$key == key & timed$form == "threads"]
      if (length(m)) median_of(res, side, key, "threads", max(m)) else NA_real_
    }, 0)
    unit <- median_of(res, side, "sum(image)/", "floor")
    tab$units_1 <- fmt(t1 / unit)
    tab[[sprintf("speedup_%d", t_max)]] <- fmt(t1 / tt)
    base <- vapply(k$key, median_of, 0, res = res, side = side, form = "baseline")
    tab$base_ms <- fmt(base)
    tab$vs_base <- fmt(t1 / base)
    tab$plain_ms <- fmt(vapply(k$key, median_of, 0, res = res, side = side, form = "plain"), 1)
    tab$identical <- vapply(k$key, same_text, "", side = side)
    tab
  }

  growth_table <- NULL
  if (length(sides) > 1L) {
    gk <- rbind(data.frame(key = c("one read/", "sum(image)/"), routine = c("one read", "sum(image)"),
                           variant = "", stringsAsFactors = FALSE), keys)
    gk <- gk[gk$key %in% c("one read/", "sum(image)/", timed$key), ]
    growth_table <- gk[, c("routine", "variant")]
    for (j in seq_len(length(sides) - 1L)) {
      a <- sides[j]
      b <- sides[j + 1L]
      for (t in unique(c(1L, t_max))) {
        g <- vapply(gk$key, function(key) {
          form <- if (key %in% c("one read/", "sum(image)/")) "floor" else "threads"
          tt <- if (form == "floor") 1L else t
          median_of(res, b, key, form, tt) / median_of(res, a, key, form, tt)
        }, 0)
        growth_table[[sprintf("%d->%d_T%d", a, b, t)]] <- fmt(g)
      }
    }
  }

  # Targets.
  verdicts <- list()
  verdict <- function(target, side, value, limit, met, note = "") {
    verdicts[[length(verdicts) + 1L]] <<- data.frame(
      target = target, side = if (is.na(side)) "-" else as.character(side),
      value = fmt(value, 3), limit = fmt(limit),
      result = if (is.na(met)) "not run" else if (met) "met" else "NOT MET", note = note,
      stringsAsFactors = FALSE)
  }
  notes <- function(...) {
    x <- c(...)
    paste(x[nzchar(x)], collapse = "; ")
  }
  target_at <- function(set, key) {
    ran <- unique(timed$side[timed$key == key])
    want <- intersect(set, ran)
    if (length(want)) return(list(sides = want, note = ""))
    if (!length(ran)) return(list(sides = integer(0), note = ""))
    list(sides = max(ran), note = sprintf("set at %s; measured at %d^2",
                                          paste0(set, "^2", collapse = " and "), max(ran)))
  }
  for (key in keys$key) {
    label <- sprintf("%s (%s)", info(key, "routine"), info(key, "variant"))
    speedup <- info(key, "speedup_target")
    if (!is.na(speedup)) {
      at <- target_at(as.integer(strsplit(as.character(info(key, "speedup_sides")), ",")[[1]]), key)
      if (!length(at$sides)) verdict(sprintf("%s speed-up at %d threads", label, t_max), NA, NA,
                                     speedup, NA, skip_note(key))
      for (side in at$sides) {
        t1 <- median_of(res, side, key, "threads", 1L)
        tt <- median_of(res, side, key, "threads", t_max)
        scale <- min(t_max, 8L) / 8
        verdict(sprintf("%s speed-up at %d threads", label, t_max), side, t1 / tt, speedup * scale,
                if (is.na(tt) || t_max == 1L) NA else t1 / tt >= speedup * scale,
                notes(at$note, if (t_max < 8L) sprintf("%.1fx scaled by %d/8", speedup, t_max),
                      if (t_max == 1L || is.na(tt)) ""
                      else if (same_text(side, key) == "yes") "the same result at every count"
                      else "results DIFFER between counts"))
      }
    }
    if (isTRUE(as.logical(info(key, "baseline_target"))) && any(res$form == "baseline")) {
      at <- target_at(8192L, key)
      for (side in at$sides) {
        t1 <- median_of(res, side, key, "threads", 1L)
        b <- median_of(res, side, key, "baseline", 1L)
        verdict(sprintf("%s one thread / baseline %s", label, meta$baseline %||% "?"), side, t1 / b,
                1.05, if (is.na(b)) NA else t1 / b <= 1.05,
                notes(at$note, "5% allowed for noise between two builds"))
      }
    }
    to <- info(key, "ratio_to")
    if (!is.na(to)) {
      limit <- info(key, "ratio_limit")
      set <- info(key, "ratio_sides")
      set <- if (is.na(set)) unique(timed$side[timed$key == key])
             else as.integer(strsplit(as.character(set), ",", fixed = TRUE)[[1]])
      at <- target_at(set, key)
      to_label <- if (to %in% res$key) sprintf("%s (%s)", info(to, "routine"), info(to, "variant"))
                  else to
      if (!length(at$sides))
        verdict(sprintf("%s one thread / %s", label, to_label), if (length(set) == 1L) set else NA,
                NA, limit, NA, skip_note(key, to))
      for (side in at$sides) {
        a <- median_of(res, side, key, "threads", 1L)
        b <- median_of(res, side, to, "threads", 1L)
        verdict(sprintf("%s one thread / %s", label, to_label), side, a / b, limit,
                if (is.na(a) || is.na(b)) NA else a / b <= limit,
                notes(at$note, if (is.na(a) || is.na(b)) skip_note(key, to)))
      }
    }
    if (isTRUE(as.logical(info(key, "growth_target")))) {
      ran <- sort(unique(timed$side[timed$key == key]))
      for (j in seq_len(max(0L, length(ran) - 1L))) {
        a <- ran[j]
        b <- ran[j + 1L]
        limit <- 4.5 * (b / a)^2 / 4
        once <- median_of(res, b, "one read/", "floor") / median_of(res, a, "one read/", "floor")
        # At the most threads only for a case that ran at them.
        ran_t <- timed$threads[timed$key == key & timed$form == "threads"]
        for (t in unique(c(1L, intersect(t_max, ran_t)))) {
          g <- median_of(res, b, key, "threads", t) / median_of(res, a, key, "threads", t)
          verdict(sprintf("%s growth %d->%d at %d thread%s", label, a, b, t, if (t > 1L) "s" else ""),
                  b, g, limit, if (is.na(g)) NA else g <= limit, sprintf("one read grew %.2f", once))
        }
      }
    }
  }
  for (j in which(!is.na(memory$memory_limit_mib))) {
    mr <- memory[j, ]
    verdict(sprintf("%s (%s) peak memory beyond input and result, MiB", mr$routine, mr$variant),
            mr$side, mr$peak_beyond_mib, mr$memory_limit_mib,
            if (is.na(mr$peak_beyond_mib)) NA else mr$peak_beyond_mib <= mr$memory_limit_mib,
            notes(mr$memory_limit_what, mr$note))
  }
  targets <- do.call(rbind, verdicts)

  # Figures: those the cases reported, and each case's cost over the case
  # it names in `over`, at one thread.
  ft <- if (nrow(figures)) data.frame(side = figures$side, routine = figures$routine,
                                      variant = figures$variant, figure = figures$figure,
                                      value = figure_text(figures$value), stringsAsFactors = FALSE)
  for (key in keys$key) {
    o <- info(key, "over")
    if (is.na(o)) next
    for (side in sort(unique(timed$side[timed$key == key]))) {
      d <- median_of(res, side, key, "threads", 1L) - median_of(res, side, o, "threads", 1L)
      ft <- rbind(ft, data.frame(side = side, routine = info(key, "routine"),
                                 variant = info(key, "variant"),
                                 figure = sprintf("ms at one thread over %s", o),
                                 value = fmt(d, 3), stringsAsFactors = FALSE))
    }
  }
  if (!is.null(ft)) ft <- ft[order(ft$side, ft$routine, ft$variant), ]

  comparisons <- sum(!is.na(timed$identical))
  identity_line <- if (!nrow(problems)) {
    sprintf("Identity: all %d comparisons identical to the one-thread result.", comparisons)
  } else {
    sprintf("Identity: %d PROBLEM(S) (see Problems); %d comparisons made.", nrow(problems), comparisons)
  }
  counts <- if (is.null(targets)) c(met = 0, "NOT MET" = 0, "not run" = 0)
            else table(factor(targets$result, levels = c("met", "NOT MET", "not run")))
  target_line <- sprintf("Targets: %d met, %d not met, %d not run (reported, not gated).",
                         counts[["met"]], counts[["NOT MET"]], counts[["not run"]])
  m <- function(k, default = "?") if (is.null(meta[[k]])) default else meta[[k]]
  body <- c(
    sprintf("# Morvatex benchmark, %s", m("started", basename(csv))),
    "",
    sprintf("- command: `%s`", m("command")),
    sprintf("- measured: %s; baseline: %s", m("measured", res$commit[1]), m("baseline")),
    sprintf("- machine: %s, %s cores (parallel::detectCores()), %s", m("machine"), m("cores"), m("r")),
    sprintf("- sides: %s; threads: %s; timed calls per thread count: %s",
            paste(sides, collapse = ", "), paste(threads, collapse = ", "), m("iterations")),
    sprintf("- total run time: %s min; peak resident memory %s GiB", m("minutes"), m("peak_gib")),
    sprintf("- measurements: `%s`", basename(csv)),
    "",
    identity_line,
    target_line)
  for (side in sides) {
    unit <- median_of(res, side, "sum(image)/", "floor")
    once <- median_of(res, side, "one read/", "floor")
    body <- c(body, "", sprintf("## %d x %d", side, side), "",
              sprintf("Unit sum(image) %.2f ms; one read of the image %.2f ms (%.0f MiB).",
                      unit, once, 8 * side^2 / 2^20), "",
              md_table(speed_table(side)))
  }
  if (!is.null(growth_table))
    body <- c(body, "", "## Growth per 4x pixels", "",
              "Median at the larger side over the median at the smaller, at 1 and at the most threads.",
              "", md_table(growth_table))
  if (nrow(memory)) {
    mt <- data.frame(side = memory$side, routine = memory$routine, variant = memory$variant,
                     input_mib = fmt(memory$input_mib, 0), result_mib = fmt(memory$result_mib, 0),
                     peak_beyond_mib = fmt(memory$peak_beyond_mib, 0),
                     bytes_per_pixel = fmt(memory$peak_beyond_mib * 2^20 / memory$side^2, 2),
                     note = memory$note, stringsAsFactors = FALSE)
    body <- c(body, "", "## Peak memory beyond input and result", "",
              paste("One call at one thread in a fresh R process: the kernel's high-water mark of",
                    "resident memory during the call, less the resident memory before it and the",
                    "size of the result (nothing for a call that writes into its arguments)."),
              "", md_table(mt))
  }
  if (!is.null(ft) && nrow(ft)) body <- c(body, "", "## Figures", "", md_table(ft))
  if (!is.null(targets)) body <- c(body, "", "## Targets", "", md_table(targets))
  if (nrow(skipped))
    body <- c(body, "", "## Skipped", "",
              md_table(skipped[, c("routine", "variant", "note")]))
  if (nrow(problems))
    body <- c(body, "", "## Problems", "",
              md_table(problems[, c("side", "routine", "variant", "differs")]))
  body
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Counts as whole numbers, other figures to three decimals.
figure_text <- function(x) {
  ifelse(is.na(x), "-", ifelse(x == round(x), sprintf("%.0f", x), sprintf("%.3f", x)))
}
