# A deep closed line: equal generations, each bred from the one before it
# only (a few sires, dams drawn among the previous generation's females), so
# every animal has tens of thousands of ancestors on paths of up to
# `generations` - 1 steps. Integer ids in birth order; the first generation
# are founders.
deep_closed_line <- function(n = 100000, generations = 20, sires = 50, seed = 1) {
  set.seed(seed)
  size <- as.integer(n %/% generations)
  total <- size * generations
  dam <- sire <- rep(NA_integer_, total)
  male <- stats::runif(total) < 0.5
  for (g in seq_len(generations - 1)) {
    previous <- (g - 1) * size + seq_len(size)
    born <- g * size + seq_len(size)
    bulls <- previous[male[previous]]
    cows <- previous[!male[previous]]
    used <- bulls[sample.int(length(bulls), min(sires, length(bulls)))]
    sire[born] <- used[sample.int(length(used), size, replace = TRUE)]
    dam[born] <- cows[sample.int(length(cows), size, replace = TRUE)]
  }
  data.frame(id = seq_len(total), dam = as.integer(dam), sire = as.integer(sire))
}
