# Argument checks of the R interface.  Each returns what the native routines
# need, converted, and never touches the caller's object: the native
# routines copy what they write into, so a double matrix that is already
# right is passed on as it is.

# A line image: numeric with only 0 and -1, or logical with TRUE on lines.
# Returns a double matrix of 0 and -1.  With `values = FALSE` the values of
# a double matrix are left to the native routine, which checks them as it
# copies them: the caller then raises stop_line_value() on the index that
# the routine gives, and checks the values first when a later argument
# fails (see lines_first()), so that the errors come in the same order.
as_line_image <- function(lines, arg = "lines", values = TRUE) {
  if (!is.matrix(lines) || !(is.logical(lines) || is.numeric(lines)))
    stop(sprintf(paste0("`%s` must be a numeric matrix of 0 (free) and -1 ",
                        "(line), or a logical matrix with TRUE on lines; ",
                        "got %s"), arg, describe_object(lines, matrix = TRUE)),
         call. = FALSE)
  if (values || !is.double(lines)) check_line_values(lines, arg)
  if (is.logical(lines)) return(0 - lines)
  if (is.integer(lines)) storage.mode(lines) <- "double"
  lines
}

check_line_values <- function(lines, arg = "lines") {
  bad <- .Call(`_Morvatex_first_non_line`, lines)
  if (bad > 0) stop_line_value(lines, bad, arg)
  invisible(lines)
}

# Stops on element `bad` (1-based) of a line image, which is not a line value.
stop_line_value <- function(lines, bad, arg = "lines") {
  where <- array_position(bad, nrow(lines))
  if (is.logical(lines))
    stop(sprintf("`%s` is logical with NA at [%d, %d]; use TRUE for line pixels and FALSE for free ones",
                 arg, where[1L], where[2L]), call. = FALSE)
  stop(sprintf(paste0("`%s` may hold only 0 (free) and -1 (line), but ",
                      "[%d, %d] holds %s; to segment a label image or ",
                      "other values, map them to 0 and -1 first"),
               arg, where[1L], where[2L], format(lines[[bad]])),
       call. = FALSE)
}

# The order of errors around a line image taken with `values = FALSE`: an
# error in its values comes before one in any later argument, although the
# native routine finds the values only as it copies them.  lines_first()
# evaluates `checks`, the checks of the later arguments, and when one fails
# checks the line values first.  It returns the function that takes the
# native routine's result and stops on the value that the copy found
# (`first_non_line`, 1-based, 0 for none), or returns the result.
lines_first <- function(lines, checks, arg = "lines") {
  tryCatch(checks, error = function(e) {
    check_line_values(lines, arg)
    stop(e)
  })
  function(res) {
    if (res$first_non_line > 0) stop_line_value(lines, res$first_non_line, arg)
    res
  }
}

# How the errors name the label image of `x`.  A result's labels go through
# the same checks as a matrix: a list is easily edited by hand, and what it
# holds then is not known to be a matrix of ids.
label_arg <- function(x, arg = "x") {
  if (inherits(x, "morvatex_cells")) paste0(arg, "$labels") else arg
}

# A label image for the table, contact and margin functions: a
# morvatex_cells result or a numeric matrix of ids (0 and negative values are
# not cells).  Returns the matrix unchanged, except that a logical one
# becomes integer.
label_image <- function(x, arg = "x") {
  if (inherits(x, "morvatex_cells")) {
    arg <- label_arg(x, arg)
    x <- x$labels
  }
  if (is.matrix(x) && is.logical(x)) {
    storage.mode(x) <- "integer"
    return(x)
  }
  if (!is.matrix(x) || !is.numeric(x))
    stop(sprintf(paste0("`%s` must be a result of segment_cells() or a ",
                        "numeric matrix of cell ids; got %s"),
                 arg, describe_object(x, matrix = TRUE)), call. = FALSE)
  x
}

# Cell ids are whole numbers up to 2^53, beyond which doubles no longer tell
# neighbouring ids apart (the native code's largest_id).
largest_id <- 2^53

# Which of `v` are positive values that are no cell id.
bad_ids <- function(v) v > 0 & (v != trunc(v) | v > largest_id)

# Ids (or counts) as cell_table() gives them: integer when every one that
# is not NA fits.
as_ids <- function(id) {
  if (!any(id > .Machine$integer.max, na.rm = TRUE)) as.integer(id) else id
}

# Stops when a label image holds a positive value that is not a whole
# number, naming the first such pixel.
stop_bad_id <- function(labels, bad, arg = "x") {
  where <- array_position(bad, nrow(labels))
  stop(sprintf(paste0("`%s` holds %s at [%d, %d]; cell ids must be whole ",
                      "numbers (at most 2^53), and 0 or negative values mark ",
                      "pixels of no cell"),
               arg, format(labels[[bad]], digits = 15), where[1L], where[2L]),
       call. = FALSE)
}

# Cell ids of a label image that the contact and margin routines can handle:
# whole and within R's integer range.  The native scan names the first bad
# pixel in storage order.
check_label_values <- function(labels, arg = "x") {
  if (is.integer(labels)) return(invisible(labels))
  bad <- .Call(`_Morvatex_first_bad_id`, labels)
  if (bad > 0) stop_label_id(labels, bad, arg)
  invisible(labels)
}

# Stops on element `bad` (1-based) of a label image, a positive value that
# is no id of R's integer range: a whole number too large, or stop_bad_id().
stop_label_id <- function(labels, bad, arg = "x") {
  v <- labels[[bad]]
  if (v == trunc(v)) {
    where <- array_position(bad, nrow(labels))
    stop(sprintf("`%s` holds the id %s at [%d, %d]; this function takes ids up to %d",
                 arg, format(v, digits = 15), where[1L], where[2L],
                 .Machine$integer.max), call. = FALSE)
  }
  stop_bad_id(labels, bad, arg)
}

# Seeds, read by column name: `row` and `col` (1-based), optional `id`.
# Returns a list of integer vectors id, row and col; ids default to 1..n.
read_seeds <- function(seeds, dims, arg = "seeds", ids = TRUE) {
  if (!is.data.frame(seeds) && !is.matrix(seeds))
    stop(sprintf(paste0("`%s` must be a data frame or a matrix with columns ",
                        "`row` and `col` (1-based, as which(m, arr.ind = ",
                        "TRUE) gives them); got %s"),
                 arg, describe_object(seeds)), call. = FALSE)
  names <- colnames(seeds)
  if (is.null(names))
    stop(sprintf(paste0("`%s` has no column names; name its columns `row` ",
                        "and `col` (1-based), for example ",
                        "cbind(row = ..., col = ...)"), arg), call. = FALSE)
  if (!all(c("row", "col") %in% names)) {
    if (all(c("x", "y") %in% names))
      stop(sprintf(paste0("`%s` has columns x and y; these functions read ",
                          "`row` and `col`, 1-based.  If x is the row and y ",
                          "the column, 0-based as watershedC() takes them, ",
                          "use row = x + 1 and col = y + 1; if x is the ",
                          "horizontal axis (the column) and y the vertical ",
                          "one (the row), use row = y and col = x, adding 1 ",
                          "to each when they count from 0"), arg),
           call. = FALSE)
    stop(sprintf("`%s` needs columns `row` and `col` (1-based); it has %s",
                 arg, if (length(names)) paste0("`", names, "`", collapse = ", ")
                      else "none"), call. = FALSE)
  }
  column <- function(name) {
    v <- if (is.data.frame(seeds)) seeds[[name]] else seeds[, name]
    # A column of NA alone is logical (data.frame(row = NA)): it is reported
    # as NA, as the same NA in a numeric column is.
    if (is.logical(v) && length(v) && all(is.na(v))) v <- as.double(v)
    if (!is.numeric(v))
      stop(sprintf("`%s$%s` must be numeric; got %s", arg, name,
                   describe_object(v)), call. = FALSE)
    v <- as.vector(v)
    bad <- which(is.na(v))
    if (length(bad))
      stop(sprintf("`%s$%s` is NA in row %d; every seed needs %s `%s`", arg,
                   name, bad[1L], if (name == "id") "an" else "a", name),
           call. = FALSE)
    bad <- which(v != trunc(v) | is.infinite(v))
    if (length(bad))
      stop(sprintf("`%s$%s` must hold whole numbers, but row %d holds %s",
                   arg, name, bad[1L], format(v[bad[1L]], digits = 15)),
           call. = FALSE)
    v
  }
  row <- column("row")
  col <- column("col")
  out <- which(seed_outside(row, col, dims))
  if (length(out))
    stop(sprintf(paste0("`%s` row %d is at [%s, %s], outside the %d x %d ",
                        "image; `row` and `col` count from 1"),
                 arg, out[1L], format(row[out[1L]]), format(col[out[1L]]),
                 dims[1L], dims[2L]), call. = FALSE)
  n <- length(row)
  id <- seq_len(n)
  if (ids && "id" %in% names) {
    id <- column("id")
    bad <- which(id < 1 | id > .Machine$integer.max)
    if (length(bad))
      stop(sprintf(paste0("`%s$id` must hold positive whole numbers up to ",
                          "%d, but row %d holds %s"),
                   arg, .Machine$integer.max, bad[1L], format(id[bad[1L]])),
           call. = FALSE)
    dup <- which(duplicated(id))
    if (length(dup))
      stop(sprintf("`%s$id` must be distinct, but %s appears in rows %d and %d",
                   arg, format(id[dup[1L]]), match(id[dup[1L]], id), dup[1L]),
           call. = FALSE)
    id <- as.integer(id)
  }
  list(id = id, row = as.integer(row), col = as.integer(col))
}

# The one rule of the interface for where a seed may lie: 1-based row and
# column within the image's `dims`.  The native routines read the same
# pixel 0-based.
seed_outside <- function(row, col, dims) {
  row < 1 | row > dims[1L] | col < 1 | col > dims[2L]
}

# Fill limit: a whole number from `min`, or Inf.
check_fill_limit <- function(fill_limit, min) {
  if (!is.numeric(fill_limit) || length(fill_limit) != 1L ||
      is.na(fill_limit) || fill_limit < min ||
      (is.finite(fill_limit) && fill_limit != trunc(fill_limit)))
    stop(sprintf(paste0("`fill_limit` must be a single whole number of at ",
                        "least %d, or Inf for no limit; got %s"),
                 min, describe_value(fill_limit)), call. = FALSE)
  as.double(fill_limit)
}

# Stops on a column of a per-cell table that is itself a matrix (a data
# frame may hold one): its values would not be one measurement per cell.
stop_matrix_columns <- function(columns, arg) {
  wide <- names(columns)[vapply(columns, function(v) !is.null(dim(v)), logical(1L))]
  if (length(wide))
    stop(sprintf(paste0("`%s` has a matrix column, `%s`; give each ",
                        "measurement a column of its own, for example with ",
                        "do.call(data.frame, %s)"), arg, wide[1L], arg),
         call. = FALSE)
  invisible(columns)
}

# One of a few words, as match.arg() takes them: the whole default vector
# gives its first; the message lists them all.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices)
    stop(sprintf("`%s` must be one of %s; got %s", arg,
                 paste0("\"", choices, "\"", collapse = " or "),
                 describe_value(x)), call. = FALSE)
  x
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    stop(sprintf("`%s` must be TRUE or FALSE; got %s", arg, describe_value(x)),
         call. = FALSE)
  x
}

# Row and column (1-based) of element k of a matrix with `nrow` rows.
array_position <- function(k, nrow) {
  k <- k - 1
  c(k %% nrow + 1, k %/% nrow + 1)
}

# What `x` is, for the end of an error: "got a double array of 4 x 4 x 3".
# Arrays give their dimensions and vectors their length; with `matrix`,
# where a matrix was asked for, both add that they are not one.
describe_object <- function(x, matrix = FALSE) {
  if (is.matrix(x)) return(sprintf("a %s matrix", typeof(x)))
  if (is.data.frame(x)) return("a data frame")
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  not <- if (matrix) ", not a matrix" else ""
  a <- if (typeof(x) == "integer") "an" else "a"
  if (is.array(x))
    return(sprintf("%s %s array of %s%s", a, typeof(x),
                   paste(dim(x), collapse = " x "), not))
  if (is.atomic(x) && is.null(dim(x)))
    return(sprintf("%s %s vector of length %d%s", a, typeof(x), length(x), not))
  sprintf("an object of class %s and type %s", class(x)[1L], typeof(x))
}

describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) != 1L) return(sprintf("%d values", length(x)))
  if (is.character(x)) return(sprintf("\"%s\"", x))
  format(x)
}
