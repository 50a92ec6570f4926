# The single-step inverse kept in parts: H^-1 = A^-1 + [0 0; 0 B] with
# B = tau Gw^-1 - omega A22^-1 given as a product, never as a k x k
# matrix. The iterative animal model only needs products with H^-1, its
# diagonal and draws with covariance H, so a national pedigree with tens of
# thousands of genotyped animals fits in memory.
#
# Fields: ids (pedigree order), a_inverse (upper dsCMatrix named by ids),
# at (positions of the genotyped in ids, the row order of B),
# block_product(x) (B x for a k x s matrix), block_diagonal (diag(B), or
# near it where exact costs too much: it only preconditions),
# draws(samples) (n x samples, covariance H, R's random numbers) and
# settings (what print shows).
new_single_step <- function(ids, a_inverse, at, block_product, block_diagonal, draws,
                            settings = list()) {
  structure(list(ids = ids, a_inverse = a_inverse, at = at, block_product = block_product,
                 block_diagonal = block_diagonal, draws = draws, settings = settings),
            class = "kinwise_single_step")
}

# H^-1 x for an n x s matrix x (rows in the order of ids).
single_step_product <- function(object, x) {
  x <- as.matrix(x)
  out <- as.matrix(object$a_inverse %*% x)
  at <- object$at
  out[at, ] <- out[at, , drop = FALSE] + object$block_product(x[at, , drop = FALSE])
  dimnames(out) <- NULL
  out
}

# The explicit H^-1 (upper dsCMatrix), for checks and small pedigrees: B
# from products with slices of the identity.
single_step_explicit <- function(object) {
  k <- length(object$at)
  block <- matrix(0, k, k)
  for (cols in column_slices(k)) {
    unit <- matrix(0, k, length(cols))
    unit[cbind(cols, seq_along(cols))] <- 1
    block[, cols] <- object$block_product(unit)
  }
  block <- (block + t(block)) / 2
  with_dense_block(object$a_inverse, block, object$at)
}

dim.kinwise_single_step <- function(x) rep(length(x$ids), 2L)

dimnames.kinwise_single_step <- function(x) list(x$ids, x$ids)

print.kinwise_single_step <- function(x, ...) {
  settings <- x$settings
  cat(sprintf("<single-step inverse H^-1: %s animals, %s genotyped%s>\n",
              format(length(x$ids), big.mark = ","), format(length(x$at), big.mark = ","),
              if (!is.null(settings$core)) {
                sprintf(", APY with %s core", format(settings$core, big.mark = ","))
              } else ""))
  invisible(x)
}
