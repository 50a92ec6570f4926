# single_step(): H^-1 in parts for the iterative animal model. The
# genomic part is G's Cholesky factor (or the APY pieces with core); A22^-1
# is applied through the sparse inverse of the pedigree cut to the
# genotyped and their ancestors (A22 depends on nothing else) as
# A^22 - A^21 (A^11)^-1 A^12, with a sparse Cholesky factor of A^11
# (Stranden and Mantysaari 2014). Nothing is k x k beyond G's own factor,
# and with APY nothing is.

single_step <- function(pedigree, genomic, core = NULL, alpha = 0.05, tuning = "mean",
                        tau = 1, omega = 1, add_founders = FALSE, unknown = NULL) {
  tau <- check_scale(tau, "tau")
  omega <- check_scale(omega, "omega")
  call <- sys.call()
  if (is.null(core)) {
    model <- single_step_model(pedigree, NULL, NULL, NULL, NULL, add_founders, unknown, NULL,
                               genomic, alpha, tuning, call, whole = FALSE)
    at <- model$at
    positions <- model$positions
    gw <- model$gw
    rm(model)
    genomic_part <- full_genomic_operator(gw)
    rm(gw)
    release(length(at))
    core_size <- NULL
  } else {
    model <- apy_model(pedigree, NULL, NULL, NULL, NULL, add_founders, unknown, genomic, core,
                       alpha, tuning, call)
    positions <- model$positions
    at <- c(model$core_at, model$rest_at)
    genomic_part <- apy_genomic_operator(model$cc_factor, diag(model$cc_inverse), model$p,
                                         model$m)
    core_size <- length(model$core_at)
    rm(model)
  }
  slots <- precision_triplets(positions, call, layout = "symmetric")
  ids <- positions$ids
  a_inverse <- compressed_precision(slots, ids, "symmetric")
  ped <- checked_parents(positions)
  f <- slots$f
  rm(slots, positions)
  release()
  pedigree_part <- a22_inverse_operator(ped, at, call)
  settings <- list(core = core_size, alpha = alpha, tuning = tuning, tau = tau, omega = omega)
  rm(pedigree, genomic)
  # The build's k x core temporaries go back before the model's work.
  release()
  single_step_parts(ids, a_inverse, at, genomic_part, pedigree_part, ped, f, tau, omega,
                    settings, call)
}

# The object from its parts; a function of its own, so that the closures
# hold these and not the user's genotypes or pedigree.
single_step_parts <- function(ids, a_inverse, at, genomic_part, pedigree_part, ped, f, tau,
                              omega, settings, call) {
  block_product <- function(x) {
    tau * genomic_part$product(x) - omega * pedigree_part$product(x)
  }
  draws <- function(samples) {
    single_step_draws(genomic_part, pedigree_part, ped, f, at, tau, omega, samples, call)
  }
  new_single_step(ids, a_inverse, at, block_product,
                  tau * genomic_part$diagonal - omega * pedigree_part$diagonal, draws,
                  settings)
}

# Gw^-1 through Gw's Cholesky factor R (Gw = R'R): products by two
# triangular solves, draws as R'z; the diagonal once from the inverse.
full_genomic_operator <- function(gw) {
  factor <- tryCatch(chol(gw), error = function(e) NULL)
  # The closures below would otherwise keep Gw itself.
  gw <- NULL
  if (is.null(factor)) {
    stop("genomic is not positive definite after blending; give a larger alpha", call. = FALSE)
  }
  diagonal <- diag(chol2inv(factor))
  list(product = function(x) backsolve(factor, backsolve(factor, x, transpose = TRUE)),
       diagonal = diagonal,
       draw = function(z) crossprod(factor, z))
}

# G_APY^-1 x = [Gcc^-1 xc; 0] + [-P'; I] M^-1 (xn - P xc), core rows first,
# Gcc^-1 through its factor R; draws with covariance G_APY: gc = R'zc,
# gn = P gc + sqrt(m) zn.
apy_genomic_operator <- function(cc_factor, cc_inverse_diagonal, p, m) {
  force(cc_factor)
  force(m)
  core <- seq_len(ncol(p))
  list(
    product = function(x) {
      xc <- x[core, , drop = FALSE]
      t <- (x[-core, , drop = FALSE] - p %*% xc) / m
      rbind(backsolve(cc_factor, backsolve(cc_factor, xc, transpose = TRUE)) -
              crossprod(p, t), t)
    },
    diagonal = c(cc_inverse_diagonal + colSums(p^2 / m), 1 / m),
    draw = function(z) {
      gc <- crossprod(cc_factor, z[core, , drop = FALSE])
      rbind(gc, p %*% gc + sqrt(m) * z[-core, , drop = FALSE])
    }
  )
}

# A22^-1 x = A^22 x - A^21 (A^11)^-1 A^12 x from the inverse of the pedigree
# cut to the genotyped and their ancestors (on a cattle-like pedigree of a
# million with 30,000 young genotyped, 134,000 animals). The exact diagonal
# would need a sparse solve per genotyped animal; the preconditioner gets
# A^22_jj - sum_i (A^12_ij)^2 / A^11_ii instead (within 15 % of it on
# cattle-like pedigrees), kept between the bounds 1 / A22_jj and A^22_jj.
a22_inverse_operator <- function(ped, at, call) {
  keep <- ancestor_flags(ped$mom, ped$dad, at)
  cut <- cut_pedigree(ped, keep)
  slots <- precision_triplets(cut, call, layout = "symmetric")
  a_inverse <- compressed_precision(slots, NULL, "symmetric")
  at <- cut$renumber[at]
  rest <- which(!seq_along(cut$mom) %in% at)
  inner <- a_inverse[at, at]
  if (!length(rest)) {
    return(list(product = function(x) as.matrix(inner %*% x), diagonal = Matrix::diag(inner)))
  }
  across <- methods::as(a_inverse[rest, at], "generalMatrix")
  outer_diagonal <- Matrix::diag(a_inverse)[rest]
  upper <- Matrix::diag(inner)
  diagonal <- pmin(pmax(upper - Matrix::colSums(across^2 / outer_diagonal),
                        1 / (1 + slots$f[at])), upper)
  factor <- Matrix::Cholesky(a_inverse[rest, rest], LDL = FALSE, perm = TRUE)
  rm(a_inverse, slots, cut)
  across_t <- Matrix::t(across)
  list(
    product = function(x) {
      solved <- Matrix::solve(factor, as.matrix(across %*% x), system = "A")
      as.matrix(inner %*% x) - as.matrix(across_t %*% solved)
    },
    diagonal = diagonal
  )
}

# Draws with covariance H: the genotyped (u2) from their marginal precision
# Q = tau Gw^-1 + (1 - omega) A22^-1, the others given them as
# u = a + A[, 2] A22^-1 (u2 - a2), a ~ N(0, A) down the pedigree and the
# product with A's columns by Colleau's method, all linear in the
# pedigree. With omega = 1, u2 = g / sqrt(tau), g ~ N(0, Gw); otherwise
# Q u2 = v with v of covariance Q (a genomic and a pedigree draw, each
# through its inverse), solved by conjugate gradients.
single_step_draws <- function(genomic_part, pedigree_part, ped, f, at, tau, omega, samples,
                              call) {
  if (tau <= 0 || omega < 0 || omega > 1) {
    stop("draws from a single-step inverse need tau above 0 and omega from 0 to 1",
         call. = FALSE)
  }
  n <- length(ped$mom)
  k <- length(at)
  g <- genomic_part$draw(matrix(stats::rnorm(k * samples), k))
  if (omega == 1) {
    u2 <- g / sqrt(tau)
  } else {
    a2 <- pedigree_draws(ped, f, samples)[at, , drop = FALSE]
    v <- sqrt(tau) * genomic_part$product(g) + sqrt(1 - omega) * pedigree_part$product(a2)
    rm(a2, g)
    diagonal <- tau * genomic_part$diagonal + (1 - omega) * pedigree_part$diagonal
    marginal <- list(product = function(x) tau * genomic_part$product(x) +
                       (1 - omega) * pedigree_part$product(x),
                     precondition = function(r) r / diagonal)
    u2 <- pcg_solve(marginal, v)$solution
  }
  u <- pedigree_draws(ped, f, samples)
  shift <- matrix(0, n, samples)
  shift[at, ] <- pedigree_part$product(u2 - u[at, , drop = FALSE])
  u + colleau_product(colleau_factors(ped, call, f), shift)
}

# Draws with covariance A down the pedigree: each animal the mean of its
# parents plus its Mendelian sampling term, generation by generation.
pedigree_draws <- function(ped, f, samples) {
  effect_draws(list(ids = seq_along(ped$mom),
                    lineage = list(mom = ped$mom, dad = ped$dad,
                                   sampling_sd = sqrt(sampling_variances(ped$mom, ped$dad, f)))),
               samples)
}
