\name{kinwise-package}
\docType{package}
\alias{kinwise}
\alias{kinwise-package}
\title{kinwise: Fast Exact Relatedness from Pedigrees}
\description{
  \pkg{kinwise} computes genetic relatedness from pedigrees, exactly and
  fast, with a C++ core. It does three jobs:
  \enumerate{
    \item the dense additive relationship matrix of a whole pedigree, as
      relationships, kinship coefficients, correlations or row-scaled
      values: \code{\link{relatedness}}, which also gives the block
      among chosen animals of a pedigree of millions; products with the
      matrix: \code{\link{relatedness_product}};
    \item its sparse inverse and the inbreeding coefficient of every
      individual, without forming the dense matrix, in the forms that
      MCMCglmm, ASReml-R and sommer read, and a relationship factor for
      lme4: \code{\link{precision}}, \code{\link{inbreeding}},
      \code{\link{relatedness_factor}}; animal models in lme4 with
      breeding values: \code{\link{pedigree_lmer}},
      \code{\link{breeding_values}};
    \item relationships of a changing population (a breeding programme,
      a simulation), kept up to date as individuals are born and leave:
      \code{\link{relstore}} and the \code{\link{RelStore}} class, saved
      with \code{\link{write_relstore}} and read back with
      \code{\link{read_relstore}}; the same by animal ids:
      \code{\link{population}}.
  }
  \code{\link{prepare_pedigree}} checks and sorts a pedigree,
  \code{\link{pedigree_ancestors}} cuts it to chosen animals and their
  ancestors, and \code{\link{simulate_pedigree}} makes example pedigrees.
  \code{\link{kinwise_threads}} sets how many threads the batch
  computations use; its help page lists the options the package reads
  (\code{kinwise.threads} and \code{kinwise.store_parallel_rows}),
  none of which changes a result.
  Pedigree statistics for conservation and breeding programmes:
  \code{\link{pedigree_summary}}, \code{\link{pedigree_completeness}},
  \code{\link{ancestral_inbreeding}}, \code{\link{partial_inbreeding}},
  \code{\link{effective_size}}, \code{\link{founder_contributions}} and
  \code{\link{generation_intervals}}.
  Animal models by REML on the sparse mixed model equations:
  \code{\link{animal_model}}. Genomic relationships and single-step
  evaluation: \code{\link{genomic_relatedness}} and the \code{genomic}
  argument of \code{\link{precision}} and \code{\link{relatedness}}.
  Decisions: \code{\link{mean_kinship}}, \code{\link{pair_kinship}},
  \code{\link{mating_plan}}, \code{\link{optimum_contributions}} and
  \code{\link{plot_pedigree}}. Files for programs that fit animal
  models elsewhere: \code{\link{write_pedigree}},
  \code{\link{write_precision}} and \code{\link{read_precision}}.
  \code{\link{dominance}} gives the dominance relationship matrix, and
  \code{chromosome = "X"} sex-linked relationships, their inverse and
  inbreeding.
}
\section{Pedigrees}{
  A pedigree is a data frame with columns \code{id}, \code{dam} and
  \code{sire} (or an identifier vector with \code{dam} and \code{sire}
  vectors, or positional \code{mom} and \code{dad} vectors). Identifiers
  may be text or numbers, in any order. Unknown parents are \code{NA},
  \code{0}, \code{"0"}, \code{""}, \code{"*"}, \code{"NA"}, \code{"."}
  or \code{"-"}; with \code{unknown} given, \code{NA} and those codes. Identifiers
  listed twice with different parents are an error (rows repeated exactly
  are dropped with a warning), and so are parents that are not listed as individuals,
  unless \code{add_founders = TRUE} adds them as founders. A pedigree in
  which someone is their own ancestor is refused with an error that names
  individuals on the loop.
}
\section{Limits}{
  The dense matrix of \eqn{n} individuals takes \eqn{8 n^2} bytes
  (20,000 individuals: 3.2 GB); \code{precision()} and
  \code{inbreeding()} do not need it. A store takes
  \eqn{8 \times capacity^2}{8 x capacity^2} bytes. Long batch
  computations and store operations can be interrupted with Ctrl-C; an
  interrupted store operation leaves the store as it was. A store does not survive
  saving the R workspace: use \code{write_relstore()}.
}
\section{Getting started}{
  The vignette \dQuote{Relatedness for breeders with kinwise}
  (\code{vignette("kinwise")} when the package was installed from a
  built tarball; \file{vignettes/kinwise.Rmd} in the sources) works
  through an example: a pedigree read from a file, its relationships,
  inverse and inbreeding, and a breeding simulation with a store.
}
\references{
  Henderson, C. R. (1976). A simple method for computing the inverse of a
  numerator relationship matrix used in prediction of breeding values.
  \emph{Biometrics}, \bold{32}, 69--83.

  Meuwissen, T. H. E. and Luo, Z. (1992). Computing inbreeding
  coefficients in large populations. \emph{Genetics Selection Evolution},
  \bold{24}, 305--313.
}
\seealso{
  \code{\link{relatedness}}, \code{\link{relstore}},
  \code{\link{RelStore}}, \code{\link{simulate_pedigree}}.
}
\examples{
ped <- simulate_pedigree(generations = 3, dams = 10, sires = 2, seed = 1)
A <- relatedness(ped)
dim(A)
Ainv <- precision(ped)
max(abs(as.matrix(A \%*\% Ainv) - diag(nrow(A))))
summary(inbreeding(ped))
}
\keyword{package}
