\name{morvatex_threads}
\alias{morvatex_threads}
\title{Number of Threads the Routines Use}
\description{
  Reports or sets the number of threads among which the routines split
  their work.  Results do not depend on it: every value, every console
  line and every error is the same at any number of threads.
}
\usage{
morvatex_threads(n)
}
\arguments{
  \item{n}{optional: a single whole number from 1 to 1024, the number of
    threads for the rest of the session.}
}
\details{
  A call uses, in this order of precedence:
  \enumerate{
    \item the option \code{Morvatex.threads}, which \code{morvatex_threads(n)}
      sets (and \code{options(Morvatex.threads = NULL)} removes);
    \item the environment variable \env{MORVATEX_NUM_THREADS};
    \item by default half the logical CPUs, at least 1, or 2 when
      \env{_R_CHECK_LIMIT_CORES_} is set to anything but \code{"false"}
      (as \command{R CMD check --as-cran} does).  Where the package
      \pkg{parallelly} is installed, the default takes no more than the
      cores that the session may use: what
      \code{parallelly::availableCores()} gave when Morvatex was loaded
      (which follows schedulers such as Slurm's \env{SLURM_CPUS_PER_TASK}
      and the system's cgroups), and the option \code{mc.cores} as it
      stands at the call, which a worker of the \pkg{future} package sets
      to 1 while it evaluates.
  }
  None of them goes above \env{OMP_THREAD_LIMIT} when that is set.  In a
  process forked from the session, such as a worker of
  \code{parallel::mclapply}, the count is 1 until \code{morvatex_threads(n)}
  is called in that process, so that forked workers do not each start a
  full set of threads.  Settings that are not whole numbers from 1 to 1024
  are ignored, with a warning from \code{morvatex_threads()}.

  Images too small for threads to pay run on one thread: a call splits an
  image only when it has at least three shares of pixels, and then uses
  at most one thread per share, a share being 131072 pixels for
  \code{getInteractionsC} and 262144 for the other routines (the option
  \code{Morvatex.min_pixels_per_thread} replaces both numbers).

  The threads of a call never touch R: results are allocated before they
  start, console lines are printed after they finish, in their usual
  order, and an error in one of them (such as a failed allocation) is
  raised as the call's one R error once all of them have stopped.  The
  threads wait between calls, without using the processor, and end when
  the package is unloaded.

  The functions of the R interface (\code{segment_cells},
  \code{cell_masks}, \code{cell_outlines}) can be interrupted at any
  number of threads: they answer an interrupt, or a time limit set with
  \code{setTimeLimit}, within milliseconds, with R's own condition, and
  leave no thread running and no memory behind.  They do not touch R's
  random-number state.  The five low-level routines, which write into
  their arguments, run to their end.
}
\value{
  \code{morvatex_threads()} returns the number of threads that a call made
  now would use, an integer.  \code{morvatex_threads(n)} returns the number
  before the change, invisibly.
}
\examples{
old <- morvatex_threads(2)
morvatex_threads()
morvatex_threads(old)
}
