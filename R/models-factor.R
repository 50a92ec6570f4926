# relatedness_factor(): a sparse triangular factor R with crossprod(R) = A,
# for model packages that take a relationship through the random-effect
# design (lme4 and its relatives), built from the factors of the inverse.

relatedness_factor <- function(pedigree = NULL, dam = NULL, sire = NULL,
                               mom = NULL, dad = NULL, add_founders = FALSE,
                               unknown = NULL) {
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders, unknown)
  triplets <- precision_triplets(positions, sys.call(), keep_triplets = TRUE)
  n <- length(triplets$f)
  dimnames <- precision_dimnames(positions$ids)
  if (n == 0L) {
    return(methods::new("dtCMatrix", Dim = c(0L, 0L), Dimnames = dimnames, uplo = "U"))
  }
  # Each individual's own block of triplets opens with its diagonal entry,
  # and blocks come parents first, so the first diagonal occurrences give
  # the parents-first order (caller's positions).
  diagonal <- triplets$i[triplets$i == triplets$j]
  origin <- diagonal[!duplicated(diagonal)]
  sorted <- integer(n)
  sorted[origin] <- seq_len(n)

  mom <- positions$mom
  dad <- positions$dad
  mom[!is.na(mom) & mom == 0L] <- NA_integer_
  dad[!is.na(dad) & dad == 0L] <- NA_integer_
  f <- unname(triplets$f)
  # Mendelian sampling variances, as the inverse was built with.
  fm <- f[mom]
  fd <- f[dad]
  d <- rep(1, n)
  one <- xor(is.na(mom), is.na(dad))
  d[one] <- 0.75 - ifelse(is.na(fm[one]), fd[one], fm[one]) * 0.25
  two <- !is.na(mom) & !is.na(dad)
  d[two] <- 0.5 - (fm[two] + fd[two]) * 0.25

  # A = T D T' with T^-1 = I - P/2 (P: the parents of each row). In the
  # parents-first order T' is upper triangular, and R = D^(1/2) T'; a
  # selfed individual's two -0.5 entries are summed into one -1.
  k <- c(which(!is.na(mom)), which(!is.na(dad)))
  p <- c(mom[!is.na(mom)], dad[!is.na(dad)])
  transposed_inverse <- methods::new("dgTMatrix",
    i = c(sorted[p], seq_len(n)) - 1L, j = c(sorted[k], seq_len(n)) - 1L,
    x = c(rep(-0.5, length(k)), rep(1, n)), Dim = c(n, n)
  )
  transposed_inverse <- methods::as(methods::as(transposed_inverse, "CsparseMatrix"), "triangularMatrix")
  upper <- Matrix::solve(transposed_inverse)
  if (upper@diag == "U") {
    upper <- Matrix::.diagU2N(upper)
  }
  upper@x <- upper@x * sqrt(d[origin])[upper@i + 1L]
  if (identical(origin, seq_len(n))) {
    upper@Dimnames <- dimnames
    return(upper)
  }
  # Back to the caller's order: entry (r, c) of the sorted factor belongs to
  # the individuals origin[r] and origin[c].
  upper <- methods::as(upper, "TsparseMatrix")
  out <- methods::new("dgTMatrix", i = origin[upper@i + 1L] - 1L,
                      j = origin[upper@j + 1L] - 1L, x = upper@x,
                      Dim = c(n, n), Dimnames = dimnames)
  methods::as(out, "CsparseMatrix")
}
