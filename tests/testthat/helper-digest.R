# A digest of a value that does not depend on R's version or the machine:
# the md5 of its type, dimensions, names and values written little-endian
# (doubles as their 8 bytes, so -0 and 0 differ).  serialize() would do but
# writes R's version into its header.
value_digest <- function(x) {
  file <- tempfile()
  on.exit(unlink(file))
  con <- file(file, "wb")
  put <- function(v) {
    writeBin(typeof(v), con)
    writeBin(as.double(length(v)), con, endian = "little")
    if (is.list(v)) {
      writeBin(names(v) %||% "", con)
      for (e in v) put(e)
    } else if (is.factor(v)) {
      put(levels(v)); put(as.integer(v))
    } else if (is.character(v)) {
      writeBin(v, con)
    } else {
      writeBin(as.vector(v), con, endian = "little")
    }
    d <- dim(v)
    if (!is.null(d)) writeBin(as.double(d), con, endian = "little")
    dn <- colnames(v)
    if (!is.null(dn)) writeBin(dn, con)
  }
  put(if (is.data.frame(x)) unclass(x) else x)
  close(con)
  unname(tools::md5sum(file))
}
`%||%` <- function(a, b) if (is.null(a)) b else a

# The table of synthetic_tissue() arguments whose image and seeds are pinned
# (tests/testthat/fixtures/tissue-digests.rds, made by
# tools/tissue-digests.R): square and not, tall and wide, sides that are and
# are not multiples of the grid spacing, small and large cells, with and
# without a frame, many extra seeds or none, and a side just above the
# smallest that the frame allows.  seed NA draws from the session's stream
# after set.seed(stream).
tissue_digest_cases <- function() {
  data.frame(
    nrow =         c(800, 300, 120, 61, 200, 90, 257, 11, 150, 64, 99),
    ncol =         c(800, 260, 300, 200, 150, 90, 129, 40, 150, 64, 33),
    cell_size =    c(700, 700, 250, 400, 60, 2500, 900, 10, 4, 700, 120),
    extra_inside = c(0.05, 0.05, 0.3, 0, 0.3, 0.6, 0.05, 0.2, 0.1, 0, 1),
    extra_line =   c(0.02, 0.02, 0.3, 0, 0.2, 0.3, 0.1, 0.2, 0.05, 0, 0.5),
    frame =        c(4, 4, 2, 4, 0, 4, 1, 4, 3, 0, 10),
    seed =         c(7, 7, 11, 3, 11, 5, 2, 1, 9, NA, 4),
    stream =       c(NA, NA, NA, NA, NA, NA, NA, NA, NA, 5, NA),
    stringsAsFactors = FALSE)
}

tissue_case_args <- function(case) {
  args <- list(case$nrow, case$ncol, cell_size = case$cell_size,
               extra_inside = case$extra_inside, extra_line = case$extra_line,
               frame = case$frame)
  if (is.na(case$seed)) set.seed(case$stream) else args$seed <- case$seed
  args
}
