\name{partial_inbreeding}
\alias{partial_inbreeding}
\title{Partial Inbreeding Coefficients}
\description{
  \code{partial_inbreeding()} splits each individual's inbreeding by the
  ancestor whose alleles it is homozygous for: \eqn{F_{i(j)}}{F_i(j)},
  the probability that \eqn{i} carries two copies of the same allele of
  ancestor \eqn{j} (Gulisija and Crow, 2007).
}
\usage{
partial_inbreeding(pedigree = NULL, ancestors = NULL, dam = NULL,
                   sire = NULL, mom = NULL, dad = NULL,
                   add_founders = FALSE, unknown = NULL)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
  \item{ancestors}{the ancestors, as identifiers (positions with
    \code{mom} and \code{dad}); \code{NULL} for the founders (both
    parents unknown).}
}
\details{
  The coefficients are exact, those of \code{purgeR::ip_Fij}: an
  ancestor's own alleles are traced (whatever its parents). Over the
  founders, each row sums to the individual's inbreeding coefficient
  when no individual has just one parent known.

  All ancestors are handled at once, generation by generation. Up to
  2,000 descendants of the ancestors, with matrix products on the dense
  block of the gene-flow matrix among them; beyond, a piece of each
  generation at a time, from the sparse rows of that matrix at the
  parents' ancestors: memory grows with the number of descendants times
  the number of ancestors (the size of the result), time with the number
  of ancestors shared by each individual's parents times the number of
  ancestors. Ten founder bulls with 170,000 descendants in a cattle
  pedigree of 200,000 take a few seconds.
}
\value{
  A numeric matrix with a row per individual (pedigree's order) and a
  column per ancestor (in the order given, or the pedigree's order for
  founders), named by the identifiers.
}
\references{
  Gulisija, D. and Crow, J. F. (2007). Inferring purging from pedigree
  data. \emph{Evolution}, \bold{61}, 1043--1051.
}
\seealso{
  \code{\link{inbreeding}}, \code{\link{ancestral_inbreeding}}.
}
\examples{
## The pedigree of Gulisija and Crow (2007): F_I = 0.375
ped <- data.frame(id = c("M", "K", "J", "a", "c", "b", "e", "d", "I"),
                  dam = c(0, 0, 0, "K", "M", "a", "c", "c", "e"),
                  sire = c(0, 0, 0, "J", "a", "J", "b", "b", "d"))
partial <- partial_inbreeding(ped)
partial["I", ]
rowSums(partial)["I"]
}
\keyword{array}
