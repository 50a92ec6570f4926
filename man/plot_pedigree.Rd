\name{plot_pedigree}
\alias{plot_pedigree}
\title{Draw the Ancestry of Chosen Animals}
\description{
  \code{plot_pedigree()} draws chosen animals and their ancestors by
  generation, parents above their offspring: females as circles, males
  as squares, animals of unknown sex as diamonds, each filled by its
  inbreeding coefficient, with the common ancestors of two animals
  marked. The order within each row is chosen to reduce crossing lines,
  so that pictures of a few hundred animals stay readable.
}
\usage{
plot_pedigree(pedigree = NULL, ids, generations = 3, sex = NULL,
              common = NULL, labels = NULL, main = NULL, dam = NULL,
              sire = NULL, mom = NULL, dad = NULL, add_founders = FALSE,
              unknown = NULL)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
  \item{ids}{the chosen animals: identifiers, or positions with
    \code{mom} and \code{dad}. Unknown identifiers are an error naming
    up to five.}
  \item{generations}{how many generations of ancestors to draw above the
    chosen animals (a whole number; 0 draws the chosen animals alone,
    \code{Inf} every ancestor).}
  \item{sex}{the sexes, as for \code{\link{prepare_pedigree}}: a column
    name or one value per individual (\code{"F"}, \code{"female"},
    \code{2}, \dots for females; \code{"M"}, \code{"male"}, \code{1},
    \dots for males; anything else unknown). By default a column named
    \code{sex} or \code{gender}, if the pedigree has one. Animals
    without a recorded sex that appear only as dams are drawn as
    females, only as sires as males.}
  \item{common}{two animals whose common ancestors are marked; by
    default the chosen animals when there are two of them, else none.}
  \item{labels}{\code{TRUE} to write every identifier, \code{FALSE} for
    none; by default identifiers are written when they are large enough
    to read (upright when that gives them more room).}
  \item{main}{the title; by default one naming the chosen animals.}
}
\details{
  Each animal is drawn once. An animal's row is one above the highest
  row of its drawn offspring, so the chosen animals are on the bottom
  row (unless one is an ancestor of another) and every parent is above
  its offspring, also where lines of descent meet again through
  inbreeding. The order of the animals within each row comes from the
  layered (Sugiyama) layout of the \pkg{igraph} package, which reduces
  crossings; the rows are then packed evenly. Links that span several
  rows bend around the animals in between.

  The common ancestors of two animals are all animals from which both
  descend; one of the two counts as well when it is an ancestor of the
  other. Only those within the drawn generations are shown. Inbreeding
  coefficients are computed from every ancestor, also those beyond the
  drawn generations, as by \code{\link{inbreeding}}, and shown in fixed
  classes (0, up to 1/16, 1/8, 1/4, above 1/4), so that pictures of
  different herds compare.

  The picture is drawn with base graphics into the current device, with
  the legend in the right margin; a device of about 9 by 6 inches suits
  a few hundred animals.
}
\value{
  Invisibly, a data frame with one row per drawn animal: \code{id} (of
  the pedigree's identifier type, or positions with \code{mom} and
  \code{dad}), \code{x} and \code{y} (position; \code{y} is the row, 0
  for the bottom), \code{sex} (\code{"female"}, \code{"male"} or
  \code{NA}), \code{F} (inbreeding coefficient), \code{chosen} and
  \code{common} (logical: one of \code{ids}; a marked common ancestor).
}
\note{
  Needs the \pkg{igraph} package.
}
\seealso{
  \code{\link{pedigree_ancestors}} for the ancestry as a table,
  \code{\link{inbreeding}}.
}
\examples{
ped <- data.frame(
  id   = c("ann", "bob", "cid", "dee", "eve", "fay", "gus", "hal", "ida"),
  dam  = c(NA,    NA,    "ann", "ann", "dee", NA,    "fay", "eve", "eve"),
  sire = c(NA,    NA,    "bob", "bob", "cid", NA,    "cid", "gus", "gus"),
  sex  = c("F",   "M",   "M",   "F",   "F",   "F",   "M",   "M",   "F")
)
if (requireNamespace("igraph", quietly = TRUE)) {
  layout <- plot_pedigree(ped, ids = c("hal", "ida"))
  layout[layout$common, "id"]
}
}
\keyword{hplot}
