simulate_pedigree <- function(generations = 5, dams = 50, sires = 10,
                              family_size = 4, selfing = 0, unknown = 0,
                              shuffle = FALSE, seed = NULL, n = NULL) {
  check_count(generations, "generations", minimum = 0)
  check_count(dams, "dams")
  check_count(sires, "sires")
  check_count(family_size, "family_size")
  check_share(selfing, "selfing")
  check_share(unknown, "unknown")
  if (!is.null(n)) {
    check_count(n, "n", minimum = 0)
    per_generation <- dams * family_size
    generations <- max(0, ceiling((n - dams - sires) / per_generation))
  }
  if (!is.null(seed)) {
    old_seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
    on.exit(
      if (is.null(old_seed)) rm(".Random.seed", envir = globalenv())
      else assign(".Random.seed", old_seed, envir = globalenv()),
      add = TRUE
    )
    set.seed(seed)
  }

  founders <- dams + sires
  size <- founders + generations * dams * family_size
  if (size > .Machine$integer.max) {
    stop("generations, dams, sires and family_size give more than 2147483647 individuals",
         call. = FALSE)
  }
  dam <- rep(NA_integer_, size)
  sire <- rep(NA_integer_, size)
  generation <- c(rep(0L, founders), rep(seq_len(generations), each = dams * family_size))
  female <- c(rep(TRUE, dams), rep(FALSE, sires), logical(size - founders))

  previous <- seq_len(founders)
  next_id <- as.integer(founders)
  for (g in seq_len(generations)) {
    mothers <- pick(previous[female[previous]], previous, dams)
    fathers <- pick(previous[!female[previous]], previous, sires)
    mothers <- rep(mothers, each = family_size)
    mates <- fathers[sample.int(length(fathers), dams, replace = TRUE)]
    mates <- rep(mates, each = family_size)
    selfed <- stats::runif(length(mothers)) < selfing
    mates[selfed] <- mothers[selfed]
    born <- next_id + seq_along(mothers)
    dam[born] <- mothers
    sire[born] <- mates
    female[born] <- stats::runif(length(born)) < 0.5
    next_id <- next_id + length(born)
    previous <- born
  }
  if (unknown > 0) {
    dam[stats::runif(size) < unknown] <- NA_integer_
    sire[stats::runif(size) < unknown] <- NA_integer_
  }
  # A parent of the other sex (drawn to top up a generation) takes the sex
  # of its role; one used both ways (selfing) has no recorded sex.
  as_dam <- seq_len(size) %in% dam
  as_sire <- seq_len(size) %in% sire
  sex <- ifelse(female, "female", "male")
  sex[as_dam & !as_sire] <- "female"
  sex[as_sire & !as_dam] <- "male"
  sex[as_dam & as_sire] <- NA
  pedigree <- data.frame(id = seq_len(size), dam = dam, sire = sire,
                         generation = generation,
                         sex = factor(sex, levels = c("female", "male")))
  if (!is.null(n)) {
    pedigree <- pedigree[seq_len(n), , drop = FALSE]
  }
  if (isTRUE(shuffle)) {
    pedigree <- pedigree[sample.int(nrow(pedigree)), , drop = FALSE]
  }
  rownames(pedigree) <- NULL
  pedigree
}

# Draws k parents from the preferred sex, topping up from everyone when
# a generation has too few of that sex.
pick <- function(preferred, everyone, k) {
  pool <- if (length(preferred)) preferred else everyone
  if (length(pool) >= k) pool[sample.int(length(pool), k)] else pool[sample.int(length(pool), k, replace = TRUE)]
}

check_count <- function(x, arg, minimum = 1) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || x < minimum ||
      x > .Machine$integer.max || x != trunc(x)) {
    stop(sprintf("%s must be a whole number from %d to 2147483647", arg, minimum),
         call. = FALSE)
  }
}

check_share <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x < 0 || x > 1) {
    stop(sprintf("%s must be a number between 0 and 1", arg), call. = FALSE)
  }
}
