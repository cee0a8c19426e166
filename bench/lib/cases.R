# The contract of a benchmark case, and the loading of the topic files in
# bench/cases/.
#
# A topic file (bench/cases/<topic>.R) is source()d in an environment whose
# parent holds everything in bench/lib/ (make_inputs(), labels(), zeros(),
# cell_ids(), fresh(), returns_arguments() ...) and the package; its value
# (the last expression) is a list of bench_case() entries.  Topics are
# read in the order of their names, bench/cases/routines.R (the five
# routines, with which other topics compare) first.  Each entry is one
# row of the report's tables:
#
#   routine, variant  the row's name; "routine/variant" is its key, unique
#   setup(ctx)        the named arguments, built from the inputs of one side
#                     (bench/lib/inputs.R says what ctx holds)
#   call(args)        the call timed, at each thread count
#   in_place          names of the arguments the call changes: they are put
#                     back before each call, outside the timing
#   check(value, args) an extra test of each result of the package (TRUE
#                     when right), beside the identity check
#   sides             the sides it runs at: NULL for every side of the run up
#                     to tile_side (8192), or a vector of sides (those the
#                     run has are measured), or "all"
#   threads           NULL for every thread count of the run, or the counts
#                     it runs at; one thread always runs, as the reference
#   plain             the plain form, timed once up to --plain-max
#   baseline          whether the call also runs against the baseline build
#                     (only the five routines exist there)
#   new_image         the call returns a new full-size image (see reback())
#   memory            also measure, in a fresh R process at one thread, the
#                     peak memory beyond the input and the result
#   speedup           the targeted speed-up at 8 threads (NA for none)
#   growth            whether the growth target per 4x pixels applies
#   ratio             list(to = "routine/variant", limit = L, sides = S):
#                     the one-thread median at most L times that of the case
#                     `to` at the same side (at each of the sides S the run
#                     has, else at its largest side)
#   speedup_sides     where the speed-up target is taken (8192; the largest
#                     side run when the run lacks them)
#   calls, warmup     timed calls per thread count (NULL: the run's count for
#                     the side) and untimed calls before them (1), for a
#                     peer that takes seconds a call
#   self_timed        the call times itself: it returns list(seconds = the
#                     seconds of its timed runs, value = what is compared
#                     across thread counts), made once per count; for a
#                     child process (a Python peer) or for a latency that
#                     is not the length of a call
#   available()       TRUE, or a note on why the case cannot run here (a
#                     missing package or Python module): it is then skipped
#                     with that note, and its targets are "not run"
#   figures(value, args) named numbers reported beside the timings (a file
#                     size, a count of cells), taken from the one-thread call
#   over              "routine/variant": the report gives this case's cost at
#                     one thread over that case's (the sf object over the
#                     tracing)
#   memory_limit(args, ctx) list(mib = M, what = "O(...)"): with memory, a
#                     target on the peak beyond input and result
#
# Identity needs nothing from the case: everything the call makes
# observable (value, the arguments named in in_place, console lines,
# messages, warnings, error) is compared with the one-thread result at every
# other thread count, for the baseline and for the plain form.  The report
# gains the case's rows and targets from the CSV alone.
bench_case <- function(routine, variant, setup, call, in_place = character(0), check = NULL,
                       sides = NULL, threads = NULL, plain = NULL,
                       baseline = routine %in% routine_names, new_image = FALSE,
                       memory = FALSE, speedup = NA_real_, growth = TRUE, ratio = NULL,
                       speedup_sides = 8192L, calls = NULL, warmup = 1L, self_timed = FALSE,
                       available = NULL, figures = NULL, over = NULL, memory_limit = NULL) {
  stopifnot(is.character(routine), length(routine) == 1L, is.character(variant),
            length(variant) == 1L, is.function(setup), is.function(call))
  if (!is.null(ratio) && !(is.character(ratio$to) && is.numeric(ratio$limit)))
    stop("bench case ", routine, "/", variant, ": ratio wants list(to = \"routine/variant\", limit = L)",
         call. = FALSE)
  list(routine = routine, variant = variant, key = paste0(routine, "/", variant), setup = setup,
       call = call, in_place = in_place, check = check, sides = sides, threads = threads,
       plain = plain, baseline = baseline, new_image = new_image, memory = memory,
       speedup = speedup, growth = growth, ratio = ratio, speedup_sides = speedup_sides,
       calls = calls, warmup = warmup, self_timed = self_timed, available = available,
       figures = figures, over = over, memory_limit = memory_limit)
}

# For a case's `available`: TRUE when `condition` holds, else the note.
unless <- function(condition, note) if (isTRUE(condition)) TRUE else note

# Whether the Morvatex loaded has the function `f`.
has_function <- function(f) {
  unless(exists(f, envir = asNamespace("Morvatex"), mode = "function", inherits = FALSE),
         sprintf("this build has no %s()", f))
}

# The first of the notes of `...` (each TRUE or a note) that is not TRUE,
# else TRUE; the arguments are evaluated in order, as far as needed.
all_available <- function(...) {
  for (i in seq_len(...length())) {
    a <- ...elt(i)
    if (!isTRUE(a)) return(a)
  }
  TRUE
}

# Whether the package `pkg` can be loaded.
has_package <- function(pkg) unless(requireNamespace(pkg, quietly = TRUE), paste(pkg, "is not installed"))

routine_names <- c("watershedC", "generate_maskC", "fillMaskC", "getInteractionsC", "growMarginC")

# A check that the call handed back the very objects it was given.
returns_arguments <- function(names) {
  function(value, args) {
    if (length(names) == 1L) return(same_object(value, args[[names]]))
    is.list(value) && length(value) == length(names) &&
      all(vapply(seq_along(names), function(i) same_object(value[[i]], args[[names[i]]]), TRUE))
  }
}

# Whether a case runs at `side`.  `asked` is the list of sides the run was
# asked for (by --sides, --quick or the default list): the cases without
# sides of their own run at those.  A quick run is a smoke test of every
# case, so a case whose own sides it lacks runs at its smallest side.
runs_at_side <- function(case, side, asked, quick = FALSE) {
  if (is.null(case$sides)) return(side %in% asked && side <= tile_side)
  if (identical(case$sides, "all")) return(side %in% asked)
  if (side %in% case$sides) return(TRUE)
  quick && side == min(asked) && !any(case$sides %in% asked)
}

# The sides a run measures: those asked for and, unless the sides were
# named on the command line or the run is quick, the sides that the cases
# ask for themselves; only sides at which some case runs.
run_sides <- function(cases, asked, given, quick) {
  own <- unlist(lapply(cases, function(c) if (is.numeric(c$sides)) c$sides))
  sides <- if (given || quick) asked else sort(unique(c(asked, own)))
  Filter(function(s) any(vapply(cases, runs_at_side, TRUE, side = s, asked = asked,
                                quick = quick)), sides)
}

case_threads <- function(case, threads) {
  if (is.null(case$threads)) threads else sort(unique(c(1L, intersect(threads, case$threads))))
}

# The cases of the topic files in `dir` (all, or those named in `topics`
# together with the cases that theirs are compared with), each tagged with
# its topic and file.
load_cases <- function(dir, topics, parent) {
  files <- sort(Sys.glob(file.path(dir, "*.R")))
  names(files) <- sub("\\.R$", "", basename(files))
  # The five routines first: the other topics compare with them.
  files <- files[order(names(files) != "routines", names(files))]
  unknown <- setdiff(topics, names(files))
  if (length(unknown))
    stop("no topic ", paste(unknown, collapse = ", "), " in ", dir, "; there are ",
         paste(names(files), collapse = ", "), call. = FALSE)
  cases <- list()
  for (topic in names(files)) {
    got <- source(files[[topic]], local = new.env(parent = parent))$value
    if (!is.list(got) || !all(vapply(got, function(c) is.list(c) && !is.null(c$key), TRUE)))
      stop(files[[topic]], " must end in a list of bench_case() entries", call. = FALSE)
    for (c in got) {
      c$topic <- topic
      c$file <- normalizePath(files[[topic]])
      cases[[length(cases) + 1L]] <- c
    }
  }
  keys <- vapply(cases, `[[`, "", "key")
  if (anyDuplicated(keys)) stop("two cases are called ", keys[anyDuplicated(keys)], call. = FALSE)
  for (c in cases) if (!is.null(c$ratio) && !c$ratio$to %in% keys)
    stop("case ", c$key, " is compared with ", c$ratio$to, ", which no topic defines", call. = FALSE)
  if (is.null(topics)) return(cases)
  chosen <- vapply(cases, function(c) c$topic %in% topics, TRUE)
  wanted <- unlist(lapply(cases[chosen], function(c) c$ratio$to))
  cases[chosen | keys %in% wanted]
}
