\name{effective_size}
\alias{effective_size}
\alias{print.kinwise_effective_size}
\title{Effective Population Size from Individual Increases in Inbreeding}
\description{
  \code{effective_size()} estimates the realised effective size of a
  reference population from each individual's increase in inbreeding
  (Gutierrez et al., 2008, 2009).
}
\usage{
effective_size(pedigree = NULL, reference, dam = NULL, sire = NULL,
               mom = NULL, dad = NULL, add_founders = FALSE,
               unknown = NULL)

\method{print}{kinwise_effective_size}(x, digits = 3, \dots)
}
\arguments{
  \item{x}{an effective size.}
  \item{digits}{significant digits printed.}
  \item{\dots}{ignored.}
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
  \item{reference}{the reference individuals: a logical vector with one
    value per row of the pedigree (\code{NA} is refused), the name of a logical column of a
    data frame pedigree, or identifiers (positions with \code{mom} and
    \code{dad}).}
}
\details{
  For each reference individual \eqn{i}, with inbreeding \eqn{F_i} and
  \eqn{t_i} equivalent complete generations (both from the whole
  pedigree, see \code{\link{pedigree_completeness}}), the individual
  increase in inbreeding is \eqn{\Delta F_i = 1 - (1 - F_i)^{1/(t_i -
  1)}}{dF_i = 1 - (1 - F_i)^(1 / (t_i - 1))}; then \eqn{N_e = 1 / (2
  \overline{\Delta F})}{Ne = 1 / (2 mean(dF))}, with the standard error
  of the delta method, \eqn{2 N_e^2 sd(\Delta F) / \sqrt{N}}{2 Ne^2
  sd(dF) / sqrt(N)}, as \code{purgeR::pop_Ne}. Reference individuals
  with \eqn{t_i \le 1}{t_i <= 1} are left out: the exponent is not
  defined for them, and they would count as no increase.
}
\value{
  A list of class \code{"kinwise_effective_size"}: \code{Ne}, its
  standard error \code{se}, \code{n} the number of reference individuals
  used and \code{increase} the mean \eqn{\Delta F}{dF}. It prints these
  figures in words; \code{print} returns \code{x} invisibly.
}
\references{
  Gutierrez, J. P., Cervantes, I., Molina, A., Valera, M. and Goyache,
  F. (2008). Individual increase in inbreeding allows estimating
  effective sizes from pedigrees. \emph{Genetics Selection Evolution},
  \bold{40}, 359--378.

  Gutierrez, J. P., Cervantes, I. and Goyache, F. (2009). Improving the
  estimation of realized effective population sizes in farm animals.
  \emph{Journal of Animal Breeding and Genetics}, \bold{126}, 327--332.
}
\seealso{
  \code{\link{founder_contributions}}, \code{\link{pedigree_summary}}.
}
\examples{
ped <- simulate_pedigree(generations = 6, dams = 20, sires = 4, seed = 1)
effective_size(ped, reference = ped$generation == 6)
}
\keyword{univar}
