# A cattle-like pedigree: overlapping generations over 25 years, cows
# calving from 2 to 7 years of age (1 to 6 calves each), 40 AI sires a year
# chosen among young bulls and used very unequally (the most used sire of a
# year has thousands of daughters at 1,000,000 animals), 2 % of parents
# unknown. Integer ids in birth order, so parents come first.
cattle_pedigree <- function(n, seed = 1) {
  set.seed(seed)
  years <- 25L
  sires_per_year <- 40L
  calves <- max(10L, as.integer(ceiling(n / (years + 3))))
  bulls <- max(10L, calves %/% 200L)
  cows <- n - calves * years - bulls
  if (cows < calves) cows <- calves
  # Founders: cows born in years -7 .. -2, bulls in years -6 .. -2.
  birth <- c(sample(-7:-2, cows, replace = TRUE), sample(-6:-2, bulls, replace = TRUE))
  female <- c(rep(TRUE, cows), rep(FALSE, bulls))
  dam <- sire <- rep(NA_integer_, cows + bulls)
  use <- 1 / seq_len(sires_per_year)  # a sire's share of the year's inseminations
  for (year in seq_len(years)) {
    age <- year - birth
    cow_pool <- which(female & age >= 2 & age <= 7)
    bull_pool <- which(!female & age >= 2 & age <= 5)
    d <- cow_pool[sample.int(length(cow_pool), min(calves, length(cow_pool)))]
    chosen <- bull_pool[sample.int(length(bull_pool), min(sires_per_year, length(bull_pool)))]
    s <- chosen[sample.int(length(chosen), length(d), replace = TRUE, prob = use[seq_along(chosen)])]
    dam <- c(dam, d)
    sire <- c(sire, s)
    birth <- c(birth, rep(year, length(d)))
    female <- c(female, stats::runif(length(d)) < 0.5)
  }
  total <- length(dam)
  keep <- seq_len(min(n, total))
  dam <- dam[keep]
  sire <- sire[keep]
  lost <- stats::runif(length(keep)) < 0.02
  dam[lost] <- NA_integer_
  lost <- stats::runif(length(keep)) < 0.02
  sire[lost] <- NA_integer_
  data.frame(id = keep, dam = dam, sire = sire)
}
