\name{pedigree_completeness}
\alias{pedigree_completeness}
\title{Depth and Completeness of Each Individual's Pedigree}
\description{
  \code{pedigree_completeness()} tells for every individual how many
  generations of its ancestry are fully known, how deep the deepest known
  line goes, its equivalent complete generations and its pedigree
  completeness index.
}
\usage{
pedigree_completeness(pedigree = NULL, generations = 5, dam = NULL,
                      sire = NULL, mom = NULL, dad = NULL,
                      add_founders = FALSE, unknown = NULL)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
  \item{generations}{the number of generations, from 1 to 64, over which
    the completeness index is taken.}
}
\details{
  \code{complete} counts the generations in which every ancestor is
  known (0 when a parent is unknown). \code{maximum} counts the
  generations back to the most remote known ancestor (the generation
  number of \code{\link{prepare_pedigree}}). \code{equivalent} is the
  sum over all known ancestors of \eqn{(1/2)^n}, \eqn{n} the number of
  generations between the individual and the ancestor (Maignel et al.,
  1996; an ancestor reached by several paths counts once per path), as
  \code{purgeR::pop_t} computes it.

  \code{pci} is the index of MacCluer et al. (1983): for each parent's
  line, the mean over \code{generations} generations (the parent being
  the first) of the share of that generation's ancestors that are known;
  the index is the harmonic mean of the two lines, \eqn{2 C_m C_d / (C_m
  + C_d)}, and 0 when a parent is unknown.

  The individuals are taken generation by generation with vector
  operations, so the time grows with the size of the pedigree (times
  \code{generations} for \code{pci}).
}
\value{
  A data frame with one row per individual in the pedigree's order:
  \code{id} (the identifiers in their own type; positions with
  \code{mom} and \code{dad}), \code{complete}, \code{maximum} (integers),
  \code{equivalent} and \code{pci}.
}
\references{
  MacCluer, J. W., Boyce, A. J., Dyke, B., Weitkamp, L. R., Pfenning,
  D. W. and Parsons, C. J. (1983). Inbreeding and pedigree structure in
  Standardbred horses. \emph{Journal of Heredity}, \bold{74}, 394--399.

  Maignel, L., Boichard, D. and Verrier, E. (1996). Genetic variability
  of French dairy breeds estimated from pedigree information.
  \emph{Interbull Bulletin}, \bold{14}, 49--54.
}
\seealso{
  \code{\link{effective_size}}, \code{\link{pedigree_summary}}.
}
\examples{
ped <- simulate_pedigree(generations = 4, dams = 10, sires = 3,
                         unknown = 0.1, seed = 1)
depth <- pedigree_completeness(ped, generations = 3)
tail(depth)
## Mean equivalent generations by generation of birth
tapply(depth$equivalent, ped$generation, mean)
}
\keyword{manip}
