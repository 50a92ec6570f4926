# dominance(): the dominance relationship matrix, from the additive
# relationships among the parents of the individuals wanted, so a block
# among a few thousand individuals of a large pedigree needs only the block
# among their parents.

dominance <- function(pedigree = NULL, dam = NULL, sire = NULL, among = NULL,
                      mom = NULL, dad = NULL, add_founders = FALSE, unknown = NULL) {
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders, unknown)
  ped <- checked_parents(positions)
  n <- length(ped$mom)
  whole <- is.null(among)
  chosen <- if (whole) seq_len(n) else chosen_positions(among, ped, "among")
  parents <- unique(c(ped$mom[chosen], ped$dad[chosen]))
  parents <- sort(parents[!is.na(parents)])
  if (whole) {
    # The dense additive matrix, the result, and the parents' block twice
    # (padded for unknown parents), with room for the column blocks.
    check_memory(8 * (2 * as.double(n)^2 + 2 * (length(parents) + 1)^2) +
                   40 * min(as.double(n)^2, block_doubles),
                 sprintf("the whole dominance matrix of %s individuals",
                         format(n, big.mark = ",")),
                 "choose the individuals wanted with among")
    # The whole matrix also refuses loops anywhere in the pedigree.
    additive <- withCallingHandlers(
      .Call(`_kinwise_relatedness_cpp`, ped$mom, ped$dad, 0L),
      error = batch_error_handler(positions, sys.call())
    )
    f <- diag(additive) - 1.0
    among_parents <- additive[parents, parents, drop = FALSE]
    rm(additive)
  } else if (length(parents)) {
    named <- if (is.null(ped$ids)) parents else ped$ids[parents]
    among_parents <- unname(relatedness_block(positions, named, NULL, 0L, sys.call()))
  } else {
    among_parents <- matrix(0.0, 0L, 0L)
  }
  result <- dominance_block(ped, chosen, parents, among_parents)
  dam_at <- match(ped$mom[chosen], parents)
  sire_at <- match(ped$dad[chosen], parents)
  if (!whole) {
    # Inbreeding of the chosen: half the relationship of their parents.
    f <- numeric(n)
    both <- !is.na(dam_at) & !is.na(sire_at)
    f[chosen[both]] <- among_parents[cbind(dam_at[both], sire_at[both])] * 0.5
  }
  diag(result) <- 1.0 - f[chosen]
  # An individual chosen more than once is itself at each of its places.
  repeated <- which(chosen %in% chosen[duplicated(chosen)])
  if (length(repeated)) {
    same <- which(outer(chosen[repeated], chosen[repeated], "=="), arr.ind = TRUE)
    result[cbind(repeated[same[, 1]], repeated[same[, 2]])] <- 1.0 - f[chosen[repeated[same[, 1]]]]
  }
  if (!is.null(ped$ids)) {
    # Set in place: a copy of an n x n result would double the memory.
    dimnames(result) <- list(ped$ids[chosen], ped$ids[chosen])
  }
  result
}

# d_ij = (a(s_i, s_j) a(d_i, d_j) + a(s_i, d_j) a(d_i, s_j)) / 4 for the
# chosen individuals, from the additive block among their parents (a is 0
# for an unknown parent), a block of columns at a time.
dominance_block <- function(ped, chosen, parents, among_parents) {
  k <- length(chosen)
  p <- length(parents)
  padded <- matrix(0.0, p + 1L, p + 1L)
  padded[seq_len(p), seq_len(p)] <- among_parents
  dam_at <- match(ped$mom[chosen], parents, nomatch = p + 1L)
  sire_at <- match(ped$dad[chosen], parents, nomatch = p + 1L)
  result <- matrix(0.0, k, k)
  width <- max(1L, as.integer(block_doubles %/% max(1L, k)))
  for (start in seq(1L, by = width, length.out = ceiling(k / width))) {
    at <- start:min(k, start + width - 1L)
    result[, at] <- (padded[sire_at, sire_at[at], drop = FALSE] *
                       padded[dam_at, dam_at[at], drop = FALSE] +
                       padded[sire_at, dam_at[at], drop = FALSE] *
                       padded[dam_at, sire_at[at], drop = FALSE]) * 0.25
  }
  result
}
