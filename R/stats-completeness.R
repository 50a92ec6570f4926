# pedigree_completeness(): how deep and how complete each individual's
# known ancestry is.

pedigree_completeness <- function(pedigree = NULL, generations = 5, dam = NULL,
                                  sire = NULL, mom = NULL, dad = NULL,
                                  add_founders = FALSE, unknown = NULL) {
  generations <- check_generations(generations)
  ped <- stats_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown)
  depth <- completeness_depths(ped)
  data.frame(id = ped$labels, complete = depth$complete, maximum = ped$generation,
             equivalent = depth$equivalent,
             pci = completeness_index(ped, generations),
             stringsAsFactors = FALSE)
}

# Fully known generations and equivalent complete generations (each known
# ancestor counts (1/2)^n, n generations back; Maignel et al. 1996).
# Unknown parents take the sentinel values -1, which make both terms 0.
completeness_depths <- function(ped) {
  n <- ped$n
  complete <- c(integer(n), -1L)
  equivalent <- c(numeric(n), -1)
  mom <- ped$mom0
  dad <- ped$dad0
  for (wave in ped$waves[-1]) {
    m <- mom[wave]
    d <- dad[wave]
    complete[wave] <- 1L + pmin(complete[m], complete[d])
    equivalent[wave] <- 1 + 0.5 * (equivalent[m] + equivalent[d])
  }
  list(complete = complete[-(n + 1L)], equivalent = equivalent[-(n + 1L)])
}

# MacCluer et al. (1983): for each parent, the mean over the first
# `generations` generations of the share of known ancestors in that
# generation; the index is their harmonic mean, 2 Cm Cd / (Cm + Cd), and 0
# when a parent is unknown. known[x, k] holds the share of known ancestors
# of x k - 1 generations back (k = 1: x itself).
completeness_index <- function(ped, generations) {
  n <- ped$n
  known <- matrix(0, n + 1L, generations)
  known[seq_len(n), 1L] <- 1
  mom <- ped$mom0
  dad <- ped$dad0
  if (generations > 1) {
    back <- 2:generations
    for (wave in ped$waves[-1]) {
      known[wave, back] <- 0.5 * (known[mom[wave], back - 1L, drop = FALSE] +
                                  known[dad[wave], back - 1L, drop = FALSE])
    }
  }
  line <- rowMeans(known)
  line_dam <- line[mom]
  line_sire <- line[dad]
  pci <- 2 * line_dam * line_sire / (line_dam + line_sire)
  pci[line_dam == 0 | line_sire == 0] <- 0
  pci
}
