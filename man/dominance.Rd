\name{dominance}
\alias{dominance}
\title{Dominance Relationship Matrix of a Pedigree}
\description{
  \code{dominance()} computes the dominance relationship matrix \eqn{D}
  of a pedigree, dense and named, or only its block among chosen
  individuals, from the additive relationships among their parents.
}
\usage{
dominance(pedigree = NULL, dam = NULL, sire = NULL, among = NULL,
          mom = NULL, dad = NULL, add_founders = FALSE, unknown = NULL)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the pedigree,
    given as for \code{\link{relatedness}}.}
  \item{among}{\code{NULL} (the default) for the whole matrix, or the
    individuals whose block is wanted: identifiers (repeats and any order
    allowed), or positions with \code{mom} and \code{dad}.}
}
\details{
  The convention is that of \code{nadiv::makeD} (coefficients of
  fraternity, Lynch and Walsh 1998, from the additive relationships
  \eqn{a} of the parents). Off the diagonal, for individuals \eqn{i} and
  \eqn{j} with sires \eqn{s_i, s_j} and dams \eqn{d_i, d_j},
  \deqn{d_{ij} = \frac{a_{s_i s_j} a_{d_i d_j} + a_{s_i d_j} a_{d_i s_j}}{4},}{d_ij = (a(s_i, s_j) a(d_i, d_j) + a(s_i, d_j) a(d_i, s_j)) / 4,}
  with \eqn{a = 0} for an unknown parent, the same formula for a parent
  and its offspring, and the parents' relationships including their
  inbreeding. On the diagonal \eqn{d_{ii} = 1 - F_i}{d_ii = 1 - F_i}, so
  that the dominance variance of an inbred individual is
  \eqn{(1 - F_i) V_D}{(1 - F_i) V_D}. Full sibs of unrelated, non-inbred
  parents have \eqn{1/4}, double first cousins \eqn{1/16}; half sibs and
  parent and offspring have 0 unless their other parents are related.
  Results agree with \code{nadiv::makeD} to rounding.

  The whole matrix is formed from the dense additive matrix (see the
  memory notes of \code{\link{relatedness}}): about \eqn{16 n^2}{16 n^2}
  bytes for \eqn{n}{n} individuals (160 GB for 100,000). Before it
  starts, a whole matrix that needs more memory than the system reports
  as available (or than the option \code{kinwise.memory_limit}, in
  bytes, when set) is refused with an error that says how much it
  needs. With \code{among}, only the
  additive block among the parents of the chosen individuals is computed
  (as \code{relatedness(pedigree, among = parents)}, from their
  ancestors only), and the inbreeding of the chosen individuals is half
  the relationship of their parents; so the block among a few thousand
  individuals of a pedigree of millions needs memory for a few blocks of
  that size only.

  For a mixed model, the inverse of a small \eqn{D} is
  \code{solve(dominance(ped))}; for MCMCglmm give it as a sparse
  \code{dgCMatrix} (see the vignette).
}
\value{
  A numeric matrix, named by the identifiers (unnamed with \code{mom}
  and \code{dad}): \eqn{n \times n}{n x n}, or among the individuals of
  \code{among} in the order given.
}
\references{
  Lynch, M. and Walsh, B. (1998). \emph{Genetics and Analysis of
  Quantitative Traits}. Sinauer, Sunderland, MA.

  Mrode, R. A. (2005). \emph{Linear Models for the Prediction of Animal
  Breeding Values}, 2nd edition. CABI, Wallingford.
}
\seealso{
  \code{\link{relatedness}} for the additive matrix, also sex-linked.
}
\examples{
## Mrode's pig example: full sibs (9 and 10, 11 and 12) share 1/4
pigs <- data.frame(id = 1:12,
                   dam  = c(NA, NA, NA, NA, 2, 4, 5, 5, 8, 8, 8, 8),
                   sire = c(NA, NA, NA, NA, 1, 3, 6, NA, 3, 3, 6, 6))
D <- dominance(pigs)
D[7:12, 7:12]

## The block among a few individuals of a larger pedigree
big <- simulate_pedigree(generations = 10, dams = 200, sires = 20, seed = 1)
dominance(big, among = tail(big$id, 4))
}
\keyword{array}
\keyword{models}
