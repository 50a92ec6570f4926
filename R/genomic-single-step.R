# Single-step relationships: H, which joins the pedigree relationships A
# with the genomic relationships G of the genotyped animals (Legarra et al.
# 2009), and its inverse H^-1 = A^-1 + [0 0; 0 tau Gw^-1 - omega A22^-1]
# (Aguilar et al. 2010; Christensen and Lund 2010).

genomic_tunings <- c("mean", "none")

# Everything H and H^-1 share: the pedigree (with metafounders when given),
# the positions of the genotyped animals, A22, the blended G and the read
# pedigree (without metafounders). whole asks for the whole A as well (the
# dense H needs it); otherwise A22 is built among the genotyped alone.
single_step_model <- function(pedigree, dam, sire, mom, dad, add_founders, unknown,
                              metafounders, genomic, alpha, tuning, call, whole = TRUE) {
  if (!is.null(mom) || !is.null(dad)) {
    stop("genomic needs a pedigree with identifiers, not mom and dad", call. = FALSE)
  }
  check_blending(alpha)
  tuning <- one_choice(tuning, genomic_tunings, "tuning")
  g <- checked_genomic(genomic)
  a <- NULL
  positions <- NULL
  if (!is.null(metafounders)) {
    # G from frequencies 0.5 is already on the scale of Gamma.
    tuning <- "none"
    if (whole) {
      a <- metafounder_relatedness(pedigree, dam, sire, "additive", NULL, NULL,
                                   add_founders, unknown, NULL, NULL, metafounders)
      ids <- rownames(a)
      at <- genotyped_positions(rownames(g), ids)
      a22 <- a[at, at, drop = FALSE]
    } else {
      founded <- metafounder_model(pedigree, dam, sire, NULL, NULL, add_founders, unknown,
                                   metafounders)
      ids <- c(founded$parents$positions$ids, founded$parents$groups)
      at <- genotyped_positions(rownames(g), ids)
      a22 <- metafounder_block(founded, at)
      rm(founded)
    }
  } else {
    positions <- pedigree_positions(pedigree, dam, sire, NULL, NULL, add_founders, unknown)
    ids <- positions$ids
    at <- genotyped_positions(rownames(g), ids)
    a22 <- relatedness_block(positions, ids[at], NULL, 0L, call)
  }
  dimnames(a22) <- NULL
  release(length(at))
  gw <- blended_genomic(g, a22, alpha, tuning)
  list(ids = ids, at = at, a = a, a22 = a22, gw = gw, positions = positions)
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
# animals. A double matrix comes back as it is, not copied.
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
  # A sum that is not finite finds NA, NaN and infinite values without a
  # logical copy of G.
  if (!is.finite(sum(g)) && (anyNA(g) || any(!is.finite(g)))) {
    stop("genomic must not hold missing or infinite values", call. = FALSE)
  }
  if (!nearly_symmetric(g)) {
    stop("genomic must be symmetric", call. = FALSE)
  }
  if (!is.double(g)) storage.mode(g) <- "double"
  g
}

# isSymmetric()'s test (relative mean difference to t(g) within 100 eps)
# tile by tile: neither all.equal()'s copies nor a transposed copy of G.
# A G made by genomic_relatedness() is exactly symmetric, which a cheaper
# pass finds; the sums are only needed when it is not.
nearly_symmetric <- function(g, width = 512L) {
  if (!is.numeric(g)) return(FALSE)
  if (exactly_symmetric(g, width)) return(TRUE)
  k <- ncol(g)
  starts <- seq.int(1L, k, by = width)
  apart <- 0
  size <- 0
  step <- 0L
  for (a in starts) {
    rows <- a:min(k, a + width - 1L)
    for (b in starts[starts >= a]) {
      cols <- b:min(k, b + width - 1L)
      upper <- g[rows, cols]
      lower <- g[cols, rows]
      twice <- if (a == b) 1 else 2
      apart <- apart + twice * sum(abs(upper - t(lower)), na.rm = TRUE)
      size <- size + sum(abs(upper), na.rm = TRUE) +
        if (a == b) 0 else sum(abs(lower), na.rm = TRUE)
      step <- step + 1L
      tidy(step)
    }
  }
  apart <= 100 * .Machine$double.eps * size
}

# TRUE when every tile equals the transpose of its mirror image.
exactly_symmetric <- function(g, width = 512L) {
  reuse_freed_memory()
  k <- ncol(g)
  starts <- seq.int(1L, k, by = width)
  step <- 0L
  for (a in starts) {
    rows <- a:min(k, a + width - 1L)
    for (b in starts[starts >= a]) {
      cols <- b:min(k, b + width - 1L)
      if (!identical(g[rows, cols], t(g[cols, rows]))) return(FALSE)
      step <- step + 1L
      tidy(step)
    }
  }
  TRUE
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
# Gw = (1 - alpha) G* + alpha A22: one new k x k matrix, the shift and A22
# added into it a slice of columns at a time.
blended_genomic <- function(g, a22, alpha, tuning) {
  scale <- 1
  shift <- 0
  if (tuning == "mean") {
    k <- nrow(g)
    tuned <- genomic_tuning(sum(diag(g)) / k, sum(g) / k^2, sum(diag(a22)) / k,
                            sum(a22) / k^2)
    scale <- tuned$scale
    shift <- tuned$shift
  }
  gw <- g * ((1 - alpha) * scale)
  dimnames(gw) <- NULL
  shift <- (1 - alpha) * shift
  if (alpha == 0 && shift == 0) return(gw)
  slices <- column_slices(ncol(gw))
  for (step in seq_along(slices)) {
    cols <- slices[[step]]
    gw[, cols] <- (gw[, cols] + shift) + alpha * a22[, cols]
    tidy(step)
  }
  release(ncol(gw))
  gw
}

# a and b of G* = a + b G from the means of the diagonals and of all
# entries of G and A22.
genomic_tuning <- function(diag_g, mean_g, diag_a, mean_a) {
  if (abs(diag_g - mean_g) < sqrt(.Machine$double.eps)) {
    stop("genomic cannot be tuned: its diagonal and off-diagonal means are equal; use tuning = \"none\"",
         call. = FALSE)
  }
  scale <- (diag_a - mean_a) / (diag_g - mean_g)
  list(scale = scale, shift = diag_a - scale * diag_g)
}

# The inverse of a symmetric positive definite matrix by its Cholesky
# factor; NULL when it is not positive definite.
spd_inverse <- function(x) {
  factor <- tryCatch(chol(x), error = function(e) NULL)
  if (is.null(factor)) NULL else chol2inv(factor)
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
