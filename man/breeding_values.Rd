\name{breeding_values}
\alias{breeding_values}
\title{Breeding Values of an Animal Model}
\description{
  The breeding values of every animal of the pedigree from a model fitted
  by \code{\link{pedigree_lmer}} or \code{\link{animal_model}}, on the scale of the data (for a
  generalized model, the scale of the linear predictor), optionally with
  their prediction error variances.
}
\usage{
breeding_values(fit, group = NULL, pev = FALSE)
}
\arguments{
  \item{fit}{a model fitted by \code{\link{pedigree_lmer}} or
    \code{\link{animal_model}}.}
  \item{group}{which related grouping factor, one of the fit's
    \code{relate}; by default the first. For an \code{animal_model()}
    fit, any grouping factor of its random effects (a herd's predicted
    effects too).}
  \item{pev}{if \code{TRUE}, the prediction error variances are attached
    as the attribute \code{"pev"}.}
}
\details{
  The breeding values are \eqn{u = R'b}, with \eqn{b} the effects that
  lme4 estimated for the term and \eqn{R} the factor of the relationship
  matrix (\eqn{R'R = A}). (Applying \eqn{R} instead of \eqn{R'} gives
  values that are wrong wherever the pedigree has more than founders.)
  They are the best linear unbiased predictions at the fitted variances:
  the solutions of the mixed model equations with \eqn{A^{-1}}.

  The prediction error variances are the diagonal of
  \eqn{R' \mathrm{Var}(b \mid y) R}{R' Var(b | y) R}, where
  \eqn{\mathrm{Var}(b \mid y)}{Var(b | y)} is the full conditional
  covariance of the term's effects, including the uncertainty of the
  fixed effects: for a linear model they equal the diagonal of the
  inverse of the mixed model equations times the residual variance, as
  animal breeding software reports them (\code{ranef(condVar = TRUE)} of
  lme4 treats the fixed effects as known and gives only the variances
  of \eqn{b}). For a generalized model they come from the same system
  with the working weights at the fit, the Laplace approximation of
  \pkg{lme4}, on the scale of the linear predictor. Accuracy is \eqn{\sqrt{1 - PEV / \sigma^2_a}}{sqrt(1 - PEV / var_a)}
  for an animal without inbreeding. They take memory for a dense matrix
  of (number of random effects) x (a block of animals) and time for one
  triangular solve per animal, so they suit pedigrees up to some tens of
  thousands of animals.

  For a fit of \code{\link{animal_model}} the breeding values are the
  solutions of its sparse mixed model equations, and the prediction
  error variances are the diagonal elements of the inverse of their
  coefficient matrix (times the residual variance) for the group's rows
  only: each is the squared norm of one sparse triangular solve with
  the fit's Cholesky factor, done in blocks of columns, so time grows
  with the animals times the depth of the factor's elimination tree and
  memory stays small.
}
\value{
  A vector of breeding values named by the animal ids, in the order of
  the pedigree. For a term with several columns (such as
  \code{(1 + age | animal)}), or several terms of the same grouping
  factor, a matrix with one row per animal and one column per effect.
  With \code{pev = TRUE}, the attribute \code{"pev"} holds the
  prediction error variances in the same shape.
}
\seealso{
  \code{\link{pedigree_lmer}}, \code{\link{animal_model}}.
}
\examples{
if (requireNamespace("lme4", quietly = TRUE)) {
  ped <- simulate_pedigree(generations = 3, dams = 30, sires = 6,
                           family_size = 3, seed = 1)
  set.seed(2)
  true_bv <- as.vector(Matrix::crossprod(relatedness_factor(ped),
                                         rnorm(nrow(ped))))
  young <- ped[ped$generation > 0, ]
  data <- data.frame(animal = young$id, sex = young$sex)
  data$y <- 10 + (data$sex == "male") +
    true_bv[match(data$animal, ped$id)] + rnorm(nrow(data))
  fit <- pedigree_lmer(y ~ sex + (1 | animal), data = data, pedigree = ped)

  bv <- breeding_values(fit, pev = TRUE)
  var_a <- lme4::VarCorr(fit)$animal[1]
  print(head(data.frame(bv = bv, pev = attr(bv, "pev"),
                        accuracy = sqrt(1 - attr(bv, "pev") / var_a))))
}
}
\keyword{models}
