# A random-mating pedigree with overlapping generations and many sires:
# the first `window` animals are founders, every later animal has a dam and
# a sire drawn from the females and males among the `window` animals born
# just before it, each parent unknown with probability `unknown`. Sexes at
# random, integer ids in birth order (parents first), a column sex ("F",
# "M"). Vectorised: the parents of a run of `window` animals are drawn at
# once from the run before, so a million animals take a few seconds.
random_mating_pedigree <- function(n, seed = 1, window = 2000L, unknown = 0.05) {
  set.seed(seed)
  n <- as.integer(n)
  window <- as.integer(min(window, n))
  female <- stats::runif(n) < 0.5
  dam <- sire <- rep(NA_integer_, n)
  draw <- function(pool, k) pool[sample.int(length(pool), k, replace = TRUE)]
  start <- window + 1L
  while (start <= n) {
    born <- start:min(n, start + window - 1L)
    # Each animal draws among the `window` before it: an offset into the
    # window, then the nearest earlier animal of the right sex.
    offset <- function(of_sex) {
      picked <- born - sample.int(window, length(born), replace = TRUE)
      # Step back to an animal of the wanted sex (at most a few steps).
      for (step in 1:64) {
        wrong <- female[picked] != of_sex
        if (!any(wrong)) break
        picked[wrong] <- pmax(1L, picked[wrong] - 1L)
      }
      picked[female[picked] != of_sex] <- NA_integer_
      picked
    }
    dam[born] <- offset(TRUE)
    sire[born] <- offset(FALSE)
    start <- max(born) + 1L
  }
  dam[stats::runif(n) < unknown] <- NA_integer_
  sire[stats::runif(n) < unknown] <- NA_integer_
  data.frame(id = seq_len(n), dam = dam, sire = sire,
             sex = ifelse(female, "F", "M"), stringsAsFactors = FALSE)
}
