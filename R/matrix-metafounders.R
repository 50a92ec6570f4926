# Metafounders (Legarra et al. 2015): named pseudo-individuals whose
# relationships among themselves are the matrix Gamma stand in for unknown
# parents. The relationship matrix of the animals and metafounders is
# A = T (D + Q Gamma Q') T' on the animals, T Q Gamma between animals and
# metafounders and Gamma among these, where Q holds 0.5 for every parent
# that is a metafounder and D the Mendelian sampling variances
# 1 - (a_dam + a_sire) / 4 (a metafounder parent contributing its own
# diagonal element of Gamma).

metafounder_precision <- function(pedigree, dam, sire, format, mom, dad,
                                  add_founders, unknown, metafounders) {
  format <- precision_format(format)
  # Only the triplets carry the inbreeding of every animal; otherwise the
  # self-relationships of parents suffice.
  model <- metafounder_model(pedigree, dam, sire, mom, dad, add_founders, unknown,
                             metafounders, all_self = format == "triplets")
  parents <- model$parents
  n <- length(parents$mom)
  triplets <- augmented_triplets(parents$entries, model$sampling)
  # Gamma^-1 in the metafounder block, upper triangle.
  inverse <- solve(model$gamma)
  upper <- which(upper.tri(inverse, diag = TRUE), arr.ind = TRUE)
  triplets$i <- c(triplets$i, n + upper[, 1])
  triplets$j <- c(triplets$j, n + upper[, 2])
  triplets$x <- c(triplets$x, inverse[upper])
  f <- stats::setNames(model$self - 1, parents$positions$ids)
  augmented_form(triplets, f, c(parents$positions$ids, parents$groups), format)
}

metafounder_relatedness <- function(pedigree, dam, sire, metric, mom, dad,
                                    add_founders, unknown, among, with,
                                    metafounders) {
  code <- metric_code(metric)
  if (!is.null(among) || !is.null(with)) {
    stop("among and with cannot be given with metafounders", call. = FALSE)
  }
  model <- metafounder_model(pedigree, dam, sire, mom, dad, add_founders, unknown,
                             metafounders)
  n <- length(model$self)
  descent <- model$descent
  rank <- descent$rank
  # T D T' by two triangular solves in parents-first order, then the
  # metafounders' part (T Q) Gamma (T Q)'.
  half <- Matrix::solve(descent$lower, diag(model$sampling[descent$order], n, n))
  within <- as.matrix(Matrix::solve(descent$lower, t(as.matrix(half))))[rank, rank]
  rm(half)
  spread <- model$contribution %*% model$gamma
  a <- rbind(cbind(within + tcrossprod(spread, model$contribution), spread),
             cbind(t(spread), model$gamma))
  ids <- c(model$parents$positions$ids, model$parents$groups)
  dimnames(a) <- list(ids, ids)
  everyone <- seq_len(nrow(a))
  block_metric(a, everyone, everyone, diag(a), code)
}

# Gamma checked: a symmetric positive definite matrix named by the
# metafounders.
metafounder_gamma <- function(gamma) {
  if (!(is.matrix(gamma) || methods::is(gamma, "Matrix"))) {
    stop("metafounders must be a matrix named by the metafounders", call. = FALSE)
  }
  gamma <- as.matrix(gamma)
  names <- rownames(gamma)
  if (!is.numeric(gamma) || nrow(gamma) != ncol(gamma) || nrow(gamma) == 0 ||
      is.null(names) || !identical(names, colnames(gamma))) {
    stop("metafounders must be a square numeric matrix with the metafounder names as row and column names",
         call. = FALSE)
  }
  if (any(!is.finite(gamma)) || !isSymmetric(unname(gamma))) {
    stop("metafounders must be a symmetric matrix of finite numbers", call. = FALSE)
  }
  if (inherits(try(chol(gamma), silent = TRUE), "try-error")) {
    stop("metafounders must be positive definite", call. = FALSE)
  }
  storage.mode(gamma) <- "double"
  gamma
}

# Everything both results need: the parents read with the metafounders in
# their places, the factor T^-1, the contributions C = T Q of the
# metafounders to every animal, the animals' self-relationships and the
# Mendelian sampling variances.
metafounder_model <- function(pedigree, dam, sire, mom, dad, add_founders, unknown,
                              metafounders, all_self = FALSE) {
  if (!is.null(mom) || !is.null(dad)) {
    stop("metafounders need a pedigree with identifiers, not mom and dad", call. = FALSE)
  }
  gamma <- metafounder_gamma(metafounders)
  parents <- grouped_parents(pedigree, dam, sire, add_founders, unknown,
                             rownames(gamma), "metafounders (names of Gamma)",
                             all_owners = TRUE)
  n <- length(parents$mom)
  k <- nrow(gamma)
  generation <- generation_numbers(parents$mom, parents$dad, parents$positions$ids)
  descent <- descent_factor(parents$mom, parents$dad, generation)
  dam_mf <- parents$dam_group
  sire_mf <- parents$sire_group
  with_dam <- which(!is.na(dam_mf))
  with_sire <- which(!is.na(sire_mf))
  # Q as a dense n x k block: the solve then stays dense, without the
  # sorting a sparse result needs.
  q <- matrix(0, n, k)
  q[cbind(descent$rank[with_dam], dam_mf[with_dam])] <- 0.5
  at <- cbind(descent$rank[with_sire], sire_mf[with_sire])
  q[at] <- q[at] + 0.5
  contribution <- Matrix::solve(descent$lower, q)@x
  dim(contribution) <- c(n, k)
  contribution <- contribution[descent$rank, , drop = FALSE]
  extra <- function(mf) ifelse(is.na(mf), 0, diag(gamma)[pmax(mf, 1L)])
  wanted <- rep(all_self, n)
  wanted[c(parents$mom, parents$dad)] <- TRUE
  own <- metafounder_self(parents, gamma, contribution, descent, generation,
                          extra(dam_mf), extra(sire_mf), wanted)
  list(parents = parents, gamma = gamma, descent = descent,
       contribution = contribution, self = own$self, sampling = own$sampling)
}

# T^-1 = I - P/2 as a sparse lower triangular matrix in a parents-first
# order (by generation); rank is the place of each individual in it.
descent_factor <- function(mom, dad, generation) {
  n <- length(mom)
  first <- order(generation, method = "radix")
  rank <- integer(n)
  rank[first] <- seq_len(n)
  lower <- descent_triangles(mom, dad, rank, upper = FALSE)$lower
  list(lower = lower, order = first, rank = rank)
}

# Self-relationships a_pp (of the wanted animals, NA for others) and
# Mendelian sampling variances of all animals,
# a generation at a time: a_pp = sum_j T_pj^2 d_j + c_p' Gamma c_p over the
# ancestors j of p, where d_j needs only the self-relationships of j's
# parents, all of earlier generations. The rows of T of a batch of animals
# come from one sparse triangular solve with unit columns, whose result has
# nonzeros only at their ancestors.
metafounder_self <- function(parents, gamma, contribution, descent, generation,
                             extra_mom, extra_dad, wanted) {
  mom <- parents$mom
  dad <- parents$dad
  n <- length(mom)
  quad <- rowSums((contribution %*% gamma) * contribution)
  upper <- Matrix::t(descent$lower)
  rank <- descent$rank
  self <- rep(NA_real_, n)
  sampling <- numeric(n)
  sampling_ranked <- numeric(n)
  # Batches of about this many ancestors' entries keep memory modest.
  budget <- 2e7
  chunk <- 4096
  members <- split(seq_len(n), generation)
  for (batch in members) {
    sampling[batch] <- mendelian_sampling(mom[batch], dad[batch], self, extra_mom[batch],
                                          extra_dad[batch])
    sampling_ranked[rank[batch]] <- sampling[batch]
    founder <- is.na(mom[batch]) & is.na(dad[batch])
    self[batch[founder]] <- sampling[batch[founder]] + quad[batch[founder]]
    rest <- batch[!founder & wanted[batch]]
    while (length(rest)) {
      take <- rest[seq_len(min(length(rest), chunk))]
      rest <- rest[-seq_along(take)]
      rows <- Matrix::solve(upper, unit_columns(n, rank[take]))
      # The next batch sized by the ancestors found in this one.
      chunk <- max(16, floor(budget / max(1, length(rows@x) / length(take))))
      rows@x <- rows@x^2 * sampling_ranked[rows@i + 1L]
      self[take] <- Matrix::colSums(rows) + quad[take]
    }
  }
  list(self = self, sampling = sampling)
}
