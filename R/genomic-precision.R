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
                             metafounders, genomic, alpha, tuning, call)
  at <- model$at
  g_inverse <- blended_inverse(model$gw)
  model$gw <- NULL
  a_inverse <- precision(pedigree, dam, sire, format = "symmetric",
                         add_founders = add_founders, unknown = unknown,
                         metafounders = metafounders)
  # A22 is at hand for blending, and its Cholesky inverse measured faster
  # than the sparse route (bench/genomic.R).
  a22_inverse <- if (a22_route == "dense") {
    spd_inverse(model$a22)
  } else {
    sparse_a22_inverse(a_inverse, at)
  }
  rm(model)
  if (is.null(a22_inverse)) {
    stop("the relationships among the genotyped animals are singular", call. = FALSE)
  }
  block <- genomic_block(g_inverse, a22_inverse, tau, omega)
  rm(g_inverse, a22_inverse)
  h_inverse <- a_inverse + dense_block(block, at, nrow(a_inverse), dimnames(a_inverse))
  rm(block, a_inverse)
  precision_form(h_inverse, format, a_inverse_f(pedigree, dam, sire, add_founders, unknown,
                                                metafounders, format))
}

# tau Gw^-1 - omega A22^-1 with as few n_g^2 copies as the weights allow.
genomic_block <- function(g_inverse, a22_inverse, tau, omega) {
  if (tau != 1) g_inverse <- g_inverse * tau
  if (omega != 1) a22_inverse <- a22_inverse * omega
  g_inverse - a22_inverse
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

# A dense symmetric block at positions at, as the upper triangle of a
# sparse n x n matrix; its columns are put in the order of at first.
dense_block <- function(block, at, n, dimnames) {
  order <- order(at)
  at <- at[order]
  if (is.unsorted(order)) block <- block[order, order, drop = FALSE]
  k <- length(at)
  counts <- integer(n)
  counts[at] <- seq_len(k)
  out <- methods::new("dsCMatrix")
  out@Dim <- c(as.integer(n), as.integer(n))
  out@Dimnames <- dimnames
  out@uplo <- "U"
  out@p <- c(0L, cumsum(counts))
  # Column c of the upper triangle holds rows 1..c of the block.
  out@i <- as.integer(at[sequence(seq_len(k))] - 1L)
  out@x <- block[upper.tri(block, diag = TRUE)]
  out
}

# Inbreeding coefficients for the triplet form, which carries them.
a_inverse_f <- function(pedigree, dam, sire, add_founders, unknown, metafounders, format) {
  if (format != "triplets") return(NULL)
  precision(pedigree, dam, sire, format = "triplets", add_founders = add_founders,
            unknown = unknown, metafounders = metafounders)$f
}

# H^-1 (an upper triangular dsCMatrix) in the format asked for.
precision_form <- function(upper, format, f) {
  upper <- methods::as(upper, "CsparseMatrix")
  ids <- rownames(upper)
  switch(format,
    general = methods::as(upper, "generalMatrix"),
    symmetric = upper,
    asreml = asreml_precision(list(i = upper@i, p = upper@p, x = upper@x), ids),
    triplets = {
      triplets <- methods::as(upper, "TsparseMatrix")
      list(i = triplets@i + 1L, j = triplets@j + 1L, x = triplets@x, f = f)
    }
  )
}
