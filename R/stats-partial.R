# partial_inbreeding(): the part of each individual's inbreeding due to
# alleles from each chosen ancestor (Gulisija and Crow 2007), exact.
#
# For an ancestor a, the partial kinships K_a follow the kinship recurrence
# with a's own alleles the only ones traced: K_a(x, x) = T(x, a) / 2 +
# K_a(m, d) / 2. Such a matrix is T S_a T' with S_a(x) = T(x, a) / 2 -
# (K_a(m, m) + K_a(d, d)) / 4, and F_x(a) = K_a(m, d) = sum_k S_a(k) T(m, k)
# T(d, k). Taking the individuals generation by generation gives every
# S_a(k) before it is needed, for all ancestors at once by matrix
# products. Only the ancestors' descendants take part.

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
  local <- rep(size + 1L, n + 1L)
  local[members] <- seq_len(size)
  family <- list(dam = local[ped$mom0[members]], sire = local[ped$dad0[members]],
                 waves = split(seq_len(size), ped$generation[members]),
                 chosen = local[chosen])
  # The dense block of T among the descendants is fastest while small;
  # beyond, sparse rows of T a piece at a time keep memory linear.
  dense_limit <- getOption("kinwise.partial_dense_size", 2000)
  result[members, ] <- if (size <= dense_limit) {
    partial_dense(family)
  } else {
    partial_pieces(family)
  }
  result
}

# All at once through gene[k, x] = T(x, k) among the descendants (parents
# outside point at a last zero column): memory grows with size^2.
partial_dense <- function(family) {
  dam_of <- family$dam
  sire_of <- family$sire
  size <- length(dam_of)
  gene <- matrix(0, size, size + 1L)
  for (wave in family$waves) {
    gene[, wave] <- 0.5 * (gene[, dam_of[wave], drop = FALSE] + gene[, sire_of[wave], drop = FALSE])
    gene[cbind(wave, wave)] <- 1
  }
  from <- t(gene[family$chosen, seq_len(size), drop = FALSE])  # T(x, a)
  partial_waves(family, from, function(both) {
    pairs <- gene[, dam_of[both], drop = FALSE] * gene[, sire_of[both], drop = FALSE]
    function(sampling) crossprod(pairs, sampling)
  })
}

# The same sums from sparse rows of T: the rows of the parents of a piece
# of a generation come from one triangular solve with unit columns in
# (T^-1)', holding only their ancestors among the descendants. Memory is
# that of the results (size x ancestors) and of one piece.
partial_pieces <- function(family) {
  dam_of <- family$dam
  sire_of <- family$sire
  size <- length(dam_of)
  inside <- function(node) ifelse(node > size, NA_integer_, node)
  upper <- parent_columns(inside(dam_of), inside(sire_of), 0L)
  # T(x, a) generation by generation, an extra zero row for outside.
  from <- matrix(0, size + 1L, length(family$chosen))
  own <- cbind(family$chosen, seq_along(family$chosen))
  for (wave in family$waves) {
    from[wave, ] <- 0.5 * (from[dam_of[wave], , drop = FALSE] +
                             from[sire_of[wave], , drop = FALSE])
    mine <- own[own[, 1] %in% wave, , drop = FALSE]
    from[mine] <- 1
  }
  budget <- getOption("kinwise.partial_piece_entries", 2.5e6)
  partial_waves(family, from[seq_len(size), , drop = FALSE], function(both) {
    function(sampling) {
      out <- matrix(0, length(both), ncol(sampling))
      chunk <- 256
      done <- 0L
      while (done < length(both)) {
        take <- done + seq_len(min(length(both) - done, chunk))
        m <- dam_of[both[take]]
        d <- sire_of[both[take]]
        parents <- unique(c(m, d))
        rows <- Matrix::solve(upper, unit_columns(size, parents))
        pairs <- rows[, match(m, parents), drop = FALSE] * rows[, match(d, parents), drop = FALSE]
        out[take, ] <- as.matrix(Matrix::crossprod(pairs, sampling))
        # The next piece sized by the ancestors found in this one.
        chunk <- max(1, floor(budget / max(1, length(rows@x) / length(parents))))
        done <- max(take)
      }
      out
    }
  })
}

# The recurrence over generations, given T(x, a) and a way to form
# sum_k T(m, k) T(d, k) S_a(k) for the individuals `both` with both
# parents among the descendants.
partial_waves <- function(family, from, pair_sums) {
  dam_of <- family$dam
  sire_of <- family$sire
  size <- length(dam_of)
  partial <- matrix(0, size, ncol(from))
  self <- matrix(0, size + 1L, ncol(from))  # K_a(x, x)
  sampling <- matrix(0, size, ncol(from))   # S_a(x)
  for (wave in family$waves) {
    m <- dam_of[wave]
    d <- sire_of[wave]
    both <- wave[m <= size & d <= size]
    if (length(both)) {
      partial[both, ] <- as.matrix(pair_sums(both)(sampling))
    }
    self[wave, ] <- 0.5 * from[wave, , drop = FALSE] + 0.5 * partial[wave, , drop = FALSE]
    sampling[wave, ] <- 0.5 * from[wave, , drop = FALSE] -
      0.25 * (self[m, , drop = FALSE] + self[d, , drop = FALSE])
  }
  partial
}
