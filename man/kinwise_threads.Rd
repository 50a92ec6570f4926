\name{kinwise_threads}
\alias{kinwise_threads}
\alias{kinwise.threads}
\title{Number of Threads Used by kinwise}
\description{
  Gets or sets how many threads \code{\link{relatedness}()},
  \code{\link{precision}()} and \code{\link{inbreeding}()} use. The
  setting is kept in the option \code{kinwise.threads}, which the native
  routines read at each call, so \code{options(kinwise.threads = n)} works
  too. Results are identical, bit for bit, for every number of threads.
}
\usage{
kinwise_threads(n)
}
\arguments{
  \item{n}{a single whole number, at least 1: the number of threads to use
    (values above 256 are lowered to 256). Omit it to read the setting.
    More threads than the cores this process may use are accepted, with a
    warning that only so many cores are available: the threads then
    share them, which is seldom faster.}
}
\details{
  When the package is loaded and the option is not set, it is set to the
  number of cores this process may use: its CPU affinity, lowered by a
  cgroup CPU quota (\file{/sys/fs/cgroup/cpu.max}) and by the environment
  variable \env{OMP_THREAD_LIMIT} where these are set, and never more than
  2 when \env{_R_CHECK_LIMIT_CORES_} is set (as \command{R CMD check} does
  for examples, tests and vignettes). If the option is removed, the
  routines use one thread.

  The calling thread takes part in the work and polls for interrupts, so
  Ctrl-C stops a long computation on every thread. Each extra thread
  computing inbreeding or the inverse needs about 8 bytes per individual
  of the pedigree.
}
\section{Options}{
  These options reach the native routines; none changes a result.
  \describe{
    \item{\code{kinwise.threads}}{the number of threads, as set by
      \code{kinwise_threads()}; a value that is not a whole number of at
      least 1 makes every routine stop with
      \code{"option kinwise.threads must be a whole number of at least 1"}.}
    \item{\code{kinwise.store_parallel_rows}}{the number of rows (members)
      from which a \code{\link{RelStore}} shares its long loops among the
      threads (default 4096); smaller stores work on one thread.}
  }
  The package also passes settings of its own to the precision routine
  and to the store's \code{get()} as options; it sets them for each call
  and restores them afterwards, so a value the user gives them has no
  effect.
}
\value{
  Without \code{n}, the current setting. With \code{n}, the previous
  setting, invisibly.
}
\seealso{\code{\link{relatedness}}, \code{\link{precision}}}
\examples{
kinwise_threads()
old <- kinwise_threads(2)
ped <- simulate_pedigree(n = 2000, dams = 40, sires = 8, seed = 1)
f2 <- inbreeding(ped)
kinwise_threads(1)
identical(f2, inbreeding(ped))
kinwise_threads(old)
}
