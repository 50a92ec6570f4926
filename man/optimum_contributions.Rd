\name{optimum_contributions}
\alias{optimum_contributions}
\title{Optimum Contributions of Breeding Candidates}
\description{
  \code{optimum_contributions()} finds how much each candidate should
  contribute to the next generation: with no merit, the contributions
  of least mean kinship of the offspring; with merit, those of most
  expected merit whose mean kinship stays within a limit, given directly
  or as a rate of inbreeding per generation (optimum contribution
  selection, Meuwissen 1997), with bounds per candidate, and optionally
  as whole numbers of offspring.
}
\usage{
optimum_contributions(pedigree = NULL, candidates, sex = NULL,
                      merit = NULL, max_kinship = NULL, rate = NULL,
                      lower = 0, upper = NULL, offspring = NULL,
                      dam = NULL, sire = NULL, mom = NULL, dad = NULL,
                      add_founders = FALSE, unknown = NULL)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
  \item{candidates}{ids of the candidates, each once.}
  \item{sex}{\code{NULL} for no sexes (plants, hermaphrodites); one value
    per candidate (\code{"female"}/\code{"male"}, \code{"F"}/\code{"M"}
    or 2/1); one value for all; or the name of a column of a data frame
    \code{pedigree}. With both sexes, the contributions of each sex sum
    to 1/2, otherwise all sum to 1.}
  \item{merit}{\code{NULL}, or one finite value per candidate (estimated
    breeding values, say); needs \code{max_kinship} or \code{rate}.}
  \item{max_kinship}{the largest mean kinship \eqn{c'Kc} of the next
    generation, between 0 and 1.}
  \item{rate}{instead of \code{max_kinship}, a rate of inbreeding
    \eqn{\Delta F} per generation: the limit is \eqn{\bar{k} + \Delta F
    (1 - \bar{k})} with \eqn{\bar{k}} the candidates' current mean
    kinship.}
  \item{lower, upper}{bounds on each contribution, one in all or one per
    candidate; \code{upper = NULL} for none.}
  \item{offspring}{\code{NULL}, or a whole number \eqn{N} of offspring
    to plan.}
}
\details{
  \eqn{K} is the kinship among the candidates, one block of the pedigree
  (\code{relatedness(among = )}); the contributions \eqn{c} give the
  next generation a mean kinship \eqn{c'Kc} (self-kinship included) and
  an expected merit \eqn{c'm}. The least kinship is a convex quadratic
  programme solved by \code{quadprog::solve.QP}; without active bounds
  it is \eqn{c \propto K^{-1} 1}{c proportional to solve(K, 1)} (per
  sex, \eqn{K^{-1} X (X' K^{-1} X)^{-1} b}).

  With merit the limit is handled exactly through the Lagrangian: for
  \eqn{t \ge 0}, \eqn{c(t)} minimises \eqn{c'Kc - t\,m'c} under the
  linear constraints (one quadratic programme); \eqn{c(t)'Kc(t)} grows
  with \eqn{t}, and \eqn{c(t)} is linear in \eqn{t} as long as the set
  of candidates at a bound stays the same. The search brackets the limit
  and follows the piece of \eqn{c(t)} at the nearer end (a Newton step:
  its slope solves the optimality conditions on the candidates off their
  bounds) to where it meets the limit, until the solution there lies on
  that piece; then the kinship constraint is active at the limit (to a
  relative \eqn{10^{-12}}). When the contributions of most merit alone
  keep within the limit, they are returned and the limit is slack. A
  limit below the least reachable kinship is an error that names that
  least kinship.

  Each programme is solved on a working set of candidates, the others
  held at their lower bound; a candidate whose bound multiplier comes out
  negative joins the set, until none does, so the answer meets the
  optimality conditions of the whole problem while \code{solve.QP} sees
  only the candidates that may breed.

  With \code{offspring = N} each candidate gets a whole number of
  offspring near \eqn{2 N c_i} (each offspring has two parents): with
  both sexes the dams' numbers and the sires' numbers each sum to
  \eqn{N}, otherwise all sum to \eqn{2N}; rounding is by largest
  remainder within each sex, and an upper bound is kept when another
  candidate can take the place.

  The kinship block is dense, for up to a few thousand candidates; the
  least-kinship programme, where most candidates breed, costs the cube
  of their number. Needs the package \pkg{quadprog}.
}
\value{
  A list: \code{contributions}, a data frame with \code{id},
  \code{contribution}, \code{sex} (when both sexes are present) and
  \code{offspring} (when asked); \code{merit}, the expected merit
  \eqn{c'm} (\code{NA} without merit); \code{kinship}, the mean kinship
  \eqn{c'Kc} of the next generation; \code{current_kinship}, the
  candidates' mean kinship now; \code{limit} (\code{NA} without one);
  and \code{constraint_active}, whether the kinship limit binds.
}
\references{
  Meuwissen, T. H. E. (1997). Maximizing the response of selection with
  a predefined rate of inbreeding. \emph{Journal of Animal Science},
  \bold{75}, 934--940.
}
\seealso{
  \code{\link{mean_kinship}}, \code{\link{mating_plan}}.
}
\examples{
if (requireNamespace("quadprog", quietly = TRUE)) {
  ped <- simulate_pedigree(generations = 4, dams = 10, sires = 3, seed = 1)
  young <- ped[ped$generation == 4, ]
  least <- optimum_contributions(ped, young$id, sex = young$sex)
  print(least$kinship)
  set.seed(1)
  merit <- rnorm(nrow(young))
  best <- optimum_contributions(ped, young$id, sex = young$sex, merit = merit,
                                rate = 0.01, upper = 0.1, offspring = 40)
  print(best[c("merit", "kinship", "limit")])
  subset(best$contributions, offspring > 0)
}
}
\keyword{optimize}
