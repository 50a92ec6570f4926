\name{mean_kinship}
\alias{mean_kinship}
\alias{pair_kinship}
\title{Mean Kinship of a Population and Kinship of Proposed Pairs}
\description{
  \code{mean_kinship()} gives every reference individual (say the living
  animals) its mean kinship with the reference population, itself
  included, and its rank, with the population's mean kinship, gene
  diversity and founder genome equivalents. \code{pair_kinship()} gives
  the kinship of proposed pairs, the inbreeding coefficient of their
  offspring.
}
\usage{
mean_kinship(pedigree = NULL, reference, dam = NULL, sire = NULL,
             mom = NULL, dad = NULL, add_founders = FALSE, unknown = NULL,
             genomic = NULL)

pair_kinship(pedigree = NULL, dam, sire, mom = NULL, dad = NULL,
             add_founders = FALSE, unknown = NULL)
}
\arguments{
  \item{pedigree, mom, dad, add_founders, unknown}{the pedigree, as for
    \code{\link{relatedness}}; \code{pair_kinship()} takes it as a data
    frame or matrix (or as \code{mom} and \code{dad}), since its
    \code{dam} and \code{sire} are the pairs.}
  \item{genomic}{optional: a genomic relationship matrix G named by the
    genotyped animals (from \code{\link{genomic_relatedness}}); the
    kinship is then \eqn{G/2} among the reference animals, which must all
    be genotyped.}
  \item{reference}{the reference individuals, as for
    \code{\link{effective_size}}: ids, or a logical vector or column.}
  \item{dam, sire}{for \code{mean_kinship()}, the parent columns of an id
    vector \code{pedigree}; for \code{pair_kinship()}, the ids (or, with
    \code{mom} and \code{dad}, positions) of the two members of each
    pair, of equal length.}
}
\details{
  Mean kinship follows the convention of the zoo software PMx: the mean
  over the reference of the kinship coefficients, the individual's own
  \eqn{(1 + F)/2} included. All means come from one product \eqn{A r}
  with \eqn{r} the reference's indicator, by sparse triangular solves on
  the reference's ancestry (\code{\link{relatedness_product}}), never
  the \eqn{n \times n}{n x n} matrix. Gene diversity is \eqn{1 -
  \bar{k}}{1 - mean kinship} and founder genome equivalents \eqn{1 /
  (2 \bar{k})}{1 / (2 mean kinship)}, as \code{fg} of
  \code{\link{pedigree_summary}}.

  \code{pair_kinship()} reads one block of kinship, the distinct dams by
  the distinct sires, through \code{relatedness(among = , with = )}, so
  thousands of pairs cost one block. A pair of an individual with itself
  (selfing) has kinship \eqn{(1 + F)/2}.
}
\value{
  \code{mean_kinship()}: a list of \code{animals}, a data frame with
  \code{id}, \code{mean_kinship} and \code{rank} (1 for the lowest mean
  kinship, the most valuable to breed; ties share the lowest rank), in
  the order of the reference; and \code{population}, a named vector of
  \code{mean_kinship}, \code{gene_diversity},
  \code{founder_genome_equivalents} and \code{reference} (its size).

  \code{pair_kinship()}: a numeric vector, one kinship per pair.
}
\references{
  Ballou, J. D. and Lacy, R. C. (1995). Identifying genetically
  important individuals for management of genetic variation in pedigreed
  populations. In \emph{Population Management for Survival and
  Recovery}, Columbia University Press, 76--111.
}
\seealso{
  \code{\link{mating_plan}}, \code{\link{optimum_contributions}},
  \code{\link{founder_contributions}}.
}
\examples{
ped <- simulate_pedigree(generations = 4, dams = 10, sires = 3, seed = 1)
living <- ped$generation == 4
mk <- mean_kinship(ped, reference = living)
mk$population
head(mk$animals[order(mk$animals$rank), ])

young <- ped[living, ]
pair_kinship(ped, dam = young$id[young$sex == "female"][1:3],
             sire = young$id[young$sex == "male"][1:3])
}
\keyword{univar}
