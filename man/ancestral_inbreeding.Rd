\name{ancestral_inbreeding}
\alias{ancestral_inbreeding}
\title{Ancestral Inbreeding Coefficients}
\description{
  \code{ancestral_inbreeding()} computes Ballou's (1997) ancestral
  inbreeding coefficient of every individual: the probability that an
  allele it carries has been identical by descent in at least one of its
  ancestors.
}
\usage{
ancestral_inbreeding(pedigree = NULL, dam = NULL, sire = NULL,
                     mom = NULL, dad = NULL, add_founders = FALSE,
                     unknown = NULL)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
}
\details{
  Ballou's exact recurrence,
  \deqn{F_{a,i} = [F_{a,m} + (1 - F_{a,m}) F_m + F_{a,d} + (1 - F_{a,d})
  F_d] / 2,}{F_a,i = [F_a,m + (1 - F_a,m) F_m + F_a,d + (1 - F_a,d) F_d] / 2,}
  over the dam \eqn{m} and the sire \eqn{d} (0 for an unknown parent),
  with the inbreeding coefficients of \code{\link{inbreeding}}, taken
  generation by generation as vector operations. The values are those of
  \code{purgeR::ip_Fa} (without gene dropping).
}
\value{
  A numeric vector in the pedigree's order, named by the identifiers (no
  names with \code{mom} and \code{dad}).
}
\references{
  Ballou, J. D. (1997). Ancestral inbreeding only minimally affects
  inbreeding depression in mammalian populations. \emph{Journal of
  Heredity}, \bold{88}, 169--178.
}
\seealso{
  \code{\link{inbreeding}}, \code{\link{partial_inbreeding}}.
}
\examples{
ped <- simulate_pedigree(generations = 5, dams = 6, sires = 2, seed = 1)
fa <- ancestral_inbreeding(ped)
summary(fa)
}
\keyword{array}
