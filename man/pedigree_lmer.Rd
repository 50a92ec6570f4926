\name{pedigree_lmer}
\alias{pedigree_lmer}
\title{Animal Models in lme4}
\description{
  Fits a linear or generalized linear mixed model with \pkg{lme4} in
  which the random effects of the grouping factors named in
  \code{relate} (the animals) have the additive relationship matrix of
  \code{pedigree} as their covariance. Any other random effects (a dam,
  nest or herd effect) are fitted alongside as usual, and every animal of
  the pedigree gets a breeding value, also those without records.
}
\usage{
pedigree_lmer(formula, data, pedigree, relate = "animal", unknown = NULL,
              add_founders = FALSE, ...)
}
\arguments{
  \item{formula}{a model formula as for \code{\link[lme4]{lmer}}, such as
    \code{y ~ sex + (1 | animal) + (1 | dam)}.}
  \item{data}{a data frame with the variables of \code{formula}. The
    columns named in \code{relate} hold animal ids of the pedigree
    (text, factor or numbers).}
  \item{pedigree}{the pedigree, a data frame of id, dam and sire as for
    \code{\link{relatedness}}.}
  \item{relate}{the grouping factors whose effects are related by the
    pedigree: names of columns of \code{data} that group random-effect
    terms of \code{formula}.}
  \item{unknown, add_founders}{codes of an unknown parent, and whether
    parents that are not listed become founders, as for
    \code{\link{relatedness}}.}
  \item{...}{further arguments of \code{\link[lme4]{lmer}} (\code{REML},
    \code{control}, \code{start}, \code{verbose}, \code{weights},
    \code{subset}, \code{na.action}, \code{offset}, \code{contrasts}), or,
    with a \code{family} such as \code{binomial}, of
    \code{\link[lme4]{glmer}} (also \code{nAGQ}).}
}
\details{
  With \eqn{R} the factor of \code{\link{relatedness_factor}}
  (\eqn{R'R = A}), the design matrix \eqn{Z} of each random-effect term
  grouped by a factor in \code{relate} becomes \eqn{Z R'}, with one
  column for every animal of the pedigree. \pkg{lme4} then estimates
  independent effects \eqn{b}, and the breeding values are
  \eqn{u = R'b}, with covariance \eqn{\sigma^2_a A}. A term with several
  columns, such as a random regression \code{(1 + age | animal)}, gets
  covariance \eqn{A \otimes \Sigma}{A x Sigma}. The model is fitted with
  lme4's modular functions, as \code{lmer()} and \code{glmer()} fit it;
  lme4's checks that there are fewer levels than records are turned off,
  since animals without records are levels too.

  Use \code{\link{breeding_values}} for the breeding values: \code{ranef()}
  of the fit gives the effects \eqn{b}, not \eqn{u}. Other methods of
  lme4 (\code{fixef()}, \code{VarCorr()}, \code{summary()},
  \code{predict()} for the data, \code{update()}) work as usual.

  lme4 builds the random-effect design again from the data for new data
  and for newly drawn effects, which would lose the relationships. So
  \code{predict()} with \code{newdata} gives the fixed effects only
  (\code{re.form = NA}) and otherwise refuses: add
  \code{breeding_values(fit)} for the animals. \code{simulate()} of a
  linear fit draws new effects (\code{use.u = FALSE}, the default) or
  keeps the fitted ones (\code{use.u = TRUE}) through the design the fit
  holds, so related animals get correlated draws, and
  \code{lme4::bootMer()}, which draws through \code{simulate()} and
  refits with that design, resamples the animal model itself.
  \code{simulate()} with \code{newdata} or \code{newparams}, and
  \code{simulate()} and \code{bootMer()} of a generalized fit, are
  refused.

  \eqn{R} holds one entry per (animal, ancestor) pair; see
  \code{\link{relatedness_factor}} for its size in deep pedigrees.
}
\value{
  An object of a subclass of \code{lmerMod} (\code{glmerMod} with a
  family), as \code{lme4::lmer()} returns, with the factor \eqn{R} and \code{relate}
  kept in its attribute \code{"kinwise_relate"} for
  \code{\link{breeding_values}}.
}
\seealso{
  \code{\link{breeding_values}}; \code{\link{relatedness_factor}};
  \code{\link{precision}} for model packages that take the inverse.
}
\examples{
if (requireNamespace("lme4", quietly = TRUE)) {
  ped <- simulate_pedigree(generations = 3, dams = 30, sires = 6,
                           family_size = 3, seed = 1)
  ## true breeding values with covariance A; records for the young only
  set.seed(2)
  true_bv <- as.vector(Matrix::crossprod(relatedness_factor(ped),
                                         rnorm(nrow(ped))))
  young <- ped[ped$generation > 0, ]
  data <- data.frame(animal = young$id, dam = young$dam, sex = young$sex)
  data$y <- 10 + (data$sex == "male") +
    true_bv[match(data$animal, ped$id)] + rnorm(nrow(data))

  ## animal model with a dam effect alongside
  fit <- pedigree_lmer(y ~ sex + (1 | animal) + (1 | dam), data = data,
                       pedigree = ped)
  print(lme4::VarCorr(fit))
  bv <- breeding_values(fit)
  print(length(bv))    # every animal of the pedigree, founders included
  print(cor(bv, true_bv))
}
}
\keyword{models}
