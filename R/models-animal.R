# animal_model(): a Gaussian animal model fitted by REML on the sparse mixed
# model equations with the inverse of the relationship matrix, for
# pedigrees far beyond what the factor of A allows in pedigree_lmer().

animal_model <- function(formula, data, pedigree = NULL, relate = "animal", ginverse = NULL,
                         method = c("auto", "direct", "iterative"), ...) {
  method <- one_choice(method, c("auto", "direct", "iterative"), "method")
  options <- animal_options(list(...))
  records <- model_records(formula, data)
  effects <- random_effects(records, pedigree, relate, ginverse, options$add_founders)
  equations <- ncol(records$x) + sum(vapply(effects, function(e) length(e$ids), 1L))
  genotyped <- sum(vapply(effects, function(e) length(e$genotyped), 1L))
  if (method == "auto") {
    method <- if (equations > iterative_threshold || genotyped > iterative_genotyped) {
      "iterative"
    } else {
      "direct"
    }
  }
  fit <- if (method == "direct") {
    direct_fit(records, explicit_effects(effects), options)
  } else {
    iterative_fit(records, effects, options)
  }
  boundary <- names(effects)[fit$variances[seq_along(effects)] <
                               1e-4^2 * fit$variances[["Residual"]]]
  if (length(boundary)) {
    message(sprintf("boundary fit: the variance of %s is estimated at zero",
                    paste(boundary, collapse = ", ")))
  }
  structure(c(list(
    call = match.call(),
    formula = formula,
    fixed_formula = records$fixed,
    relate = intersect(relate, names(effects)),
    method = method,
    nobs = length(records$y),
    df = ncol(records$x) + length(fit$variances),
    boundary = boundary,
    records = records,
    effects = effects
  ), fit), class = "kinwise_animal_model")
}

# Above this many equations "auto" takes the iterative method: the direct
# factor's fill grows faster than the pedigree (bench/animal_model.R).
iterative_threshold <- 50000

# Above this many genotyped animals in single-step effects "auto" takes the
# iterative method too: the direct one needs H^-1 explicitly, a dense block
# in the equations and their factor (at 20,000 animals with 1,000
# genotyped it took 13 times the CPU of the iterative fit, with 2,000 also
# 13 times, bench/animal_model.R).
iterative_genotyped <- 1000

# REML by derivative-free search, each evaluation a numeric refactorisation.
direct_fit <- function(records, effects, options) {
  system <- mme_system(records, effects)
  search <- reml_search(system, rep(1, length(effects)), options$verbose)
  if (!search$converged) {
    warning(sprintf("REML did not converge: %s", search$message), call. = FALSE)
  }
  at <- mme_evaluate(system, search$theta)
  df <- system$n - system$p
  residual_variance <- at$residual / df
  variances <- c(search$theta^2 * residual_variance, residual_variance)
  names(variances) <- c(names(effects), "Residual")
  covariance <- variance_covariance(system, search$theta, residual_variance,
                                    free = search$theta >= 1e-4)
  dimnames(covariance) <- list(names(variances), names(variances))

  p <- system$p
  fixed <- stats::setNames(at$solution[seq_len(p)], colnames(records$x))
  unit <- Matrix::sparseMatrix(i = seq_len(p), j = seq_len(p), x = 1,
                               dims = c(nrow(system$coefficients), p))
  fixed_vcov <- residual_variance *
    as.matrix(Matrix::solve(at$factor, unit, system = "A"))[seq_len(p), , drop = FALSE]
  dimnames(fixed_vcov) <- list(names(fixed), names(fixed))
  values <- lapply(seq_along(effects), function(k) {
    rows <- seq.int(system$offsets[k] + 1L, system$offsets[k + 1L])
    stats::setNames(search$theta[k] * at$solution[rows], effects[[k]]$ids)
  })
  names(values) <- names(effects)
  list(fixed = fixed, fixed_vcov = fixed_vcov, variances = variances,
       variance_vcov = covariance, theta = stats::setNames(search$theta, names(effects)),
       random = values, deviance = search$deviance, converged = search$converged,
       evaluations = search$evaluations,
       system = list(offsets = system$offsets, total = nrow(system$coefficients)),
       factor = at$factor)
}

# Monte Carlo REML with solutions by conjugate gradients: no factor of the
# equations, so no likelihood (deviance NA) and no exact PEV.
iterative_fit <- function(records, effects, options) {
  given_ids <- lapply(effects, `[[`, "ids")
  effects <- local_order(records, effects)
  system <- mme_system(records, effects, factor = FALSE)
  reml <- mc_reml(system, effects, records, options)
  if (!reml$converged) {
    warning(sprintf("Monte Carlo REML did not settle in %d rounds", reml$rounds), call. = FALSE)
  }
  if (!reml$solver_converged) {
    warning(sprintf("conjugate gradients did not reach the tolerance %g", options$tolerance),
            call. = FALSE)
  }
  k_count <- length(effects)
  labels <- c(names(effects), "Residual")
  variances <- stats::setNames(reml$variances, labels)
  covariance <- reml$variance_vcov
  monte_carlo <- reml$monte_carlo_vcov
  dimnames(covariance) <- dimnames(monte_carlo) <- list(labels, labels)
  p <- system$p
  fixed <- stats::setNames(reml$solution[seq_len(p)], colnames(records$x))
  fixed_vcov <- reml$fixed_vcov
  dimnames(fixed_vcov) <- list(names(fixed), names(fixed))
  values <- lapply(seq_len(k_count), function(k) {
    rows <- seq.int(system$offsets[k] + 1L, system$offsets[k + 1L])
    stats::setNames(reml$solution[rows], effects[[k]]$ids)[given_ids[[k]]]
  })
  names(values) <- names(effects)
  list(fixed = fixed, fixed_vcov = fixed_vcov, variances = variances,
       variance_vcov = covariance, monte_carlo_vcov = monte_carlo,
       theta = stats::setNames(sqrt(reml$variances[seq_len(k_count)] /
                                      reml$variances[[k_count + 1L]]), names(effects)),
       random = values, deviance = NA_real_, converged = reml$converged,
       evaluations = NA_integer_, rounds = reml$rounds, iterations = reml$iterations,
       samples = options$samples,
       system = list(offsets = system$offsets, total = nrow(system$coefficients)),
       factor = NULL)
}

# Options of animal_model() beyond the model: records of animals outside
# the pedigree as founders, progress, and the family (Gaussian only).
animal_options <- function(dots) {
  known <- c("add_founders", "verbose", "family", "samples", "tolerance", "max_rounds")
  stray <- setdiff(names(dots), known)
  if (length(dots) && (is.null(names(dots)) || any(!nzchar(names(dots))) || length(stray))) {
    shown <- if (length(stray)) paste(stray, collapse = ", ") else "unnamed arguments"
    stop(sprintf("animal_model() does not take %s: pedigree_lmer() passes lme4's options on",
                 shown), call. = FALSE)
  }
  family <- dots$family
  if (is.character(family)) family <- get(family, mode = "function")
  if (is.function(family)) family <- family()
  if (!is.null(family)) {
    if (!inherits(family, "family")) {
      stop("family must be a family such as gaussian()", call. = FALSE)
    }
    if (family$family != "gaussian" || family$link != "identity") {
      stop(sprintf(paste("animal_model() fits Gaussian responses only, not %s (%s link):",
                         "use pedigree_lmer()"), family$family, family$link), call. = FALSE)
    }
  }
  add_founders <- if (is.null(dots$add_founders)) FALSE else dots$add_founders
  verbose <- if (is.null(dots$verbose)) FALSE else dots$verbose
  check_flag(add_founders, "add_founders")
  check_flag(verbose, "verbose")
  samples <- if (is.null(dots$samples)) 20 else dots$samples
  tolerance <- if (is.null(dots$tolerance)) 1e-10 else dots$tolerance
  max_rounds <- if (is.null(dots$max_rounds)) 30 else dots$max_rounds
  check_count(samples, "samples", 2)
  check_count(max_rounds, "max_rounds", 1)
  if (!is.numeric(tolerance) || length(tolerance) != 1L || is.na(tolerance) ||
      tolerance <= 0 || tolerance >= 1) {
    stop("tolerance must be a number between 0 and 1", call. = FALSE)
  }
  list(add_founders = add_founders, verbose = verbose, samples = as.integer(samples),
       tolerance = tolerance, max_rounds = as.integer(max_rounds), reml_tolerance = 1e-6)
}

