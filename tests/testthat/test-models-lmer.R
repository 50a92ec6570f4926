# pedigree_lmer() and breeding_values(), checked against the mixed model
# equations built with the inverse, the lme4 recipe through the factor, and
# lme4's own fits when the pedigree holds founders only.

blue_tits <- function() {
  skip_if_not_installed("lme4")
  skip_if_not_installed("MCMCglmm") # the blue tit data
  data("BTped", "BTdata", package = "MCMCglmm", envir = environment())
  list(ped = BTped, data = BTdata)
}

incidence <- function(values, levels) {
  Matrix::sparseMatrix(i = seq_along(values), j = match(as.character(values), levels), x = 1,
                       dims = c(length(values), length(levels)))
}

# The dam variance of these data lies near its boundary, where lme4's
# convergence check warns; the test is about the solution at the variances
# found, so the check is left out.
unchecked <- function() lme4::lmerControl(calc.derivs = FALSE)

test_that("animal and dam effects: breeding values and their PEV solve the mixed model equations", {
  bt <- blue_tits()
  fit <- pedigree_lmer(tarsus ~ sex + (1 | animal) + (1 | dam), data = bt$data,
                       pedigree = bt$ped, control = unchecked())
  bv <- breeding_values(fit, pev = TRUE)
  ids <- as.character(bt$ped$animal)
  expect_identical(names(bv), ids)

  variances <- as.data.frame(lme4::VarCorr(fit))
  variance <- function(group) variances$vcov[variances$grp == group]
  dams <- levels(factor(bt$data$dam))
  x <- stats::model.matrix(~ sex, bt$data)
  w <- cbind(x, incidence(bt$data$animal, ids), incidence(bt$data$dam, dams))
  p <- ncol(x)
  penalty <- Matrix::bdiag(Matrix::Matrix(0, p, p),
                           precision(bt$ped) * (variance("Residual") / variance("animal")),
                           Matrix::Diagonal(length(dams)) * (variance("Residual") / variance("dam")))
  lhs <- Matrix::crossprod(w) + penalty
  solution <- as.vector(Matrix::solve(lhs, as.vector(Matrix::crossprod(w, bt$data$tarsus))))
  animals <- p + seq_along(ids)
  expect_equal(solution[seq_len(p)], unname(lme4::fixef(fit)), tolerance = 1e-7)
  expect_equal(solution[animals], as.vector(bv), tolerance = 1e-7)
  pev <- unname(Matrix::diag(Matrix::solve(lhs))[animals]) * variance("Residual")
  expect_equal(unname(attr(bv, "pev")), pev, tolerance = 1e-7)
  expect_identical(names(attr(bv, "pev")), ids)
  expect_null(attr(breeding_values(fit), "pev"))
})

test_that("one animal effect agrees with the recipe through the factor", {
  bt <- blue_tits()
  form <- tarsus ~ sex + (1 | animal)
  r <- relatedness_factor(bt$ped)
  control <- lme4::lmerControl(check.nobs.vs.nlev = "ignore", check.nobs.vs.nRE = "ignore")
  frame <- lme4::lFormula(form, data = bt$data, control = control)
  frame$fr$animal <- factor(as.character(frame$fr$animal), levels = rownames(r))
  terms <- lme4::mkReTrms(lme4::findbars(form), frame$fr, drop.unused.levels = FALSE)
  terms$Zt <- methods::as(r %*% terms$Zt, "CsparseMatrix")
  deviance <- lme4::mkLmerDevfun(frame$fr, frame$X, terms)
  recipe <- lme4::mkMerMod(environment(deviance), lme4::optimizeLmer(deviance), terms,
                           fr = frame$fr)

  # The data's animal column as text, and the pedigree in another order.
  data <- bt$data
  data$animal <- as.character(data$animal)
  ped <- bt$ped[rev(seq_len(nrow(bt$ped))), ]
  fit <- pedigree_lmer(form, data = data, pedigree = ped)
  expect_equal(lme4::fixef(fit), lme4::fixef(recipe), tolerance = 1e-6)
  expect_equal(as.data.frame(lme4::VarCorr(fit))$vcov,
               as.data.frame(lme4::VarCorr(recipe))$vcov, tolerance = 1e-6)
  expected <- as.vector(Matrix::crossprod(r, lme4::ranef(recipe)$animal[[1]]))
  expect_equal(unname(breeding_values(fit)[rownames(r)]), expected, tolerance = 1e-6)
  expect_s4_class(fit, "lmerMod")
})

# With founders only, A = I and the models are lme4's own.
founders_data <- function() {
  set.seed(3)
  animals <- paste0("f", 1:60)
  data <- data.frame(animal = rep(animals, each = 4), x = stats::rnorm(240))
  effect <- stats::rnorm(60)
  data$y <- 1 + data$x + effect[match(data$animal, animals)] + stats::rnorm(240)
  data$hit <- as.integer(data$y > 1)
  list(data = data, ped = data.frame(id = c(animals, "x1", "x2"), dam = NA, sire = NA))
}

# Prediction error variances from the dense inverse of the joint system in
# lme4's spherical effects and the fixed effects, with the working weights
# of the fit (a generalized model's Laplace approximation).
dense_pev <- function(fit) {
  zl <- Matrix::t(lme4::getME(fit, "Lambdat") %*% lme4::getME(fit, "Zt"))
  x <- lme4::getME(fit, "X")
  w <- if (methods::is(fit, "glmerMod")) fit@resp$sqrtWrkWt()^2 else rep(1, nrow(x))
  joint <- rbind(cbind(Matrix::crossprod(zl, w * zl) + Matrix::Diagonal(ncol(zl)),
                       Matrix::crossprod(zl, w * x)),
                 cbind(Matrix::crossprod(x, w * zl), Matrix::crossprod(x, w * x)))
  q <- ncol(zl)
  spherical <- solve(as.matrix(joint))[seq_len(q), seq_len(q)]
  root <- attr(fit, "kinwise_relate")$root
  width <- length(lme4::getME(fit, "cnms")$animal)
  e <- lme4::getME(fit, "Lambdat") %*% Matrix::kronecker(root, Matrix::Diagonal(width))
  pev <- Matrix::diag(Matrix::crossprod(e, spherical %*% e)) * stats::sigma(fit)^2
  matrix(pev, ncol = width, byrow = TRUE)
}

test_that("a pedigree of founders gives lme4's own fits, also generalized and with slopes", {
  skip_if_not_installed("lme4")
  f <- founders_data()
  cases <- list(
    list(label = "linear", form = y ~ x + (1 | animal), family = NULL),
    list(label = "slopes", form = y ~ x + (1 + x | animal), family = NULL),
    list(label = "binomial", form = hit ~ x + (1 | animal), family = stats::binomial)
  )
  for (case in cases) {
    if (is.null(case$family)) {
      ours <- pedigree_lmer(case$form, data = f$data, pedigree = f$ped)
      theirs <- lme4::lmer(case$form, data = f$data)
    } else {
      ours <- pedigree_lmer(case$form, data = f$data, pedigree = f$ped, family = case$family)
      theirs <- lme4::glmer(case$form, data = f$data, family = case$family)
    }
    expect_equal(lme4::fixef(ours), lme4::fixef(theirs), tolerance = 1e-5, label = case$label)
    bv <- breeding_values(ours, pev = TRUE)
    expect_equal(unname(as.matrix(attr(bv, "pev"))), dense_pev(ours), tolerance = 1e-5,
                 label = case$label)
    attr(bv, "pev") <- NULL
    effects <- as.matrix(lme4::ranef(theirs)$animal)
    recorded <- rownames(effects)
    expect_equal(unname(as.matrix(bv)[recorded, ]), unname(effects[, seq_len(NCOL(bv))]),
                 tolerance = 1e-4, label = case$label)
    # Animals without records: no information, so zero.
    expect_equal(unname(as.matrix(bv)[c("x1", "x2"), ]), matrix(0, 2, NCOL(bv))[, ],
                 label = case$label)
  }
  slopes <- breeding_values(pedigree_lmer(y ~ x + (1 + x | animal), data = f$data,
                                          pedigree = f$ped), pev = TRUE)
  expect_identical(dimnames(slopes), list(f$ped$id, c("(Intercept)", "x")))
  expect_identical(dim(attr(slopes, "pev")), dim(slopes))
  expect_true(all(attr(slopes, "pev")[c("x1", "x2"), ] > attr(slopes, "pev")[1:2, ]))
})

test_that("arguments at fault are named", {
  skip_if_not_installed("lme4")
  f <- founders_data()
  fit <- pedigree_lmer(y ~ x + (1 | animal), data = f$data, pedigree = f$ped)
  cases <- list(
    list(quote(pedigree_lmer(y ~ x + (1 | animal), data = f$data, pedigree = f$ped,
                             relate = "dam")),
         "relate names no grouping factor of the random effects in formula: \"dam\""),
    list(quote(pedigree_lmer(y ~ x + (1 | animal), data = f$data, pedigree = f$ped[-1, ])),
         "animal holds ids that are not in the pedigree: \"f1\""),
    list(quote(pedigree_lmer(y ~ x + (1 | animal), data = f$data, pedigree = f$ped,
                             relate = NA_character_)),
         "relate must name one or more grouping factors (a character vector)"),
    list(quote(pedigree_lmer(y ~ x + (1 | animal), data = f$data, pedigree = f$ped,
                             control = list())),
         "control must come from lme4::lmerControl()"),
    list(quote(breeding_values(lme4::lmer(y ~ x + (1 | animal), data = f$data))),
         "fit must be a model fitted by pedigree_lmer()"),
    list(quote(breeding_values(fit, group = "dam")),
         "group must be one of the related grouping factors: \"animal\""),
    list(quote(breeding_values(fit, pev = NA)), "pev must be TRUE or FALSE")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

# A small related herd with one record per animal: parents and offspring,
# full and half sibs.
related_herd <- function() {
  ped <- simulate_pedigree(generations = 3, dams = 6, sires = 2, family_size = 2, seed = 21)[1:3]
  ped$id <- paste0("k", ped$id)
  ped$dam <- ifelse(is.na(ped$dam), NA, paste0("k", ped$dam))
  ped$sire <- ifelse(is.na(ped$sire), NA, paste0("k", ped$sire))
  set.seed(21)
  data <- data.frame(animal = ped$id, x = stats::rnorm(nrow(ped)))
  effect <- as.vector(Matrix::crossprod(relatedness_factor(ped), stats::rnorm(nrow(ped))))
  data$y <- 1 + data$x + effect + stats::rnorm(nrow(ped), sd = 0.5)
  data$hit <- as.integer(data$y > 1)
  list(ped = ped, data = data)
}

test_that("simulate() and bootMer() draw related animals with the fit's own design", {
  skip_if_not_installed("lme4")
  h <- related_herd()
  fit <- pedigree_lmer(y ~ x + (1 | animal), data = h$data, pedigree = h$ped,
                       control = lme4::lmerControl(calc.derivs = FALSE))
  draws <- as.matrix(simulate(fit, nsim = 3000, seed = 1))
  variances <- as.data.frame(lme4::VarCorr(fit))$vcov
  expected <- variances[1] * relatedness(h$ped)[h$data$animal, h$data$animal] +
    variances[2] * diag(nrow(h$data))
  # lme4's own draws make animals unrelated: a parent and its offspring
  # would have covariance 0, not half the animal variance.
  observed <- stats::cov(t(draws))
  dimnames(observed) <- NULL
  related <- expected > 0 & row(expected) != col(expected)
  expect_equal(mean(observed[related]), mean(expected[related]), tolerance = 0.1)
  expect_equal(observed, unname(expected), tolerance = 0.25)
  expect_equal(unname(rowMeans(draws)), unname(predict(fit, re.form = NA)), tolerance = 0.05)
  # Kept effects (use.u = TRUE) leave the fitted values as the mean.
  kept <- as.matrix(simulate(fit, nsim = 2000, seed = 2, use.u = TRUE))
  expect_equal(unname(rowMeans(kept)), unname(stats::fitted(fit)), tolerance = 0.05)
  # bootMer() draws through the same method and refits with the same design.
  # (A draw may leave the optimizer short of its tolerance.)
  boot <- suppressWarnings(lme4::bootMer(fit, function(m) lme4::fixef(m), nsim = 2, seed = 3))
  set.seed(3)
  again <- simulate(fit, nsim = 2)
  expect_equal(boot$t[2, ], suppressWarnings(lme4::fixef(lme4::refit(fit, again[[2]]))))
})

test_that("predict() with new data and what simulate() cannot draw are refused, saying what to use", {
  skip_if_not_installed("lme4")
  h <- related_herd()
  fit <- pedigree_lmer(y ~ x + (1 | animal), data = h$data, pedigree = h$ped,
                       control = lme4::lmerControl(calc.derivs = FALSE))
  binary <- pedigree_lmer(hit ~ x + (1 | animal), data = h$data, pedigree = h$ped,
                          family = stats::binomial)
  new <- h$data[1:3, ]
  predicting <- paste("predict() with newdata would use lme4's effects, which are not the",
                      "breeding values of a pedigree_lmer() fit: use predict(fit, newdata,",
                      "re.form = NA) for the fixed effects and add breeding_values(fit)[newdata$animal]")
  drawing <- paste("simulate() of a pedigree_lmer() fit draws only for the fit's own data and",
                   "parameters (use.u, or re.form = NA or NULL): simulate other data with",
                   "relatedness_factor() for the breeding values")
  generalized <- paste("simulate() and bootMer() of a generalized pedigree_lmer() fit would draw",
                       "unrelated animals: draw breeding values with relatedness_factor() and the",
                       "responses from the family yourself")
  cases <- list(
    "new data" = list(quote(predict(fit, newdata = new)), predicting),
    "new data, generalized" = list(quote(predict(binary, newdata = new)), predicting),
    "new data, random effects asked" = list(quote(predict(fit, newdata = new, re.form = NULL)), predicting),
    "simulate new data" = list(quote(simulate(fit, newdata = new)), drawing),
    "simulate new parameters" = list(quote(simulate(fit, newparams = list(theta = 1))), drawing),
    "simulate generalized" = list(quote(simulate(binary)), generalized),
    "bootMer generalized" = list(quote(lme4::bootMer(binary, lme4::fixef, nsim = 1)), generalized)
  )
  for (label in names(cases)) {
    expect_error(eval(cases[[label]][[1]]), cases[[label]][[2]], fixed = TRUE, label = label)
  }
  # What the message points to is right: the fixed part plus the breeding values.
  fixed_part <- predict(fit, newdata = new, re.form = NA)
  expect_equal(unname(fixed_part + breeding_values(fit)[new$animal]),
               unname(stats::fitted(fit)[1:3]), tolerance = 1e-8)
  expect_equal(predict(fit), stats::fitted(fit))
})

test_that("pedigree_lmer() reads the pedigree as the other pedigree functions do, and quotes ids", {
  skip_if_not_installed("lme4")
  h <- related_herd()
  coded <- h$ped
  coded$dam[is.na(coded$dam)] <- "UNK"
  coded$sire[is.na(coded$sire)] <- "UNK"
  partial <- h$ped[-(1:2), ]
  control <- lme4::lmerControl(calc.derivs = FALSE)
  reference <- breeding_values(pedigree_lmer(y ~ x + (1 | animal), data = h$data, pedigree = h$ped,
                                             control = control))
  # Each case: the pedigree, its arguments, and the animals compared.
  cases <- list(
    "unknown parents coded" = list(coded, list(unknown = "UNK")),
    "founders added" = list(partial, list(add_founders = TRUE))
  )
  for (label in names(cases)) {
    case <- cases[[label]]
    fit <- do.call(pedigree_lmer, c(list(y ~ x + (1 | animal), data = h$data, pedigree = case[[1]],
                                         control = control), case[[2]]))
    bv <- breeding_values(fit)
    expect_equal(bv[names(reference)], reference, tolerance = 1e-6, label = label)
  }
  spaced <- h$data
  spaced$animal[c(2, 3)] <- c(paste0(h$data$animal[2], " "), "")
  expect_error(pedigree_lmer(y ~ x + (1 | animal), data = spaced, pedigree = h$ped),
               sprintf(paste("animal holds ids that are not in the pedigree: \"%s \", \"\";",
                             "these match pedigree ids once spaces are trimmed: \"%s \" (pedigree \"%s\");",
                             "remove the spaces with trimws()"),
                       h$data$animal[2], h$data$animal[2], h$data$animal[2]), fixed = TRUE)
})
