\name{simulate_pedigree}
\alias{simulate_pedigree}
\title{Simulate a Pedigree of Discrete Generations}
\description{
  Simulates a pedigree of a closed population with discrete generations:
  founders, then in every generation a fixed number of dams, each mated to
  one of a few sires and producing a family of full sibs. Useful for
  examples, tests and timing.
}
\usage{
simulate_pedigree(generations = 5, dams = 50, sires = 10, family_size = 4,
                  selfing = 0, unknown = 0, shuffle = FALSE, seed = NULL,
                  n = NULL)
}
\arguments{
  \item{generations}{number of generations after the founders (whole
    number, at least 0).}
  \item{dams}{number of dams per generation; also the number of female
    founders.}
  \item{sires}{number of sires per generation; also the number of male
    founders.}
  \item{family_size}{offspring per dam and generation.}
  \item{selfing}{share (0 to 1) of offspring whose sire is replaced by
    their dam, i.e. produced by selfing.}
  \item{unknown}{share (0 to 1) of parents, each dam and sire drawn
    independently, replaced by \code{NA} (unknown).}
  \item{shuffle}{if \code{TRUE} the rows are returned in random order, so
    that offspring may precede their parents.}
  \item{seed}{if not \code{NULL}, the random seed for this call; the
    caller's random number stream is restored afterwards.}
  \item{n}{if not \code{NULL}, the number of individuals wanted: enough
    generations are simulated and the first \code{n} individuals kept
    (\code{generations} is then ignored).}
}
\details{
  Generation 0 holds \code{dams} female and \code{sires} male founders
  with unknown parents. In each following generation \code{dams} females
  and \code{sires} males of the previous generation are drawn as parents
  (from everyone, when that generation has too few of a sex), each dam is
  mated to a sire drawn at random and has \code{family_size} offspring,
  whose sex is drawn with equal chances; a parent drawn for the other
  sex's role takes that role's sex, and one used both as dam and as sire
  (selfing) has sex \code{NA}. Generations do not overlap. The
  pedigree has \code{dams + sires + generations * dams * family_size}
  individuals.
}
\value{
  A data frame with one row per individual and columns \code{id} (integer
  \code{1..N}, parents before offspring unless \code{shuffle = TRUE}),
  \code{dam} and \code{sire} (integer ids, \code{NA} when unknown),
  \code{generation} (integer, 0 for founders) and \code{sex} (factor
  \code{"female"}/\code{"male"}). It can be passed as it is to
  \code{\link{relatedness}}, \code{\link{precision}} and
  \code{\link{inbreeding}}.
}
\seealso{\code{\link{relatedness}}}
\examples{
ped <- simulate_pedigree(generations = 3, dams = 20, sires = 4,
                         family_size = 3, seed = 42)
nrow(ped)                 # 24 + 3 * 20 * 3 = 204
head(ped)
table(ped$generation, ped$sex)

## Inbreeding rises over generations in a small population
f <- inbreeding(ped)
round(tapply(f, ped$generation, mean), 4)

## Exactly 1000 individuals, 10\% of parents unknown, rows shuffled
big <- simulate_pedigree(n = 1000, unknown = 0.1, shuffle = TRUE, seed = 1)
dim(big)
}
\keyword{datagen}
