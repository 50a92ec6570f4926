\name{mating_plan}
\alias{mating_plan}
\title{Mating Plan of Least Kinship}
\description{
  \code{mating_plan()} pairs females with males so that the mean kinship
  of the pairs, the mean inbreeding of their offspring, is the least
  possible: each female mated once (or \code{matings} times), each male
  at most \code{max_per_male} times. The plan is exact, an assignment
  problem solved by \code{clue::solve_LSAP}, not a greedy choice.
}
\usage{
mating_plan(pedigree = NULL, females, males, matings = NULL,
            max_per_male = 1, dam = NULL, sire = NULL, mom = NULL,
            dad = NULL, add_founders = FALSE, unknown = NULL)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
  \item{females, males}{ids of the females and of the males to mate,
    each once.}
  \item{matings}{whole numbers of matings per female, one in all or one
    per female; \code{NULL} for one each.}
  \item{max_per_male}{the most matings of a male, one in all or one per
    male (\code{Inf} for no limit).}
}
\details{
  The kinship block of females by males is read once
  (\code{\link{pair_kinship}}); each female is repeated by her matings
  and each male by his places (at most the number of matings in all),
  and the assignment of least total kinship is found by the Hungarian
  method. A female with several matings may be given the same male more
  than once when that is the best plan. Needs the package \pkg{clue}.
}
\value{
  A data frame of the pairs, by female in the order given: \code{dam},
  \code{sire} and their \code{kinship}.
}
\seealso{
  \code{\link{pair_kinship}}, \code{\link{mean_kinship}},
  \code{\link{optimum_contributions}}.
}
\examples{
if (requireNamespace("clue", quietly = TRUE)) {
  ped <- simulate_pedigree(generations = 4, dams = 10, sires = 3, seed = 1)
  young <- ped[ped$generation == 4, ]
  plan <- mating_plan(ped, females = young$id[young$sex == "female"][1:8],
                      males = young$id[young$sex == "male"][1:4],
                      max_per_male = 2)
  print(plan)
  mean(plan$kinship)
}
}
\keyword{optimize}
