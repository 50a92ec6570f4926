# animal_model(): REML on the sparse mixed model equations, checked against
# pedigree_lmer() (lme4 through the factor of A), against the mixed model
# equations and the REML likelihood written out densely, and on bad input.

# A small pedigree with records on every animal and a herd effect.
animal_fixture <- function(seed = 11) {
  ped <- simulate_pedigree(generations = 3, dams = 15, sires = 4, family_size = 3, seed = seed)
  ids <- as.character(ped$id)
  set.seed(seed)
  a <- relatedness(ped)
  breeding <- as.vector(t(chol(a)) %*% rnorm(nrow(a)))
  herd <- sample(sprintf("h%02d", 1:12), length(ids), replace = TRUE)
  herd_effect <- stats::setNames(rnorm(12, sd = 0.8), sprintf("h%02d", 1:12))
  x <- rnorm(length(ids))
  data <- data.frame(animal = ids, herd = herd, x = x,
                     y = 2 + 0.5 * x + 1.2 * breeding + herd_effect[herd] + rnorm(length(ids)))
  list(ped = ped, data = data)
}

# Henderson's equations at given variances, solved densely: solution and
# the diagonal of the inverse times the residual variance.
dense_mme <- function(data, x, groups, inverses, variances) {
  z <- lapply(groups, function(g) {
    ids <- rownames(inverses[[g]])
    m <- matrix(0, nrow(data), length(ids))
    m[cbind(seq_len(nrow(data)), match(as.character(data[[g]]), ids))] <- 1
    m
  })
  w <- cbind(x, do.call(cbind, z))
  penalty <- as.matrix(Matrix::bdiag(c(list(matrix(0, ncol(x), ncol(x))), lapply(groups, function(g)
    as.matrix(inverses[[g]]) * variances[["Residual"]] / variances[[g]]))))
  lhs <- crossprod(w) + penalty
  inverse <- solve(lhs)
  list(solution = drop(inverse %*% crossprod(w, data$y)),
       pev = diag(inverse) * variances[["Residual"]], p = ncol(x))
}

test_that("REML estimates, likelihood, breeding values and PEV agree with lme4 and dense equations", {
  skip_if_not_installed("lme4")
  f <- animal_fixture()
  form <- y ~ x + (1 | animal) + (1 | herd)
  fit <- animal_model(form, data = f$data, pedigree = f$ped)
  ref <- pedigree_lmer(form, data = f$data, pedigree = f$ped)
  lme4_variances <- as.data.frame(lme4::VarCorr(ref))
  expect_equal(unname(fit$variances[lme4_variances$grp]), lme4_variances$vcov, tolerance = 1e-5)
  expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(ref)), tolerance = 1e-8)
  expect_identical(attr(logLik(fit), "df"), attr(logLik(ref), "df"))
  expect_equal(nlme::fixef(fit), lme4::fixef(ref), tolerance = 1e-5)

  bv <- breeding_values(fit, pev = TRUE)
  a_inverse <- precision(f$ped)
  herds <- sort(unique(f$data$herd))
  inverses <- list(animal = a_inverse,
                   herd = Matrix::Diagonal(length(herds), x = 1, names = FALSE))
  dimnames(inverses$herd) <- list(herds, herds)
  dense <- dense_mme(f$data, stats::model.matrix(~ x, f$data), c("animal", "herd"), inverses,
                     fit$variances)
  animals <- dense$p + seq_len(nrow(a_inverse))
  expect_identical(names(bv), rownames(a_inverse))
  expect_equal(as.vector(bv), unname(dense$solution[animals]), tolerance = 1e-8)
  expect_equal(unname(attr(bv, "pev")), unname(dense$pev[animals]), tolerance = 1e-8)
  expect_equal(unname(fit$fixed), unname(dense$solution[1:2]), tolerance = 1e-8)
  herd_values <- breeding_values(fit, group = "herd")
  expect_equal(unname(herd_values), unname(dense$solution[-(1:max(animals))]), tolerance = 1e-8)

  table <- nlme::VarCorr(fit)
  expect_identical(table$group, c("animal", "herd", "Residual"))
  expect_true(all(table$std_error > 0 & table$std_error < table$variance))
  expect_output(print(summary(fit)), "Heritability")
})

test_that("blue tits: the estimates of pedigree_lmer(), and the equations at the variances found", {
  skip_on_cran()
  skip_if_not_installed("lme4")
  skip_if_not_installed("MCMCglmm") # the blue tit data
  data("BTped", "BTdata", package = "MCMCglmm", envir = environment())
  fit <- animal_model(tarsus ~ sex + (1 | animal), data = BTdata, pedigree = BTped)
  ref <- pedigree_lmer(tarsus ~ sex + (1 | animal), data = BTdata, pedigree = BTped)
  expect_equal(unname(fit$variances), as.data.frame(lme4::VarCorr(ref))$vcov, tolerance = 1e-5)
  expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(ref)), tolerance = 1e-8)

  bv <- breeding_values(fit, pev = TRUE)
  data <- BTdata[stats::complete.cases(BTdata[c("tarsus", "sex")]), ]
  data$y <- data$tarsus
  dense <- dense_mme(data, stats::model.matrix(~ sex, data), "animal",
                     list(animal = precision(BTped)), fit$variances)
  expect_equal(as.vector(bv), unname(dense$solution[-(1:3)]), tolerance = 1e-8)
  expect_equal(unname(attr(bv, "pev")), unname(dense$pev[-(1:3)]), tolerance = 1e-8)

  # The dam variance lies on a flat ridge near zero: the likelihoods agree
  # even where the two searches stop at different points of it.
  two <- suppressMessages(animal_model(tarsus ~ sex + (1 | animal) + (1 | dam), data = BTdata,
                                       pedigree = BTped))
  ref_two <- pedigree_lmer(tarsus ~ sex + (1 | animal) + (1 | dam), data = BTdata,
                           pedigree = BTped, control = lme4::lmerControl(calc.derivs = FALSE))
  expect_equal(as.numeric(logLik(two)), as.numeric(logLik(ref_two)), tolerance = 1e-8)
})

test_that("a given inverse: the dense REML likelihood and equations", {
  f <- animal_fixture(5)
  a <- relatedness(f$ped)
  # A genomic-like relationship: dense, full rank, not from a pedigree.
  g <- 0.9 * a + 0.1 * diag(nrow(a))
  g_inverse <- solve(g)
  dimnames(g_inverse) <- dimnames(a)
  fit <- animal_model(y ~ x + (1 | animal), data = f$data, ginverse = list(animal = g_inverse))

  x <- stats::model.matrix(~ x, f$data)
  z <- diag(nrow(a))[match(f$data$animal, rownames(a)), ]
  v <- fit$variances
  reml <- function(v) {
    cov <- v[1] * z %*% g %*% t(z) + v[2] * diag(nrow(z))
    vi <- solve(cov)
    xvx <- crossprod(x, vi %*% x)
    py <- vi %*% f$data$y - vi %*% x %*% solve(xvx, crossprod(x, vi %*% f$data$y))
    as.numeric(determinant(cov)$modulus + determinant(xvx)$modulus +
                 crossprod(f$data$y, py) + (nrow(x) - ncol(x)) * log(2 * pi))
  }
  expect_equal(-2 * as.numeric(logLik(fit)), reml(v), tolerance = 1e-9)
  # At the optimum: no nearby variances do better.
  for (step in list(c(1.01, 1), c(0.99, 1), c(1, 1.01), c(1, 0.99))) {
    expect_gt(reml(v * step), reml(v))
  }
  # Standard errors: the curvature of the dense likelihood in the variances.
  h <- 1e-3 * v
  curvature <- matrix(0, 2, 2)
  for (i in 1:2) for (j in 1:2) {
    e <- function(a, b) {
      d <- numeric(2)
      d[i] <- a * h[i]
      d[j] <- d[j] + b * h[j]
      reml(v + d)
    }
    curvature[i, j] <- (e(1, 1) - e(1, -1) - e(-1, 1) + e(-1, -1)) / (4 * h[i] * h[j])
  }
  expect_equal(unname(fit$variance_vcov), 2 * solve(curvature), tolerance = 1e-4)

  bv <- breeding_values(fit, pev = TRUE)
  dense <- dense_mme(f$data, x, "animal", list(animal = g_inverse), v)
  expect_equal(as.vector(bv), unname(dense$solution[-(1:2)]), tolerance = 1e-8)
  expect_equal(unname(attr(bv, "pev")), unname(dense$pev[-(1:2)]), tolerance = 1e-8)

  # The pedigree's own inverse given is the pedigree fit.
  by_pedigree <- animal_model(y ~ x + (1 | animal), data = f$data, pedigree = f$ped)
  by_inverse <- animal_model(y ~ x + (1 | animal), data = f$data,
                             ginverse = list(animal = precision(f$ped)))
  expect_equal(by_inverse$variances, by_pedigree$variances, tolerance = 1e-10)
  expect_equal(breeding_values(by_inverse), breeding_values(by_pedigree), tolerance = 1e-10)
})

test_that("records of animals outside the pedigree are founders only when asked", {
  f <- animal_fixture()
  # Two unrelated animals without offspring, known only from their records.
  childless <- c("extra1", "extra2")
  f$data <- rbind(f$data, data.frame(animal = childless, herd = "h01", x = c(0.3, -1),
                                     y = c(3.1, 0.4)))
  f$ped$id <- as.character(f$ped$id)
  shorter <- f$ped
  f$ped <- rbind(f$ped, data.frame(id = childless, dam = NA, sire = NA, generation = 0L,
                                   sex = "female"))
  expect_error(animal_model(y ~ x + (1 | animal), data = f$data, pedigree = shorter),
               sprintf("animal holds ids that are not in the pedigree: \"%s\", \"%s\"",
                       childless[1], childless[2]), fixed = TRUE)
  added <- animal_model(y ~ x + (1 | animal), data = f$data, pedigree = shorter,
                        add_founders = TRUE)
  full <- animal_model(y ~ x + (1 | animal), data = f$data, pedigree = f$ped)
  expect_equal(added$variances, full$variances, tolerance = 1e-10)
  expect_equal(breeding_values(added)[names(breeding_values(full))], breeding_values(full),
               tolerance = 1e-10)
})

test_that("bad input is refused with a message that names it", {
  f <- animal_fixture()
  p <- precision(f$ped)
  cases <- list(
    slope = list(quote(animal_model(y ~ x + (x | animal), data = f$data, pedigree = f$ped)),
                 "animal_model() fits random intercepts (1 | group) only, not (x | animal): use pedigree_lmer() for this term"),
    double_bar = list(quote(animal_model(y ~ x + (1 || herd), data = f$data, pedigree = f$ped)),
                      "not (1 || herd)"),
    family = list(quote(animal_model(y ~ x + (1 | animal), data = f$data, pedigree = f$ped,
                                     family = binomial)),
                  "animal_model() fits Gaussian responses only, not binomial (logit link): use pedigree_lmer()"),
    unknown_option = list(quote(animal_model(y ~ x + (1 | animal), data = f$data,
                                             pedigree = f$ped, control = list())),
                          "animal_model() does not take control"),
    no_random = list(quote(animal_model(y ~ x, data = f$data, pedigree = f$ped)),
                     "formula has no random effect (1 | group)"),
    relate = list(quote(animal_model(y ~ x + (1 | herd), data = f$data, pedigree = f$ped)),
                  "relate names no grouping factor of the random effects in formula: \"animal\""),
    no_pedigree = list(quote(animal_model(y ~ x + (1 | animal), data = f$data)),
                       "pedigree is needed for animal (or give ginverse = list(animal = ...))"),
    uncovered = list(quote(animal_model(y ~ x + (1 | animal), data = f$data,
                                        ginverse = list(animal = p[-(1:2), -(1:2)]))),
                     sprintf("ginverse animal does not cover the levels of animal: \"%s\", \"%s\"",
                             rownames(p)[1], rownames(p)[2])),
    stray_inverse = list(quote(animal_model(y ~ x + (1 | animal), data = f$data,
                                            ginverse = list(sire = p))),
                         "ginverse names no grouping factor of the random effects in formula: \"sire\""),
    unnamed_inverse = list(quote(animal_model(y ~ x + (1 | animal), data = f$data,
                                              ginverse = list(unname(as.matrix(p))))),
                           "ginverse must be a named list of matrices"),
    not_definite = list(quote(animal_model(y ~ x + (1 | animal), data = f$data,
                                           ginverse = list(animal = -p))),
                        "the inverse for animal must be positive definite"),
    breeding_values = list(quote(breeding_values(animal_model(y ~ x + (1 | animal), data = f$data,
                                                              pedigree = f$ped), group = "dam")),
                           "group must be one of the grouping factors: animal")
  )
  for (name in names(cases)) {
    expect_error(eval(cases[[name]][[1]]), cases[[name]][[2]], fixed = TRUE, info = name)
  }

  # A precision whose Cholesky factor fills in (a 14 x 14 x 14 grid: 11
  # times its non-zeros) cannot be sampled from at scale.
  k <- 14
  cell <- array(seq_len(k^3), c(k, k, k))
  edges <- rbind(cbind(as.vector(cell[-k, , ]), as.vector(cell[-1, , ])),
                 cbind(as.vector(cell[, -k, ]), as.vector(cell[, -1, ])),
                 cbind(as.vector(cell[, , -k]), as.vector(cell[, , -1])))
  grid <- Matrix::sparseMatrix(i = edges[, 1], j = edges[, 2], x = -1, dims = c(k^3, k^3),
                               symmetric = TRUE) + Matrix::Diagonal(k^3, 7)
  ids <- sprintf("g%04d", seq_len(k^3))
  dimnames(grid) <- list(ids, ids)
  set.seed(1)
  grid_data <- data.frame(animal = ids, y = rnorm(k^3))
  expect_error(animal_model(y ~ 1 + (1 | animal), data = grid_data,
                            ginverse = list(animal = grid), method = "iterative"),
               paste("the inverse for animal has a Cholesky factor too large for",
                     "method = \"iterative\": use method = \"direct\""), fixed = TRUE)
})

test_that("a variance at the boundary is reported, not an error", {
  f <- animal_fixture()
  set.seed(3)
  f$data$noise <- rnorm(nrow(f$data))
  expect_message(fit <- animal_model(noise ~ 1 + (1 | animal) + (1 | herd), data = f$data,
                                     pedigree = f$ped),
                 "boundary fit: the variance of", fixed = TRUE)
  expect_true(length(fit$boundary) >= 1)
  expect_true(all(fit$variances[fit$boundary] < 1e-6))
  expect_true(all(is.na(nlme::VarCorr(fit)$std_error[match(fit$boundary, names(fit$variances))])))
  skip_if_not_installed("lme4")
  ref <- suppressMessages(pedigree_lmer(noise ~ 1 + (1 | animal) + (1 | herd), data = f$data,
                                        pedigree = f$ped,
                                        control = lme4::lmerControl(calc.derivs = FALSE)))
  expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(ref)), tolerance = 1e-7)
})

test_that("simulate() draws records with the fitted relationships and variances", {
  f <- animal_fixture()
  fit <- animal_model(y ~ x + (1 | animal), data = f$data, pedigree = f$ped)
  expect_identical(simulate(fit, 2, seed = 7), simulate(fit, 2, seed = 7))
  draws <- as.matrix(simulate(fit, 4000, seed = 1))
  a <- relatedness(f$ped)[f$data$animal, f$data$animal]
  expected <- fit$variances[["animal"]] * a + fit$variances[["Residual"]] * diag(nrow(a))
  observed <- stats::cov(t(draws))
  # About 4 standard errors of a covariance from 4000 draws.
  expect_lt(max(abs(observed - expected)), 0.15 * max(expected))
  expect_equal(rowMeans(draws), as.vector(stats::model.matrix(~ x, f$data) %*% fit$fixed),
               tolerance = 0.1)
  # Relatives are correlated: full-sib pairs beyond unrelated pairs.
  expect_gt(mean(observed[a > 0.4 & a < 0.6]), 0.5 * mean(expected[a > 0.4 & a < 0.6]))
})

test_that("draws down the pedigree have the relationship matrix as covariance", {
  kw <- asNamespace("kinwise")
  # Inbred matings, parents known on one side only, offspring listed before
  # their parents, and a record of an animal outside the pedigree.
  ped <- data.frame(id = c("g", "a", "b", "c", "d", "e", "f"),
                    dam = c("e", NA, NA, "a", "c", "c", NA),
                    sire = c("d", NA, NA, "b", "b", NA, "d"))
  data <- data.frame(animal = c("g", "f", "x", "a"), y = c(1, 2, 3, 4))
  records <- kw$model_records(y ~ (1 | animal), data)
  effect <- kw$random_effects(records, ped, "animal", NULL, TRUE)$animal
  expect_identical(effect$ids, c(ped$id, "x"))
  expected <- as.matrix(Matrix::bdiag(relatedness(ped), 1))
  expect_equal(solve(as.matrix(effect$precision)), expected, ignore_attr = TRUE,
               tolerance = 1e-12)
  expect_equal(effect$log_det, -as.numeric(determinant(expected)$modulus), tolerance = 1e-12)
  set.seed(5)
  draws <- kw$effect_draws(effect, 20000)
  # About 4 standard errors of a covariance from 20000 draws.
  expect_lt(max(abs(stats::cov(t(draws)) - expected)), 0.05)
  expect_lt(max(abs(rowMeans(draws))), 0.04)
})

# ---- method = "iterative": Monte Carlo REML, conjugate-gradient solutions ----

# A few thousand animals, one record each, and a herd effect: large enough
# for the Monte Carlo traces to settle with 20 samples.
iterative_fixture <- function() {
  ped <- simulate_pedigree(generations = 6, dams = 150, sires = 15, family_size = 4, seed = 3)
  ped$id <- as.character(ped$id)
  set.seed(4)
  breeding <- as.vector(Matrix::crossprod(relatedness_factor(ped), rnorm(nrow(ped))))
  herds <- sprintf("h%02d", 1:60)
  herd <- sample(herds, nrow(ped), TRUE)
  herd_effect <- stats::setNames(rnorm(60, sd = sqrt(0.3)), herds)
  data <- data.frame(animal = ped$id, herd = herd, sex = ped$sex,
                     y = 10 + 0.5 * (ped$sex == "male") + sqrt(0.5) * breeding +
                       herd_effect[herd] + rnorm(nrow(ped)))
  list(ped = ped[1:3], data = data)
}

test_that("Monte Carlo REML agrees with REML; its solutions are the equations' at its variances", {
  skip_on_cran()
  f <- iterative_fixture()
  form <- y ~ sex + (1 | animal) + (1 | herd)
  direct <- animal_model(form, data = f$data, pedigree = f$ped, method = "direct")
  set.seed(1)
  fit <- animal_model(form, data = f$data, pedigree = f$ped, method = "iterative", samples = 20)
  expect_identical(fit$method, "iterative")
  expect_true(fit$converged)
  # The estimates differ from REML by Monte Carlo error only: within three
  # of its standard errors, which are small against the estimates.
  mc_se <- sqrt(diag(fit$monte_carlo_vcov))
  expect_true(all(mc_se < 0.1 * fit$variances))
  expect_true(all(abs(fit$variances - direct$variances) < 3 * mc_se))
  # Sampling standard errors from the average information match the
  # curvature of the likelihood found by the direct fit.
  expect_equal(sqrt(diag(fit$variance_vcov)), sqrt(diag(direct$variance_vcov)), tolerance = 0.1)

  # At the variances found, breeding values, herd effects and the fixed
  # effects' covariance are those of the equations solved densely (to the
  # accuracy that a relative residual of 1e-10 leaves; the solver itself
  # is held to 1e-9 in the next test).
  # Written out here with sparse matrices: the dense inverse of four
  # thousand equations would take a minute.
  a_inverse <- precision(f$ped)
  herds <- sort(unique(f$data$herd))
  z_animal <- Matrix::sparseMatrix(i = seq_len(nrow(f$data)), x = 1, dims = dim(a_inverse),
                                   j = match(f$data$animal, rownames(a_inverse)))
  z_herd <- Matrix::sparseMatrix(i = seq_len(nrow(f$data)), j = match(f$data$herd, herds), x = 1)
  x <- stats::model.matrix(~ sex, f$data)
  w <- cbind(Matrix::Matrix(x, sparse = TRUE), z_animal, z_herd)
  v <- fit$variances
  lhs <- Matrix::crossprod(w) +
    Matrix::bdiag(Matrix::Matrix(0, 2, 2), a_inverse * v[["Residual"]] / v[["animal"]],
                  Matrix::Diagonal(length(herds)) * v[["Residual"]] / v[["herd"]])
  solution <- as.vector(Matrix::solve(lhs, Matrix::crossprod(w, f$data$y)))
  fixed_block <- as.matrix(Matrix::solve(lhs, diag(ncol(lhs))[, 1:2]))[1:2, ]
  animals <- 2 + seq_len(nrow(a_inverse))
  bv <- breeding_values(fit)
  expect_identical(names(bv), rownames(a_inverse))
  expect_equal(as.vector(bv), solution[animals], tolerance = 1e-6)
  expect_equal(unname(breeding_values(fit, group = "herd")), solution[-seq_len(max(animals))],
               tolerance = 1e-6)
  expect_equal(unname(fit$fixed), solution[1:2], tolerance = 1e-6)
  expect_equal(unname(fit$fixed_vcov), unname(v[["Residual"]] * fixed_block), tolerance = 1e-6)

  # No likelihood without a determinant; print and summary say why.
  expect_true(is.na(logLik(fit)))
  expect_output(print(fit), "REML criterion not available: Monte Carlo REML computes no determinant",
                fixed = TRUE)
  expect_output(print(summary(fit)), "Monte Carlo standard errors of the estimates", fixed = TRUE)
  expect_error(breeding_values(fit, pev = TRUE),
               paste("pev = TRUE needs the inverse of the mixed model equations, which",
                     "method = \"iterative\" does not form: refit with method = \"direct\""),
               fixed = TRUE)

  # The draws come from R's generator: a seed repeats the fit.
  set.seed(1)
  again <- animal_model(form, data = f$data, pedigree = f$ped, method = "iterative", samples = 20)
  expect_identical(again$variances, fit$variances)
})

test_that("conjugate gradients: many right-hand sides at once, warm starts, the tolerance", {
  f <- animal_fixture()
  kw <- asNamespace("kinwise")
  records <- kw$model_records(y ~ x + (1 | animal) + (1 | herd), f$data)
  effects <- kw$random_effects(records, f$ped, "animal", NULL, FALSE)
  system <- kw$mme_system(records, effects, factor = FALSE)
  lhs <- kw$mme_iterative_matrix(system, c(2, 3))
  set.seed(2)
  rhs <- cbind(system$rhs, matrix(rnorm(length(system$rhs) * 3), ncol = 3))
  exact <- solve(as.matrix(lhs$matrix), rhs)
  cold <- kw$pcg_solve(lhs, rhs, tolerance = 1e-12)
  expect_true(cold$converged)
  expect_equal(cold$solution, exact, tolerance = 1e-9)
  # One column alone takes the same path as in the batch.
  alone <- kw$pcg_solve(lhs, rhs[, 2, drop = FALSE], tolerance = 1e-12)
  expect_equal(alone$solution[, 1], cold$solution[, 2], tolerance = 1e-12)
  # A start near the solution needs fewer iterations; at the solution none.
  warm <- kw$pcg_solve(lhs, rhs, start = exact + 1e-6, tolerance = 1e-12)
  expect_lt(warm$iterations, cold$iterations)
  expect_identical(kw$pcg_solve(lhs, rhs, start = exact, tolerance = 1e-6)$iterations, 0L)
  loose <- kw$pcg_solve(lhs, rhs, tolerance = 1e-3)
  expect_true(all(loose$relative_residual <= 1e-3))
  expect_lt(loose$iterations, cold$iterations)
  # Without fixed effects the preconditioner has no dense block.
  records <- kw$model_records(y ~ 0 + (1 | animal) + (1 | herd), f$data)
  system <- kw$mme_system(records, kw$random_effects(records, f$ped, "animal", NULL, FALSE),
                          factor = FALSE)
  lhs <- kw$mme_iterative_matrix(system, c(2, 3))
  expect_equal(kw$pcg_solve(lhs, system$rhs, tolerance = 1e-12)$solution[, 1],
               solve(as.matrix(lhs$matrix), system$rhs), tolerance = 1e-9)
})

test_that("method: auto takes the direct factor for small models; bad settings are refused", {
  f <- animal_fixture()
  form <- y ~ x + (1 | animal)
  fit <- animal_model(form, data = f$data, pedigree = f$ped)
  expect_identical(fit$method, "direct")
  cases <- list(
    method = list(quote(animal_model(form, data = f$data, pedigree = f$ped, method = "pcg")),
                  "method must be one of \"auto\", \"direct\", \"iterative\""),
    samples = list(quote(animal_model(form, data = f$data, pedigree = f$ped,
                                      method = "iterative", samples = 1)),
                   "samples must be a whole number from 2 to 2147483647"),
    tolerance = list(quote(animal_model(form, data = f$data, pedigree = f$ped,
                                        method = "iterative", tolerance = 0)),
                     "tolerance must be a number between 0 and 1"),
    rounds = list(quote(animal_model(form, data = f$data, pedigree = f$ped,
                                     method = "iterative", max_rounds = 2.5)),
                  "max_rounds must be a whole number from 1 to 2147483647")
  )
  for (name in names(cases)) {
    expect_error(eval(cases[[name]][[1]]), cases[[name]][[2]], fixed = TRUE, info = name)
  }
})

test_that("iterative: a variance heading below zero is held there and reported", {
  f <- animal_fixture()
  set.seed(3)
  f$data$noise <- rnorm(nrow(f$data))
  form <- noise ~ 1 + (1 | animal) + (1 | herd)
  direct <- suppressMessages(animal_model(form, data = f$data, pedigree = f$ped, method = "direct"))
  set.seed(2)
  expect_message(fit <- animal_model(form, data = f$data, pedigree = f$ped, method = "iterative"),
                 "boundary fit: the variance of herd is estimated at zero", fixed = TRUE)
  expect_identical(fit$boundary, "herd")
  table <- nlme::VarCorr(fit)
  expect_true(is.na(table$std_error[2]) && all(table$std_error[-2] > 0))
  # The others still move: with all held whenever one went below zero they
  # would stall near the start (a third of the variance each).
  # (Monte Carlo error on 180 animals: about 0.1 on the animal variance.)
  expect_lt(fit$variances[["animal"]], 0.2 * fit$variances[["Residual"]])
  expect_equal(sum(fit$variances), sum(direct$variances), tolerance = 0.1)
})

# ---- single-step GBLUP: ginverse = list(animal = single_step(...)) ----

# 550 animals, 100 of them genotyped (in random order, so that the rows of
# the genomic block are not sorted), breeding values drawn with covariance
# H, records on 85% of the animals and a herd effect (which reorders the
# animal equations in the iterative method). H^-1 in parts from G, and by
# APY from the counts with 40 core animals (core rows first), each beside
# its explicit form from precision(). calls$widest records the most
# columns the APY block was multiplied with.
single_step_fixture <- function() {
  ped <- simulate_pedigree(generations = 4, dams = 60, sires = 10, family_size = 2, seed = 1)
  ped$id <- as.character(ped$id)
  ids <- ped$id
  set.seed(7)
  genotyped <- sample(ids[ped$generation >= 2], 100)
  frequencies <- runif(500, 0.1, 0.9)
  counts <- matrix(rbinom(100 * 500, 2, rep(frequencies, each = 100)), 100,
                   dimnames = list(genotyped, NULL))
  g <- genomic_relatedness(counts)
  core <- sample(genotyped, 40)
  full <- single_step(ped, genomic = g)
  apy <- single_step(ped, genomic = counts, core = core)
  calls <- new.env()
  calls$widest <- 0
  apy_product <- apy$block_product
  apy$block_product <- function(x) {
    calls$widest <- max(calls$widest, ncol(x))
    apy_product(x)
  }
  u <- as.vector(full$draws(1))
  herds <- sprintf("h%02d", 1:12)
  herd <- sample(herds, length(ids), TRUE)
  x <- rnorm(length(ids))
  data <- data.frame(animal = ids, herd = herd, x = x,
                     y = 5 + 0.5 * x + u + stats::setNames(rnorm(12), herds)[herd] +
                       rnorm(length(ids)))
  data <- data[sample(nrow(data), 468), ]
  list(ped = ped[1:3], data = data, full = full, apy = apy, calls = calls,
       full_explicit = precision(ped, genomic = g, format = "symmetric"),
       apy_explicit = precision(ped, genomic = counts, core = core, format = "symmetric"))
}

test_that("single step, direct: the object fits as its explicit H^-1; uncovered levels named", {
  f <- single_step_fixture()
  form <- y ~ x + (1 | animal) + (1 | herd)
  by_object <- animal_model(form, data = f$data, ginverse = list(animal = f$full))
  explicit <- asNamespace("kinwise")$single_step_explicit(f$full)
  dimnames(explicit) <- list(f$full$ids, f$full$ids)
  by_matrix <- animal_model(form, data = f$data, ginverse = list(animal = explicit))
  expect_identical(by_object$method, "direct")
  expect_equal(by_object$variances, by_matrix$variances, tolerance = 1e-10)
  expect_equal(as.numeric(logLik(by_object)), as.numeric(logLik(by_matrix)), tolerance = 1e-10)
  expect_equal(breeding_values(by_object, pev = TRUE), breeding_values(by_matrix, pev = TRUE),
               tolerance = 1e-10)
  # H^-1 from precision(): the same likelihood; the search stops within
  # its tolerance of the same variances.
  by_precision <- animal_model(form, data = f$data,
                               ginverse = list(animal = f$full_explicit))
  expect_equal(as.numeric(logLik(by_object)), as.numeric(logLik(by_precision)),
               tolerance = 1e-10)
  expect_equal(by_object$variances, by_precision$variances, tolerance = 1e-5)
  # simulate() draws the animal effect from the object.
  expect_identical(dim(simulate(by_object, 2, seed = 1)), c(nrow(f$data), 2L))

  expect_error(animal_model(form, data = f$data, ginverse = f$full),
               "ginverse must be a named list of matrices, such as list(animal = P)",
               fixed = TRUE)
  # Records of animals the object does not hold are named; add_founders
  # extends a pedigree only, and says so.
  strangers <- rbind(f$data, data.frame(animal = c("x1", "x2"), herd = "h01", x = 0, y = 1))
  uncovered <- "ginverse animal does not cover the levels of animal: \"x1\", \"x2\""
  expect_error(animal_model(form, data = strangers, ginverse = list(animal = f$full)),
               uncovered, fixed = TRUE)
  expect_error(animal_model(form, data = strangers, ginverse = list(animal = f$full),
                            add_founders = TRUE),
               paste(uncovered, "(add_founders extends a pedigree, not a ginverse)"),
               fixed = TRUE)
})

test_that("single step, iterative: Monte Carlo REML agrees with REML; solutions are the equations'", {
  f <- single_step_fixture()
  form <- y ~ x + (1 | animal) + (1 | herd)
  direct <- animal_model(form, data = f$data, ginverse = list(animal = f$apy_explicit),
                         method = "direct")
  set.seed(1)
  fit <- animal_model(form, data = f$data, ginverse = list(animal = f$apy),
                      method = "iterative", samples = 50)
  expect_true(fit$converged)
  # B is only ever multiplied with the columns of a solve, never formed
  # (that takes its 100 unit columns).
  expect_lte(f$calls$widest, 51)
  mc_se <- sqrt(diag(fit$monte_carlo_vcov))
  expect_true(all(mc_se < 0.1 * fit$variances))
  expect_true(all(abs(fit$variances - direct$variances) < 3 * mc_se))

  # At the variances found: the equations with the explicit H^-1, solved
  # by Matrix.
  ids <- rownames(f$apy_explicit)
  herds <- sort(unique(f$data$herd))
  z_animal <- Matrix::sparseMatrix(i = seq_len(nrow(f$data)), j = match(f$data$animal, ids),
                                   x = 1, dims = c(nrow(f$data), length(ids)))
  z_herd <- Matrix::sparseMatrix(i = seq_len(nrow(f$data)), j = match(f$data$herd, herds), x = 1)
  x <- stats::model.matrix(~ x, f$data)
  w <- cbind(Matrix::Matrix(x, sparse = TRUE), z_animal, z_herd)
  v <- fit$variances
  lhs <- Matrix::crossprod(w) +
    Matrix::bdiag(Matrix::Matrix(0, 2, 2), f$apy_explicit * v[["Residual"]] / v[["animal"]],
                  Matrix::Diagonal(length(herds)) * v[["Residual"]] / v[["herd"]])
  solution <- as.vector(Matrix::solve(lhs, Matrix::crossprod(w, f$data$y)))
  animals <- 2 + seq_along(ids)
  bv <- breeding_values(fit)
  expect_identical(names(bv), ids)
  expect_equal(as.vector(bv), solution[animals], tolerance = 1e-6)
  expect_equal(unname(breeding_values(fit, group = "herd")), solution[-seq_len(max(animals))],
               tolerance = 1e-6)
  expect_equal(unname(fit$fixed), solution[1:2], tolerance = 1e-6)
})
