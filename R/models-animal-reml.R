# REML on the sparse mixed model equations. With theta_k = sigma_k / sigma_e
# and u_k = theta_k v_k, the equations in (beta, v) have the coefficient
# matrix C = D W'W D + blockdiag(0, P_1, .., P_k), D = diag(1, theta_k I),
# W = [X Z_1 .. Z_k]; C stays positive definite at theta_k = 0, so
# boundary estimates are reached. Its pattern does not depend on theta:
# CHOLMOD's symbolic factorisation is done once and each evaluation is a
# numeric update of the same factor.
#
# Profiled REML deviance (sigma_e^2 at its estimate r / (n - p)):
#   (n - p) (1 + log(2 pi r / (n - p))) + log|C| - sum_k log|P_k|,
# with r = y'y - s' D W'y, s the solution; this is lme4's REML criterion.

mme_system <- function(records, effects, factor = TRUE) {
  x <- methods::as(methods::as(records$x, "CsparseMatrix"), "generalMatrix")
  w <- do.call(cbind, c(list(x), lapply(effects, `[[`, "z")))
  w <- methods::as(w, "CsparseMatrix")
  p <- ncol(x)
  sizes <- vapply(effects, function(e) length(e$ids), 1L)
  total <- p + sum(sizes)
  # Which variance ratio scales each row and column (1: fixed effects).
  role <- c(rep(1L, p), rep(seq_along(effects) + 1L, sizes))
  offsets <- c(p, p + cumsum(sizes))

  upper <- function(m) {
    m <- methods::as(Matrix::triu(methods::as(methods::as(m, "CsparseMatrix"), "generalMatrix")),
                     "TsparseMatrix")
    list(i = m@i, j = m@j, x = m@x)
  }
  cross <- upper(Matrix::crossprod(w))
  penalty_parts <- lapply(seq_along(effects), function(k) {
    part <- upper(effects[[k]]$precision)
    part$i <- part$i + offsets[k]
    part$j <- part$j + offsets[k]
    part
  })
  penalty <- list(i = unlist(lapply(penalty_parts, `[[`, "i")),
                  j = unlist(lapply(penalty_parts, `[[`, "j")),
                  x = unlist(lapply(penalty_parts, `[[`, "x")))
  # One pattern for both parts, in column-major order: the sorted keys
  # j * total + i are the CSC order of the upper triangle.
  key <- function(part) as.double(part$j) * total + part$i
  cross_key <- key(cross)
  penalty_key <- key(penalty)
  keys <- sort(unique(c(cross_key, penalty_key)))
  rows <- as.integer(keys %% total)
  cols <- as.integer(keys %/% total)
  cross_x <- numeric(length(keys))
  at <- findInterval(cross_key, keys)
  cross_x[at] <- cross$x
  penalty_x <- numeric(length(keys))
  at <- findInterval(penalty_key, keys)
  penalty_x <- as.vector(Matrix::sparseMatrix(i = at, j = rep(1L, length(at)), x = penalty$x,
                                              dims = c(length(keys), 1L)))
  coefficients <- methods::new("dsCMatrix", Dim = c(total, total), uplo = "U",
                               i = rows, p = c(0L, cumsum(tabulate(cols + 1L, total))),
                               x = cross_x + penalty_x)
  rhs <- as.vector(Matrix::crossprod(w, records$y))
  # Single-step effects: their genotyped blocks stay out of the pattern
  # and are added by products (iterative method only).
  blocks <- list()
  for (k in seq_along(effects)) {
    object <- effects[[k]]$single_step
    if (is.null(object)) next
    blocks[[length(blocks) + 1L]] <- list(effect = k,
                                          rows = offsets[k] + effects[[k]]$genotyped,
                                          product = object$block_product,
                                          diagonal = object$block_diagonal)
  }
  list(coefficients = coefficients, cross_x = cross_x, penalty_x = penalty_x,
       row_role = role[rows + 1L], col_role = role[cols + 1L], role = role,
       rhs = rhs, yy = sum(records$y^2), n = length(records$y), p = p,
       offsets = offsets, blocks = blocks,
       log_det_penalty = sum(vapply(effects, `[[`, 0, "log_det")),
       factor = if (factor) Matrix::Cholesky(coefficients, LDL = FALSE, perm = TRUE))
}

# One evaluation at the variance ratios theta: the updated factor, the
# solution of the scaled equations and the pieces of the deviance.
mme_evaluate <- function(system, theta) {
  scale <- c(1, theta)
  coefficients <- system$coefficients
  coefficients@x <- scale[system$row_role] * scale[system$col_role] * system$cross_x +
    system$penalty_x
  factor <- Matrix::update(system$factor, coefficients)
  rhs <- scale[system$role] * system$rhs
  solution <- as.vector(Matrix::solve(factor, rhs, system = "A"))
  list(factor = factor, solution = solution, scale = scale,
       residual = max(system$yy - sum(solution * rhs), 0),
       log_det = 2 * log_det_factor(factor))
}

reml_deviance <- function(system, theta) {
  fit <- mme_evaluate(system, theta)
  df <- system$n - system$p
  df * (1 + log(2 * pi * fit$residual / df)) + fit$log_det - system$log_det_penalty
}

# Derivative-free search over theta >= 0 (nlminb with bounds; each
# evaluation is one numeric factorisation).
reml_search <- function(system, start, verbose) {
  evaluations <- 0L
  objective <- function(theta) {
    evaluations <<- evaluations + 1L
    value <- reml_deviance(system, theta)
    if (verbose) message(sprintf("theta %s  deviance %.10g", paste(signif(theta, 8), collapse = " "),
                                 value))
    value
  }
  opt <- stats::nlminb(start, objective, lower = 0,
                       control = list(eval.max = 1000,
                                      iter.max = 500))
  # nlminb stops with "singular convergence" on flat optima; what counts
  # is a small projected gradient there, as lme4 judges its fits.
  if (opt$convergence == 0L) {
    return(list(theta = opt$par, deviance = opt$objective, evaluations = evaluations,
                converged = TRUE, message = opt$message))
  }
  gradient <- vapply(seq_along(opt$par), function(k) {
    step <- 1e-5 * max(opt$par[k], 1e-3)
    up <- down <- opt$par
    up[k] <- up[k] + step
    down[k] <- max(down[k] - step, 0)
    (objective(up) - objective(down)) / (up[k] - down[k])
  }, 0)
  projected <- ifelse(opt$par <= 0, pmin(gradient, 0), gradient)
  list(theta = opt$par, deviance = opt$objective, evaluations = evaluations,
       converged = max(abs(projected)) < 2e-3,
       message = opt$message)
}

# Covariance of the variance estimates: twice the inverse Hessian of the
# deviance. In (theta, s = sigma_e^2) the deviance is
#   f = (n - p) log(2 pi s) + r(theta) / s + log|C(theta)| - const,
# so only the theta directions need new factorisations (central
# differences of log|C| and r); the s derivatives are exact. The result
# is carried to the variances theta_k^2 s by their Jacobian (exact at a
# stationary point). Components at the boundary are held fixed and get
# no standard error.
variance_covariance <- function(system, theta, residual_variance, free) {
  k <- length(theta)
  out <- matrix(NA_real_, k + 1L, k + 1L)
  index <- which(free)
  m <- length(index)
  s <- residual_variance
  df <- system$n - system$p
  pieces <- function(delta) {
    fit <- mme_evaluate(system, theta + delta)
    c(log_det = fit$log_det, residual = fit$residual)
  }
  centre <- pieces(0)
  step <- 1e-4 * theta
  shift <- function(a, sign) {
    delta <- numeric(k)
    delta[index[a]] <- sign * step[index[a]]
    delta
  }
  # Hessian of f in (theta[index], s), s last.
  hessian <- matrix(0, m + 1L, m + 1L)
  f_theta <- function(p) p[["log_det"]] + p[["residual"]] / s
  for (a in seq_len(m)) {
    up <- pieces(shift(a, 1))
    down <- pieces(shift(a, -1))
    h <- step[index[a]]
    hessian[a, a] <- (f_theta(up) - 2 * f_theta(centre) + f_theta(down)) / h^2
    # d2f / d theta ds = -r'(theta) / s^2
    hessian[a, m + 1L] <- hessian[m + 1L, a] <-
      -((up[["residual"]] - down[["residual"]]) / (2 * h)) / s^2
    for (b in seq_len(a - 1L)) {
      hb <- step[index[b]]
      corners <- f_theta(pieces(shift(a, 1) + shift(b, 1))) -
        f_theta(pieces(shift(a, 1) + shift(b, -1))) -
        f_theta(pieces(shift(a, -1) + shift(b, 1))) +
        f_theta(pieces(shift(a, -1) + shift(b, -1)))
      hessian[a, b] <- hessian[b, a] <- corners / (4 * h * hb)
    }
  }
  hessian[m + 1L, m + 1L] <- -df / s^2 + 2 * centre[["residual"]] / s^3
  inverse <- tryCatch(solve(hessian), error = function(e) NULL)
  if (is.null(inverse)) return(out)
  # Variances v_k = theta_k^2 s and v_e = s.
  jacobian <- matrix(0, m + 1L, m + 1L)
  for (a in seq_len(m)) {
    jacobian[a, a] <- 2 * theta[index[a]] * s
    jacobian[a, m + 1L] <- theta[index[a]]^2
  }
  jacobian[m + 1L, m + 1L] <- 1
  kept <- c(index, k + 1L)
  out[kept, kept] <- 2 * jacobian %*% inverse %*% t(jacobian)
  out
}

# Diagonal of the inverse of the coefficient matrix at the given rows:
# || L^-1 P e_i ||^2, by sparse solves in blocks of columns.
inverse_diagonal <- function(factor, rows, total) {
  out <- numeric(length(rows))
  block <- 2000L
  for (start in seq(1L, length(rows), by = block)) {
    at <- seq.int(start, min(length(rows), start + block - 1L))
    unit <- Matrix::sparseMatrix(i = rows[at], j = seq_along(at), x = 1,
                                 dims = c(total, length(at)))
    y <- Matrix::solve(factor, Matrix::solve(factor, unit, system = "P"), system = "L")
    out[at] <- Matrix::colSums(y^2)
  }
  out
}
