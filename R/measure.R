# Measurements per cell: channel intensities over each cell's pixels, and
# molecules (points) into cells.  Rows come in the order of cell_table(),
# ids ascending, unless `ids` asks for other rows.

measure_stats <- c("mean", "sum", "sd", "min", "max", "median")

cell_intensities <- function(x, images, stats = "mean", na_rm = FALSE,
                             ids = NULL) {
  labels <- label_image(x)
  channels <- read_channels(images, dim(labels))
  if (!is.character(stats) || !length(stats) || anyNA(stats))
    stop(sprintf(paste0("`stats` must be a character vector of statistics ",
                        "from %s; got %s"),
                 paste0("\"", measure_stats, "\"", collapse = ", "),
                 describe_value(stats)), call. = FALSE)
  unknown <- setdiff(stats, measure_stats)
  if (length(unknown))
    stop(sprintf("`stats` holds %s; choose from %s",
                 paste0("\"", unknown, "\"", collapse = ", "),
                 paste0("\"", measure_stats, "\"", collapse = ", ")),
         call. = FALSE)
  if (anyDuplicated(stats))
    stop(sprintf("`stats` names \"%s\" twice; name each statistic once",
                 stats[anyDuplicated(stats)]), call. = FALSE)
  na_rm <- check_flag(na_rm, "na_rm")
  ids <- check_ids(ids)
  res <- .Call(`_Morvatex_cell_intensities`, labels, channels$data,
               channels$count, match(stats, measure_stats), na_rm)
  if (res$bad > 0) stop_bad_id(labels, res$bad, label_arg(x))
  values <- res$values
  colnames(values) <- paste(rep(channels$names, each = length(stats)),
                            stats, sep = "_")
  found <- res$id
  empty <- res$empty
  if (!is.null(ids)) {
    # Ids of no pixel here are cells with no values: R's statistics of an
    # empty vector.
    at <- match(ids, found)
    values <- values[at, , drop = FALSE]
    absent <- is.na(at)
    if (any(absent)) {
      none <- c(mean = NaN, sum = 0, sd = NA, min = Inf, max = -Inf,
                median = NA)
      values[absent, ] <- rep(rep(none[stats], length(channels$names)),
                              each = sum(absent))
      if (any(stats %in% c("min", "max")))
        empty <- empty + sum(absent) * length(channels$names)
      # Most often a mistyped id; its row would otherwise pass unnoticed.
      warning(warningCondition(
        sprintf(paste0("%s of the %s `ids` (%s) %s no pixel in `%s`; %s ",
                       "the statistics of no values (a mean of NaN, a sum ",
                       "of 0)"),
                format(sum(absent)), format(length(ids)),
                stopped_list(format(ids[absent], digits = 15, trim = TRUE), 5L),
                if (sum(absent) == 1) "has" else "have", label_arg(x),
                if (sum(absent) == 1) "its row holds" else "their rows hold"),
        class = "morvatex_absent_ids"))
    }
    found <- ids
  }
  if (any(stats %in% c("min", "max"))) warn_no_extremes(empty)
  data.frame(id = as_ids(found), as.data.frame(values), check.names = FALSE)
}

# NULL, or distinct positive whole numbers (cell ids) without NA.
check_ids <- function(ids) {
  if (is.null(ids)) return(NULL)
  if (!is.numeric(ids) || anyNA(ids) || any(ids <= 0) ||
      any(bad_ids(ids)))
    stop(sprintf(paste0("`ids` must be NULL or a vector of cell ids ",
                        "(positive whole numbers, no NA), for example ",
                        "cell_table(cells)$id; got %s"),
                 describe_value(ids)), call. = FALSE)
  if (anyDuplicated(ids))
    stop(sprintf("`ids` must be distinct, but %s appears twice",
                 format(ids[anyDuplicated(ids)], digits = 15)), call. = FALSE)
  as.double(ids)
}

# The channels of `images` for the native routine: a list whose elements
# each hold one or more whole channels (an array is passed as it is, not
# cut into copies), and their names.
read_channels <- function(images, dims) {
  what <- paste0("`images` must be a numeric matrix, a list of them or a ",
                 "rows x columns x channels array, of the label image's ",
                 "size (%d x %d), double or integer; %s")
  fail <- function(got) {
    stop(sprintf(what, dims[1L], dims[2L], got), call. = FALSE)
  }
  numeric_data <- function(v) is.double(v) || is.integer(v)
  if (is.list(images) && !is.data.frame(images)) {
    if (!length(images)) fail("got an empty list")
    for (k in seq_along(images)) {
      m <- images[[k]]
      if (!is.matrix(m) || !numeric_data(m))
        fail(sprintf("element %d is %s", k, describe_object(m, matrix = TRUE)))
      if (!identical(dim(m), as.integer(dims)))
        fail(sprintf("element %d is %d x %d", k, nrow(m), ncol(m)))
    }
    names <- names(images)
    if (is.null(names)) names <- rep("", length(images))
    names[is.na(names) | names == ""] <-
      paste0("ch", which(is.na(names) | names == ""))
    data <- unname(images)
    count <- rep(1L, length(images))
  } else if (is.matrix(images)) {
    if (!numeric_data(images)) fail(sprintf("got %s", describe_object(images, matrix = TRUE)))
    if (!identical(dim(images), as.integer(dims)))
      fail(sprintf("got a %d x %d matrix", nrow(images), ncol(images)))
    names <- "ch1"
    data <- list(images)
    count <- 1L
  } else if (is.array(images) && length(dim(images)) == 3L) {
    if (!numeric_data(images))
      fail(sprintf("got a %s array", typeof(images)))
    d <- dim(images)
    if (!identical(d[1:2], as.integer(dims)) || d[3L] < 1L)
      fail(sprintf("got a %d x %d x %d array", d[1L], d[2L], d[3L]))
    names <- dimnames(images)[[3L]]
    if (is.null(names)) names <- rep("", d[3L])
    names[is.na(names) | names == ""] <-
      paste0("ch", which(is.na(names) | names == ""))
    data <- list(images)
    count <- d[3L]
  } else {
    fail(sprintf("got %s", describe_object(images, matrix = TRUE)))
  }
  if (anyDuplicated(names))
    stop(sprintf(paste0("`images` names the channel \"%s\" twice; give ",
                        "every channel its own name"),
                 names[anyDuplicated(names)]), call. = FALSE)
  list(data = data, names = names, count = count)
}

# Point coordinates: `row` and `col`, numeric, fractional allowed; NA and
# values outside the image are points outside it.
read_points <- function(points, arg = "points") {
  if (!is.data.frame(points))
    stop(sprintf(paste0("`%s` must be a data frame with numeric columns ",
                        "`row` and `col` (1-based; fractions allowed); got %s"),
                 arg, describe_object(points)), call. = FALSE)
  names <- names(points)
  if (!all(c("row", "col") %in% names)) {
    hint <- if (all(c("x", "y") %in% names))
      paste0("; for columns x and y, pass row = y and col = x when x is ",
             "the horizontal axis (as in image coordinates), or row = x ",
             "and col = y when x counts rows")
    else ""
    stop(sprintf("`%s` needs columns `row` and `col` (1-based); it has %s%s",
                 arg, if (length(names)) paste0("`", names, "`", collapse = ", ")
                      else "none", hint), call. = FALSE)
  }
  column <- function(name) {
    v <- points[[name]]
    if (!is.numeric(v))
      stop(sprintf("`%s$%s` must be numeric; got %s", arg, name,
                   describe_object(v)), call. = FALSE)
    as.double(v)
  }
  list(row = column("row"), col = column("col"))
}

cell_assign <- function(x, points) {
  labels <- label_image(x)
  pts <- read_points(points)
  res <- .Call(`_Morvatex_cell_assign`, labels, pts$row, pts$col)
  if (res$bad > 0) stop_bad_id(labels, res$bad, label_arg(x))
  as_ids(res$id)
}

cell_counts <- function(x, points, feature = "gene") {
  labels <- label_image(x)
  pts <- read_points(points)
  if (is.null(feature)) {
    codes <- NULL
    levels <- "count"
  } else {
    f <- point_features(points, feature)
    codes <- f$codes
    levels <- f$levels
  }
  res <- .Call(`_Morvatex_cell_counts`, labels, pts$row, pts$col, codes,
               length(levels))
  if (res$bad > 0) stop_bad_id(labels, res$bad, label_arg(x))
  report_point_counts(length(pts$row), res$no_cell, res$outside,
                      res$no_feature, feature)
  rows <- sprintf("%.0f", res$id)
  new("dgCMatrix", i = res$i, p = res$p, x = res$x,
               Dim = c(length(res$id), length(levels)),
               Dimnames = list(rows, levels))
}

# The feature column of `points` as codes into its levels: a factor's own,
# or the sorted distinct values.
point_features <- function(points, feature) {
  if (!is.character(feature) || length(feature) != 1L || is.na(feature))
    stop(sprintf(paste0("`feature` must be the name of a column of ",
                        "`points`, or NULL to count all points; got %s"),
                 describe_value(feature)), call. = FALSE)
  if (!feature %in% names(points))
    stop(sprintf(paste0("`points` has no column `%s`; name the column ",
                        "that holds the feature (gene) with `feature =`, ",
                        "or pass feature = NULL to count all points"),
                 feature), call. = FALSE)
  f <- points[[feature]]
  if (is.factor(f)) return(list(levels = levels(f), codes = as.integer(f)))
  if (is.atomic(f) && is.null(dim(f)) && !is.complex(f) && !is.raw(f)) {
    levels <- sort(unique(f))
    return(list(levels = as.character(levels), codes = match(f, levels)))
  }
  stop(sprintf(paste0("`points$%s` must be a factor or a character ",
                      "vector; got %s"), feature, describe_object(f)),
       call. = FALSE)
}

# The messages of cell_counts(): where the `n` points that were not counted
# went.
report_point_counts <- function(n, no_cell, outside, no_feature, feature) {
  message(sprintf("%s of %s points fell in no cell: %s outside the image and %s on a pixel of no cell",
                  count_text(no_cell), count_text(n),
                  count_text(outside), count_text(no_cell - outside)))
  if (no_feature > 0)
    message(sprintf("%s points in cells have no `%s` and are not counted",
                    format(no_feature, big.mark = ","), feature))
}

# The warning of `empty` cell and channel pairs without a value to take the
# minimum or maximum of.
warn_no_extremes <- function(empty) {
  if (empty > 0)
    warning(sprintf(paste0("%s cell %s no value to take the minimum or ",
                           "maximum of; as min() and max() of no values, ",
                           "they are Inf and -Inf"),
                    format(empty),
                    if (empty == 1) "and channel has" else "and channel pairs have"),
            call. = FALSE)
}
