# Iterative solutions of the mixed model equations: preconditioned
# conjugate gradients on the coefficient matrix, many right-hand sides at
# once (one sparse x dense product per iteration serves all columns).

# The coefficient matrix W'W + diag(0, lambda_k P_k) at the variance ratios
# lambda_k = sigma_e^2 / sigma_k^2, on the pattern built by mme_system()
# (upper triangle), and its block-diagonal preconditioner: the dense
# fixed-effect block inverted, the diagonal elsewhere.
mme_iterative_matrix <- function(system, lambda) {
  scale <- c(0, lambda)
  coefficients <- system$coefficients
  coefficients@x <- system$cross_x + scale[system$row_role] * system$penalty_x
  p <- system$p
  diagonal <- Matrix::diag(coefficients)
  fixed_block <- as.matrix(coefficients[seq_len(p), seq_len(p), drop = FALSE])
  # Both triangles stored: the product reads each column once, about
  # twice as fast as with the symmetric upper triangle.
  list(matrix = methods::as(coefficients, "generalMatrix"), inverse_diagonal = 1 / diagonal,
       fixed_inverse = solve(fixed_block), p = p)
}

apply_preconditioner <- function(lhs, r) {
  z <- lhs$inverse_diagonal * r
  p <- lhs$p
  if (p) z[seq_len(p), ] <- lhs$fixed_inverse %*% r[seq_len(p), , drop = FALSE]
  z
}

# Conjugate gradients column by column, vectorised over the columns of rhs
# (a dense matrix). A column stops moving once its residual, relative to
# its right-hand side, is below its tolerance (one, or one per column);
# columns that have stopped leave the product. start holds warm starts.
pcg_solve <- function(lhs, rhs, start = NULL, tolerance = 1e-10, max_iterations = 5000L) {
  rhs <- as.matrix(rhs)
  x <- if (is.null(start)) matrix(0, nrow(rhs), ncol(rhs)) else as.matrix(start)
  norm_rhs <- sqrt(colSums(rhs^2))
  norm_rhs[norm_rhs == 0] <- 1
  r <- rhs - if (any(x != 0)) as.matrix(lhs$matrix %*% x) else 0
  z <- apply_preconditioner(lhs, r)
  d <- z
  rz <- colSums(r * z)
  iterations <- 0L
  tolerance <- rep_len(tolerance, ncol(rhs))
  active <- sqrt(colSums(r^2)) / norm_rhs > tolerance
  q <- matrix(0, nrow(rhs), ncol(rhs))
  while (any(active) && iterations < max_iterations) {
    iterations <- iterations + 1L
    if (all(active)) {
      q <- as.matrix(lhs$matrix %*% d)
    } else {
      q[, active] <- as.matrix(lhs$matrix %*% d[, active, drop = FALSE])
    }
    alpha <- ifelse(active, rz / colSums(d * q), 0)
    x <- x + rep(alpha, each = nrow(x)) * d
    r <- r - rep(alpha, each = nrow(r)) * q
    active <- active & sqrt(colSums(r^2)) / norm_rhs > tolerance
    z <- apply_preconditioner(lhs, r)
    rz_new <- colSums(r * z)
    beta <- ifelse(active, rz_new / rz, 0)
    rz <- rz_new
    d <- z + rep(beta, each = nrow(d)) * d
  }
  list(solution = x, iterations = iterations, converged = !any(active),
       relative_residual = sqrt(colSums(r^2)) / norm_rhs)
}
