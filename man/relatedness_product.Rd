\name{relatedness_product}
\alias{relatedness_product}
\title{Product of the Relationship Matrix with a Vector or Matrix}
\description{
  \code{relatedness_product()} computes \eqn{A x}, the additive
  relationship matrix of a pedigree times a vector or a matrix, without
  forming \eqn{A}.
}
\usage{
relatedness_product(pedigree = NULL, x, dam = NULL, sire = NULL,
                    mom = NULL, dad = NULL, add_founders = FALSE,
                    unknown = NULL)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
  \item{x}{a numeric vector with one element per individual, or a
    numeric matrix with one row per individual. When \code{x} has names
    (row names for a matrix) they are matched to the identifiers, in any
    order; otherwise elements or rows follow the pedigree's order. Names
    are not allowed with \code{mom} and \code{dad}.}
}
\details{
  With \eqn{A = T D T'} and \eqn{T^{-1} = I - P/2} (\eqn{P} the parent
  incidence in an order with parents first, \eqn{D} the Mendelian
  sampling variances), \eqn{A x} is two sparse triangular solves and a
  diagonal scaling (Colleau, 2002): time and memory grow with the size of
  the pedigree (times the number of columns of \code{x}), not with its
  square. Typical uses are mean kinships (\eqn{A 1 / n}) and optimal
  contributions.

  Errors: \code{x} of the wrong length or type, missing values in
  \code{x}, and names of \code{x} that are not exactly the identifiers
  (up to five are named).
}
\value{
  For a vector \code{x}, a numeric vector named by the identifiers (no
  names with \code{mom} and \code{dad}); for a matrix, a matrix with a
  row per individual, in the pedigree's order, and the column names of
  \code{x}.
}
\references{
  Colleau, J.-J. (2002). An indirect approach to the extensive
  calculation of relationship coefficients. \emph{Genetics Selection
  Evolution}, \bold{34}, 409--421.
}
\seealso{
  \code{\link{relatedness}} (also for blocks among chosen individuals),
  \code{\link{precision}}.
}
\examples{
ped <- simulate_pedigree(generations = 3, dams = 5, sires = 2, seed = 1)
x <- rnorm(nrow(ped))
all.equal(relatedness_product(ped, x), drop(relatedness(ped) \%*\% x),
          check.attributes = FALSE)

## Mean kinship of every individual with the last generation
last <- ped$generation == max(ped$generation)
kin <- relatedness_product(ped, as.numeric(last) / sum(last)) / 2
head(kin)
}
\keyword{array}
