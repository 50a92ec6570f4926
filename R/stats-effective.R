# effective_size(): the effective population size from the individual
# increase in inbreeding (Gutierrez et al. 2008, 2009).

effective_size <- function(pedigree = NULL, reference, dam = NULL, sire = NULL,
                           mom = NULL, dad = NULL, add_founders = FALSE,
                           unknown = NULL) {
  ped <- stats_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown)
  chosen <- reference_positions(reference, pedigree, ped)
  f <- pedigree_inbreeding(ped, sys.call())
  equivalent <- completeness_depths(ped)$equivalent
  size_from_increase(f[chosen], equivalent[chosen])
}

# dF_i = 1 - (1 - F_i)^(1 / (t_i - 1)); Ne = 1 / (2 mean dF), and its
# standard error by the delta method, 2 Ne^2 sd(dF) / sqrt(N). Individuals
# with t_i <= 1 have no increase to measure (the exponent is infinite or
# negative) and are left out.
size_from_increase <- function(f, equivalent) {
  usable <- equivalent > 1
  if (!any(usable)) {
    stop("no reference individual has more than one equivalent complete generation",
         call. = FALSE)
  }
  increase <- 1 - (1 - f[usable])^(1 / (equivalent[usable] - 1))
  mean_increase <- mean(increase)
  ne <- 1 / (2 * mean_increase)
  count <- length(increase)
  se <- if (count > 1) 2 * ne^2 * stats::sd(increase) / sqrt(count) else NA_real_
  structure(list(Ne = ne, se = se, n = count, increase = mean_increase),
            class = "kinwise_effective_size")
}

print.kinwise_effective_size <- function(x, digits = 3, ...) {
  cat("Effective population size from the individual increase in inbreeding\n")
  cat(sprintf("  Ne = %s (standard error %s), from %d reference individuals\n",
              signif(x$Ne, digits), signif(x$se, digits), x$n))
  cat(sprintf("  mean increase in inbreeding per generation: %s\n",
              signif(x$increase, digits)))
  invisible(x)
}
