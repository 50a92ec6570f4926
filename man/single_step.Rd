\name{single_step}
\alias{single_step}
\alias{print.kinwise_single_step}
\alias{dim.kinwise_single_step}
\alias{dimnames.kinwise_single_step}
\title{Single-Step Inverse Kept in Parts, for Many Genotyped Animals}
\description{
  The single-step inverse
  \eqn{H^{-1} = A^{-1} + [0, 0; 0, \tau G_w^{-1} - \omega A_{22}^{-1}]}{H^-1 = A^-1 + [0 0; 0 tau Gw^-1 - omega A22^-1]}
  of \code{\link{precision}(pedigree, genomic = )}, kept in parts instead
  of as one matrix, for \code{\link{animal_model}(ginverse = list(animal =
  ))}. An explicit \eqn{H^{-1}} has a dense block over all genotyped
  animals: 30,000 of them take 7.2 GB for \eqn{A_{22}^{-1}} alone. Kept in
  parts, no matrix over all genotyped animals is formed, and with APY
  (\code{core}) nothing grows with their square.
}
\usage{
single_step(pedigree, genomic, core = NULL, alpha = 0.05, tuning = "mean",
            tau = 1, omega = 1, add_founders = FALSE, unknown = NULL)
}
\arguments{
  \item{pedigree}{a pedigree with identifiers, as taken by
    \code{\link{precision}}.}
  \item{genomic}{the genomic relationship matrix \eqn{G} of the genotyped
    animals (from \code{\link{genomic_relatedness}}, named by their ids);
    with \code{core}, also their allele counts or PLINK files, as taken
    by \code{genomic_relatedness()}.}
  \item{core}{\code{NULL}, or the ids of the core animals of the APY
    inverse of \eqn{G} (Misztal et al. 2014), built from the core
    animals' block of \eqn{G} and the others' diagonal terms without the
    whole \eqn{G}.}
  \item{alpha, tuning, tau, omega}{blending, tuning and weights, as in
    \code{\link{precision}}.}
  \item{add_founders, unknown}{as in \code{\link{precision}}.}
}
\details{
  \eqn{G_w^{-1}} is kept as the Cholesky factor of the blended \eqn{G_w}
  (one matrix over the genotyped), or with \code{core} as the APY pieces:
  the inverse of the core block, \eqn{P = G_{nc} G_{cc}^{-1}} and the
  diagonal \eqn{M} (core x genotyped in all). \eqn{A_{22}^{-1}} is never
  formed: \eqn{A_{22}} depends only on the genotyped animals and their
  ancestors, so a product with its inverse is
  \eqn{A^{22} x - A^{21} (A^{11})^{-1} A^{12} x}{A^22 x - A^21 (A^11)^-1 A^12 x}
  from the sparse inverse of the pedigree cut to them and a sparse
  Cholesky factor of \eqn{A^{11}}, its block of ancestors not genotyped
  (Strandén and Mäntysaari 2014). On a cattle-like pedigree of a million
  animals with 30,000 young genotyped the cut pedigree holds 134,000.

  The result is what the iterative animal model needs: products with
  \eqn{H^{-1}}, a diagonal for its preconditioner (exact but for the
  \eqn{A_{22}^{-1}} part, which is approximated), and draws with covariance
  \eqn{H} for Monte Carlo REML. The draws take the genotyped animals from
  their marginal precision \eqn{\tau G_w^{-1} + (1 - \omega)
  A_{22}^{-1}}{tau Gw^-1 + (1 - omega) A22^-1} and the others given them;
  they need \eqn{\tau > 0}{tau > 0} and \eqn{0 \le \omega \le 1}{0 <= omega <= 1}.
  With \code{method = "direct"}, \code{animal_model()} forms the explicit
  inverse from the parts; the dense block fills the factor of the
  equations (82 s against 6.5 s for the iterative method on 20,000 animals
  with 1,000 genotyped), so \code{method = "auto"} takes the iterative
  method above 1,000 genotyped animals.

  Figures on a cattle-like pedigree of 1,000,000 animals with 30,000
  genotyped and 5,000 in the core are in \file{bench/README.md}.
}
\value{
  An object of class \code{"kinwise_single_step"}, with \code{dim()} and
  \code{dimnames()} of \eqn{H^{-1}} (the pedigree's animals in its
  order), for the \code{ginverse} argument of \code{\link{animal_model}}.
}
\references{
  Misztal I, Legarra A, Aguilar I (2014) Using recursion to compute the
  inverse of the genomic relationship matrix. \emph{Journal of Dairy
  Science} 97, 3943--3952.

  Strandén I, Mäntysaari EA (2014) Comparison of some equivalent equations
  to solve single-step GBLUP. \emph{Proceedings of the 10th World Congress
  on Genetics Applied to Livestock Production}.
}
\seealso{
  \code{\link{precision}} for the explicit \eqn{H^{-1}};
  \code{\link{animal_model}}.
}
\examples{
sim <- simulate_pedigree(generations = 3, dams = 20, sires = 5, seed = 1)
set.seed(1)
typed <- as.character(sample(sim$id[sim$generation > 0], 40))
counts <- matrix(rbinom(40 * 300, 2, 0.4), 40, dimnames = list(typed, NULL))

## APY with 15 core animals, from the genotypes
hinv <- single_step(sim, genomic = counts, core = typed[1:15])
hinv
dim(hinv)
}
