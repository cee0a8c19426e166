# What both fuzzers share: the plain models and fixtures of the test suite,
# the value rules, the generators of images and tissues, the thread counts
# a case runs at, the call itself with everything R can observe of it, the
# comparison with the same call at one thread, and the register of families
# that main.R walks.  Plain functions in the global environment, as the
# family files and the tests' helpers expect.

# The plain models and the fixtures are the test suite's own, so that the
# harness and the tests check against one reading of each rule.
local({
  helpers <- file.path(fuzz_home, "..", "tests", "testthat")
  models <- Sys.glob(file.path(helpers, "helper-plain-*.R"))
  if (!length(models)) stop("fuzz: no plain models in ", helpers, call. = FALSE)
  for (f in c(models, file.path(helpers, "helper-fixtures.R")))
    sys.source(f, envir = globalenv())
})

# ---------------------------------------------------------------------------
# Families

# A family is a set of functions that share their case builders and
# checkers.  main.R draws each case's family, builds the case with the
# family's builder, makes the call, and hands what R observed to the
# family's checker; see the note at the top of main.R.
fuzz_registry <- new.env()
fuzz_registry$families <- list()

register_family <- function(name, functions, build, check, describe, follow_up = NULL,
                            by_position = FALSE, share = NA_real_, stream = NA_real_,
                            comparable = NULL) {
  stopifnot(is.character(functions), length(functions) > 0L, is.function(build),
            is.function(check), is.function(describe))
  taken <- unlist(lapply(fuzz_registry$families, `[[`, "functions"))
  if (any(functions %in% taken))
    stop("fuzz: family ", name, " registers ", paste(intersect(functions, taken), collapse = ", "),
         ", which another family has", call. = FALSE)
  base <- is.na(share)
  if (base && any(vapply(fuzz_registry$families, function(f) is.na(f$share), TRUE)))
    stop("fuzz: family ", name, " has no share, but the base family is registered", call. = FALSE)
  if (!base && !(share > 0 && share < 1 && is.finite(stream)))
    stop("fuzz: family ", name, " needs a share between 0 and 1 and a stream of its own",
         call. = FALSE)
  if (!base && stream %in% vapply(fuzz_registry$families, function(f) f$stream, 0))
    stop("fuzz: family ", name, " takes the stream of another family", call. = FALSE)
  fuzz_registry$families[[name]] <- list(
    name = name, functions = functions, build = build, check = check, describe = describe,
    follow_up = if (is.null(follow_up)) function(case, args, out) NULL else follow_up,
    by_position = by_position, share = share, stream = stream,
    comparable = if (is.null(comparable)) identity else comparable)
  invisible(name)
}

# Whether a Suggests package is there, without loading it.
installed <- function(pkg) nzchar(system.file(package = pkg))

# The default of an argument, read from the package's own signature so that
# the checkers never keep a copy of it.
default_of <- function(routine, arg) eval(formals(getExportedValue("Morvatex", routine))[[arg]])

fuzz_functions <- function() unlist(lapply(fuzz_registry$families, `[[`, "functions"), use.names = FALSE)

family_of <- function(routine) {
  for (f in fuzz_registry$families) if (routine %in% f$functions) return(f)
  stop("fuzz: no family tests ", routine, call. = FALSE)
}

# How many calls (first calls and follow-ups) were also compared with a
# plain model, per routine.
compared <- new.env()
# How many calls were also made at one thread on fresh copies, per routine.
compared_threads <- new.env()
note_compared <- function(routine) {
  compared[[routine]] <- (if (is.null(compared[[routine]])) 0 else compared[[routine]]) + 1
}

# ---------------------------------------------------------------------------
# Value rules shared by the routines

# What the entry frame hands the routine: the object itself when double, a
# coerced copy with the same attributes otherwise.
as_double_like <- function(x) {
  if (is.double(x)) return(x)
  suppressWarnings(storage.mode(x) <- "double")
  x
}

accepted_types <- c("logical", "integer", "double", "complex", "raw")

deep_copy <- function(x) {
  if (is.atomic(x) || is.list(x)) unserialize(serialize(x, NULL)) else x
}

# Bit-level equality for doubles: -0 differs from 0 and NA from NaN.
same <- function(a, b) identical(a, b, num.eq = FALSE)

# Elementwise "holds another value", treating all NaN alike and 0 as -0.
changed <- function(a, b) {
  eq <- (a == b) %in% TRUE
  nas <- is.na(a) & is.na(b) & (is.nan(a) == is.nan(b))
  !(eq | nas)
}

whole_in <- function(v, lo, hi) {
  !is.na(v) & v == trunc(v) & v >= lo & v <= hi
}

address <- function(x) {
  sub("^@([0-9a-f]+).*", "\\1", utils::capture.output(.Internal(inspect(x, 0L)))[1L])
}

# ---------------------------------------------------------------------------
# Generators

pick <- function(x, n = 1L) x[sample.int(length(x), n, replace = TRUE)]
pick1 <- function(x) x[[sample.int(length(x), 1L)]]
chance <- function(p) stats::runif(1) < p

special_values <- c(0, -0, -1, 1, 2, 3, 7, NaN, NA, Inf, -Inf, 0.5, -0.5, -1.5,
                    -1.7, 1.9, 4.99, 1e300, -1e300, 2^31, -2^31, 2^31 - 1,
                    -2^31 - 1, 5e-324, 3.7, -2)

side <- function(opt, big = FALSE) {
  top <- if (big) opt$max_side else min(opt$max_side, 40)
  r <- stats::runif(1)
  if (r < 0.12) return(sample(0:3, 1))
  if (r < 0.75) return(sample(4:min(top, 24), 1))
  sample(4:top, 1)
}

sprinkle <- function(img, p, values = special_values) {
  if (length(img) == 0L || p <= 0) return(img)
  hit <- stats::runif(length(img)) < p
  img[hit] <- pick(values, sum(hit))
  img
}

framed_image <- function(nr, nc, width = 1L) {
  img <- matrix(0, nr, nc)
  if (nr == 0L || nc == 0L) return(img)
  w <- min(width, nr, nc)
  if (w > 0) {
    img[c(seq_len(w), nr - seq_len(w) + 1L), ] <- -1
    img[, c(seq_len(w), nc - seq_len(w) + 1L)] <- -1
  }
  img
}

add_lines <- function(img, k) {
  nr <- nrow(img); nc <- ncol(img)
  if (nr == 0L || nc == 0L) return(img)
  for (i in seq_len(k)) {
    if (chance(0.5)) {
      r <- sample.int(nr, 1); a <- sample.int(nc, 2, replace = TRUE)
      img[r, min(a):max(a)] <- -1
    } else {
      cc <- sample.int(nc, 1); a <- sample.int(nr, 2, replace = TRUE)
      img[min(a):max(a), cc] <- -1
    }
  }
  img
}

# Images of 0 and -1 (plus noise) whose regions hit the fill limits.
# Long thin and empty shapes: cheap, and far from square.
thin_image <- function() {
  d <- pick1(list(c(0, 1e5), c(1e5, 0), c(1, 5e4), c(5e4, 1), c(2, 2e4), c(3, 1e4), c(1e4, 5)))
  img <- matrix(0, d[1], d[2])
  if (length(img) && chance(0.5)) img[sample.int(length(img), 20, replace = TRUE)] <- -1
  img
}

region_image <- function(opt) {
  kind <- sample(9, 1)
  if (kind == 9 && !chance(0.3)) kind <- 1
  switch(kind,
    { nr <- side(opt); nc <- side(opt)
      add_lines(framed_image(nr, nc, sample(0:2, 1)), sample(0:6, 1)) },
    { s <- pick(c(3, 5, 20, 44, 45, 46, 47, 64, 65)); free_rectangle(s, s) },
    { pick1(list(free_rectangle(6, 334), free_rectangle(7, 334),
                free_rectangle(1, 2998), free_rectangle(2998, 1),
                free_rectangle(2, 700))) },
    { nr <- side(opt, TRUE); nc <- side(opt, TRUE)
      matrix(0, nr, nc) },
    { nr <- max(11L, side(opt, TRUE)); nc <- max(11L, side(opt, TRUE))
      synthetic_tissue(nr, nc, cell_size = pick(c(8, 30, 100, 700, 1500, 2100, 5000)),
                       frame = sample(0:4, 1))$image },
    { nr <- side(opt); nc <- side(opt)
      matrix(pick(special_values, nr * nc), nr, nc) },
    { nr <- side(opt); nc <- side(opt)
      sprinkle(add_lines(framed_image(nr, nc, 1L), sample(0:4, 1)), 0.05) },
    { nr <- side(opt); nc <- side(opt)
      matrix(pick(c(0, -1), nr * nc), nr, nc) },
    thin_image())
}

# Coordinates that probe every edge and, when wild, just past it.
coordinate <- function(n, wild = TRUE) {
  r <- stats::runif(1)
  if (!wild && n > 0) r <- r * 0.75
  if (n > 0 && r < 0.55) return(sample(0:(n - 1), 1) + if (chance(0.1)) 0.9 else 0)
  if (r < 0.75) return(pick(c(0, n - 1, 1, n - 2)[c(0, n - 1, 1, n - 2) >= 0]))
  if (r < 0.9) return(pick(c(-1, n, n + 1, -0.3, -0.9, n - 0.1, -1.2)))
  pick(c(NA, NaN, Inf, -Inf, 1e10, -1e10, 2^31 - 1, -2^31, 2^31, 3e9))
}

free_positions <- function(img) {
  w <- which((img == 0) %in% TRUE) - 1
  nr <- nrow(img)
  cbind(w %% nr, w %/% nr)
}


label_image <- function(opt) {
  r <- stats::runif(1)
  nr <- side(opt); nc <- side(opt)
  if (r < 0.3) {
    b <- sample(1:4, 1)
    small <- matrix(sample(0:9, ceiling(nr / b) * ceiling(nc / b), replace = TRUE),
                    ceiling(nr / b), ceiling(nc / b))
    img <- kronecker(small, matrix(1, b, b))[seq_len(nr), seq_len(nc), drop = FALSE]
    storage.mode(img) <- "double"
    sprinkle(img, pick(c(0, 0.02, 0.2)))
  } else if (r < 0.55) {
    matrix(pick(special_values, nr * nc), nr, nc)
  } else if (r < 0.8) {
    t <- region_image(opt)
    t[(t == 0) %in% TRUE] <- sample(1:50, sum((t == 0) %in% TRUE), replace = TRUE)
    t
  } else {
    matrix(sample(c(0, 1, 2, 3, 1e9, 2^31, -5), nr * nc, replace = TRUE), nr, nc)
  }
}


# Component of every pixel that has a rank (an id, or 1 for a free pixel):
# the smallest column-major index among the pixels of its rank that it
# reaches through shared edges; NA elsewhere.  Minimum labels spread to the
# neighbours, with pointer jumping between the rounds.
edge_components <- function(rank, nr, nc) {
  n <- nr * nc
  cell <- !is.na(rank)
  lab <- seq_len(n)
  i <- seq_len(n)
  down <- i[cell & (i - 1) %% nr < nr - 1]
  down <- down[(rank[down] == rank[down + 1L]) %in% TRUE]
  right <- i[cell & i <= n - nr]
  right <- right[(rank[right] == rank[right + nr]) %in% TRUE]
  repeat {
    new <- lab
    new[down] <- pmin(new[down], lab[down + 1L])
    new[down + 1L] <- pmin(new[down + 1L], lab[down])
    new[right] <- pmin(new[right], new[right + nr])
    new[right + nr] <- pmin(new[right + nr], new[right])
    repeat {
      jumped <- new[new]
      if (identical(jumped, new)) break
      new <- jumped
    }
    if (identical(new, lab)) break
    lab <- new
  }
  lab[!cell] <- NA
  lab
}

# A tissue of a few hundred cells, large enough that threads split it at
# the default pixels per thread: 600 x 600 and up, or long and low.
big_tissue <- function() {
  d <- if (chance(0.8)) sample(600:900, 2, replace = TRUE) else pick1(list(c(150, 2500), c(2500, 150)))
  synthetic_tissue(d[1], d[2], cell_size = pick(c(700, 1200, 2000)),
                   extra_inside = pick(c(0, 0.05, 0.3)), extra_line = pick(c(0, 0.02, 0.2)),
                   frame = sample(1:4, 1))
}

# ---------------------------------------------------------------------------
# Thread counts

# The pixels a thread must get unless the option says otherwise: a call on
# fewer than three times as many runs on one thread whatever the count
# (threads_for() in src/threads.cpp).  The share depends on the kind of work;
# this is the smallest (the contacts'), so a call counted here as one that
# can split may still run on one thread, never the other way round.
#
# THE ONE R-SIDE COPY of that share, kept until the package reports it: the
# control routine is asked for its shares ("share"), and where it does not
# know the question yet (it raises an error) the figure written in
# default_share() of src/threads.cpp stands in.  When the package reports
# the shares, the fallback can go.
default_min_pixels <- local({
  fallback <- 131072
  native <- tryCatch(
    suppressWarnings(.Call(get("_Morvatex_thread_control", envir = asNamespace("Morvatex")),
                           "share", NULL)),
    error = function(e) NULL)
  if (is.numeric(native) && length(native) && all(is.finite(native) & native >= 1)) min(native)
  else fallback
})

# Matrices among the arguments, the labels of a segmentation included.
matrices_in <- function(args) {
  m <- lapply(args, function(a) if (inherits(a, "morvatex_cells") && is.list(a)) a$labels else a)
  Filter(function(a) length(dim(a)) == 2L, m)
}

widest_columns <- function(args) {
  m <- matrices_in(args)
  if (length(m)) max(vapply(m, function(a) as.numeric(ncol(a)), 0)) else 0
}

largest_image <- function(args) {
  m <- matrices_in(args)
  if (length(m)) max(vapply(m, function(a) as.numeric(length(a)), 0)) else 0
}

# Drawn last in every case.  More threads than columns now and then: blocks
# of columns then run out before threads do.
draw_threads <- function(args, opt) {
  r <- stats::runif(1)
  n <- if (r < 0.1) 1L
       else if (r < 0.82) pick(c(2L, 3L, 4L, 7L))
       else if (r < 0.94) as.integer(min(1024, widest_columns(args) + sample(1:4, 1)))
       else pick(c(5L, 8L, 16L, 64L))
  r <- stats::runif(1)
  min_pixels <- if (r < 0.55) 1 else if (r < 0.72) pick(c(2, 5, 17, 100, 1000)) else NA
  if (!is.na(opt$threads)) n <- as.integer(opt$threads)
  if (!is.na(opt$min_pixels)) min_pixels <- opt$min_pixels
  list(threads = n, min_pixels = min_pixels)
}

# Whether a call with these arguments can run on more than one thread.
can_split <- function(case, args) {
  per_thread <- if (is.na(case$min_pixels)) default_min_pixels else case$min_pixels
  case$threads > 1L && largest_image(args) / per_thread >= 3
}

# `fun()` at `n` threads, with the option and the count restored after.
# Returns the value and the count that morvatex_threads() reported.
at_threads <- function(n, min_pixels, fun) {
  old <- list(Morvatex.threads = getOption("Morvatex.threads"),
              Morvatex.min_pixels_per_thread = getOption("Morvatex.min_pixels_per_thread"))
  on.exit(options(old), add = TRUE)
  options(Morvatex.min_pixels_per_thread = if (is.na(min_pixels)) NULL else min_pixels)
  suppressWarnings(morvatex_threads(n))
  seen <- suppressWarnings(morvatex_threads())
  list(value = fun(), seen = seen)
}

thread_limit <- function() {
  v <- suppressWarnings(as.numeric(Sys.getenv("OMP_THREAD_LIMIT")))
  if (is.na(v) || v < 1) Inf else v
}

# ---------------------------------------------------------------------------
# The call

describe_threads <- function(case) {
  sprintf("%d thread%s, %s", case$threads, if (case$threads == 1L) "" else "s",
          if (is.na(case$min_pixels)) "default pixels per thread"
          else sprintf("%s pixel%s per thread", format(case$min_pixels),
                       if (case$min_pixels == 1) "" else "s"))
}

invoke <- function(case, args, threads = case$threads) {
  routine <- case$routine
  via <- case$via
  f <- switch(via,
    R = getExportedValue("Morvatex", routine),
    ".Call" = {
      sym <- get(paste0("_Morvatex_", routine), envir = asNamespace("Morvatex"))
      function(...) .Call(sym, ...)
    },
    name = {
      nm <- paste0("_Morvatex_", routine)
      function(...) .Call(nm, ..., PACKAGE = "Morvatex")
    })
  # The R interface takes optional arguments by name; the five routines take
  # theirs by position, whatever the names in the case.
  # The R interface takes optional arguments by name; the five routines take
  # theirs by position, whatever the names in the case (their family says
  # so with by_position).
  call_args <- if (family_of(routine)$by_position) unname(args) else args
  error <- NULL
  result <- NULL
  conditions <- list()
  keep <- function(cond, restart) {
    conditions[[length(conditions) + 1L]] <<- cond
    invokeRestart(restart)
  }
  seen <- NA
  console <- utils::capture.output({
    run <- at_threads(threads, case$min_pixels, function()
      tryCatch(
        withCallingHandlers(do.call(f, call_args, quote = TRUE),
                            warning = function(w) keep(w, "muffleWarning"),
                            message = function(m) keep(m, "muffleMessage")),
        error = function(e) { error <<- e; NULL }))
    result <- run$value
    seen <- run$seen
  })
  list(result = result, error = error, console = console, conditions = conditions,
       threads_seen = seen)
}

# Fresh copies of the arguments as they were before a call, for the same
# call at one thread: a double matrix passed twice is one object again.
fresh_copies <- function(before, args) {
  copies <- lapply(before, deep_copy)
  shared <- vapply(args, function(a) is.double(a) && is.matrix(a), TRUE)
  where <- rep(NA_character_, length(args))
  where[shared] <- vapply(args[shared], address, "")
  for (k in which(shared)) {
    first <- match(where[k], where)
    if (first < k) copies[[k]] <- copies[[first]]
  }
  copies
}

# What R can see of a call, for comparing two calls: conditions by class
# and message, since Rcpp's call and stack fields carry addresses.
observed <- function(out, args) {
  cond <- function(c) list(class = class(c), message = conditionMessage(c))
  list(error = if (!is.null(out$error)) cond(out$error),
       result = out$result,
       arguments = args,
       console = out$console,
       conditions = lapply(out$conditions, cond))
}

# The call again at one thread on fresh copies; what differs.
one_thread_differences <- function(case, before, args, out) {
  fresh <- fresh_copies(before, args)
  one <- invoke(case, fresh, threads = 1L)
  # Results that hold environments are compared by what they show.
  as_shown <- family_of(case$routine)$comparable
  out$result <- as_shown(out$result)
  one$result <- as_shown(one$result)
  a <- observed(out, args)
  b <- observed(one, fresh)
  parts <- names(a)[!mapply(same, a, b)]
  if (!length(parts)) return(character(0))
  detail <- function(p) {
    if (p == "error") return(sprintf("error %s, at one thread %s", describe_error(out$error),
                                     describe_error(one$error)))
    if (p == "arguments") {
      k <- which(!mapply(same, args, fresh))
      return(sprintf("argument %s after the call", paste(names(args)[k], collapse = ", ")))
    }
    if (p == "console")
      return(sprintf("console \"%s\", at one thread \"%s\"",
                     paste(utils::head(out$console, 3), collapse = " | "),
                     paste(utils::head(one$console, 3), collapse = " | ")))
    p
  }
  sprintf("at %s the call differs from one thread: %s", describe_threads(case),
          vapply(parts, detail, ""))
}

describe_error <- function(e) {
  if (is.null(e)) "no error"
  else sprintf("%s: %s", class(e)[1], conditionMessage(e))
}

# An error must come from stop() in R, not show the native layer through,
# and name one of the routine's arguments.
unclear_error <- function(e, routine) {
  msg <- conditionMessage(e)
  args <- names(formals(getExportedValue("Morvatex", routine)))
  f <- character(0)
  if (inherits(e, "C++Error") || !inherits(e, "error"))
    f <- c(f, sprintf("error of class %s, not one raised by stop()", paste(class(e), collapse = "/")))
  if (grepl("Rcpp|std::|bad_alloc|Not compatible|Not a matrix|c\\+\\+ exception|Expecting a single value",
            msg))
    f <- c(f, sprintf("error shows the native layer: %s", msg))
  else if (!grepl(sprintf("`(%s)[`$]", paste(args, collapse = "|")), msg))
    f <- c(f, sprintf("error names no argument: %s", msg))
  f
}

# What every family's checker finds before it looks at the result: the call
# left its arguments alone, printed nothing and signalled nothing beyond the
# `expected` classes of condition (`conditions = FALSE`: the family judges
# conditions itself); it failed clearly, and only when something was at
# fault, naming one of the arguments `named` (each made into a regular
# expression by `pattern`, or matched literally when `fixed`); and it did not
# return when `fault` (a sentence, NULL when nothing is) says it must not.
# `failed` adds a family's own findings about a failed call.  Returns the
# findings and whether they are all there is to check (the call failed, or
# should have).
common_findings <- function(case, before, args, out, fault = NULL, named = NULL,
                            pattern = function(a) paste0("`", a, "`"), fixed = TRUE,
                            expected = character(0), conditions = TRUE,
                            failed = function() character(0)) {
  routine <- case$routine
  f <- character(0)
  moved <- names(args)[!mapply(same, args, before)]
  if (length(moved)) f <- c(f, sprintf("the call changed its argument %s", paste(moved, collapse = ", ")))
  if (length(out$console)) f <- c(f, sprintf("printed: %s", out$console[1]))
  if (conditions) {
    odd <- Filter(function(c) !any(vapply(expected, function(e) inherits(c, e), TRUE)), out$conditions)
    if (length(odd)) f <- c(f, sprintf("%s: %s", class(odd[[1]])[1], conditionMessage(odd[[1]])))
  }
  if (!is.null(out$error)) {
    f <- c(f, unclear_error(out$error, routine))
    msg <- conditionMessage(out$error)
    if (is.null(fault) && !length(named)) {
      f <- c(f, sprintf("arguments are valid, yet %s", describe_error(out$error)))
    } else if (length(named) &&
               !any(vapply(named, function(a) grepl(pattern(a), msg, fixed = fixed), TRUE))) {
      f <- c(f, sprintf("the error names none of %s: %s", paste(named, collapse = ", "), msg))
    }
    return(list(findings = c(f, failed()), done = TRUE))
  }
  if (!is.null(fault)) return(list(findings = c(f, sprintf("%s, yet the call returned a result", fault)), done = TRUE))
  list(findings = f, done = FALSE)
}

# The sentence common_findings() takes for arguments at fault.
fault_of <- function(bad) if (length(bad)) sprintf("%s at fault", paste(bad, collapse = ", "))

