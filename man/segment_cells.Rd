\name{segment_cells}
\alias{segment_cells}
\alias{morvatex_cells}
\alias{print.morvatex_cells}
\alias{summary.morvatex_cells}
\alias{print.summary.morvatex_cells}
\title{Segment Cells from Boundary Lines and Seeds, Saying What Happened to Every Seed}
\description{
  Grows one cell per seed by flood fill through the free pixels of a line
  image, as \code{\link{watershedC}} does, but without changing any
  argument, with seeds in R's 1-based row and column, a fill limit of your
  choosing, and a table that tells for every seed whether it was kept,
  moved, merged or dropped, why, and in which cell it ended.
}
\usage{
segment_cells(lines, seeds, fill_limit = Inf, quiet = TRUE,
              shared = c("resolve", "merge"))

\method{print}{morvatex_cells}(x, ...)
\method{summary}{morvatex_cells}(object, ...)
}
\arguments{
  \item{lines}{the boundary lines: a numeric (double or integer) matrix
    holding only \code{0} (free) and \code{-1} (line), or a logical matrix
    with \code{TRUE} on lines.  Free regions should be closed by lines; the
    image's edge counts as a line.}
  \item{seeds}{a data frame, or a matrix with column names, with columns
    \code{row} and \code{col}: the seed pixels, 1-based, as
    \code{which(m, arr.ind = TRUE)} gives them.  An optional column
    \code{id} gives each seed's cell id (distinct positive whole numbers up
    to \code{.Machine$integer.max}); by default the ids are
    \code{1, 2, ...} in row order.  Other columns are ignored.  The order of
    the rows decides, as in \code{watershedC}: the first seed of a free
    region claims it, and a later seed in the same region contests it (or,
    with \code{shared = "merge"}, joins it).}
  \item{fill_limit}{the number of pixels waiting in a fill at which it
    gives up and drops its seed: a whole number of at least 1, or
    \code{Inf} for no limit, the default, which keeps every cell however
    large.  \code{watershedC}'s limit is 1000; about one pixel in two of a
    compact region waits at the peak, so that limit drops compact cells of
    more than about 2000 pixels.}
  \item{quiet}{\code{FALSE} to get the counts of kept, moved and dropped
    seeds as a message.}
  \item{shared}{what a seed that lands in a cell already filled by an
    earlier seed does.  \code{"resolve"} (the default) is
    \code{watershedC}'s rule: the cell is erased and the probe rule settles
    the two seeds, keeping one where it stands and moving or dropping the
    other, and dropping both when no distance settles them, so that a
    region can end with no cell.  \code{"merge"}: the seed joins that cell
    (status \code{merged}) and nothing is erased, so every region that
    holds a seed off the lines and stays within the fill limit gets exactly
    one cell, grown from the first of its seeds in table order.  Seeds on
    lines keep the line rules and the fill limit applies as before in both
    modes.}
  \item{x, object}{a result of \code{segment_cells}.}
  \item{...}{ignored.}
}
\details{
  With \code{fill_limit = 1000}, the labels, the seed positions and
  the two counts are exactly those of \code{watershedC} on the same input
  (with \code{x = row - 1} and \code{y = col - 1}).  See
  \code{\link{watershedC}} for the rules: the fill, the contested seeds and
  the probe rule that settles them.

  Nothing is printed.  When seeds are dropped because their region passed
  the fill limit, a warning (of class \code{morvatex_fill_limit}) says how
  many and that \code{fill_limit} keeps them, for example
  \code{fill_limit = Inf}.

  No cell is lost silently.  A region is a set of free pixels of
  \code{lines} joined through their four direct neighbours.  Whenever
  regions that held a seed's pixel end with no cell, whatever the reason
  (seeds that shared the region and were dropped by the probe rule, the
  fill limit), a warning of class \code{morvatex_empty_regions} gives how
  many regions and pixels, the reasons of their seeds and what keeps them:
  \code{shared = "merge"} for shared regions, a higher \code{fill_limit}
  for large ones.  The counts are also in the result's
  \code{empty_regions}, and \code{print} and \code{summary} report them.

  The \code{reason} of a seed that was not kept is one of:
  \describe{
    \item{\code{fill_limit}}{dropped: its region passed the fill limit;}
    \item{\code{line_no_free_neighbour}}{dropped: it sat on a line and
      none of its four direct neighbours was free;}
    \item{\code{line_between_regions}}{dropped: it sat on a line whose
      free neighbours lie in separate regions;}
    \item{\code{moved_off_line}}{moved: it sat on a line and was moved to
      its first free neighbour, from which its cell was grown;}
    \item{\code{shared_cell_moved}}{moved: it shared a cell with another
      seed, and the probe rule moved it to a free pixel nearby;}
    \item{\code{shared_cell_dropped}}{dropped: it shared a cell with
      another seed, and the probe rule dropped it;}
    \item{\code{shared_cell_merged}}{merged (only with
      \code{shared = "merge"}): it landed in a cell that an earlier seed
      had filled, and joined it.}
  }
  The factor has these seven levels, in this order, whether they occur or
  not.  Of two seeds in one cell, the one that the probe rule fills where
  it stands is \code{kept}.

  \code{print} shows the summary and returns \code{x} invisibly; the
  message of \code{quiet = FALSE} is its counts in one line.  Cells are
  counted from the kept and moved seeds: a merged seed shares the cell of
  an earlier seed and adds none.  The merged seeds are listed beside the
  others when the result was made with \code{shared = "merge"} (or holds
  any).  \code{summary} returns an object of class
  \code{summary.morvatex_cells} with the image size, the number of cells,
  the seeds (\code{total}, \code{kept}, \code{moved}, \code{dropped} and
  \code{merged}), a data frame \code{reasons} of the moved, dropped and
  merged seeds by status and reason, and \code{empty_regions}.

  Nothing is changed in place, so many images can be segmented at once
  with \code{parallel::mclapply} or \code{future.apply::future_lapply}
  (see the examples); the results are those of a serial run.
}
\value{
  An object of class \code{morvatex_cells}, a list with
  \item{labels}{an integer matrix of the size of \code{lines}: the cell id
    at every pixel of a cell, \code{0} at free pixels that no cell took,
    \code{-1} on lines.}
  \item{seeds}{a data frame with one row per seed, in the order given:
    \code{id}; \code{row} and \code{col}, where the seed ended (\code{NA}
    when it was dropped); \code{start_row} and \code{start_col}, where it
    was given; \code{status}, a factor with levels \code{kept},
    \code{moved}, \code{dropped} and \code{merged}; \code{reason},
    \code{NA} for a kept seed and otherwise a factor level listed under
    Details; and \code{cell}, the id of the cell the seed ended in (its own
    for a kept or moved seed, that of the earlier seed for a merged one),
    \code{NA} for a dropped seed.}
  \item{solved, issues}{the two numbers of \code{watershedC}'s console
    line: \code{solved}, the fills that succeeded while settling the
    contested seeds, and \code{issues}, the contested seeds (one for a seed
    on a line, two for a pair of seeds in one cell).}
  \item{fill_limit}{the fill limit used.}
  \item{shared}{the mode used, \code{"resolve"} or \code{"merge"}.}
  \item{empty_regions}{a named number vector: \code{regions}, the regions
    that held a seed's pixel and have no cell, and \code{pixels}, their
    pixels.}
}
\seealso{
  \code{\link{plot.morvatex_cells}} for the picture; \code{\link{cell_table}},
  \code{\link{cell_contacts}}, \code{\link{cell_margin}} and
  \code{\link{cell_masks}} for what follows; \code{\link{watershedC}} for
  the low-level routine.
}
\examples{
tissue <- synthetic_tissue(200, seed = 7)
lines <- tissue$image                 # 0 free, -1 lines
seeds <- tissue$seed_table            # id, row, col (1-based)
cells <- segment_cells(lines, seeds)
cells
head(cells$seeds[cells$seeds$status != "kept", ])
table(cells$seeds$reason)

# Seeds that share a region: resolved by the probe rule, some regions end
# with no cell (with a warning); merged, each region gets one cell.
resolved <- suppressWarnings(segment_cells(lines, seeds))
resolved$empty_regions
merged <- segment_cells(lines, seeds, shared = "merge")
summary(merged)$seeds
head(merged$seeds[merged$seeds$status == "merged", ])

# Large cells pass watershedC's fill limit of 1000; the default keeps them.
big <- synthetic_tissue(300, cell_size = 4000, seed = 1)
big_seeds <- big$seed_table
lost <- suppressWarnings(segment_cells(big$image, big_seeds, fill_limit = 1000))
summary(lost)$seeds
all_kept <- segment_cells(big$image, big_seeds)
summary(all_kept)$seeds

# Your own ids, and a message with the counts.
seeds$id <- seq_len(nrow(seeds)) * 10
cells <- segment_cells(lines, seeds, quiet = FALSE)
sort(unique(cells$labels[cells$labels > 0]))[1:5]

# Many images at once: nothing is changed in place.
images <- lapply(1:3, function(k) synthetic_tissue(150, seed = k))
one <- function(t) cell_table(segment_cells(t$image, t$seed_table, shared = "merge"))
serial <- lapply(images, one)
forked <- parallel::mclapply(images, one,
                             mc.cores = if (.Platform$OS.type == "windows") 1 else 2)
identical(forked, serial)
if (requireNamespace("future.apply", quietly = TRUE)) {
  old <- future::plan("sequential")   # or "multisession" for worker processes
  print(identical(future.apply::future_lapply(images, one), serial))
  future::plan(old)
}
}
\keyword{manip}
