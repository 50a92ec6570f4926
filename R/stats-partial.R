# partial_inbreeding(): the part of each individual's inbreeding due to
# alleles from each chosen ancestor (Gulisija and Crow 2007), exact.
#
# For an ancestor a, the partial kinships K_a follow the kinship recurrence
# with a's own alleles the only ones traced: K_a(x, x) = T(x, a) / 2 +
# K_a(m, d) / 2. Such a matrix is T S_a T' with S_a(x) = T(x, a) / 2 -
# (K_a(m, m) + K_a(d, d)) / 4, and F_x(a) = K_a(m, d) = sum_k S_a(k) T(m, k)
# T(d, k). Taking the individuals generation by generation gives every
# S_a(k) before it is needed, for all ancestors at once by matrix
# products. Only the ancestors' descendants take part, through the dense
# block of T among them: memory grows with the square of their number.

partial_inbreeding <- function(pedigree = NULL, ancestors = NULL, dam = NULL,
                               sire = NULL, mom = NULL, dad = NULL,
                               add_founders = FALSE, unknown = NULL) {
  ped <- stats_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown)
  n <- ped$n
  chosen <- if (is.null(ancestors)) {
    which(is.na(ped$mom) & is.na(ped$dad))
  } else {
    unique(chosen_positions(ancestors, ped, "ancestors"))
  }
  result <- matrix(0, n, length(chosen),
                   dimnames = list(stats_names(ped), stats_names(ped, chosen)))
  if (!length(chosen) || !n) {
    return(result)
  }
  # Descendants of the ancestors (themselves included), generation by
  # generation, numbered locally in that order.
  descends <- logical(n + 1L)
  descends[chosen] <- TRUE
  for (wave in ped$waves[-1]) {
    descends[wave] <- descends[wave] | descends[ped$mom0[wave]] | descends[ped$dad0[wave]]
  }
  sorted <- unlist(ped$waves, use.names = FALSE)
  members <- sorted[descends[sorted]]
  size <- length(members)
  if (size > 20000) {
    stop(sprintf("ancestors have %d descendants; at most 20000 are supported", size),
         call. = FALSE)
  }
  local <- rep(size + 1L, n + 1L)
  local[members] <- seq_len(size)
  dam_of <- local[ped$mom0[members]]
  sire_of <- local[ped$dad0[members]]
  generation <- ped$generation[members]
  waves <- split(seq_len(size), generation)

  # gene[k, x] = T(x, k): the expected share of x's genes from k, column by
  # column, a last zero column for parents outside.
  gene <- matrix(0, size, size + 1L)
  for (wave in waves) {
    gene[, wave] <- 0.5 * (gene[, dam_of[wave], drop = FALSE] + gene[, sire_of[wave], drop = FALSE])
    gene[cbind(wave, wave)] <- 1
  }
  from <- t(gene[local[chosen], seq_len(size), drop = FALSE])  # T(x, a)
  partial <- matrix(0, size, length(chosen))
  self <- matrix(0, size + 1L, length(chosen))  # K_a(x, x)
  sampling <- matrix(0, size, length(chosen))   # S_a(x)
  for (wave in waves) {
    m <- dam_of[wave]
    d <- sire_of[wave]
    both <- wave[m <= size & d <= size]
    if (length(both)) {
      pairs <- gene[, dam_of[both], drop = FALSE] * gene[, sire_of[both], drop = FALSE]
      partial[both, ] <- crossprod(pairs, sampling)
    }
    self[wave, ] <- 0.5 * from[wave, , drop = FALSE] + 0.5 * partial[wave, , drop = FALSE]
    sampling[wave, ] <- 0.5 * from[wave, , drop = FALSE] -
      0.25 * (self[m, , drop = FALSE] + self[d, , drop = FALSE])
  }
  result[members, ] <- partial
  result
}
