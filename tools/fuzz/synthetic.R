# Synthetic tissue: synthetic_tissue() on small sizes of every shape (a
# partial last grid row or column, a single one, sides just above the
# frame's minimum), cells from 4 pixels to larger than the image, frames of
# 0 to 5, any share of extra seeds, and hostile arguments.  A call must end
# in a plain R error that names an argument at fault, or give the image and
# seeds of the plain R draw (helper-plain-synthetic.R) with stains, nuclei
# and molecules that keep their promises: stains in [0, 1], nuclei on free
# pixels of their own seed's cell, each holding its seed, molecules inside
# the image.

synthetic_names <- "synthetic_tissue"

synthetic_problems <- function(a) {
  single <- function(v) is.numeric(v) && length(v) == 1L && !is.na(v)
  whole <- function(v) single(v) && v == round(v)
  frame_ok <- whole(a$frame) && a$frame >= 0
  bad <- if (!frame_ok) "frame"
  if (frame_ok && (!whole(a$nrow) || !whole(a$ncol) || a$nrow < 2 * a$frame + 3 ||
                   a$ncol < 2 * a$frame + 3)) bad <- c(bad, "nrow")
  if (!single(a$cell_size) || a$cell_size < 4) bad <- c(bad, "cell_size")
  if (!single(a$extra_inside) || a$extra_inside < 0) bad <- c(bad, "extra_inside")
  if (!single(a$extra_line) || a$extra_line < 0) bad <- c(bad, "extra_line")
  if (!single(a$seed) || abs(a$seed) > .Machine$integer.max) bad <- c(bad, "seed")
  if (!(is.logical(a$extras) && length(a$extras) == 1L && !is.na(a$extras))) bad <- c(bad, "extras")
  bad
}

build_synthetic_case <- function(opt, routine) {
  frame <- pick(0:5)
  low <- 2 * frame + 3
  side <- function() pick(c(low, low + sample.int(4, 1), sample(low:max(low, min(opt$max_side, 140)), 1)))
  args <- list(nrow = side(), ncol = side(),
               cell_size = pick(c(4, 5, 10, 30, 60, 120, 250, 700, 2500, 20000)),
               extra_inside = pick(c(0, 0.05, 0.3, 1)), extra_line = pick(c(0, 0.02, 0.3, 2)),
               frame = frame, seed = sample.int(1e6, 1), extras = chance(0.6))
  if (chance(0.06)) {
    k <- sample.int(length(args), 1)
    args[k] <- list(pick1(list(-1, NA, NaN, 2.5, "3", c(1, 2), NULL, numeric(0), TRUE, Inf)))
  }
  c(list(routine = routine, args = args, alias = NA_character_, via = "R", chain = FALSE),
    draw_threads(args, opt))
}

check_synthetic_result <- function(a, res) {
  want <- plain_tissue(a$nrow, a$ncol, a$cell_size, a$extra_inside, a$extra_line, a$frame, a$seed)
  note_compared("synthetic_tissue")
  f <- character(0)
  for (part in names(want))
    if (!identical(res[[part]], want[[part]])) f <- c(f, sprintf("%s differs from the plain draw", part))
  if (!a$extras) {
    if (!identical(names(res), names(want))) f <- c(f, "extras = FALSE gave more than image and seeds")
    return(f)
  }
  st <- res$stains
  if (!is.double(st) || !identical(dim(st), c(dim(want$image), 3L)) || anyNA(st) ||
      min(st) < 0 || max(st) > 1) f <- c(f, "stains are not an nrow x ncol x 3 array in [0, 1]")
  nuc <- res$nuclei
  if (!is.integer(nuc) || !identical(dim(nuc), dim(want$image))) return(c(f, "nuclei are not an integer image"))
  if (any(want$image[nuc > 0] != 0)) f <- c(f, "a nucleus covers a line pixel")
  ids <- sort(unique(nuc[nuc > 0]))
  s <- want$seed_table[match(ids, want$seed_table$id), ]
  if (anyNA(s$id) || !identical(nuc[cbind(s$row, s$col)], ids))
    f <- c(f, "a nucleus does not hold its own seed")
  m <- res$molecules
  if (nrow(m) && !all(m$row > 0.5 & m$row < a$nrow + 0.5 & m$col > 0.5 & m$col < a$ncol + 0.5))
    f <- c(f, "a molecule lies outside the image")
  f
}

check_synthetic_case <- function(case, before, args, out, alias = NA_character_) {
  bad <- synthetic_problems(before)
  pre <- common_findings(case, before, args, out, fault = fault_of(bad), named = bad)
  if (pre$done) return(pre$findings)
  c(pre$findings, check_synthetic_result(before, out$result))
}

register_family("synthetic", synthetic_names, build = build_synthetic_case,
                check = check_synthetic_case, describe = describe_interface_case,
                share = 0.02, stream = 6789012)
