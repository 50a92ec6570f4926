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
  setup <- single_step_setup(pedigree, dam, sire, mom, dad, add_founders, unknown,
                             metafounders, genomic, alpha, tuning, whole = FALSE)
  at <- setup$at
  a22 <- genotyped_relatedness(setup, call)
  setup$source <- NULL
  release(length(at))
  # A22 is inverted first, so that Gw can then be written over it: at most
  # three k x k matrices at a time besides the user's G (A22, its factor
  # and A22^-1; then A22^-1, Gw and its factor; then A22^-1 and Gw^-1).
  # Its Cholesky inverse measured faster than the sparse route
  # (bench/genomic.R).
  if (a22_route == "dense") {
    a22_inverse <- spd_inverse_in("a22", environment())
  } else {
    a22_inverse <- sparse_a22_inverse(
      precision(pedigree, dam, sire, format = "symmetric", add_founders = add_founders,
                unknown = unknown, metafounders = metafounders), at)
  }
  if (is.null(a22_inverse)) {
    stop("the relationships among the genotyped animals are singular", call. = FALSE)
  }
  blend_over_a22(environment(), setup$g, alpha, setup$tuning)
  setup <- NULL
  g_inverse <- spd_inverse_of("gw", environment())
  if (is.null(g_inverse)) {
    stop("genomic is not positive definite after blending; give a larger alpha", call. = FALSE)
  }
  layout <- if (format == "general") "general" else "symmetric"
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
