\name{relatedness_factor}
\alias{relatedness_factor}
\title{Triangular Factor of the Relationship Matrix}
\description{
  A sparse factor \eqn{R} of the additive relationship matrix \eqn{A},
  with \eqn{R'R = A}, for model packages that take the relationship
  through the random-effect design (\pkg{lme4} and packages built on it):
  random effects \eqn{b} with identity covariance, mapped to breeding
  values \eqn{u = R'b}, have covariance \eqn{A}. It is built from the
  factors of the inverse, without forming the dense \eqn{A}.
}
\usage{
relatedness_factor(pedigree = NULL, dam = NULL, sire = NULL, mom = NULL,
                   dad = NULL, add_founders = FALSE, unknown = NULL)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the pedigree,
    as for \code{\link{relatedness}}.}
}
\details{
  With \eqn{D} the Mendelian sampling variances (those of
  \code{\link{precision}}) and \eqn{T^{-1} = I - P/2}, \eqn{P} holding each
  individual's known parents, \eqn{A = T D T'}. In an order with parents
  before offspring \eqn{T} is lower triangular, and \eqn{R = D^{1/2} T'}
  is upper triangular: it is the Cholesky factor \code{chol(A)} of that
  order, and the factor that \code{pedigreemm::relfactor()} gives.

  \strong{Order.} Rows and columns are the individuals in the order given
  (added founders first). When every parent is listed before its
  offspring, \eqn{R} is upper triangular (class
  \code{\link[Matrix:dtCMatrix-class]{dtCMatrix}}) and equals
  \code{chol(relatedness(ped))}. Otherwise it is that factor of the
  parents-first order with its rows and columns moved back to the order
  given (class \code{dgCMatrix}, triangular only up to that permutation):
  \eqn{R'R = A} still holds, which is all a model needs.

  \strong{Size.} Column \eqn{j} of \eqn{R} holds an entry for \eqn{j} and
  for each of its ancestors, so \eqn{R} has as many entries as there are
  (individual, ancestor) pairs: a few per individual in a shallow
  pedigree, hundreds in a deep one (62,100 individuals over ten
  generations give 14 million entries, 170 MB). No triangular factor of
  \eqn{A} can be sparser in a parents-first order, and \code{relfactor()}
  of \pkg{pedigreemm} has the same size. \code{\link{precision}} stays
  linear in the number of individuals; prefer it where the model package
  takes an inverse.
}
\value{
  A sparse matrix of class \code{dtCMatrix} (upper triangular) or
  \code{dgCMatrix} (see Order), named by the identifiers (unnamed with
  \code{mom} and \code{dad}).
}
\seealso{
  \code{\link{precision}} for the inverse, \code{\link{relatedness}} for
  the dense matrix.
}
\examples{
ped <- data.frame(
  id   = c("ann", "bob", "cid", "dee", "eve"),
  dam  = c(NA,    NA,    "ann", "ann", "dee"),
  sire = c(NA,    NA,    "bob", "bob", "cid")
)
R <- relatedness_factor(ped)
R
all.equal(as.matrix(R), chol(relatedness(ped)))

## Any order: R'R = A
shuffled <- ped[c(5, 3, 1, 4, 2), ]
R <- relatedness_factor(shuffled)
all.equal(as.matrix(Matrix::crossprod(R)), relatedness(shuffled))

## lme4: the animal model through the factor, Z replaced by Z R'
if (requireNamespace("lme4", quietly = TRUE) &&
    requireNamespace("MCMCglmm", quietly = TRUE)) {
  data(BTped, BTdata, package = "MCMCglmm")
  R <- relatedness_factor(BTped)
  form <- tarsus ~ sex + (1 | animal)
  # each animal has one record, so lme4's check of the levels is turned off
  control <- lme4::lmerControl(check.nobs.vs.nlev = "ignore",
                               check.nobs.vs.nRE = "ignore")
  frame <- lme4::lFormula(form, data = BTdata, control = control)
  # every animal of the pedigree is a level, also those without records
  frame$fr$animal <- factor(as.character(frame$fr$animal),
                            levels = rownames(R))
  terms <- lme4::mkReTrms(lme4::findbars(form), frame$fr,
                          drop.unused.levels = FALSE)
  terms$Zt <- methods::as(R \%*\% terms$Zt, "CsparseMatrix")
  deviance <- lme4::mkLmerDevfun(frame$fr, frame$X, terms)
  fit <- lme4::mkMerMod(environment(deviance), lme4::optimizeLmer(deviance),
                        terms, fr = frame$fr)
  print(lme4::VarCorr(fit))
  # breeding values u = R'b
  u <- Matrix::crossprod(R, lme4::ranef(fit)$animal[[1]])
}
}
\keyword{array}
\keyword{models}
