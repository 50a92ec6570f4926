\name{animal_model}
\alias{animal_model}
\alias{print.kinwise_animal_model}
\alias{summary.kinwise_animal_model}
\alias{print.summary.kinwise_animal_model}
\alias{logLik.kinwise_animal_model}
\alias{nobs.kinwise_animal_model}
\alias{vcov.kinwise_animal_model}
\alias{coef.kinwise_animal_model}
\alias{fixef.kinwise_animal_model}
\alias{VarCorr.kinwise_animal_model}
\alias{simulate.kinwise_animal_model}
\title{Animal Models by REML on the Sparse Mixed Model Equations}
\description{
  Fits a Gaussian animal model of one trait: fixed effects, the animal
  effect with covariance \eqn{\sigma^2_a A} from the pedigree (or with a
  given inverse such as \eqn{H^{-1}}), and any further independent random
  intercepts (herd, dam, permanent environment). Variances are estimated
  by REML computed on the sparse mixed model equations with
  \eqn{A^{-1}}, without the factor of \eqn{A} that fills in with
  pedigree depth in \code{\link{pedigree_lmer}}; that function covers
  the models this one does not (random slopes, correlated terms, other
  families).
}
\usage{
animal_model(formula, data, pedigree = NULL, relate = "animal",
             ginverse = NULL, method = c("auto", "direct", "iterative"), ...)

\method{print}{kinwise_animal_model}(x, ...)
\method{summary}{kinwise_animal_model}(object, ...)
\method{logLik}{kinwise_animal_model}(object, ...)
\method{nobs}{kinwise_animal_model}(object, ...)
\method{vcov}{kinwise_animal_model}(object, ...)
\method{coef}{kinwise_animal_model}(object, ...)
\method{fixef}{kinwise_animal_model}(object, ...)
\method{VarCorr}{kinwise_animal_model}(x, sigma = 1, ...)
\method{simulate}{kinwise_animal_model}(object, nsim = 1, seed = NULL, ...)
}
\arguments{
  \item{formula}{a two-sided formula in lme4's syntax with random
    intercepts only, such as \code{y ~ sex + (1 | animal) + (1 | herd)}.
    Other random terms (\code{(age | animal)}, \code{(1 || g)},
    \code{(1 | a:b)}) are refused with a pointer to
    \code{\link{pedigree_lmer}}.}
  \item{data}{a data frame with the variables of \code{formula}; records
    with a missing value in any of them are left out.}
  \item{pedigree}{the pedigree, a data frame of id, dam and sire as for
    \code{\link{precision}}; needed for every group in \code{relate}
    without a \code{ginverse}.}
  \item{relate}{the grouping factors whose effects are related by the
    pedigree.}
  \item{ginverse}{a named list of inverse covariance matrices (base or
    \pkg{Matrix}, symmetric, rows and columns named by the levels), such
    as \code{list(animal = P)} with \eqn{P} an inverse with genetic
    groups, metafounders, X-linked, dominance or single-step
    \eqn{H^{-1}}. Its rows must cover the levels found in \code{data}.
    An entry may also be a single-step inverse kept in parts, an object
    of class \code{"kinwise_single_step"} made by \code{\link{single_step}}:
    \eqn{H^{-1} = A^{-1} + [0\ 0; 0\ B]}{H^-1 = A^-1 + [0 0; 0 B]} with the
    genotyped block \eqn{B} given only as products, for single-step
    GBLUP with more genotyped animals than an explicit \eqn{H^{-1}}
    leaves room for (see Details). \code{add_founders} does not extend
    a \code{ginverse} entry of either kind.}
  \item{method}{\code{"direct"}: REML with a Cholesky factor of the
    mixed model equations (exact likelihood, PEV); \code{"iterative"}:
    Monte Carlo REML with the equations solved by conjugate gradients,
    for models too large for the factor. \code{"auto"} (the default)
    takes \code{"iterative"} when the equations (fixed effects plus
    levels of all random effects) number more than 50,000 or a
    single-step \code{ginverse} holds more than 1,000 genotyped animals,
    and \code{"direct"} otherwise. See Details.}
  \item{...}{\code{add_founders = TRUE} adds animals with records that
    the pedigree lacks as unrelated founders (by default they are an
    error that names them); \code{verbose = TRUE} reports every
    likelihood evaluation (every round of the iterative method);
    \code{family} is accepted only when Gaussian with the identity link.
    For \code{method = "iterative"}: \code{samples} (default 20), the
    number of data sets simulated for the Monte Carlo traces;
    \code{tolerance} (default \code{1e-10}), the relative residual
    \eqn{\|b - Cx\| / \|b\|} at which conjugate gradients stop for
    the reported solutions; \code{max_rounds} (default 30), the most
    rounds of REML.}
  \item{x, object}{a fit of \code{animal_model()}.}
  \item{sigma}{not used (for the generic).}
  \item{nsim, seed}{the number of simulated responses, and a seed for
    \code{\link{set.seed}}.}
}
\details{
  With \eqn{\theta_k = \sigma_k / \sigma_e} and the random effects
  written \eqn{u_k = \theta_k v_k}, the mixed model equations in
  \eqn{(\beta, v)} have the coefficient matrix
  \deqn{C = D W'W D + \mathrm{diag}(0, P_1, \ldots, P_k),}{C = D W'W D + diag(0, P_1, ..., P_k),}
  with \eqn{W = [X\ Z_1 \ldots Z_k]}{W = [X Z_1 ... Z_k]},
  \eqn{D = \mathrm{diag}(1, \theta_k I)}{D = diag(1, theta_k I)} and
  \eqn{P_k} the inverse for term \eqn{k} (\eqn{A^{-1}} from
  \code{\link{precision}}, a given inverse, or the identity). Its
  pattern does not depend on the variances, so CHOLMOD's fill-reducing
  ordering and symbolic factorisation (\code{Matrix::Cholesky()}) are
  done once, and each evaluation of the likelihood is a numeric
  refactorisation of the same pattern (\code{update()} of the factor).
  The REML criterion, profiled over the residual variance, is
  \deqn{(n - p)\{1 + \log(2 \pi r / (n - p))\} + \log|C| - \sum_k \log|P_k|,}{(n - p) (1 + log(2 pi r / (n - p))) + log|C| - sum_k log|P_k|,}
  with \eqn{r} the residual sum of squares from the solution; it is the
  criterion of \pkg{lme4}, so log-likelihoods of both are comparable.
  \eqn{C} stays positive definite at \eqn{\theta_k = 0}, so estimates on
  the boundary are found and reported (a message, and the term in
  \code{$boundary}).

  The method is derivative-free: \code{\link{nlminb}} over
  \eqn{\theta \ge 0} with the log-determinant read from the factor.
  Average-information or EM-REML would need traces of blocks of
  \eqn{C^{-1}} (a sparse inverse subset, Takahashi's equations), which
  \pkg{Matrix} does not provide; computed through solves (one per
  level) they cost more than the 20 to 45 factorisations that the
  search takes with one or two random effects (measured on the blue tits
  and on simulated evaluations of 20,000 animals,
  \code{bench/animal_model.R}). Standard errors of
  the variances come from the curvature of the REML likelihood (central
  differences at the estimate, a few more factorisations); that of the
  heritability by the delta method. Components at the boundary get no
  standard error.

  The cost is that of the factor: the fill-reducing ordering of
  CHOLMOD in \pkg{Matrix} (AMD) leaves more fill, relative to the
  equations, as a random-mating pedigree grows (on the simulated
  evaluations of \code{bench/animal_model.R}, 0.6 million non-zeros for
  20,550 animals and 2 million for 40,550), so time per evaluation grows
  faster than the pedigree; herd or contemporary-group effects that tie
  many animals together add to it.

  \strong{The iterative method.} The factor of the equations fills in
  faster than the pedigree grows (above), so for large evaluations
  \code{method = "iterative"} forms no factor of them. The equations,
  with coefficient matrix
  \eqn{W'W + \mathrm{diag}(0, \lambda_k P_k)}{W'W + diag(0, lambda_k P_k)},
  \eqn{\lambda_k = \sigma^2_e / \sigma^2_k}{lambda_k = sigma_e^2 / sigma_k^2},
  are solved by preconditioned conjugate gradients (the fixed-effect
  block inverted densely, the diagonal elsewhere), all right-hand sides
  of a round at once as the columns of one dense matrix, each started
  from its solution in the previous round. The variances are estimated
  by Monte Carlo average-information REML (Matilainen et al. 2013,
  PLoS ONE 8:e80821): the traces
  \eqn{\mathrm{tr}(P_k C^{kk})}{tr(P_k C^kk)} of the REML gradient
  come from \code{samples} data sets simulated under the current
  variances (each random effect drawn with covariance
  \eqn{\sigma^2_k P_k^{-1}}{sigma_k^2 P_k^-1}: an effect with the
  pedigree's inverse down the pedigree, each animal the mean of its
  parents plus its Mendelian sampling term, in time linear in the
  pedigree; an effect with a given inverse through the Cholesky factor
  of \eqn{P_k}), from both the prediction errors and the
  predictions of the simulated effects; the average information comes
  from one more solve per variance, and Newton steps follow until no
  variance moves by more than a tenth of its Monte Carlo standard
  error. The draws are made once, from R's random number generator, so
  \code{set.seed()} before the call repeats a fit, and a fit with
  other draws differs by Monte Carlo error, reported in
  \code{$monte_carlo_vcov} and by \code{print()}. In every round the data
  are solved to \code{tolerance} (the gradient is a small difference of
  large sums of their solution), the simulated data to a relative
  residual of \code{1e-8} (closer solutions would move the traces far
  less than their sampling error). A given inverse whose Cholesky factor has more
  than 10 times its non-zeros is refused. A variance that a Newton step would take
  below zero is held at \eqn{10^{-9}} of the starting residual variance
  while the others take their step, and is reported at the boundary.

  \strong{Single-step GBLUP.} With \code{ginverse = list(animal = hinv)}
  and \code{hinv} a single-step object, the direct method forms the
  explicit \eqn{H^{-1}} (a dense block among the genotyped animals
  within the sparse \eqn{A^{-1}}) and proceeds as with any given
  inverse: exact, but the dense block fills the factor (at 20,000
  animals the direct fit took 82 s of CPU with 1,000 genotyped and 309 s
  with 2,000, the iterative one 6.5 s and 24 s). The iterative
  method forms no part of it beyond \eqn{A^{-1}}: the equations hold
  \eqn{\lambda A^{-1}}{lambda A^-1} in the sparse matrix, every product
  of conjugate gradients adds \eqn{\lambda B d}{lambda B d} at the rows
  of the genotyped animals, the preconditioner adds
  \eqn{\lambda\,\mathrm{diag}(B)}{lambda diag(B)} to the diagonal, the
  quadratic forms and traces of REML use the same products with
  \eqn{H^{-1}}, and the simulated animal effects are the object's own
  draws with covariance \eqn{H}. Memory then stays that of the
  pedigree's model plus what the object holds (with APY, the core
  animals' block), so tens of thousands of genotyped animals in a
  national pedigree fit where the explicit \eqn{H^{-1}} would not.

  The iterative method gives no log-likelihood (\code{logLik()} is
  \code{NA}: there is no determinant without a factor) and no exact
  prediction error variances (\code{breeding_values(pev = TRUE)} is
  refused; they need the diagonal of the inverse of the equations).
  Standard errors of the variances come from the inverse of the average
  information. On the simulated evaluation of
  \code{bench/animal_model.R} the iterative method fits a million
  animals with a million records; see that file's notes in
  \file{bench/README.md}.

  Breeding values and their prediction error variances come from
  \code{\link{breeding_values}}. \code{simulate()} draws new responses
  from the fitted model, each random effect with covariance
  \eqn{\sigma^2_k P_k^{-1}}{sigma_k^2 P_k^-1} (drawn as in the
  iterative method), so relatives are correlated as the pedigree says.
}
\value{
  An object of class \code{kinwise_animal_model}, a list with the
  fixed effects (\code{fixed}) and their covariance (\code{fixed_vcov}),
  the variances (\code{variances}, residual last) and the covariance of
  their estimates (\code{variance_vcov}), the ratios \code{theta}, the
  predicted random effects (\code{random}), the REML criterion
  (\code{deviance}), \code{boundary}, \code{converged}, the number of
  likelihood evaluations and the Cholesky factor at the estimate, and
  \code{method}. A fit by the iterative method has \code{deviance}
  \code{NA} and no factor, and adds \code{monte_carlo_vcov} (the
  covariance of the estimates from the Monte Carlo sampling),
  \code{rounds}, \code{iterations} (conjugate-gradient iterations of
  every solve) and \code{samples}.
  \code{VarCorr()} (a method for the generic of \pkg{nlme} and
  \pkg{lme4}) gives a data frame of variances, standard deviations and
  standard errors; \code{summary()} adds the heritability of each
  group in \code{relate} (its variance over the sum of all variances)
  with its standard error, and the fixed effects with theirs.
  \code{simulate()} returns a data frame with one column per
  simulation and the seed in attribute \code{"seed"}.
}
\seealso{
  \code{\link{breeding_values}}, \code{\link{pedigree_lmer}},
  \code{\link{precision}}, \code{\link{single_step}}.
}
\examples{
ped <- simulate_pedigree(generations = 3, dams = 30, sires = 6,
                         family_size = 3, seed = 1)
set.seed(2)
true_bv <- as.vector(Matrix::crossprod(relatedness_factor(ped),
                                       rnorm(nrow(ped))))
data <- data.frame(animal = ped$id, sex = ped$sex,
                   herd = sample(c("a", "b", "c", "d"), nrow(ped), TRUE))
herd_effect <- c(a = -1, b = 0, c = 1, d = 0.5)
data$y <- 10 + (data$sex == "male") + true_bv + herd_effect[data$herd] +
  rnorm(nrow(data))

fit <- animal_model(y ~ sex + (1 | animal) + (1 | herd), data = data,
                    pedigree = ped)
summary(fit)
bv <- breeding_values(fit, pev = TRUE)
head(data.frame(bv = bv, pev = attr(bv, "pev")))
head(simulate(fit, nsim = 2, seed = 3))

# The same model by Monte Carlo REML and conjugate gradients (for models
# too large for a factor of the equations; random: set a seed).
set.seed(4)
fit_mc <- animal_model(y ~ sex + (1 | animal) + (1 | herd), data = data,
                       pedigree = ped, method = "iterative", samples = 10)
fit_mc

# Single-step GBLUP: 40 of the youngest animals genotyped, H^-1 kept in
# parts (never formed by the iterative method).
typed <- as.character(tail(ped$id, 40))
counts <- matrix(rbinom(40 * 300, 2, 0.4), 40, dimnames = list(typed, NULL))
hinv <- single_step(ped, genomic = genomic_relatedness(counts))
set.seed(5)
fit_ss <- animal_model(y ~ sex + (1 | animal) + (1 | herd), data = data,
                       ginverse = list(animal = hinv), method = "iterative",
                       samples = 10)
head(breeding_values(fit_ss)[typed])
}
\keyword{models}
