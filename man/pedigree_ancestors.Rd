\name{pedigree_ancestors}
\alias{pedigree_ancestors}
\title{Chosen Individuals with All Their Ancestors}
\description{
  \code{pedigree_ancestors()} cuts a pedigree to chosen individuals and
  all their ancestors, listed with parents before offspring.
}
\usage{
pedigree_ancestors(pedigree = NULL, ids, dam = NULL, sire = NULL,
                   mom = NULL, dad = NULL, add_founders = FALSE,
                   unknown = NULL)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
  \item{ids}{the chosen individuals: identifiers (always matched as
    identifiers, also when numeric), or positions with \code{mom} and
    \code{dad}. Unknown identifiers are an error naming up to five.}
}
\details{
  The relationships among the chosen individuals in the cut pedigree are
  the same as in the whole pedigree, so the result can be passed to
  \code{\link{relatedness}}, \code{\link{precision}} or
  \code{\link{inbreeding}} in its place. Individuals are ordered by the
  longest line of ancestry above them (founders first), then by their
  order in the pedigree. The pedigree is read and checked as by
  \code{\link{relatedness}}: a loop of ancestry is refused wherever it
  is, also outside the ancestors of \code{ids}.
}
\value{
  A data frame with columns \code{id}, \code{dam} and \code{sire}, one
  row per kept individual, parents first. Identifiers have the type of
  the pedigree's identifiers (character, factor, integer or double);
  unknown parents are \code{NA}. With \code{mom} and \code{dad} the
  columns hold positions in the given pedigree.
}
\seealso{
  \code{\link{relatedness}} with \code{among}, which cuts the pedigree
  in the same way.
}
\examples{
ped <- data.frame(
  id   = c("ann", "bob", "cid", "dee", "eve", "fay"),
  dam  = c(NA,    NA,    "ann", "ann", "dee", NA),
  sire = c(NA,    NA,    "bob", "bob", "cid", NA)
)
pedigree_ancestors(ped, ids = "eve")
pedigree_ancestors(mom = c(0, 0, 1, 1), dad = c(0, 0, 2, 3), ids = 4)
}
\keyword{manip}
