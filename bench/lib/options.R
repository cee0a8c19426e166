# The options of a measuring run (bench/measure.R, bench/run.R).

bench_usage <- paste(
  "usage: Rscript bench/run.R [--sides 2048,4096,8192,16384] [--threads 1,2,4,8] [--quick]",
  "[--topics routines,interface] [--lib DIR] [--baseline REF|none] [--plain-max SIDE]",
  "[--no-memory] [--out DIR]")

# The commit that "one thread no slower than before" compares with: the
# last commit before worker threads.
default_baseline <- "94ac27c"

parse_bench_args <- function(args) {
  opt <- list(sides = NULL, threads = c(1L, 2L, 4L, 8L), quick = FALSE, topics = NULL,
              lib = NULL, baseline = default_baseline, plain_max = 2048L, memory = TRUE,
              out = NULL)
  whole_list <- function(a, v) {
    x <- suppressWarnings(as.integer(strsplit(v, ",", fixed = TRUE)[[1]]))
    if (!length(x) || anyNA(x) || any(x < 1L))
      stop(a, " wants whole numbers separated by commas, such as 1,2,4,8", call. = FALSE)
    x
  }
  flags <- c("--quick", "--no-memory")
  valued <- c("--sides", "--threads", "--topics", "--lib", "--baseline", "--plain-max", "--out")
  i <- 1L
  while (i <= length(args)) {
    a <- args[[i]]
    if (a %in% flags) {
      if (a == "--quick") opt$quick <- TRUE else opt$memory <- FALSE
      i <- i + 1L
      next
    }
    if (!a %in% valued) stop("unknown option ", a, "\n", bench_usage, call. = FALSE)
    if (i == length(args)) stop("option ", a, " needs a value\n", bench_usage, call. = FALSE)
    v <- args[[i + 1L]]
    switch(a,
           "--sides" = opt$sides <- whole_list(a, v),
           "--threads" = opt$threads <- whole_list(a, v),
           "--topics" = opt$topics <- strsplit(v, ",", fixed = TRUE)[[1]],
           "--lib" = opt$lib <- v,
           "--baseline" = opt$baseline <- if (v == "none") NULL else v,
           "--plain-max" = opt$plain_max <- whole_list(a, v)[[1]],
           "--out" = opt$out <- v)
    i <- i + 2L
  }
  opt$sides_given <- !is.null(opt$sides)
  if (is.null(opt$sides))
    opt$sides <- if (opt$quick) c(512L, 1024L) else c(2048L, 4096L, 8192L, 16384L)
  if (any(opt$sides < 64L)) stop("--sides wants sides of 64 or more", call. = FALSE)
  big <- opt$sides[opt$sides > tile_side]
  if (any(big %% tile_side != 0L))
    stop(sprintf("--sides above %d must be multiples of %d (they are tiled from tissues of that side)",
                 tile_side, tile_side), call. = FALSE)
  opt$sides <- sort(unique(opt$sides))
  opt
}

# Timed calls per thread count, in two passes, each after one warm-up
# call.  Enough for a stable median at 8192^2 well within twenty minutes;
# the tiled sides above that run few calls, each of seconds.
iterations <- function(side, quick) {
  if (quick) return(4L)
  if (side <= 1024L) 16L else if (side <= 2048L) 12L else if (side <= 4096L) 10L
  else if (side <= tile_side) 8L else 4L
}
