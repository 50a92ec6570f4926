\name{generation_intervals}
\alias{generation_intervals}
\title{Generation Intervals by Pathway}
\description{
  \code{generation_intervals()} gives the parents' mean age at the birth
  of their offspring for the four pathways (sire to son, sire to
  daughter, dam to son, dam to daughter) and over all.
}
\usage{
generation_intervals(pedigree = NULL, born, sex = NULL, dam = NULL,
                     sire = NULL, mom = NULL, dad = NULL,
                     add_founders = FALSE, unknown = NULL)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
  \item{born}{the birth dates: the name of a column of a data frame
    pedigree, or a vector with one value per row, of class \code{Date}
    or \code{POSIXt}, text dates written as \code{"2011-05-03"} (as a file
    read with \code{colClasses = "character"} gives them), or numbers of
    years. Text that is not such a date is refused with its rows, and
    \code{born} must hold at least one date.}
  \item{sex}{the sexes, as for \code{\link{prepare_pedigree}}: a column
    name or a vector; \code{NULL} looks for a column named \code{sex} or
    \code{gender}.}
}
\details{
  Every known parent with a known birth date gives one age, in years
  (days / 365.25 for dates). Offspring of unknown sex count in
  \code{"all"} only. A parent born after its offspring gives a negative
  age, which counts as recorded; a warning names such pairs.
}
\value{
  A data frame with columns \code{pathway} (\code{"sire-son"},
  \code{"sire-daughter"}, \code{"dam-son"}, \code{"dam-daughter"},
  \code{"all"}), \code{n}, \code{mean} and \code{sd} (\code{NA} below
  two ages).
}
\seealso{
  \code{\link{pedigree_summary}}.
}
\examples{
ped <- simulate_pedigree(generations = 4, dams = 10, sires = 3, seed = 1)
ped$born <- 2000 + 3 * ped$generation + sample(0:2, nrow(ped), TRUE)
generation_intervals(ped, born = "born")
}
\keyword{univar}
