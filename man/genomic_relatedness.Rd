\name{genomic_relatedness}
\alias{genomic_relatedness}
\title{Genomic Relationship Matrix from Marker Genotypes}
\description{
  VanRaden's (2008) genomic relationship matrix \eqn{G} of genotyped
  animals, from a matrix of allele counts or from PLINK binary files, for
  \code{\link{precision}(pedigree, genomic = G)} (single-step
  \eqn{H^{-1}}) and \code{\link{relatedness}(pedigree, genomic = G)}.
}
\usage{
genomic_relatedness(genotypes, method = "vanraden", frequencies = NULL)
}
\arguments{
  \item{genotypes}{a numeric matrix of allele counts 0, 1 or 2 (dosages
    between them are taken as they are), animals in rows with their ids as
    row names, markers in columns, \code{NA} for a missing count; or the
    path of PLINK binary files (\file{.bed}, with \file{.bim} and
    \file{.fam} beside it; the stem without extension also works), read
    with \pkg{BEDMatrix}, which must be installed. From PLINK files the
    ids are the individual ids of the \file{.fam} file and the counts are
    those of the first allele of the \file{.bim} file.}
  \item{method}{\code{"vanraden"} (the default) for VanRaden's first
    method, \eqn{G = Z Z' / (2 \sum_j p_j (1 - p_j))}{G = Z Z' / (2 sum
    p(1 - p))} with \eqn{Z = M - 2p}, or \code{"vanraden2"} for his
    second, in which each marker is divided by its own standard deviation
    \eqn{\sqrt{2 p_j (1 - p_j)}}{sqrt(2 p (1 - p))} and the sum divided by
    the number of markers.}
  \item{frequencies}{\code{NULL} (the default) for allele frequencies
    estimated as half the mean count of the animals typed for each marker,
    or the frequencies of the counted allele: one per marker, or a single
    value for all (0.5 for metafounders; Legarra et al. 2015).}
}
\details{
  A missing count is centred to 0, that is, set to the marker's mean.
  Markers whose typed counts are all the same (or with a frequency of 0 or
  1) carry no information about relationships and are dropped; their
  number is the attribute \code{"monomorphic"}. A double matrix without
  missing counts (with \code{method = "vanraden"}) is used as it is, not
  copied: \eqn{G} comes from one product of the matrix with itself,
  centred afterwards. Otherwise the genotypes are read a block of markers
  at a time (256 MB of doubles, or \eqn{n^2} doubles when that is more),
  so that memory stays near \eqn{n^2} doubles plus one block, whatever
  the number of markers; a PLINK file is mapped, not loaded. The time is that of the
  products \eqn{Z Z'}, done by the BLAS that R is linked to: an optimised
  BLAS (such as OpenBLAS) makes it many times faster (see
  \file{bench/README.md} for how to switch).

  Errors name the fault: ids missing or repeated, counts outside 0 to 2
  (the markers named), non-numeric genotypes, no polymorphic marker.
}
\value{
  A symmetric numeric matrix named by the animals' ids, with the
  attributes \code{"markers"} (the number of markers used) and
  \code{"monomorphic"} (the number dropped).
}
\references{
  VanRaden PM (2008) Efficient methods to compute genomic predictions.
  \emph{Journal of Dairy Science} 91, 4414--4423.

  Legarra A, Christensen OF, Vitezica ZG, Aguilar I, Misztal I (2015)
  Ancestral relationships using metafounders: finite ancestral populations
  and across population relationships. \emph{Genetics} 200, 455--468.
}
\seealso{
  \code{\link{precision}} and \code{\link{relatedness}} with
  \code{genomic =}.
}
\examples{
set.seed(1)
counts <- matrix(rbinom(20 * 500, 2, 0.3), 20,
                 dimnames = list(paste0("cow", 1:20), NULL))
counts[3, 7] <- NA
G <- genomic_relatedness(counts)
mean(diag(G))
attr(G, "monomorphic")
G2 <- genomic_relatedness(counts, method = "vanraden2")
G05 <- genomic_relatedness(counts, frequencies = 0.5)
}
