\name{prepare_pedigree}
\alias{prepare_pedigree}
\title{Check, Complete and Sort a Pedigree}
\description{
  \code{prepare_pedigree()} returns the pedigree itself as kinwise reads
  it: one row per individual with its dam and sire (\code{NA} when
  unknown), parents before their offspring, parents that are not listed
  added as founders if asked, and the generation number of each
  individual. It can also check that no individual is used both as a dam
  and as a sire, and that no offspring was born before its parents.
}
\usage{
prepare_pedigree(pedigree, dam = NULL, sire = NULL, unknown = NULL,
                 add_founders = FALSE, sex = NULL,
                 roles = c("default", "ignore", "warn", "error"),
                 born = NULL)
}
\arguments{
  \item{pedigree}{a data frame or matrix with columns for id, dam and sire,
    or a vector of identifiers given together with \code{dam} and
    \code{sire}, as for \code{\link{relatedness}}.}
  \item{dam, sire}{with an identifier vector \code{pedigree}: the
    identifier of each individual's dam and sire.}
  \item{unknown}{codes that mean an unknown parent, as for
    \code{\link{relatedness}}; \code{NULL} (the default) for \code{NA},
    \code{"0"}, \code{""}, \code{"*"}, \code{"NA"}, \code{"."} and
    \code{"-"}.}
  \item{add_founders}{if \code{TRUE}, parents that are not listed are
    added as founders, in the first rows.}
  \item{sex}{\code{NULL} (the default) to take the sexes from a column
    named \code{sex} or \code{gender} (any case) if there is one; the name
    of a column; or a vector with one value per individual. \code{"F"},
    \code{"female"} and \code{2} mean female, \code{"M"}, \code{"male"}
    and \code{1} male (any case); other values mean unknown.}
  \item{roles}{what to do when an individual is used both as a dam and as
    a sire, or a parent's sex does not fit its role: \code{"ignore"},
    \code{"warn"} or \code{"error"}. The default warns when sexes are
    known (see \code{sex}) and is silent otherwise, as for plants, where
    one individual may be seed and pollen parent and may self. With
    \code{born}, offspring born before a parent are reported too: a
    warning, unless \code{roles} is \code{"error"} (an error) or
    \code{"ignore"} (no check).}
  \item{born}{\code{NULL} (the default), the name of a column of
    \code{pedigree} holding birth dates, or a vector of dates (or numbers
    such as years) with one value per individual. Text dates written as
    \code{"2011-05-03"} are read as dates; other text is refused with its
    rows. Offspring born strictly
    before their dam or sire are named; \code{NA} dates are not
    checked.}
}
\details{
  The columns are found as by \code{\link{relatedness}}: by name when the
  names are recognised (\code{id}, \code{animal}, \code{ind} or
  \code{individual}; \code{dam}, \code{mother}, \code{mom} or \code{mum};
  \code{sire}, \code{father} or \code{dad}; in any case, with or without
  a trailing \code{id} as in \code{"sire_id"}), otherwise the first three
  columns in the order id, dam, sire. The same errors are reported, with
  the columns named.

  The generation number is 0 for an individual with no known parent and
  otherwise one more than that of its later parent: the longest path from
  a founder. The rows are sorted by generation, keeping the given order
  within a generation, so parents always come before their offspring.

  Rows repeated exactly (the same id with the same parents) are dropped,
  keeping the first, with a warning; an id listed with different parents
  is an error.

  The result can be given to \code{\link{relatedness}},
  \code{\link{precision}} and \code{\link{inbreeding}}, whose results are
  then in its order.
}
\value{
  A data frame with columns \code{id}, \code{dam}, \code{sire} (of the
  type of the given identifiers: character, factor or numeric; \code{NA}
  for an unknown parent) and \code{generation} (integer); then \code{sex}
  and \code{born} when given as vectors, and the further columns of a data frame
  \code{pedigree} (\code{NA} for added founders). A column of the input
  named \code{generation} is replaced.
}
\seealso{
  \code{\link{relatedness}}, \code{\link{precision}}.
}
\examples{
## A pedigree file with unknown parents written "000" and "-",
## offspring listed before their parents, and an unlisted sire
ped <- data.frame(
  Animal = c("A12", "A10", "A11", "A13", "A14"),
  Mother = c("A10", "000", "000", "A12", "A10"),
  Father = c("A11", "-",   "000", "A11", "B07")
)
prep <- prepare_pedigree(ped, unknown = c("000", "-"), add_founders = TRUE)
prep
inbreeding(prep)   # A13: father x daughter, F = 0.25

## A check of roles when sexes are known
ped2 <- data.frame(id = 1:4, dam = c(NA, NA, 1, 2), sire = c(NA, NA, 2, 1),
                   sex = c("F", "M", "F", "M"))
try(prepare_pedigree(ped2, roles = "error"))
}
\keyword{manip}
