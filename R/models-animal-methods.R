# Methods for animal_model() fits: variances with standard errors,
# heritability, fixed effects, likelihood, breeding values with their
# prediction error variances, and simulation with the relationships.

# Variances, standard errors and the heritability of each related group
# (its variance over the sum of all variances), SE by the delta method.
variance_table <- function(fit) {
  v <- fit$variances
  data.frame(group = names(v), variance = unname(v), std_dev = sqrt(unname(v)),
             std_error = sqrt(pmax(diag(fit$variance_vcov), 0)), row.names = NULL)
}

heritability <- function(fit, group = fit$relate[1]) {
  v <- fit$variances
  total <- sum(v)
  k <- match(group, names(v))
  gradient <- -rep(v[k], length(v)) / total^2
  gradient[k] <- gradient[k] + 1 / total
  # Components at the boundary are held at zero: no variance of their own.
  covariance <- fit$variance_vcov
  fixed_at_zero <- names(v) %in% fit$boundary
  covariance[fixed_at_zero, ] <- 0
  covariance[, fixed_at_zero] <- 0
  se <- sqrt(drop(crossprod(gradient, covariance %*% gradient)))
  c(estimate = unname(v[k] / total), std_error = se)
}

# The fitting method and the likelihood line of print() and summary().
fit_heading <- function(fit) {
  if (identical(fit$method, "iterative")) {
    sprintf(paste0("Animal model fitted by Monte Carlo REML (%d samples, %d rounds),\n",
                   "the mixed model equations solved by conjugate gradients"),
            fit$samples, fit$rounds)
  } else {
    "Animal model fitted by REML on the sparse mixed model equations"
  }
}

# Monte Carlo REML forms no factor, hence no determinant and no likelihood.
no_likelihood_note <- "not available: Monte Carlo REML computes no determinant"

print.kinwise_animal_model <- function(x, ...) {
  cat(fit_heading(x), "\n", sep = "")
  cat("Formula: ", paste(deparse(x$formula), collapse = " "), "\n", sep = "")
  if (is.na(x$deviance)) {
    cat(sprintf("Records: %d; REML criterion %s\n", x$nobs, no_likelihood_note))
  } else {
    cat(sprintf("Records: %d; REML criterion: %.4f\n", x$nobs, x$deviance))
  }
  cat("\nVariance components:\n")
  print(variance_table(x), row.names = FALSE, digits = 5)
  monte_carlo_note(x)
  for (group in x$relate) {
    h <- heritability(x, group)
    cat(sprintf("Heritability (%s): %.4f (SE %.4f)\n", group, h[1], h[2]))
  }
  if (length(x$boundary)) {
    cat("Boundary fit: variance of", paste(x$boundary, collapse = ", "), "estimated at zero\n")
  }
  cat("\nFixed effects:\n")
  print(x$fixed, digits = 5)
  invisible(x)
}

summary.kinwise_animal_model <- function(object, ...) {
  se <- sqrt(diag(object$fixed_vcov))
  fixed <- cbind(Estimate = object$fixed, `Std. Error` = se, `t value` = object$fixed / se)
  structure(list(fit = object, variances = variance_table(object),
                 heritability = t(vapply(object$relate, function(g) heritability(object, g),
                                         numeric(2))),
                 fixed = fixed, logLik = stats::logLik(object),
                 levels = vapply(object$effects, function(e) length(e$ids), 1L),
                 evaluations = object$evaluations),
            class = "summary.kinwise_animal_model")
}

print.summary.kinwise_animal_model <- function(x, ...) {
  fit <- x$fit
  cat(fit_heading(fit), "\n", sep = "")
  cat("Formula: ", paste(deparse(fit$formula), collapse = " "), "\n", sep = "")
  cat(sprintf("Records: %d; levels: %s\n", fit$nobs,
              paste(names(x$levels), x$levels, sep = " ", collapse = ", ")))
  if (identical(fit$method, "iterative")) {
    cat(sprintf("REML log-likelihood %s; %d PCG iterations%s\n", no_likelihood_note,
                sum(fit$iterations), if (fit$converged) "" else " (not converged)"))
  } else {
    cat(sprintf("REML log-likelihood: %.4f (df %d); %d likelihood evaluations%s\n",
                as.numeric(x$logLik), attr(x$logLik, "df"), x$evaluations,
                if (fit$converged) "" else " (not converged)"))
  }
  cat("\nVariance components:\n")
  print(x$variances, row.names = FALSE, digits = 5)
  monte_carlo_note(fit)
  cat("\nHeritability:\n")
  print(x$heritability, digits = 4)
  if (length(fit$boundary)) {
    cat("Boundary fit: variance of", paste(fit$boundary, collapse = ", "), "estimated at zero\n")
  }
  cat("\nFixed effects:\n")
  stats::printCoefmat(x$fixed, digits = 5)
  invisible(x)
}

monte_carlo_note <- function(fit) {
  if (!is.null(fit$monte_carlo_vcov)) {
    cat(sprintf("Monte Carlo standard errors of the estimates: %s\n",
                paste(names(fit$variances), signif(sqrt(diag(fit$monte_carlo_vcov)), 3),
                      collapse = ", ")))
  }
}

logLik.kinwise_animal_model <- function(object, ...) {
  structure(-object$deviance / 2, nobs = object$nobs, df = object$df, class = "logLik")
}

nobs.kinwise_animal_model <- function(object, ...) object$nobs

vcov.kinwise_animal_model <- function(object, ...) object$fixed_vcov

coef.kinwise_animal_model <- function(object, ...) object$fixed

fixef.kinwise_animal_model <- function(object, ...) object$fixed

VarCorr.kinwise_animal_model <- function(x, sigma = 1, ...) variance_table(x)

# Breeding values (and PEV) of every level of a group: u = theta v, and
# PEV = sigma_e^2 theta^2 [C^-1]_vv from the diagonal of the inverse.
animal_breeding_values <- function(fit, group, pev) {
  if (is.null(group)) group <- fit$relate[1]
  groups <- names(fit$effects)
  if (!is.character(group) || length(group) != 1L || !group %in% groups) {
    stop(sprintf("group must be one of the grouping factors: %s",
                 paste(groups, collapse = ", ")), call. = FALSE)
  }
  check_flag(pev, "pev")
  out <- fit$random[[group]]
  if (pev && is.null(fit$factor)) {
    stop(paste("pev = TRUE needs the inverse of the mixed model equations, which",
               "method = \"iterative\" does not form: refit with method = \"direct\""),
         call. = FALSE)
  }
  if (pev) {
    k <- match(group, groups)
    rows <- seq.int(fit$system$offsets[k] + 1L, fit$system$offsets[k + 1L])
    diagonal <- inverse_diagonal(fit$factor, rows, fit$system$total)
    attr(out, "pev") <- stats::setNames(
      fit$variances[["Residual"]] * fit$theta[[k]]^2 * diagonal, names(out))
  }
  out
}

# New responses from the fitted model: every random effect drawn with its
# covariance (the inverse of its precision).
simulate.kinwise_animal_model <- function(object, nsim = 1, seed = NULL, ...) {
  if (!is.null(seed)) set.seed(seed)
  stored <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
  records <- object$records
  mean <- as.vector(records$x %*% object$fixed)
  n <- length(mean)
  out <- vapply(seq_len(nsim), function(s) {
    y <- mean + stats::rnorm(n, sd = sqrt(object$variances[["Residual"]]))
    for (g in names(object$effects)) {
      effect <- object$effects[[g]]
      u <- effect_draws(effect, 1L)
      y <- y + sqrt(object$variances[[g]]) * as.vector(effect$z %*% u)
    }
    y
  }, numeric(n))
  out <- as.data.frame(matrix(out, nrow = n))
  names(out) <- paste0("sim_", seq_len(nsim))
  attr(out, "seed") <- stored
  out
}
