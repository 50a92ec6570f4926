# The APY inverse of G (Misztal et al. 2014) for many genotyped animals:
# with core animals c and the rest n, G^-1 = [Gcc^-1 0; 0 0] +
# [-Gcc^-1 Gcn; I] M^-1 [-Gnc Gcc^-1, I], M the diagonal of
# g_ii - g_ic Gcc^-1 g_ci, built without the whole G.

apy_precision <- function(pedigree, dam, sire, format, mom, dad, add_founders, unknown,
                          genomic, core, alpha, tuning, tau, omega, call) {
  model <- apy_model(pedigree, dam, sire, mom, dad, add_founders, unknown, genomic, core,
                     alpha, tuning, call)
  positions <- model$positions
  factors <- model$factors
  core_at <- model$core_at
  rest_at <- model$rest_at
  cc_inverse <- model$cc_inverse
  p <- model$p
  m <- model$m
  rm(model)
  everyone <- c(core_at, rest_at)
  # P M^-1, and the core block of G_APY^-1.
  p <- p / m
  core_block <- cc_inverse + crossprod(p, p * m)
  rm(cc_inverse)
  release(length(everyone))
  # A22 by blocks of relationships and its Cholesky inverse measured faster
  # than the route through the sparse A^-1 (bench/genomic.R).
  a22 <- relatedness_block(positions, positions$ids[everyone], NULL, 0L, call)
  dimnames(a22) <- NULL
  a22_inverse <- spd_inverse_of("a22", environment())
  if (is.null(a22_inverse)) {
    stop("the relationships among the genotyped animals are singular", call. = FALSE)
  }
  block <- apy_block(environment(), core_block, p, m, tau, omega)
  rm(core_block, p)
  release(length(everyone))
  layout <- if (format == "general") "general" else "symmetric"
  a_inverse <- precision(pedigree, dam, sire, format = layout, add_founders = add_founders,
                         unknown = unknown)
  h_inverse <- with_dense_block(a_inverse, block, everyone)
  rm(block, a_inverse)
  f <- if (format == "triplets") stats::setNames(factors$f, positions$ids)
  precision_form(h_inverse, format, f)
}

# tau G_APY^-1 - omega A22^-1 written over A22^-1 (the variable a22_inverse
# of env, core first) a slice of columns at a time: G_APY^-1 has the core
# block, -P M^-1 (pm) below it and its transpose beside it, and the
# diagonal M^-1 among the others. Only A22^-1 is k x k.
apy_block <- function(env, core_block, pm, m, tau, omega) {
  block <- get("a22_inverse", envir = env)
  rm(list = "a22_inverse", envir = env)
  total <- ncol(block)
  k <- ncol(core_block)
  core <- seq_len(k)
  rest <- seq.int(k + 1L, length.out = total - k)
  slices <- column_slices(total)
  for (step in seq_along(slices)) {
    cols <- slices[[step]]
    block[, cols] <- -omega * block[, cols]
    to_core <- cols[cols <= k]
    if (length(to_core)) {
      block[core, to_core] <- block[core, to_core] + tau * core_block[, to_core]
      block[rest, to_core] <- block[rest, to_core] - tau * pm[, to_core]
    }
    to_rest <- cols[cols > k]
    if (length(to_rest)) {
      block[core, to_rest] <- block[core, to_rest] - tau * t(pm[to_rest - k, , drop = FALSE])
      diagonal <- cbind(to_rest, to_rest)
      block[diagonal] <- block[diagonal] + tau / m[to_rest - k]
    }
    tidy(step)
  }
  block
}

# From genotypes (or G itself): G among all genotyped (core first) and the
# core, the diagonal and the sum of all entries of G. Genotypes are read
# one block of markers at a time, so the whole G is never formed.
apy_genomic_parts <- function(genomic, core) {
  square <- is.matrix(genomic) && nrow(genomic) == ncol(genomic) &&
    !is.null(rownames(genomic)) && identical(rownames(genomic), colnames(genomic)) &&
    nearly_symmetric(genomic)
  if (square) {
    g <- checked_genomic(genomic)
    ids <- rownames(g)
    core <- checked_core(core, ids)
    order <- c(match(core, ids), which(!ids %in% core))
    return(list(ids = ids[order], core = core,
                g_gc = unname(g[order, core, drop = FALSE]),
                diag = unname(diag(g)[order]), total = sum(g)))
  }
  source <- genotype_source(genomic)
  core <- checked_core(core, source$ids)
  order <- c(match(core, source$ids), which(!source$ids %in% core))
  markers <- marker_summary(source, NULL)
  p <- markers$p
  kept <- which(p > 0 & p < 1 & !markers$monomorphic)
  if (!length(kept)) {
    stop("genotypes has no polymorphic marker: all markers are monomorphic", call. = FALSE)
  }
  k <- length(core)
  g_gc <- matrix(0, source$n, k)
  d <- numeric(source$n)
  sums <- 0
  # Blocks of markers and products of at most 2^25 doubles: G's block over
  # all genotyped and the core is added to in place, never copied whole.
  doubles <- min(genomic_block_doubles(source$n), 2^25)
  chunks <- column_slices(k, doubles, rows = source$n)
  for (cols in marker_blocks(source, kept, doubles)) {
    z <- source$block(cols)[order, , drop = FALSE]
    z <- z - rep(2 * p[cols], each = nrow(z))
    if (anyNA(z)) z[is.na(z)] <- 0
    for (chunk in chunks) {
      g_gc[, chunk] <- g_gc[, chunk] + tcrossprod(z, z[chunk, , drop = FALSE])
    }
    d <- d + rowSums(z * z)
    sums <- sums + sum(colSums(z)^2)
    # Each block's copies are garbage of a few hundred MB. (Not rm(): a
    # function that calls it keeps its frame's references on return, and
    # the caller's first write to G's block would copy it.)
    z <- NULL
    release(full = FALSE)
  }
  scale <- 2 * sum(p[kept] * (1 - p[kept]))
  for (chunk in chunks) g_gc[, chunk] <- g_gc[, chunk] / scale
  list(ids = source$ids[order], core = core, g_gc = g_gc, diag = d / scale,
       total = sums / scale)
}

checked_core <- function(core, ids) {
  core <- id_text(core, "core")
  if (!length(core) || anyNA(core)) {
    stop("core must hold ids of genotyped animals", call. = FALSE)
  }
  repeated <- core[duplicated(core)]
  if (length(repeated)) {
    stop(sprintf("core has repeated ids: %s", quoted_five(repeated)), call. = FALSE)
  }
  outside <- core[!core %in% ids]
  if (length(outside)) {
    stop(sprintf("core has ids that are not genotyped: %s", quoted_five(outside)),
         call. = FALSE)
  }
  core
}

# The blended APY pieces, core first: the pedigree, Gcc^-1 and its
# factor, P = Gnc Gcc^-1 and the diagonal m.
apy_model <- function(pedigree, dam, sire, mom, dad, add_founders, unknown, genomic, core,
                      alpha, tuning, call) {
  if (!is.null(mom) || !is.null(dad)) {
    stop("genomic needs a pedigree with identifiers, not mom and dad", call. = FALSE)
  }
  check_blending(alpha)
  tuning <- one_choice(tuning, genomic_tunings, "tuning")
  parts <- apy_genomic_parts(genomic, core)
  release(nrow(parts$g_gc))
  positions <- pedigree_positions(pedigree, dam, sire, NULL, NULL, add_founders, unknown)
  at <- genotyped_positions(parts$ids, positions$ids)
  is_core <- parts$ids %in% parts$core
  core_at <- at[is_core]
  rest_at <- at[!is_core]
  # The pedigree blocks that blending and tuning need: A among all
  # genotyped and the core, the diagonal, and the sum of A22.
  a_gc <- relatedness_block(positions, positions$ids[c(core_at, rest_at)],
                            positions$ids[core_at], 0L, call)
  release(length(at))
  ped <- checked_parents(positions)
  factors <- colleau_factors(ped, call)
  a_diag <- 1 + factors$f[c(core_at, rest_at)]
  indicator <- matrix(0, length(ped$mom), 1L)
  indicator[at, 1L] <- 1
  a_sum <- sum(colleau_product(factors, indicator)[at, 1L])
  k <- length(core_at)
  # Taken out of the list, so that the writes below do not copy it.
  g_gc <- parts$g_gc
  parts$g_gc <- NULL
  g_nn <- parts$diag[-seq_len(k)]
  scale <- 1
  shift <- 0
  if (tuning == "mean") {
    m <- length(at)
    mean_a <- a_sum / m^2
    diag_a <- mean(a_diag)
    tuned <- genomic_tuning(mean(parts$diag), parts$total / m^2, diag_a, mean_a)
    scale <- tuned$scale
    shift <- tuned$shift
    g_nn <- shift + scale * g_nn
  }
  # G's blocks are tuned and blended in place, a slice of columns at a
  # time: at 30,000 genotyped and 5,000 core each copy is 1.2 GB.
  rm(parts)
  if (tuning == "mean" || alpha > 0) {
    slices <- column_slices(ncol(g_gc), rows = nrow(g_gc))
    for (step in seq_along(slices)) {
      cols <- slices[[step]]
      g_gc[, cols] <- (1 - alpha) * (shift + scale * g_gc[, cols]) + alpha * a_gc[, cols]
      tidy(step)
    }
    g_nn <- (1 - alpha) * g_nn + alpha * a_diag[-seq_len(k)]
  }
  rm(a_gc)
  release(length(at))
  g_cc <- g_gc[seq_len(k), , drop = FALSE]
  g_nc <- g_gc[-seq_len(k), , drop = FALSE]
  rm(g_gc)
  release(k)
  cc_factor <- tryCatch(chol(g_cc), error = function(e) NULL)
  if (is.null(cc_factor)) {
    stop("genomic is not positive definite after blending; give a larger alpha", call. = FALSE)
  }
  cc_inverse <- chol2inv(cc_factor)
  rm(g_cc)
  # P = Gnc Gcc^-1; m_i = g_ii - p_i' g_ci.
  p <- g_nc %*% cc_inverse
  products <- numeric(nrow(p))
  slices <- column_slices(ncol(p), rows = nrow(p))
  for (step in seq_along(slices)) {
    cols <- slices[[step]]
    products <- products + rowSums(p[, cols, drop = FALSE] * g_nc[, cols, drop = FALSE])
    tidy(step)
  }
  m <- g_nn - products
  if (any(m <= 0)) {
    stop("genomic is not positive definite after blending; give a larger alpha", call. = FALSE)
  }
  rm(g_nc)
  release(length(at))
  list(positions = positions, factors = factors, core_at = core_at, rest_at = rest_at,
       cc_factor = cc_factor, cc_inverse = cc_inverse, p = p, m = m)
}
