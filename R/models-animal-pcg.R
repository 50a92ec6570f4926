# Iterative solutions of the mixed model equations: preconditioned
# conjugate gradients on the coefficient matrix, many right-hand sides at
# once (one sparse x dense product per iteration serves all columns).

# The coefficient matrix W'W + diag(0, lambda_k P_k) at the variance ratios
# lambda_k = sigma_e^2 / sigma_k^2, on the pattern built by mme_system()
# (upper triangle), and its block-diagonal preconditioner: the dense
# fixed-effect block inverted, the diagonal elsewhere. A single-step
# effect's genotyped block lambda_k B is not in the matrix: it is kept as
# a product (blocks, added by mme_product()) and its diagonal joins the
# preconditioner's.
mme_iterative_matrix <- function(system, lambda) {
  scale <- c(0, lambda)
  coefficients <- system$coefficients
  coefficients@x <- system$cross_x + scale[system$row_role] * system$penalty_x
  p <- system$p
  diagonal <- Matrix::diag(coefficients)
  blocks <- lapply(system$blocks, function(block) {
    block$scale <- lambda[[block$effect]]
    block
  })
  for (block in blocks) {
    diagonal[block$rows] <- diagonal[block$rows] + block$scale * block$diagonal
  }
  fixed_block <- as.matrix(coefficients[seq_len(p), seq_len(p), drop = FALSE])
  # Both triangles stored: the product reads each column once, about
  # twice as fast as with the symmetric upper triangle.
  lhs <- list(matrix = methods::as(coefficients, "generalMatrix"),
              inverse_diagonal = 1 / diagonal,
              fixed_inverse = if (p) solve(fixed_block) else fixed_block, p = p,
              blocks = blocks)
  lhs$product <- function(x) mme_product(lhs, x)
  lhs$precondition <- function(r) apply_preconditioner(lhs, r)
  lhs
}

# The coefficient matrix times a dense matrix x.
mme_product <- function(lhs, x) {
  out <- as.matrix(lhs$matrix %*% x)
  for (block in lhs$blocks) {
    rows <- block$rows
    out[rows, ] <- out[rows, , drop = FALSE] +
      block$scale * block$product(x[rows, , drop = FALSE])
  }
  out
}

apply_preconditioner <- function(lhs, r) {
  z <- lhs$inverse_diagonal * r
  p <- lhs$p
  if (p) z[seq_len(p)] <- lhs$fixed_inverse %*% r[seq_len(p)]
  z
}

# Inner product without an n-long temporary.
inner <- function(a, b) drop(crossprod(a, b))

# Conjugate gradients on each column of rhs (a dense matrix) for a
# symmetric positive definite operator given as lhs$product(x) and its
# preconditioner lhs$precondition(r), sharing the product: a column stops moving once its residual, relative to its
# right-hand side, is below its tolerance (one, or one per column), and
# then leaves the product. start holds warm starts.
# The vector updates run column by column: n x k temporaries of a million
# equations are too large for malloc to reuse (each would be mapped and
# zeroed afresh by the kernel), single columns are not.
pcg_solve <- function(lhs, rhs, start = NULL, tolerance = 1e-10, max_iterations = 5000L) {
  rhs <- as.matrix(rhs)
  columns <- seq_len(ncol(rhs))
  b <- lapply(columns, function(j) rhs[, j])
  x <- if (is.null(start)) {
    lapply(columns, function(j) numeric(nrow(rhs)))
  } else {
    start <- as.matrix(start)
    lapply(columns, function(j) start[, j])
  }
  norm_rhs <- sqrt(vapply(b, function(v) inner(v, v), 1))
  norm_rhs[norm_rhs == 0] <- 1
  r <- b
  moved <- which(vapply(x, function(v) any(v != 0), TRUE))
  if (length(moved)) {
    product <- lhs$product(do.call(cbind, x[moved]))
    for (i in seq_along(moved)) r[[moved[i]]] <- b[[moved[i]]] - product[, i]
    rm(product)
  }
  z <- lapply(r, lhs$precondition)
  d <- z
  rz <- mapply(inner, r, z)
  iterations <- 0L
  tolerance <- rep_len(tolerance, ncol(rhs))
  residual <- sqrt(vapply(r, function(v) inner(v, v), 1)) / norm_rhs
  active <- residual > tolerance
  while (any(active) && iterations < max_iterations) {
    iterations <- iterations + 1L
    moving <- which(active)
    product <- lhs$product(do.call(cbind, d[moving]))
    for (i in seq_along(moving)) {
      j <- moving[i]
      q <- product[, i]
      alpha <- rz[j] / inner(d[[j]], q)
      x[[j]] <- x[[j]] + alpha * d[[j]]
      r[[j]] <- r[[j]] - alpha * q
      residual[j] <- sqrt(inner(r[[j]], r[[j]])) / norm_rhs[j]
      if (residual[j] <= tolerance[j]) {
        active[j] <- FALSE
        next
      }
      z_j <- lhs$precondition(r[[j]])
      rz_new <- inner(r[[j]], z_j)
      d[[j]] <- z_j + (rz_new / rz[j]) * d[[j]]
      rz[j] <- rz_new
    }
    rm(product)
  }
  solution <- if (length(x)) do.call(cbind, x) else matrix(0, nrow(rhs), 0L)
  list(solution = solution, iterations = iterations, converged = !any(active),
       relative_residual = residual)
}
