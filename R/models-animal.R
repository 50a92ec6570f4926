# animal_model(): a Gaussian animal model fitted by REML on the sparse mixed
# model equations with the inverse of the relationship matrix, for
# pedigrees far beyond what the factor of A allows in pedigree_lmer().

animal_model <- function(formula, data, pedigree = NULL, relate = "animal", ginverse = NULL,
                         ...) {
  options <- animal_options(list(...))
  records <- model_records(formula, data)
  effects <- random_effects(records, pedigree, relate, ginverse, options$add_founders)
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
  # Relative to the residual: below this a variance counts as zero.
  boundary <- names(effects)[search$theta < 1e-4]
  if (length(boundary)) {
    message(sprintf("boundary fit: the variance of %s is estimated at zero",
                    paste(boundary, collapse = ", ")))
  }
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

  structure(list(
    call = match.call(),
    formula = formula,
    fixed_formula = records$fixed,
    relate = intersect(relate, names(effects)),
    fixed = fixed,
    fixed_vcov = fixed_vcov,
    variances = variances,
    variance_vcov = covariance,
    theta = stats::setNames(search$theta, names(effects)),
    random = values,
    deviance = search$deviance,
    nobs = system$n,
    df = p + length(variances),
    boundary = boundary,
    converged = search$converged,
    evaluations = search$evaluations,
    records = records,
    effects = effects,
    system = list(offsets = system$offsets, total = nrow(system$coefficients)),
    factor = at$factor
  ), class = "kinwise_animal_model")
}

# Options of animal_model() beyond the model: records of animals outside
# the pedigree as founders, progress, and the family (Gaussian only).
animal_options <- function(dots) {
  known <- c("add_founders", "verbose", "family")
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
  list(add_founders = add_founders, verbose = verbose)
}
