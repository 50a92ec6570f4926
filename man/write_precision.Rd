\name{write_precision}
\alias{write_precision}
\alias{read_precision}
\title{Write and Read an Inverse Relationship Matrix for ASReml, BLUPF90 or WOMBAT}
\description{
  \code{write_precision()} writes a precision matrix (the inverse of a
  relationship matrix, as \code{\link{precision}} gives it) as the
  (row, column, value) file that ASReml (\code{.giv}), BLUPF90
  (\code{user_file}) or WOMBAT (\code{.gin}) reads, with a map from the
  row numbers to the ids. \code{read_precision()} reads such a file back,
  checked, as a sparse matrix.
}
\usage{
write_precision(P, file, format = c("asreml", "blupf90", "wombat"))

read_precision(file, format = c("asreml", "blupf90", "wombat"))
}
\arguments{
  \item{P}{a symmetric precision matrix in any form
    \code{\link{precision}} gives: a numeric sparse \code{Matrix}
    (\code{"general"} or \code{"symmetric"}), the \code{"triplets"} list,
    or the \code{"asreml"} data frame. Row names are the ids.}
  \item{file}{one file name. When writing, a symbolic link is followed and
    stays; a directory is refused.}
  \item{format}{the program: \code{"asreml"} (the default),
    \code{"blupf90"} or \code{"wombat"}.}
}
\details{
  Each line holds a row number, a column number and the value, separated
  by single spaces; every stored entry is written, in as few digits as
  read back to the same double (15, otherwise 17 significant digits).
  \describe{
    \item{\code{"asreml"}}{the lower triangle (row at least column),
      rows in order and columns in order within a row.}
    \item{\code{"wombat"}}{the same lower triangle.}
    \item{\code{"blupf90"}}{the upper triangle (row at most column), one
      triangle being what BLUPF90 reads.}
  }
  Row \eqn{k} is the \eqn{k}-th row of \code{P}. When \code{P} has ids
  the map goes to a second file: for WOMBAT the \code{.codes} file that it
  reads beside a \code{.gin} (\code{"animal.gin"} gives
  \code{"animal.codes"}), for the others \code{paste0(file, ".ids")}; one
  line \code{"code id"} per row (the id is the rest of the line). Without
  ids there is no map and the size of the matrix is its largest index.
  The \code{"asreml"} data frame always names its rows (by number when the
  pedigree had no ids), so its map is always written.

  Files are written to temporary files in the same folder and renamed over
  their targets once complete, so a failure leaves existing files as they
  were. The programs' formats have no room for a checksum, so each file
  gets a sidecar \code{paste0(file, ".sha256")} (the layout that
  \command{sha256sum -c} reads), the map too. \code{read_precision()} checks a file
  against its sidecar when there is one, and errs when they differ.

  \code{read_precision()} checks every line before building the matrix:
  three fields, whole row and column numbers from 1, finite values,
  indices within the ids of the map, entries in the format's triangle only
  (for BLUPF90 either triangle but not both) and no position given twice.
  An error names the file and the line.
}
\value{
  \code{write_precision()}: \code{file}, invisibly.
  \code{read_precision()}: a \code{\link[Matrix:dgCMatrix-class]{dgCMatrix}}
  as \code{precision()} gives by default, named by the ids of the map;
  a matrix written by \code{write_precision()} reads back identical.
}
\seealso{
  \code{\link{write_pedigree}} for the pedigree file itself.
}
\examples{
ped <- data.frame(id = c("calf", "cow", "bull"),
                  dam = c("cow", NA, NA), sire = c("bull", NA, NA))
P <- precision(ped)
file <- file.path(tempdir(), "animal.giv")
write_precision(P, file, format = "asreml")
readLines(file)
identical(read_precision(file, format = "asreml"), P)
}
