\name{write_pedigree}
\alias{write_pedigree}
\title{Write a Pedigree File for BLUPF90, WOMBAT, DMU or ASReml}
\description{
  Writes a pedigree as the pedigree file of an evaluation program run
  outside R: parents before their offspring, sire before dam, \code{0} for
  an unknown parent, and for the programs that want integer codes the
  individuals renumbered \code{1, 2, ...} with a map back to their ids.
}
\usage{
write_pedigree(pedigree, file, format = c("blupf90", "wombat", "dmu", "asreml"),
               add_founders = FALSE, unknown = NULL)
}
\arguments{
  \item{pedigree}{a data frame or matrix with columns for id, dam and
    sire, found by name as in \code{\link{precision}} (otherwise the first
    three columns, in the order id, dam, sire).}
  \item{file}{one file name. A symbolic link is followed and stays; a
    directory is refused.}
  \item{format}{the program: \code{"blupf90"} (the default),
    \code{"wombat"}, \code{"dmu"} or \code{"asreml"}.}
  \item{add_founders, unknown}{as in \code{\link{precision}}: parents not
    listed as individuals are added as founders when
    \code{add_founders = TRUE}; \code{unknown} gives the codes of an
    unknown parent in \code{pedigree}.}
}
\details{
  Individuals are sorted by generation (founders first, each later one a
  generation after its younger parent), ties kept in the order of
  \code{pedigree}, so every parent precedes its offspring. Lines are
  separated by single spaces:
  \describe{
    \item{\code{"blupf90"}}{\code{animal sire dam code}, all renumbered;
      the fourth column is RENUMF90's parent code (1 both parents known,
      2 one, 3 none).}
    \item{\code{"wombat"}}{\code{animal sire dam}, renumbered.}
    \item{\code{"dmu"}}{\code{animal sire dam order}, renumbered; the
      fourth column, which DMU takes to sort the pedigree (a birth date in
      its manual), is the running code itself.}
    \item{\code{"asreml"}}{\code{animal sire dam} with the ids themselves
      (ASReml reads alphanumeric ids); ids with spaces, commas or quotes,
      or equal to ASReml's unknown codes \code{0}, \code{*} and \code{.},
      are refused.}
  }
  For the renumbered formats the map goes to a second file,
  \code{paste0(file, ".ids")}, one line \code{"code id"} per individual in
  code order (the id is the rest of the line).

  Each file is written to a temporary file in the same folder and renamed
  over its target once complete, so a failure leaves existing files as
  they were. The programs' formats have no room for a checksum, so each
  file gets a sidecar \code{paste0(file, ".sha256")} in the layout that
  \command{sha256sum -c} reads (the map file has its own).
}
\value{
  Invisibly, the map as a data frame with columns \code{code} (the
  running number, which is also the line of the file) and \code{id}
  (the id as text).
}
\seealso{
  \code{\link{write_precision}} for the inverse relationship matrix itself.
}
\examples{
ped <- data.frame(id = c("calf", "cow", "bull"),
                  dam = c("cow", NA, NA), sire = c("bull", NA, NA))
file <- tempfile(fileext = ".ped")
map <- write_pedigree(ped, file, format = "blupf90")
readLines(file)
map
}
