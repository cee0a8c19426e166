# The measuring run: the loop over sides and cases, and the CSV.

# One row of the CSV.  Every row has every column; the target columns repeat
# the case's targets so that the report needs nothing but the file.
result_row <- function(side, case, form, threads = NA_integer_, times = NA_real_, unit = NA_real_,
                       identical = NA, differs = "", memory = NULL, note = "",
                       figure = NA_character_, value = NA_real_, limit = NULL) {
  ratio <- case$ratio
  mib <- function(x) if (is.null(memory)) NA_real_ else x / 2^20
  # A case that times itself may give NA for a run it could not measure.
  ok <- !is.na(times)
  med <- if (any(ok)) stats::median(times[ok]) else NA_real_
  data.frame(
    side = side, routine = case$routine, variant = case$variant, topic = case$topic %||% "",
    form = form, threads = threads,
    median_ms = med * 1e3, min_ms = if (any(ok)) min(times[ok]) * 1e3 else NA_real_,
    units = med / unit, n = sum(ok), identical = identical,
    differs = differs,
    speedup_target = case$speedup %||% NA_real_,
    speedup_sides = paste(case$speedup_sides %||% tile_side, collapse = ","),
    growth_target = isTRUE(case$growth),
    baseline_target = isTRUE(case$baseline),
    ratio_to = ratio$to %||% NA_character_, ratio_limit = ratio$limit %||% NA_real_,
    ratio_sides = if (is.null(ratio$sides)) NA_character_ else paste(ratio$sides, collapse = ","),
    input_mib = mib(memory$input), result_mib = mib(memory$result),
    peak_beyond_mib = mib(memory$hwm - memory$rss - memory$result),
    memory_limit_mib = limit$mib %||% NA_real_, memory_limit_what = limit$what %||% "",
    over = case$over %||% NA_character_, figure = figure, value = value,
    note = note, stringsAsFactors = FALSE)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

problem_row <- function(side, case, what) {
  say("  PROBLEM at %d^2, %s (%s): %s", side, case$routine, case$variant, what)
  result_row(side, case, "problem", differs = what)
}

# Compares one observation with the reference and, for the package's own
# calls, with the case's check.  Returns what differs, as one string.
compare_observation <- function(case, ref, obs, args, check = TRUE) {
  d <- differences(ref, obs)
  if (check && !is.null(case$check) && is.null(obs$error) && !isTRUE(case$check(obs$value, args)))
    d <- c(d, "check")
  paste(d, collapse = " ")
}

# The rows of a case's figures, from its one-thread result.
figure_rows <- function(side, case, value, args) {
  if (is.null(case$figures)) return(list())
  f <- case$figures(value, args)
  lapply(names(f), function(k) result_row(side, case, "figure", 1L, figure = k, value = f[[k]]))
}

# A case that skips with a note: one row without a side.
skipped_row <- function(case, why) {
  say("skipped %s (%s): %s", case$routine, case$variant, why)
  result_row(NA_integer_, case, "skipped", note = why)
}

# Sets the thread count and checks that it holds.
set_threads <- function(n) {
  morvatex_threads(n)
  now <- morvatex_threads()
  if (!identical(as.integer(now), as.integer(n)))
    stop(sprintf("morvatex_threads(%d) left the count at %s", n, format(now)), call. = FALSE)
  invisible(NULL)
}

# The rows of one case at one side: one per form timed (the package at each
# thread count, the baseline, the plain form), and one per problem.
measure_case <- function(ctx, case, unit, run) {
  if (isTRUE(case$self_timed)) return(measure_self_timed(ctx, case, unit, run))
  side <- ctx$side
  n <- case$calls %||% iterations(side, run$quick)
  warmup <- case$warmup %||% 1L
  rows <- list()
  orig <- case$setup(ctx)
  in_place <- case$in_place
  working <- function() {
    a <- orig
    for (k in in_place) a[[k]] <- fresh(orig[[k]])
    a
  }
  put_back <- function(a) for (k in in_place) copy_into(a[[k]], orig[[k]])

  set_threads(1L)
  ref_args <- working()
  ref <- observe(case$call, ref_args, in_place)
  if (!is.null(ref$error)) return(list(problem_row(side, case, paste("fails at one thread:", ref$error))))
  if (!is.null(case$check) && !isTRUE(case$check(ref$value, ref_args)))
    rows[[length(rows) + 1L]] <- problem_row(side, case, "the one-thread result fails the case's check")
  rows <- c(rows, figure_rows(side, case, ref$value, ref_args))
  rm(ref_args)
  args <- working()
  new_side <- if (case$new_image) side

  # The forms timed: the package at each thread count and the baseline at
  # one.  They are timed in two passes, the second in reverse order, with
  # half the calls each, so that a slow spell of the machine or of its
  # memory does not fall on one form alone.  Above tile_side, where a call
  # takes seconds, one thread and the most.
  counts <- case_threads(case, run$threads)
  if (side > tile_side) counts <- unique(c(1L, max(counts)))
  forms <- lapply(counts, function(t) list(form = "threads", threads = t, f = case$call,
                                           label = sprintf("%d threads", t)))
  if (!is.null(run$baseline) && isTRUE(case$baseline))
    forms[[length(forms) + 1L]] <- list(form = "baseline", threads = 1L,
                                        f = with_baseline(case$call, run$baseline),
                                        label = sprintf("the baseline %s", run$baseline$sha))
  times <- vector("list", length(forms))
  differs <- rep("", length(forms))
  calls <- c(ceiling(n / 2), floor(n / 2))
  for (pass in 1:2) {
    for (i in if (pass == 1L) seq_along(forms) else rev(seq_along(forms))) {
      fm <- forms[[i]]
      set_threads(fm$threads)
      if (pass == 1L && (fm$form != "threads" || fm$threads > 1L)) {
        put_back(args)
        differs[i] <- compare_observation(case, ref, observe(fm$f, args, in_place), args)
        if (nzchar(differs[i]))
          rows[[length(rows) + 1L]] <- problem_row(side, case, sprintf(
            "%s differs from one thread in: %s", fm$label, differs[i]))
      }
      if (calls[pass] > 0)
        times[[i]] <- c(times[[i]], time_calls(fm$f, args, orig, in_place, calls[pass],
                                               warmup = warmup, new_image_side = new_side))
    }
  }
  set_threads(1L)
  line <- sprintf("%-16s %-26s", case$routine, case$variant)
  for (i in seq_along(forms)) {
    fm <- forms[[i]]
    compared <- fm$form != "threads" || fm$threads > 1L
    rows[[length(rows) + 1L]] <- result_row(side, case, fm$form, fm$threads, times[[i]], unit,
                                            if (compared) differs[i] == "" else NA, differs[i])
    line <- paste0(line, sprintf(" %s:%8.2f", if (fm$form == "threads") fm$threads else "base",
                                 stats::median(times[[i]]) * 1e3))
  }

  if (!is.null(case$plain) && side <= run$plain_max) {
    put_back(args)
    obs <- NULL
    bm <- bench::mark(obs <- observe(case$plain, args, in_place), iterations = 1L, memory = FALSE,
                      check = FALSE, filter_gc = FALSE)
    d <- compare_observation(case, ref, obs, args, check = FALSE)
    if (nzchar(d))
      rows[[length(rows) + 1L]] <- problem_row(side, case, paste("the plain form differs from one thread in:", d))
    rows[[length(rows) + 1L]] <- result_row(side, case, "plain", 1L, as.numeric(bm$time[[1]]), unit,
                                            d == "", d)
    line <- paste0(line, sprintf("  plain:%9.1f", as.numeric(bm$median) * 1e3))
  }
  say("%s", line)
  rows
}

# The rows of a case that times itself: one call per thread count, each
# returning the seconds of its own timed runs and a value compared with the
# one-thread value.
measure_self_timed <- function(ctx, case, unit, run) {
  side <- ctx$side
  args <- case$setup(ctx)
  counts <- case_threads(case, run$threads)
  if (side > tile_side) counts <- unique(c(1L, max(counts)))
  rows <- list()
  ref <- NULL
  line <- sprintf("%-16s %-26s", case$routine, case$variant)
  for (t in counts) {
    set_threads(t)
    obs <- observe(case$call, args, character(0))
    if (!is.null(obs$error)) {
      rows[[length(rows) + 1L]] <- problem_row(side, case, sprintf("fails at %d threads: %s", t, obs$error))
      next
    }
    seconds <- obs$value$seconds
    obs$value <- obs$value$value
    d <- ""
    if (is.null(ref)) {
      ref <- obs
      if (!is.null(case$check) && !isTRUE(case$check(obs$value, args)))
        rows[[length(rows) + 1L]] <- problem_row(side, case, "the one-thread result fails the case's check")
      rows <- c(rows, figure_rows(side, case, obs$value, args))
    } else {
      d <- compare_observation(case, ref, obs, args)
      if (nzchar(d))
        rows[[length(rows) + 1L]] <- problem_row(side, case, sprintf(
          "%d threads differs from one thread in: %s", t, d))
    }
    rows[[length(rows) + 1L]] <- result_row(side, case, "threads", t, seconds, unit,
                                            if (t > 1L) d == "" else NA, d)
    line <- paste0(line, sprintf(" %d:%8.2f", t, stats::median(seconds) * 1e3))
  }
  set_threads(1L)
  say("%s", line)
  rows
}

# The memory row of a case at one side.
memory_row <- function(ctx, case, run) {
  args <- case$setup(ctx)
  m <- peak_memory(case, args, run$lib, run$root)
  limit <- if (!is.null(case$memory_limit)) case$memory_limit(args, ctx)
  say("%-16s %-26s peak beyond input and result: %.0f MiB (input %.0f MiB, result %.0f MiB)",
      case$routine, case$variant, (m$hwm - m$rss - m$result) / 2^20, m$input / 2^20,
      m$result / 2^20)
  result_row(ctx$side, case, "memory", 1L, memory = m, limit = limit,
             note = if (isTRUE(m$reset)) "" else "high-water mark not reset: includes reading the input")
}

# The whole run; returns the paths written and the count of problems.
measure_run <- function(args, bench_dir, toolbox) {
  started <- Sys.time()
  suppressPackageStartupMessages(library(bench))
  opt <- parse_bench_args(args)
  root <- dirname(bench_dir)
  cores <- parallel::detectCores()
  if (is.na(cores) || cores < 1L) cores <- 1L
  threads <- sort(unique(c(1L, opt$threads[opt$threads <= cores])))
  out <- opt$out %||% if (opt$quick) dirname(tempdir()) else file.path(bench_dir, "results")

  build <- package_build(root, opt$lib)
  suppressPackageStartupMessages(library(Morvatex, lib.loc = build$lib))
  say("Morvatex %s from %s (%s)", utils::packageVersion("Morvatex", lib.loc = build$lib), build$lib,
      build$measured)
  threads_before <- morvatex_threads()
  on.exit(morvatex_threads(threads_before), add = TRUE)
  say("threads: %s of %d cores", paste(threads, collapse = ", "), cores)
  compile_natives(root, toolbox)
  baseline <- load_baseline(root, opt$baseline, routine_names)
  cases <- load_cases(file.path(bench_dir, "cases"), opt$topics, parent = toolbox)
  run <- list(quick = opt$quick, threads = threads, baseline = baseline, plain_max = opt$plain_max,
              lib = build$lib, root = root)

  # Cases that cannot run here (a missing package or Python module) are
  # skipped once, with their note.
  rows <- list()
  for (i in seq_along(cases)) {
    why <- if (is.null(cases[[i]]$available)) TRUE else cases[[i]]$available()
    if (!isTRUE(why)) {
      rows[[length(rows) + 1L]] <- skipped_row(cases[[i]], why)
      cases[i] <- list(NULL)
    }
  }
  cases <- Filter(Negate(is.null), cases)
  sides <- run_sides(cases, opt$sides, opt$sides_given, opt$quick)
  say("cases: %d from %s; sides: %s; %s timed calls per thread count", length(cases),
      paste(unique(vapply(cases, `[[`, "", "topic")), collapse = ", "),
      paste(sides, collapse = ", "), paste(vapply(sides, iterations, 1L, quick = opt$quick), collapse = "/"))
  floor_case <- function(name) list(routine = name, variant = "", topic = "floor", growth = FALSE)
  for (side in sides) {
    say("")
    say("== %d x %d ==  (ms at each thread count)", side, side)
    n <- iterations(side, opt$quick)
    t_gen <- system.time(ctx <- make_inputs(side, n))[["elapsed"]]
    say("inputs: %d seeds with contested and line seeds%s (%.1f s)", nrow(ctx$seeds),
        if (is.null(ctx$single_seeds)) "" else sprintf(", %d with one per cell", nrow(ctx$single_seeds)),
        t_gen)
    settle(side)

    # The unit, and one read of the image: the floor under the growth of any
    # routine that reads its image (both on the calling thread alone).
    unit_t <- as.numeric(bench::mark(sum(ctx$image), iterations = 3L * n, memory = FALSE,
                                     check = FALSE, filter_gc = FALSE)$time[[1]])
    unit <- stats::median(unit_t)
    rows[[length(rows) + 1L]] <- result_row(side, floor_case("sum(image)"), "floor", 1L, unit_t, unit)
    once_t <- time_calls(function(a) read_once(a), ctx$image, NULL, character(0), 3L * n, warmup = 2L)
    rows[[length(rows) + 1L]] <- result_row(side, floor_case("one read"), "floor", 1L, once_t, unit)
    say("unit sum(image) %.2f ms; one read of the image %.2f ms", unit * 1e3,
        stats::median(once_t) * 1e3)

    for (case in cases) {
      if (!runs_at_side(case, side, opt$sides, opt$quick)) next
      got <- tryCatch(measure_case(ctx, case, unit, run), error = function(e) {
        list(problem_row(side, case, paste("error:", conditionMessage(e))))
      })
      rows <- c(rows, got)
      settle(side)
      if (opt$memory && isTRUE(case$memory)) {
        got <- tryCatch(memory_row(ctx, case, run), error = function(e) {
          problem_row(side, case, paste("memory:", conditionMessage(e)))
        })
        rows[[length(rows) + 1L]] <- got
      }
    }
    if (!is.null(ctx$scratch)) unlink(ctx$scratch, recursive = TRUE)
    rm(ctx)
    settle(side)
  }
  res <- do.call(rbind, rows)
  res$commit <- build$measured
  peak <- proc_memory()[["hwm"]]

  dir.create(out, recursive = TRUE, showWarnings = FALSE)
  stem <- file.path(out, sprintf("%s-%dcores%s", format(started, "%Y-%m-%d", tz = "UTC"), cores,
                                 if (opt$quick) "-quick" else ""))
  k <- 1L
  base_stem <- stem
  while (any(file.exists(paste0(stem, c(".md", ".csv", ".meta"))))) {
    k <- k + 1L
    stem <- sprintf("%s-%d", base_stem, k)
  }
  utils::write.csv(res, paste0(stem, ".csv"), row.names = FALSE)
  meta <- data.frame(
    started = format(started, "%Y-%m-%d %H:%M %Z", tz = "UTC"),
    command = paste(c("Rscript bench/run.R", args), collapse = " "),
    measured = build$measured, baseline = if (is.null(baseline)) "none" else baseline$sha,
    machine = Sys.info()[["nodename"]], cores = cores, r = R.version.string,
    sides = paste(sides, collapse = ", "), threads = paste(threads, collapse = ", "),
    iterations = paste(vapply(sides, iterations, 1L, quick = opt$quick), collapse = " / "),
    minutes = sprintf("%.1f", as.numeric(difftime(Sys.time(), started, units = "mins"))),
    peak_gib = sprintf("%.1f", peak / 2^30), stringsAsFactors = FALSE)
  write.dcf(meta, paste0(stem, ".meta"), width = 10000L)
  say("measurements written to %s.csv (and .meta)", stem)
  list(csv = paste0(stem, ".csv"), stem = stem, problems = sum(res$form == "problem"))
}
