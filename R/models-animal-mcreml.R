# Monte Carlo average-information REML on the mixed model equations solved
# by conjugate gradients, for models too large for a Cholesky factor of the
# equations (Matilainen et al. 2013, PLoS ONE 8:e80821).
#
# In variances s = (sigma_1^2 .. sigma_K^2, sigma_e^2), with C the
# coefficient matrix W'W + diag(0, lambda_k P_k), lambda_k = sigma_e^2 /
# sigma_k^2, and T_k = tr(P_k PEV_k), PEV_k = sigma_e^2 [C^-1]_kk, the
# REML gradient is
#   -2 dL/d sigma_k^2 = q_k / sigma_k^2 - (T_k + u_k' P_k u_k) / sigma_k^4
#   -2 dL/d sigma_e^2 = (n - p - sum q_k + sum T_k / sigma_k^2) / sigma_e^2
#                       - e'e / sigma_e^4.
# T_k is estimated from data simulated under s: the prediction errors
# d = u* - u*hat have covariance PEV_k, so d' P_k d estimates T_k, and so
# does q_k sigma_k^2 - u*hat' P_k u*hat (u*hat and d are uncorrelated);
# the two are combined with the weight of least variance. The draws are
# made once, in standard units, and rescaled in every round, so the
# estimating equations are smooth in s and the rounds converge.

# Standard draws: for every random effect q_k x samples with covariance
# P_k^-1, and n x samples residuals,
# each carried to the right-hand side W'y* once.
mc_draws <- function(system, effects, w, samples) {
  units <- lapply(effects, function(effect) {
    u <- effect_draws(effect, samples)
    if (is.null(effect$order)) u else u[effect$order, , drop = FALSE]
  })
  effect_rhs <- lapply(seq_along(effects), function(k) {
    rows <- seq.int(system$offsets[k] + 1L, system$offsets[k + 1L])
    as.matrix(Matrix::crossprod(w, w[, rows, drop = FALSE] %*% units[[k]]))
  })
  residual_rhs <- as.matrix(Matrix::crossprod(w, matrix(stats::rnorm(system$n * samples),
                                                        ncol = samples)))
  list(units = units, effect_rhs = effect_rhs, residual_rhs = residual_rhs, samples = samples)
}

# The Cholesky factor of a given inverse serves the draws; one that fills
# in far beyond its matrix would not fit where the iterative method is
# needed.
check_draw_factors <- function(effects) {
  for (effect in effects) {
    if (is.null(effect$factor)) next
    size <- length(methods::as(effect$factor, "CsparseMatrix")@x)
    if (size > 10 * (length(effect$precision@x) + length(effect$ids))) {
      stop(sprintf(paste("the inverse for %s has a Cholesky factor too large for",
                         "method = \"iterative\": use method = \"direct\""), effect$group),
           call. = FALSE)
    }
  }
}

# One round: solve for the data and the simulated data (one product per
# iteration for all columns), estimate the traces, solve for the working
# variates of the average information (to a looser tolerance: they shape
# the steps, not the estimates), and return the gradient, the average
# information and the Monte Carlo covariance of the gradient.
mc_round <- function(system, effects, w, y, draws, s, start, tolerance) {
  k_count <- length(effects)
  sigma2 <- s[seq_len(k_count)]
  residual <- s[[k_count + 1L]]
  lhs <- mme_iterative_matrix(system, residual / sigma2)
  simulated <- draws$residual_rhs * sqrt(residual)
  for (k in seq_len(k_count)) simulated <- simulated + draws$effect_rhs[[k]] * sqrt(sigma2[k])
  main <- seq_len(1L + draws$samples)
  rhs <- cbind(system$rhs, simulated)
  # tolerance: for the data's column, then for the simulated data.
  solved <- pcg_solve(lhs, rhs, start$main, c(tolerance[1L], rep(tolerance[2L], draws$samples)))
  iterations <- solved$iterations
  solution <- solved$solution[, 1L]
  e <- y - as.vector(w %*% solution)
  traces <- matrix(0, draws$samples, k_count)
  quadratic <- numeric(k_count)
  new_variates <- matrix(0, length(y), k_count + 1L)
  for (k in seq_len(k_count)) {
    rows <- seq.int(system$offsets[k] + 1L, system$offsets[k + 1L])
    effect <- effects[[k]]
    u <- solution[rows]
    quadratic[k] <- sum(u * as.vector(precision_product(effect, u)))
    predicted <- solved$solution[rows, main[-1L], drop = FALSE]
    errors <- draws$units[[k]] * sqrt(sigma2[k]) - predicted
    by_errors <- colSums(errors * precision_product(effect, errors))
    by_predicted <- length(rows) * sigma2[k] -
      colSums(predicted * precision_product(effect, predicted))
    traces[, k] <- combine_estimates(by_errors, by_predicted, length(rows) * sigma2[k])
    new_variates[, k] <- as.vector(w[, rows, drop = FALSE] %*% u) / sigma2[k]
  }
  new_variates[, k_count + 1L] <- e / residual
  rhs_variates <- as.matrix(Matrix::crossprod(w, new_variates))
  working <- pcg_solve(lhs, rhs_variates, start$working, max(1e-4, tolerance[2L]))
  iterations <- c(iterations, working$iterations)
  working_solution <- working$solution
  next_start <- list(main = solved$solution, working = working_solution)
  converged <- solved$converged
  information <- (crossprod(new_variates) - crossprod(rhs_variates, working_solution)) /
    (2 * residual)
  information <- (information + t(information)) / 2
  trace <- colMeans(traces)
  q <- vapply(effects, function(effect) length(effect$ids), 1L)
  gradient <- -0.5 * c(q / sigma2 - (trace + quadratic) / sigma2^2,
                       (system$n - system$p - sum(q) + sum(trace / sigma2)) / residual -
                         sum(e^2) / residual^2)
  # The gradient is linear in the traces: carry their sampling covariance.
  jacobian <- rbind(diag(0.5 / sigma2^2, k_count), -0.5 / (sigma2 * residual))
  trace_vcov <- stats::cov(traces) / draws$samples
  list(gradient = gradient, information = information,
       gradient_vcov = jacobian %*% trace_vcov %*% t(jacobian),
       solution = solution, start = next_start,
       iterations = iterations, converged = converged)
}

# Equations in an order that keeps the products local in memory: the
# levels of each random effect sorted by the first level of another random
# effect among their records (an animal beside its herd-year, and so beside
# its dam and herd mates; levels without records last). At a million
# equations the dense columns no longer fit in the cache, and with the
# levels in pedigree order every non-zero of the matrix would fetch a row
# from far away. The factor of each precision stays in its own order; the
# draws are permuted instead ($order).
local_order <- function(records, effects) {
  groups <- names(effects)
  for (k in seq_along(effects)) {
    effect <- effects[[k]]
    others <- setdiff(groups, groups[k])
    if (!length(others)) next
    beside <- effects[[others[1]]]
    records_level <- match(records$groups[[groups[k]]], effect$ids)
    key <- rep(Inf, length(effect$ids))
    contemporary <- match(records$groups[[others[1]]], beside$ids)
    first <- tapply(contemporary, records_level, min)
    key[as.integer(names(first))] <- first
    ord <- order(key, seq_along(key))
    effect$order <- ord
    effect$ids <- effect$ids[ord]
    effect$z <- effect$z[, ord, drop = FALSE]
    effect$precision <- effect$precision[ord, ord]
    if (!is.null(effect$genotyped)) {
      moved_to <- integer(length(ord))
      moved_to[ord] <- seq_along(ord)
      effect$genotyped <- moved_to[effect$genotyped]
    }
    effects[[k]] <- effect
  }
  effects
}

# Two unbiased estimates per sample of T = tr(P PEV), weighted by the
# average reliability r = 1 - T / (q sigma^2): with prediction errors of
# independent levels, d'Pd varies as (1 - r)^2 and u*hat'P u*hat as r^2.
# The weight comes from the means only, not from the spread of a few
# samples, which would bias the combination towards its own noise.
combine_estimates <- function(a, b, total) {
  reliability <- min(max(1 - mean(c(a, b)) / total, 0), 1)
  weight <- reliability^2 / (reliability^2 + (1 - reliability)^2)
  weight * a + (1 - weight) * b
}

# A Newton step that holds at the floor every variance it would take below
# it, and steps the others given those (cutting the whole step instead
# would stall all variances while one heads for zero).
newton_step <- function(s, gradient, information, lowest) {
  free <- rep(TRUE, length(s))
  repeat {
    step <- numeric(length(s))
    if (any(free)) {
      solved <- tryCatch(solve(information[free, free, drop = FALSE], gradient[free]),
                         error = function(e) NULL)
      if (is.null(solved)) return(NULL)
      step[free] <- solved
    }
    below <- free & s + step < lowest
    if (!any(below)) break
    free <- free & !below
  }
  updated <- s + step
  updated[!free] <- lowest
  updated
}

# Newton steps with the average information until no variance moves by
# more than a tenth of its Monte Carlo standard error (or by 1e-6 of
# itself), then the solutions at the estimates with the fixed-effect block
# of C^-1. The simulated data are solved to a relative residual of at most
# 1e-8, which moves the traces far less than their sampling error; the
# data to the tolerance asked for, since the gradient is a small
# difference of large sums of their solution.
mc_reml <- function(system, effects, records, options) {
  check_draw_factors(effects)
  x <- methods::as(methods::as(records$x, "CsparseMatrix"), "generalMatrix")
  w <- methods::as(do.call(cbind, c(list(x), lapply(effects, `[[`, "z"))), "CsparseMatrix")
  y <- records$y
  k_count <- length(effects)
  draws <- mc_draws(system, effects, w, options$samples)
  start_residual <- stats::var(as.vector(stats::lm.fit(records$x, y)$residuals))
  s <- rep(start_residual / (k_count + 1L), k_count + 1L)
  # Below the 1e-8 of the residual at which a variance counts as zero.
  lowest <- 1e-9 * start_residual
  round_tolerance <- c(options$tolerance, max(options$tolerance, 1e-8))
  start <- list(main = NULL, working = NULL)
  rounds <- 0L
  iterations <- integer()
  converged <- FALSE
  while (rounds < options$max_rounds) {
    rounds <- rounds + 1L
    round <- mc_round(system, effects, w, y, draws, s, start, round_tolerance)
    start <- round$start
    iterations <- c(iterations, round$iterations)
    updated <- newton_step(s, round$gradient, round$information, lowest)
    if (is.null(updated)) break
    monte_carlo_se <- tryCatch(
      sqrt(pmax(diag(solve(round$information, t(solve(round$information,
                                                      round$gradient_vcov)))), 0)),
      error = function(e) rep(0, length(s)))
    if (options$verbose) {
      message(sprintf("round %d: variances %s, PCG iterations %s", rounds,
                      paste(signif(updated, 7), collapse = " "),
                      paste(round$iterations, collapse = "+")))
    }
    settled <- all(abs(updated - s) < pmax(0.1 * monte_carlo_se, 1e-6 * s))
    s <- updated
    if (settled) {
      converged <- TRUE
      break
    }
  }
  # The data's solution to the tolerance asked for; the rest as in a round.
  final <- mc_round(system, effects, w, y, draws, s, start, round_tolerance)
  iterations <- c(iterations, final$iterations)
  # Variances held at the floor get no standard error (as in the direct fit).
  free <- s > lowest
  information_inverse <- monte_carlo_vcov <- matrix(NA_real_, k_count + 1L, k_count + 1L)
  inverse <- tryCatch(solve(final$information[free, free, drop = FALSE]),
                      error = function(e) NULL)
  if (!is.null(inverse)) {
    information_inverse[free, free] <- inverse
    monte_carlo_vcov[free, free] <- inverse %*% final$gradient_vcov[free, free, drop = FALSE] %*%
      inverse
  }
  lhs <- mme_iterative_matrix(system, s[[k_count + 1L]] / s[seq_len(k_count)])
  p <- system$p
  unit <- matrix(0, nrow(system$coefficients), p)
  unit[cbind(seq_len(p), seq_len(p))] <- 1
  fixed_part <- pcg_solve(lhs, unit, tolerance = options$tolerance)
  iterations <- c(iterations, fixed_part$iterations)
  list(variances = s, solution = final$solution,
       fixed_vcov = s[[k_count + 1L]] * fixed_part$solution[seq_len(p), , drop = FALSE],
       variance_vcov = information_inverse,
       monte_carlo_vcov = monte_carlo_vcov,
       rounds = rounds, iterations = iterations, converged = converged,
       solver_converged = final$converged && fixed_part$converged)
}
