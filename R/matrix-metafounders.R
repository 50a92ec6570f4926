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
  ids <- c(parents$positions$ids, parents$groups)
  inverse <- solve(model$gamma)
  if (format == "triplets") {
    triplets <- henderson_triplets(model$dam_node, model$sire_node, model$sampling, inverse)
    f <- stats::setNames(model$self - 1, parents$positions$ids)
    return(augmented_form(triplets, f, ids, format))
  }
  # The compressed upper triangle straight from 0-based triplets, which
  # spares copies of the largest vectors.
  triplets <- henderson_triplets(model$dam_node, model$sire_node, model$sampling, inverse,
                                 base = 0L)
  triangle <- methods::new("dsTMatrix")
  triangle@Dim <- rep(length(ids), 2L)
  triangle@Dimnames <- list(ids, ids)
  triangle@uplo <- "U"
  triangle@i <- triplets$i
  triangle@j <- triplets$j
  triangle@x <- triplets$x
  rm(triplets)
  upper <- methods::as(triangle, "CsparseMatrix")
  rm(triangle)
  switch(format,
    general = methods::as(upper, "generalMatrix"),
    symmetric = upper,
    asreml = asreml_precision(list(i = upper@i, p = upper@p, x = upper@x), ids)
  )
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
  parents <- model$parents
  n <- length(parents$mom)
  k <- nrow(model$gamma)
  generation <- generation_numbers(parents$mom, parents$dad, parents$positions$ids)
  descent <- descent_factor(parents$mom, parents$dad, generation)
  rank <- descent$rank
  # The contributions C = T Q of the metafounders, Q holding 0.5 for every
  # parent that is a metafounder.
  q <- matrix(0, n, k)
  for (node in list(model$dam_node, model$sire_node)) {
    at <- which(node > n)
    cells <- cbind(rank[at], node[at] - n)
    q[cells] <- q[cells] + 0.5
  }
  contribution <- as.matrix(Matrix::solve(descent$lower, q))[rank, , drop = FALSE]
  # T D T' by two triangular solves in parents-first order, then the
  # metafounders' part (T Q) Gamma (T Q)'.
  half <- Matrix::solve(descent$lower, diag(model$sampling[descent$order], n, n))
  within <- as.matrix(Matrix::solve(descent$lower, t(as.matrix(half))))[rank, rank]
  rm(half)
  spread <- contribution %*% model$gamma
  a <- rbind(cbind(within + tcrossprod(spread, contribution), spread),
             cbind(t(spread), model$gamma))
  ids <- c(parents$positions$ids, parents$groups)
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
  # Singular by rounding passes chol() but not the inverse: the smallest
  # eigenvalue must stand clear of the rounding of the largest.
  values <- eigen(unname(gamma), symmetric = TRUE, only.values = TRUE)$values
  if (values[length(values)] <= max(abs(values)) * nrow(gamma) * 100 * .Machine$double.eps) {
    stop("metafounders must be positive definite", call. = FALSE)
  }
  # An animal whose parents' self-relationships add up to 4 has no
  # Mendelian sampling left: its row of A repeats its parents' and the
  # inverse does not exist. Diagonal values below 2 keep every animal below
  # that bound.
  if (any(diag(gamma) >= 2)) {
    stop(sprintf("metafounders must have diagonal values below 2 (found %s at %s)",
                 format(max(diag(gamma))), quoted_five(rownames(gamma)[diag(gamma) >= 2])),
         call. = FALSE)
  }
  storage.mode(gamma) <- "double"
  gamma
}

# Everything both results need: the parents read with the metafounders in
# their places, each parent as a node (an animal's position, n + k for
# metafounder k, NA if unknown), the self-relationships (of the parents, or
# of all animals when all_self) and the Mendelian sampling variances.
metafounder_model <- function(pedigree, dam, sire, mom, dad, add_founders, unknown,
                              metafounders, all_self = FALSE) {
  if (!is.null(mom) || !is.null(dad)) {
    stop("metafounders need a pedigree with identifiers, not mom and dad", call. = FALSE)
  }
  gamma <- metafounder_gamma(metafounders)
  parents <- grouped_parents(pedigree, dam, sire, add_founders, unknown,
                             rownames(gamma), "metafounders (names of Gamma)",
                             with_entries = FALSE)
  n <- length(parents$mom)
  parent_node <- function(animal, side) {
    animal[side$rows] <- n + side$group
    animal
  }
  dam_node <- parent_node(parents$mom, parents$dam_side)
  sire_node <- parent_node(parents$dad, parents$sire_side)
  wanted <- rep(all_self, n)
  wanted[c(parents$mom, parents$dad)] <- TRUE
  self <- metafounder_self(dam_node, sire_node, gamma, wanted, parents$positions$ids)
  # A metafounder parent contributes its diagonal element of Gamma.
  known <- c(self, diag(gamma))
  sampling <- 1 - (node_value(known, dam_node) + node_value(known, sire_node)) * 0.25
  list(parents = parents, gamma = gamma, dam_node = dam_node, sire_node = sire_node,
       self = self, sampling = sampling)
}

# Values at nodes, 0 for an unknown parent (NA node).
node_value <- function(values, node) {
  out <- values[node]
  out[is.na(node)] <- 0
  out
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

# Self-relationships a_pp of the wanted animals (NA for others), which must
# include the parents of each wanted animal (parents of parents are
# parents). Only the wanted animals and the metafounders enter: the
# metafounders are the first k nodes, the animals follow by generation.
# a_pp = sum_j T_pj^2 d_j + c_p' Gamma c_p over the ancestors j of p, with
# c_p the entries of T at the metafounders; d_j needs only the
# self-relationships of j's parents, all of earlier generations. The rows of
# a batch of animals come from one sparse triangular solve with unit columns
# in (T^-1)' whose column j is divided by sqrt(d_j) (1 at a metafounder),
# giving sqrt(d_j) T_pj at the ancestors j only.
metafounder_self <- function(dam_node, sire_node, gamma, wanted, ids) {
  n <- length(dam_node)
  k <- nrow(gamma)
  members <- which(wanted)
  m <- length(members)
  if (m == 0L) {
    return(rep(NA_real_, n))
  }
  # Nodes renumbered: metafounders 1..k, wanted animals k + 1..k + m.
  place <- c(integer(n), seq_len(k))
  place[members] <- k + seq_len(m)
  mom <- place[dam_node[members]]
  dad <- place[sire_node[members]]
  animal_parent <- function(node) {
    node <- node - k
    node[!is.na(node) & node < 1L] <- NA_integer_
    node
  }
  generation <- generation_numbers(animal_parent(mom), animal_parent(dad), ids[members])
  first <- order(generation, method = "radix")
  rank <- c(seq_len(k), k + order(first))
  mom <- rank[mom[first]]
  dad <- rank[dad[first]]
  upper <- parent_columns(mom, dad, k)
  counts <- column_sizes(upper@p)
  own <- rep(NA_real_, k + m)
  own[seq_len(k)] <- diag(gamma)
  # The metafounders' entries c enter squared by the column sums; the rest
  # of c' Gamma c is c' (Gamma - I) c.
  beyond <- gamma - diag(k)
  # Batches of about this many ancestors' entries: each solve and the
  # sorting of its result cost the size of the factor besides, while large
  # results fall out of the cache (about 3e5 is fastest at 1e6 animals).
  budget <- 2.5e5
  chunk <- 1024
  ends <- cumsum(tabulate(generation + 1L))
  starts <- c(1L, ends[-length(ends)] + 1L)
  for (g in seq_along(ends)) {
    rest <- k + seq.int(starts[g], length.out = ends[g] - starts[g] + 1L)
    at <- rest - k
    sampling <- 1 - (node_value(own, mom[at]) + node_value(own, dad[at])) * 0.25
    entries <- seq.int(upper@p[rest[1]] + 1L, upper@p[rest[length(rest)] + 1L])
    upper@x[entries] <- upper@x[entries] / rep.int(sqrt(sampling), counts[rest])
    if (g == 1L) {
      # No parent among the animals: a_pp = 1 + a_sd / 2, a_sd from Gamma
      # when both parents are metafounders, 0 otherwise.
      both <- which(!is.na(mom[at]) & !is.na(dad[at]))
      own[rest] <- 1
      own[rest[both]] <- 1 + 0.5 * gamma[cbind(mom[at[both]], dad[at[both]])]
      next
    }
    while (length(rest)) {
      take <- rest[seq_len(min(length(rest), chunk))]
      rest <- rest[-seq_along(take)]
      rows <- Matrix::solve(upper, unit_columns(k + m, take))
      # The next batch sized by the ancestors found in this one.
      chunk <- max(16, floor(budget / max(1, length(rows@x) / length(take))))
      at_mf <- which(rows@i < k)
      contribution <- matrix(0, length(take), k)
      contribution[cbind(findInterval(at_mf - 1L, rows@p), rows@i[at_mf] + 1L)] <-
        rows@x[at_mf]
      rows@x <- rows@x * rows@x
      own[take] <- Matrix::colSums(rows) + rowSums((contribution %*% beyond) * contribution)
    }
  }
  self <- rep(NA_real_, n)
  self[members[first]] <- own[k + seq_len(m)]
  self
}

# (T^-1)' of nodes in a parents-first order (the first k without parents)
# as an upper triangular compressed matrix, built column by column: the
# parents' rows (-0.5 each, -1 for one parent in both places), then the
# diagonal.
parent_columns <- function(mom, dad, k) {
  m <- length(mom)
  low <- pmin(mom, dad)
  high <- pmax(mom, dad)
  low[is.na(low)] <- mom[is.na(low)]
  low[is.na(low)] <- dad[is.na(low)]
  both <- !is.na(mom) & !is.na(dad)
  same <- both & mom == dad
  high[!both | same] <- NA_integer_
  rows <- rbind(low, high, k + seq_len(m))
  coef <- rbind(ifelse(same, -1, -0.5), -0.5, 1)
  kept <- !is.na(rows)
  counts <- c(rep(1L, k), 1L + (!is.na(low)) + (!is.na(high)))
  # Slots assigned one by one skip the validity scan, which the
  # construction makes needless.
  upper <- methods::new("dtCMatrix")
  upper@Dim <- c(k + m, k + m)
  upper@uplo <- "U"
  upper@p <- c(0L, cumsum(counts))
  upper@i <- c(seq_len(k), rows[kept]) - 1L
  upper@x <- c(rep(1, k), coef[kept])
  upper
}

# Henderson's rules for every animal: c c' / d over its entries c (1 at
# itself, -0.5 at each parent node, -1 at a node that is both parents), as
# upper-triangle triplets, followed by those of inverse (Gamma^-1) in the
# block of the metafounders. The diagonal comes summed per node, which
# keeps the triplets fewer and their vectors small enough to be reused.
# Places count from base (1, or 0 for the slots of a sparse matrix).
henderson_triplets <- function(dam_node, sire_node, sampling, inverse, base = 1L) {
  n <- length(dam_node)
  k <- nrow(inverse)
  weight <- 1 / sampling
  same <- which(dam_node == sire_node)
  sire_node[same] <- NA_integer_
  has_dam <- which(!is.na(dam_node))
  has_sire <- which(!is.na(sire_node))
  pair <- has_dam[!is.na(sire_node[has_dam])]
  d <- dam_node[has_dam]
  s <- sire_node[has_sire]
  # The dam's coefficient c is -1 for a parent in both places, else -0.5:
  # c / d off the diagonal, c^2 / d on it.
  dam_value <- -0.5 * weight
  dam_value[same] <- -weight[same]
  dam_square <- 0.25 * weight
  dam_square[same] <- weight[same]
  dam_value <- dam_value[has_dam]
  diagonal <- c(weight, numeric(k)) +
    node_sums(c(d, s), c(dam_square[has_dam], 0.25 * weight[has_sire]), n + k)
  shift <- 1L - base
  block <- which(upper.tri(inverse, diag = TRUE), arr.ind = TRUE)
  everyone <- seq_len(n + k) - shift
  d <- d - shift
  s <- s - shift
  dm <- dam_node[pair] - shift
  sm <- sire_node[pair] - shift
  of_dam <- has_dam - shift
  of_sire <- has_sire - shift
  list(i = c(everyone, pmin(of_dam, d), pmin(of_sire, s), pmin(dm, sm), n + block[, 1] - shift),
       j = c(everyone, pmax(of_dam, d), pmax(of_sire, s), pmax(dm, sm), n + block[, 2] - shift),
       x = c(diagonal, dam_value, -0.5 * weight[has_sire],
             0.25 * weight[pair], inverse[block]))
}

# Sums of values by node (1..size), as a plain vector; the duplicates are
# summed by the conversion of a one-column sparse matrix.
node_sums <- function(at, values, size) {
  column <- methods::new("dgTMatrix")
  column@Dim <- c(as.integer(size), 1L)
  column@i <- as.integer(at) - 1L
  column@j <- integer(length(at))
  column@x <- values
  column <- methods::as(column, "CsparseMatrix")
  out <- numeric(size)
  out[column@i + 1L] <- column@x
  out
}
