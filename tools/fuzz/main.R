# The driver: options, the loop over cases, and the report.  Run through
# tools/fuzz.R, which says what the harness does and how to call it.
#
# The harness is split by job: common.R (what every family shares: the
# models, value rules, generators, thread counts, the call and the
# one-thread comparison), one file per family of functions (lowlevel.R for
# the five routines, interface.R for the R interface), and this file.
#
# Adding a family (for example tools/fuzz/measure.R for new functions of
# the R interface):
#   1. Write the file.  It is sourced after common.R, lowlevel.R and
#      interface.R (other family files in alphabetical order), into the
#      global environment, so it can use everything they define.
#   2. In it, write a builder `build(opt, routine)` that draws the
#      arguments with the generators of common.R (or its own) and returns
#      the case: list(routine, args, alias = NA_character_, via = "R",
#      chain = FALSE) followed by draw_threads(args, opt), drawn last.  The
#      driver has drawn `routine` from the family's functions already.
#   3. Write a checker `check(case, before, args, out, alias)` that returns
#      the findings (character; empty when the call kept its promises).
#      `before` holds copies of the arguments as they were, `out` what R
#      observed (result, error, console, conditions).  Decide whether the
#      call must be refused from the arguments alone, as interface_problem()
#      does, rather than by asking the package: that independent reading of
#      the rules is what catches a check that went missing.
#   4. Register it at the end of the file:
#        register_family("measure", c("cell_intensities", ...), build = ...,
#                        check = ..., describe = ..., share = 0.1,
#                        stream = 7654321)
#      `describe(case)` gives the one line shown by --trace and in findings
#      (describe_interface_case() suits most interface functions).  `share`
#      is the part of the cases it takes, drawn from a stream of its own
#      (`stream`, a number no other family uses), so every case that it does
#      not take is built exactly as before.  `follow_up(case, args, out)`
#      may return the arguments of a second call on the result for cases
#      with `chain = TRUE`; `by_position = TRUE` passes the arguments
#      without their names.  `comparable(result)` turns a result into what
#      the comparison with one thread looks at, for results that hold
#      environments (an igraph graph) and so are never identical().
#   5. Run `Rscript tools/fuzz.R --only <function> --cases 2000` for each
#      new function, then the whole harness: no findings.
# --only, the tally and the reproduction commands learn the new functions
# from the register.

for (f in file.path(fuzz_home, "fuzz", c("common.R", "lowlevel.R", "interface.R")))
  sys.source(f, envir = globalenv())
for (f in sort(setdiff(Sys.glob(file.path(fuzz_home, "fuzz", "*.R")),
                       Sys.glob(file.path(fuzz_home, "fuzz", c("common.R", "lowlevel.R",
                                                               "interface.R", "main.R"))))))
  sys.source(f, envir = globalenv())

# ---------------------------------------------------------------------------
# Options

parse_options <- function(argv) {
  opt <- list(cases = 1000, seed = 1, case = NA, only = NA_character_,
              max_side = 300, threads = NA, min_pixels = NA,
              out = file.path(dirname(tempdir()), "morvatex-fuzz-findings"),
              trace = FALSE, dump = FALSE)
  i <- 1L
  while (i <= length(argv)) {
    a <- argv[i]
    value <- function() {
      if (i + 1L > length(argv)) stop("missing value after ", a, call. = FALSE)
      argv[i + 1L]
    }
    switch(a,
      "--cases" = { opt$cases <- as.numeric(value()); i <- i + 1L },
      "--seed" = { opt$seed <- as.numeric(value()); i <- i + 1L },
      "--case" = { opt$case <- as.numeric(value()); i <- i + 1L },
      "--only" = { opt$only <- value(); i <- i + 1L },
      "--max-side" = { opt$max_side <- as.numeric(value()); i <- i + 1L },
      "--threads" = { opt$threads <- as.numeric(value()); i <- i + 1L },
      "--min-pixels" = { opt$min_pixels <- as.numeric(value()); i <- i + 1L },
      "--out" = { opt$out <- value(); i <- i + 1L },
      "--trace" = opt$trace <- TRUE,
      "--dump" = opt$dump <- TRUE,
      stop("unknown option ", a, call. = FALSE))
    i <- i + 1L
  }
  known <- fuzz_functions()
  if (!is.na(opt$only) && !opt$only %in% known)
    stop("--only takes one of ", paste(known, collapse = ", "), call. = FALSE)
  # A count or a split that the caller's environment fixes holds for every
  # case, and goes into the reproduction command.
  if (is.na(opt$threads)) {
    env <- suppressWarnings(as.numeric(Sys.getenv("MORVATEX_NUM_THREADS")))
    if (!is.na(env) && env >= 1 && env <= 1024 && env == trunc(env)) opt$threads <- env
  }
  preset <- getOption("Morvatex.min_pixels_per_thread")
  if (is.na(opt$min_pixels) && is.numeric(preset) && length(preset) == 1L) opt$min_pixels <- preset
  for (o in c("threads", "min_pixels")) {
    v <- opt[[o]]
    if (!is.na(v) && !(v >= 1 && v == trunc(v) && (o != "threads" || v <= 1024)))
      stop("--", sub("_", "-", o), " takes a whole number from 1", call. = FALSE)
  }
  opt
}

# ---------------------------------------------------------------------------
# The loop

# One call with its checks; returns the findings and, for chaining, the
# arguments for a follow-up call.
run_call <- function(case, args, alias) {
  routine <- case$routine
  family <- family_of(routine)
  before <- lapply(args, deep_copy)
  out <- invoke(case, args)
  f <- family$check(case, before, args, out, alias)
  if (!identical(as.numeric(out$threads_seen), min(case$threads, thread_limit())))
    f <- c(f, sprintf("morvatex_threads(%d) set, but morvatex_threads() then gave %s",
                      case$threads, format(out$threads_seen)))
  if (can_split(case, args)) {
    compared_threads[[routine]] <- (if (is.null(compared_threads[[routine]])) 0
                                    else compared_threads[[routine]]) + 1
    f <- c(f, one_thread_differences(case, before, args, out))
  }
  next_args <- if (is.null(out$error) && !length(f)) family$follow_up(case, args, out)
  list(findings = f, next_args = next_args, outcome = if (is.null(out$error)) "result" else "error")
}

describe_case <- function(case) family_of(case$routine)$describe(case)

case_seed <- function(seed, i) ((seed %% 1e5) * 100003 + i) %% 2147483647

# The family of case i.  Each family but the base one takes its share of
# the cases by a draw from a stream of its own, so that adding a family
# changes only the cases it takes; the families are asked in the order of
# their names, and the base family (the five routines) takes the rest.
case_family <- function(opt, i) {
  if (!is.na(opt$only)) return(family_of(opt$only))
  families <- fuzz_registry$families
  shared <- Filter(function(f) !is.na(f$share), families)
  for (f in shared[order(names(shared))]) {
    set.seed((case_seed(opt$seed, i) * 7 + f$stream) %% 2147483647)
    if (stats::runif(1) < f$share) return(f)
  }
  Filter(function(f) is.na(f$share), families)[[1]]
}

run_case <- function(opt, i) {
  family <- case_family(opt, i)
  set.seed(case_seed(opt$seed, i))
  routine <- if (is.na(opt$only)) pick(family$functions, 1L) else opt$only
  case <- family$build(opt, routine)
  if (opt$trace) message(sprintf("case %d: %s", i, describe_case(case)))
  if (opt$dump) {
    cat(sprintf("case %d: %s\narguments:\n", i, describe_case(case)))
    utils::str(case$args)
  }
  args <- case$args
  r <- run_call(case, args, case$alias)
  f <- r$findings
  if (case$chain && is.na(case$alias) && !length(f) && !is.null(r$next_args)) {
    # Results passed back in: dropped and moved seeds, labelled images,
    # marked work images.
    r2 <- run_call(case, r$next_args, NA_character_)
    if (length(r2$findings)) f <- paste("second call:", r2$findings)
    args <- list(first = case$args, second = r$next_args)
  }
  if (opt$dump) { cat("findings:\n"); print(f) }
  list(routine = case$routine, description = describe_case(case), findings = f, args = args,
       outcome = if (is.null(r$outcome)) "error" else r$outcome)
}

# ---------------------------------------------------------------------------
# The report

main <- function() {
  opt <- parse_options(commandArgs(TRUE))
  cases <- if (is.na(opt$case)) seq_len(opt$cases) else opt$case
  n_findings <- 0
  names_run <- fuzz_functions()
  tally <- table(factor(character(0), levels = names_run),
                 factor(character(0), levels = c("result", "error")))
  for (i in cases) {
    r <- run_case(opt, i)
    tally[r$routine, r$outcome] <- tally[r$routine, r$outcome] + 1
    if (length(r$findings)) {
      n_findings <- n_findings + 1
      dir.create(opt$out, showWarnings = FALSE, recursive = TRUE)
      rds <- file.path(opt$out, sprintf("case-%d-%d.rds", opt$seed, i))
      saveRDS(r, rds)
      cat(sprintf("FINDING case %d (%s):\n", i, r$description))
      cat(paste0("  ", r$findings, "\n"), sep = "")
      fixed <- paste0(if (is.na(opt$only)) "" else paste(" --only", opt$only),
                      if (is.na(opt$threads)) "" else paste(" --threads", format(opt$threads)),
                      if (is.na(opt$min_pixels)) "" else paste(" --min-pixels", format(opt$min_pixels)))
      cat(sprintf("  reproduce: Rscript tools/fuzz.R --seed %s --case %d%s --dump   (arguments saved in %s)\n",
                  format(opt$seed), i, fixed, rds))
    }
    if (opt$trace && i %% 500 == 0) message(sprintf("fuzz progress: %d cases", i))
  }
  total <- sum(tally)
  if (is.na(opt$case)) {
    count <- function(env) vapply(rownames(tally), function(r)
      if (is.null(env[[r]])) 0 else env[[r]], 0)
    tally <- cbind(tally, "compared with model" = count(compared),
                   "with one thread" = count(compared_threads))
    print(tally)
  }
  cat(sprintf("fuzz: %d cases, %d findings\n", total, n_findings))
  quit(status = if (n_findings > 0) 1L else 0L)
}

main()
