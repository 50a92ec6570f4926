# ancestral_inbreeding(): Ballou's (1997) ancestral inbreeding, the
# probability that an allele has been identical by descent in at least one
# ancestor, by his exact recurrence over parents.

ancestral_inbreeding <- function(pedigree = NULL, dam = NULL, sire = NULL, mom = NULL,
                                 dad = NULL, add_founders = FALSE, unknown = NULL) {
  ped <- stats_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown)
  f <- pedigree_inbreeding(ped, sys.call())
  fa <- ancestral_recurrence(ped, f)
  names(fa) <- stats_names(ped)
  fa
}

# F_a,i = [F_a,m + (1 - F_a,m) F_m + F_a,d + (1 - F_a,d) F_d] / 2, an
# unknown parent counting 0 (the sentinel entries).
ancestral_recurrence <- function(ped, f) {
  n <- ped$n
  fa <- numeric(n + 1L)
  f <- c(f, 0)
  mom <- ped$mom0
  dad <- ped$dad0
  for (wave in ped$waves[-1]) {
    m <- mom[wave]
    d <- dad[wave]
    fa_m <- fa[m]
    fa_d <- fa[d]
    fa[wave] <- 0.5 * (fa_m + (1 - fa_m) * f[m] + fa_d + (1 - fa_d) * f[d])
  }
  fa[-(n + 1L)]
}
