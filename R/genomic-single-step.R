# Single-step relationships: H, which joins the pedigree relationships A
# with the genomic relationships G of the genotyped animals (Legarra et al.
# 2009), and its inverse H^-1 = A^-1 + [0 0; 0 tau Gw^-1 - omega A22^-1]
# (Aguilar et al. 2010; Christensen and Lund 2010).

genomic_tunings <- c("mean", "none")

# Everything H and H^-1 share: the pedigree (with metafounders when given),
# the positions of the genotyped animals, A22 and the blended G.
single_step_model <- function(pedigree, dam, sire, mom, dad, add_founders, unknown,
                              metafounders, genomic, alpha, tuning, call) {
  if (!is.null(mom) || !is.null(dad)) {
    stop("genomic needs a pedigree with identifiers, not mom and dad", call. = FALSE)
  }
  check_blending(alpha)
  tuning <- one_choice(tuning, genomic_tunings, "tuning")
  g <- checked_genomic(genomic)
  if (!is.null(metafounders)) {
    # G from frequencies 0.5 is already on the scale of Gamma.
    a <- metafounder_relatedness(pedigree, dam, sire, "additive", NULL, NULL,
                                 add_founders, unknown, NULL, NULL, metafounders)
    ids <- rownames(a)
    at <- genotyped_positions(rownames(g), ids)
    a22 <- a[at, at, drop = FALSE]
    tuning <- "none"
    positions <- NULL
  } else {
    positions <- pedigree_positions(pedigree, dam, sire, NULL, NULL, add_founders, unknown)
    ids <- positions$ids
    at <- genotyped_positions(rownames(g), ids)
    a22 <- relatedness_block(positions, ids[at], NULL, 0L, call)
    a <- NULL
  }
  gw <- blended_genomic(unname(g), unname(a22), alpha, tuning)
  list(positions = positions, ids = ids, at = at, a = a, a22 = unname(a22), gw = gw)
}

check_blending <- function(alpha) {
  if (!is.numeric(alpha) || length(alpha) != 1L || is.na(alpha) || alpha < 0 || alpha > 1) {
    stop("alpha must be a number from 0 to 1", call. = FALSE)
  }
}

check_scale <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x)) {
    stop(sprintf("%s must be a finite number", arg), call. = FALSE)
  }
  as.double(x)
}

# G checked: a symmetric numeric matrix without NA named by the genotyped
# animals.
checked_genomic <- function(g) {
  if (methods::is(g, "Matrix")) g <- as.matrix(g)
  if (!is.matrix(g) || !is.numeric(g) || nrow(g) != ncol(g) || nrow(g) == 0L) {
    stop("genomic must be a square numeric matrix G named by the genotyped animals",
         call. = FALSE)
  }
  if (is.null(rownames(g)) || !identical(rownames(g), colnames(g))) {
    stop("genomic must have the genotyped animals' ids as row and column names",
         call. = FALSE)
  }
  if (anyNA(g) || any(!is.finite(g))) {
    stop("genomic must not hold missing or infinite values", call. = FALSE)
  }
  if (!nearly_symmetric(g)) {
    stop("genomic must be symmetric", call. = FALSE)
  }
  storage.mode(g) <- "double"
  g
}

# isSymmetric()'s test (relative mean difference to t(g) within 100 eps)
# without all.equal()'s copies, which cost more than the inversions of G.
nearly_symmetric <- function(g) {
  is.numeric(g) &&
    sum(abs(g - t(g)), na.rm = TRUE) <= 100 * .Machine$double.eps * sum(abs(g), na.rm = TRUE)
}

# Positions of the genotyped ids in the pedigree, refusing repeats and ids
# that are not there.
genotyped_positions <- function(genotyped, ids, arg = "genomic") {
  repeated <- genotyped[duplicated(genotyped)]
  if (length(repeated)) {
    stop(sprintf("%s has repeated ids: %s", arg, quoted_five(repeated)), call. = FALSE)
  }
  at <- match(genotyped, ids)
  if (anyNA(at)) {
    stop(sprintf("%s has ids not in the pedigree: %s", arg, quoted_five(genotyped[is.na(at)])),
         call. = FALSE)
  }
  at
}

# G tuned to the pedigree base, G* = a + b G with the means of the diagonal
# and of all entries those of A22 (Christensen et al. 2012), then blended,
# Gw = (1 - alpha) G* + alpha A22.
blended_genomic <- function(g, a22, alpha, tuning) {
  if (tuning == "mean") {
    g <- tuned_genomic(g, mean(diag(g)), mean(g), mean(diag(a22)), mean(a22))
  }
  if (alpha > 0) g <- (1 - alpha) * g + alpha * a22
  g
}

tuned_genomic <- function(g, diag_g, mean_g, diag_a, mean_a) {
  if (abs(diag_g - mean_g) < sqrt(.Machine$double.eps)) {
    stop("genomic cannot be tuned: its diagonal and off-diagonal means are equal; use tuning = \"none\"",
         call. = FALSE)
  }
  b <- (diag_a - mean_a) / (diag_g - mean_g)
  (diag_a - b * diag_g) + b * g
}

# The inverse of a symmetric positive definite matrix by its Cholesky
# factor; NULL when it is not positive definite.
spd_inverse <- function(x) {
  factor <- tryCatch(chol(x), error = function(e) NULL)
  if (is.null(factor)) NULL else chol2inv(factor)
}

blended_inverse <- function(gw) {
  inverse <- spd_inverse(gw)
  if (is.null(inverse)) {
    stop("genomic is not positive definite after blending; give a larger alpha", call. = FALSE)
  }
  inverse
}

# The dense H of Legarra et al. (2009): with M = A[, g] A22^-1,
# H = A + M (Gw - A22) M'.
single_step_relatedness <- function(pedigree, dam, sire, metric, mom, dad, add_founders,
                                    unknown, among, with, metafounders, genomic, alpha,
                                    tuning, call) {
  if (!is.null(among) || !is.null(with)) {
    stop("among and with cannot be given with genomic", call. = FALSE)
  }
  code <- metric_code(metric)
  model <- single_step_model(pedigree, dam, sire, mom, dad, add_founders, unknown,
                             metafounders, genomic, alpha, tuning, call)
  a <- model$a
  if (is.null(a)) {
    a <- relatedness(pedigree, dam, sire, add_founders = add_founders, unknown = unknown)
  }
  a22_inverse <- spd_inverse(model$a22)
  if (is.null(a22_inverse)) {
    stop("the relationships among the genotyped animals are singular (clones or a parent with both parents' genotypes?)",
         call. = FALSE)
  }
  m <- a[, model$at, drop = FALSE] %*% a22_inverse
  h <- a + m %*% tcrossprod(model$gw - model$a22, m)
  h <- (h + t(h)) / 2
  everyone <- seq_len(nrow(h))
  block_metric(h, everyone, everyone, diag(h), code)
}
