# precision(pedigree, genomic = G): the single-step inverse H^-1, a sparse
# A^-1 with one dense block at the genotyped animals.

single_step_precision <- function(pedigree, dam, sire, format, mom, dad, add_founders,
                                  unknown, metafounders, genomic, core, alpha, tuning,
                                  tau, omega, call, a22_route = "dense") {
  format <- precision_format(format)
  tau <- check_scale(tau, "tau")
  omega <- check_scale(omega, "omega")
  if (!is.null(core)) {
    if (!is.null(metafounders)) {
      stop("core cannot be given with metafounders", call. = FALSE)
    }
    return(apy_precision(pedigree, dam, sire, format, mom, dad, add_founders, unknown,
                         genomic, core, alpha, tuning, tau, omega, call))
  }
  model <- single_step_model(pedigree, dam, sire, mom, dad, add_founders, unknown,
                             metafounders, genomic, alpha, tuning, call, whole = FALSE)
  at <- model$at
  # At most three k x k matrices at a time besides the user's G: A22, Gw
  # and its factor; then A22, the factor and Gw^-1; and so on.
  gw <- model$gw
  a22 <- model$a22
  rm(model)
  g_inverse <- spd_inverse_of("gw", environment())
  if (is.null(g_inverse)) {
    stop("genomic is not positive definite after blending; give a larger alpha", call. = FALSE)
  }
  layout <- if (format == "general") "general" else "symmetric"
  # A22 is at hand for blending, and its Cholesky inverse measured faster
  # than the sparse route (bench/genomic.R).
  if (a22_route == "dense") {
    a22_inverse <- spd_inverse_of("a22", environment())
  } else {
    rm(a22)
    a22_inverse <- sparse_a22_inverse(
      precision(pedigree, dam, sire, format = "symmetric", add_founders = add_founders,
                unknown = unknown, metafounders = metafounders), at)
  }
  if (is.null(a22_inverse)) {
    stop("the relationships among the genotyped animals are singular", call. = FALSE)
  }
  block <- genomic_block(environment(), tau, omega)
  release(length(at))
  a_inverse <- precision(pedigree, dam, sire, format = layout, add_founders = add_founders,
                         unknown = unknown, metafounders = metafounders)
  h_inverse <- with_dense_block(a_inverse, block, at)
  rm(block, a_inverse)
  precision_form(h_inverse, format, a_inverse_f(pedigree, dam, sire, add_founders, unknown,
                                                metafounders, format))
}

# The inverse of A22 from the sparse A^-1 without any n x n matrix:
# A22^-1 = A^22 - A^21 (A^11)^-1 A^12 (Stranden and Mantysaari 2014), with
# W = L^-1 P A^12 from a sparse Cholesky factor of A^11, so that the
# product is W'W.
sparse_a22_inverse <- function(a_inverse, at) {
  rest <- setdiff(seq_len(nrow(a_inverse)), at)
  a22 <- as.matrix(a_inverse[at, at, drop = FALSE])
  if (!length(rest)) return(unname(a22))
  factor <- Matrix::Cholesky(a_inverse[rest, rest, drop = FALSE], LDL = FALSE, perm = TRUE)
  a12 <- methods::as(a_inverse[rest, at, drop = FALSE], "generalMatrix")
  w <- Matrix::solve(factor, Matrix::solve(factor, a12, system = "P"), system = "L")
  unname(a22 - as.matrix(Matrix::crossprod(w)))
}

# Inbreeding coefficients for the triplet form, which carries them.
a_inverse_f <- function(pedigree, dam, sire, add_founders, unknown, metafounders, format) {
  if (format != "triplets") return(NULL)
  precision(pedigree, dam, sire, format = "triplets", add_founders = add_founders,
            unknown = unknown, metafounders = metafounders)$f
}

# H^-1 (general, or the upper triangle for the other formats) in the
# format asked for.
precision_form <- function(upper, format, f) {
  ids <- rownames(upper)
  switch(format,
    general = upper,
    symmetric = upper,
    asreml = asreml_precision(list(i = upper@i, p = upper@p, x = upper@x), ids),
    triplets = {
      triplets <- methods::as(upper, "TsparseMatrix")
      list(i = triplets@i + 1L, j = triplets@j + 1L, x = triplets@x, f = f)
    }
  )
}
