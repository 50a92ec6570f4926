# A dairy-cattle-like pedigree for benchmarks: overlapping generations, one
# calf a year from each cow (1 to 6 calves in her life, from the age of 2),
# 30 to 60 AI sires a year (about half kept from the year before, the rest
# bulls born 4 to 7 years earlier), used with unequal weights so that a
# sire has hundreds to thousands of daughters, and 2% of dams and of sires
# unknown. Rows are sorted by year of birth; ids are 1..n.
#
# dairy_pedigree(n, seed) gives a data frame id, dam, sire, year, sex of n
# rows.
dairy_pedigree <- function(n, seed = 1, per_year = NULL, unknown = 0.02) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  if (is.null(per_year)) per_year <- max(100L, as.integer(n / 25))
  cows <- per_year
  bulls <- max(20L, as.integer(per_year / 200))
  # Founders: cows with 1..6 calvings left, and bulls.
  id <- seq_len(cows + bulls)
  dam <- sire <- rep(NA_integer_, cows + bulls)
  year <- integer(cows + bulls)
  female <- c(rep(TRUE, cows), rep(FALSE, bulls))
  first <- c(rep(1L, cows), rep(NA_integer_, bulls))
  last <- c(sample.int(6L, cows, replace = TRUE), rep(NA_integer_, bulls))
  candidates <- data.frame(bull = cows + seq_len(bulls), born = -5L)
  ai <- integer()
  t <- 0L
  while (length(id) < n) {
    t <- t + 1L
    dams <- which(!is.na(first) & first <= t & last >= t)
    if (!length(dams)) break
    # AI sires of the year: some kept, the rest bulls born 4 to 7 years ago.
    k <- sample(30:60, 1L)
    kept <- ai[stats::runif(length(ai)) < 0.5]
    pool <- setdiff(candidates$bull[candidates$born <= t - 4L & candidates$born >= t - 7L], kept)
    if (!length(pool)) pool <- setdiff(candidates$bull, kept)
    fresh <- pool[sample.int(length(pool), min(length(pool), max(0L, k - length(kept))))]
    ai <- c(kept, fresh)
    use <- stats::rlnorm(length(ai), sdlog = 1)
    calves <- length(dams)
    sires <- ai[sample.int(length(ai), calves, replace = TRUE, prob = use)]
    born <- length(id) + seq_len(calves)
    sex <- stats::runif(calves) < 0.5
    # Replacements: enough heifers to keep about per_year cows calving.
    heifers <- which(sex)
    keep <- heifers[stats::runif(length(heifers)) < min(1, (per_year / 3.5) / max(1, length(heifers)))]
    f_first <- rep(NA_integer_, calves)
    f_last <- rep(NA_integer_, calves)
    f_first[keep] <- t + 2L
    f_last[keep] <- t + 1L + sample.int(6L, length(keep), replace = TRUE)
    males <- which(!sex)
    young <- born[males[sample.int(length(males), min(length(males), 100L))]]
    candidates <- rbind(candidates, data.frame(bull = young, born = rep(t, length(young))))
    id <- c(id, born)
    dam <- c(dam, dams)
    sire <- c(sire, sires)
    year <- c(year, rep(t, calves))
    female <- c(female, sex)
    first <- c(first, f_first)
    last <- c(last, f_last)
  }
  ped <- data.frame(id = id, dam = dam, sire = sire, year = year,
                    sex = ifelse(female, "F", "M"))[seq_len(min(n, length(id))), ]
  calf <- ped$year > 0L
  ped$dam[calf & stats::runif(nrow(ped)) < unknown] <- NA_integer_
  ped$sire[calf & stats::runif(nrow(ped)) < unknown] <- NA_integer_
  rownames(ped) <- NULL
  ped
}
