# Sex-linked relationships (chromosome = "X"): the matrix S, its inverse and
# the inbreeding, against nadiv::makeS and against each other.

# A random pedigree with sexes: parents drawn from earlier individuals of
# the right sex, some unknown; rows shuffled unless in_order.
x_pedigree <- function(n, seed, in_order = FALSE) {
  set.seed(seed)
  sex <- c("M", "F", "M", "F", sample(c("M", "F"), n - 4, replace = TRUE))
  dam <- sire <- rep(NA_integer_, n)
  for (k in 5:n) {
    females <- which(sex[seq_len(k - 1)] == "F")
    males <- which(sex[seq_len(k - 1)] == "M")
    if (stats::runif(1) > 0.1) dam[k] <- females[sample.int(length(females), 1)]
    if (stats::runif(1) > 0.1) sire[k] <- males[sample.int(length(males), 1)]
  }
  id <- paste0("x", seq_len(n))
  ped <- data.frame(id = id, dam = id[dam], sire = id[sire], sex = sex,
                    stringsAsFactors = FALSE)
  if (!in_order) ped <- ped[sample.int(n), ]
  rownames(ped) <- NULL
  ped
}

x_args <- list(chromosome = "X", sex = "sex", heterogametic = "M")
x_call <- function(fun, ped, ...) do.call(fun, c(list(ped), x_args, list(...)))

nadiv_s <- function(ped, heterogametic = "M") {
  suppressWarnings(nadiv::makeS(ped, heterogametic = heterogametic, returnS = TRUE))
}

test_that("S, its inverse and the inbreeding equal nadiv's makeS", {
  skip_if_not_installed("nadiv")
  for (seed in 1:3) {
    ped <- x_pedigree(150, seed, in_order = TRUE)
    # Birds: the dams are the heterogametic sex (ZW), the sires ZZ.
    bird <- data.frame(id = ped$id, dam = ped$sire, sire = ped$dam, sex = ped$sex)
    for (p in list(ped, bird)) {
      peer <- nadiv_s(p)
      S <- x_call(relatedness, p)
      expect_equal(S, as.matrix(peer$S), tolerance = 1e-9, ignore_attr = TRUE)
      expect_identical(rownames(S), p$id)
      expect_equal(as.matrix(x_call(precision, p)), as.matrix(peer$Sinv), tolerance = 1e-9)
      expect_equal(unname(x_call(inbreeding, p)), peer$inbreeding, tolerance = 1e-9)
    }
  }
})

test_that("Fernando and Grossman's example (nadiv's FG90) is reproduced", {
  skip_if_not_installed("nadiv")
  data("FG90", package = "nadiv", envir = environment())
  peer <- nadiv_s(FG90, "0")
  args <- list(FG90, chromosome = "X", sex = "sex", heterogametic = 0)
  S <- do.call(relatedness, args)
  expect_equal(S, as.matrix(peer$S), tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(as.matrix(do.call(precision, args)), as.matrix(peer$Sinv), tolerance = 1e-12)
  # The two daughters of a sire mated to his own daughter: F = 1/2.
  expect_equal(unname(do.call(inbreeding, args)), c(0, 0, 0, 0, 0, 0.5, 0, 0.5))
})

test_that("S times its inverse is I, in every format, and blocks are subsets", {
  ped <- x_pedigree(120, 7)
  S <- x_call(relatedness, ped)
  for (format in c("general", "symmetric")) {
    expect_equal(as.matrix(S %*% x_call(precision, ped, format = format)), diag(120),
                 tolerance = 1e-9, ignore_attr = TRUE)
  }
  triplets <- x_call(precision, ped, format = "triplets")
  expect_true(all(triplets$i <= triplets$j))
  expect_equal(triplets$f, x_call(inbreeding, ped))
  giv <- x_call(precision, ped, format = "asreml")
  expect_equal(sum(giv$Ainverse), sum(Matrix::tril(x_call(precision, ped))))
  chosen <- ped$id[c(5, 90, 5, 33)]
  expect_equal(x_call(relatedness, ped, among = chosen), S[chosen, chosen])
  expect_equal(x_call(relatedness, ped, among = chosen[1:2], with = chosen[3:4],
                      metric = "correlation"),
               stats::cov2cor(S)[chosen[1:2], chosen[3:4]])
})

test_that("shuffled input gives the permuted result; positions and vectors work", {
  ped <- x_pedigree(80, 3, in_order = TRUE)
  S <- x_call(relatedness, ped)
  f <- x_call(inbreeding, ped)
  shuffle <- sample.int(80)
  moved <- ped[shuffle, ]
  expect_equal(x_call(relatedness, moved), S[shuffle, shuffle])
  expect_equal(x_call(inbreeding, moved), f[shuffle])
  expect_equal(as.matrix(x_call(precision, moved)),
               as.matrix(x_call(precision, ped))[shuffle, shuffle])
  # Positions with a sex vector, and an id vector with a sex vector.
  at <- function(x) match(x, ped$id)
  expect_equal(relatedness(mom = at(ped$dam), dad = at(ped$sire), chromosome = "X",
                           sex = ped$sex, heterogametic = "M"), unname(S))
  expect_equal(inbreeding(ped$id, dam = ped$dam, sire = ped$sire, chromosome = "X",
                          sex = ped$sex, heterogametic = "M"), f)
})

test_that("wrong or missing sexes are refused by name", {
  ped <- data.frame(id = c("a", "b", "c", "d"), dam = c(NA, NA, "a", "c"),
                    sire = c(NA, NA, "b", "b"), sex = c("F", "M", "F", "M"))
  cases <- list(
    list(transform(ped, sex = c("F", "M", NA, "M")), "M",
         "sex (column \"sex\") is missing for: c"),
    list(transform(ped, sex = c("F", "F", "F", "M")), "M",
         "sires not of the heterogametic sex (\"M\") in sex (column \"sex\"): b"),
    list(transform(ped, sex = c("F", "M", "M", "M")), "M",
         "dams of the heterogametic sex (\"M\") in sex (column \"sex\"): c"),
    list(transform(ped, sex = c("F", "M", "F", "X")), "M",
         "sex (column \"sex\") must hold at most two values: F, M, X"),
    list(ped, "m", "heterogametic (\"m\") is not a value of sex (column \"sex\")")
  )
  for (case in cases) {
    expect_error(relatedness(case[[1]], chromosome = "X", heterogametic = case[[2]]),
                 case[[3]], fixed = TRUE)
  }
  expect_error(precision(ped[1:3], chromosome = "X", heterogametic = "M"),
               "sex must be given with chromosome = \"X\"", fixed = TRUE)
  expect_error(inbreeding(ped, chromosome = "X"),
               "heterogametic must be one value of sex", fixed = TRUE)
  expect_error(inbreeding(ped, chromosome = "Y"),
               "chromosome must be \"autosomal\" or \"X\"", fixed = TRUE)
  expect_error(precision(ped, heterogametic = "M"),
               "sex and heterogametic are used only with chromosome = \"X\"", fixed = TRUE)
  expect_error(precision(ped, chromosome = "X", heterogametic = "M", groups = "g1"),
               "groups, fuzzy and metafounders are not used with chromosome = \"X\"",
               fixed = TRUE)
  expect_error(relatedness(ped, chromosome = "X", heterogametic = "M", metric = "kinship"),
               "metric \"kinship\" is not defined with chromosome = \"X\"", fixed = TRUE)
  looped <- data.frame(id = c("a", "b"), dam = c(NA, "a"), sire = c("b", NA),
                       sex = c("F", "M"))
  expect_error(inbreeding(looped, chromosome = "X", heterogametic = "M"),
               "Impossible pedigree: someone is their own ancestor (on a loop: a, b)",
               fixed = TRUE)
})

test_that("parents added as founders take the sex of their role", {
  ped <- data.frame(id = c("c", "d"), dam = c("a", "c"), sire = c("b", "b"),
                    sex = c("F", "M"))
  full <- rbind(data.frame(id = c("a", "b"), dam = NA, sire = NA, sex = c("F", "M")), ped)
  expect_equal(relatedness(ped, chromosome = "X", heterogametic = "M", add_founders = TRUE),
               relatedness(full, chromosome = "X", heterogametic = "M"))
})

test_that("repeated backcrosses to one sire reach F = 1 - 2^(1 - k) exactly", {
  # Daughter k of the sire and daughter k - 1: her two copies are the
  # sire's with probability 1 - 2^(1 - k). Deep enough that a line of
  # selfing standing for the sire's single copy would show its shortfall.
  k <- 45
  ped <- data.frame(id = c("w", "s", paste0("d", 1:k)),
                    dam = c(NA, NA, "w", paste0("d", 1:(k - 1))),
                    sire = c(NA, NA, rep("s", k)), sex = c("F", "M", rep("F", k)))
  f <- inbreeding(ped, chromosome = "X", sex = "sex", heterogametic = "M")
  expect_equal(unname(f), c(0, 0, 1 - 2^(1 - seq_len(k))), tolerance = 1e-15)
  S <- relatedness(ped, chromosome = "X", sex = "sex", heterogametic = "M")
  expect_equal(diag(S), c(w = 1, s = 0.5, 1 + f[-(1:2)]), tolerance = 1e-15)
  # The inverse of a shorter line, whose S is still well conditioned.
  short <- ped[1:14, ]
  expect_equal(as.matrix(x_call(precision, short) %*% x_call(relatedness, short)),
               diag(14), tolerance = 1e-9, ignore_attr = TRUE)
})

# Overlapping generations with many sires: parents drawn among the 60
# animals born before, 5 % unknown, so many sex-linked paths run through
# each sire, as in a random-mating population.
overlapping_pedigree <- function(n, seed) {
  set.seed(seed)
  sex <- sample(c("F", "M"), n, replace = TRUE)
  pick <- function(k, s) {
    from <- as.integer(max(1, k - 60))
    pool <- which(sex[from:(k - 1)] == s) + from - 1L
    if (length(pool) && stats::runif(1) > 0.05) pool[sample.int(length(pool), 1)] else NA_integer_
  }
  dam <- c(rep(NA_integer_, 60), vapply(61:n, pick, integer(1), s = "F"))
  sire <- c(rep(NA_integer_, 60), vapply(61:n, pick, integer(1), s = "M"))
  data.frame(id = seq_len(n), dam = dam, sire = sire, sex = sex)
}

test_that("overlapping generations with many sires agree with nadiv's makeS", {
  skip_if_not_installed("nadiv")
  ped <- overlapping_pedigree(400, 11)
  peer <- nadiv_s(ped)
  expect_gt(max(peer$inbreeding), 0.1)
  expect_equal(unname(x_call(inbreeding, ped)), peer$inbreeding, tolerance = 1e-12)
  expect_equal(as.matrix(x_call(precision, ped, format = "symmetric")),
               as.matrix(peer$Sinv), tolerance = 1e-10, ignore_attr = TRUE)
  expect_equal(x_call(precision, ped, format = "triplets")$f,
               x_call(inbreeding, ped))
  late <- 391:400
  expect_equal(x_call(relatedness, ped, among = late), as.matrix(peer$S)[late, late],
               tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("blocks by the store and by column solves both equal nadiv's S", {
  skip_if_not_installed("nadiv")
  # Short batches here (parents among the last 60), so the store's slots
  # are freed and taken again many times over.
  ped <- overlapping_pedigree(400, 12)
  S <- as.matrix(nadiv_s(ped)$S)
  xped <- kinwise:::xlinked_pedigree(ped, NULL, NULL, NULL, NULL, FALSE, NULL, "sex", "M")
  scaled <- list(S, NULL, stats::cov2cor(S), S / diag(S))
  cases <- list(
    youngest = list(391:400, 391:400),
    "ancestors with descendants, repeated" = list(c(3, 395, 120, 3, 61), c(400, 1, 120)),
    "one founder" = list(7, 7),
    "two with many" = list(c(399, 5), 380:400),
    nobody = list(integer(), integer()),
    everyone = list(1:400, 1:400)
  )
  for (label in names(cases)) {
    rows <- cases[[label]][[1]]
    cols <- cases[[label]][[2]]
    for (route in c("store", "colleau")) {
      for (code in c(0L, 2L, 3L)) {
        expect_equal(kinwise:::xlinked_block(xped, rows, cols, code, route = route),
                     scaled[[code + 1L]][rows, cols, drop = FALSE], tolerance = 1e-12,
                     ignore_attr = TRUE, label = sprintf("%s, %s, code %d", label, route, code))
      }
    }
  }
  # Through relatedness(), which picks the route: none chosen, then
  # shuffled rows with ids.
  expect_identical(dim(x_call(relatedness, ped, among = integer())), c(0L, 0L))
  moved <- ped[sample.int(400), ]
  moved$id <- paste0("a", moved$id)
  moved$dam <- ifelse(is.na(moved$dam), NA, paste0("a", moved$dam))
  moved$sire <- ifelse(is.na(moved$sire), NA, paste0("a", moved$sire))
  chosen <- c(398, 250, 61, 250)
  got <- x_call(relatedness, moved, among = paste0("a", chosen), with = paste0("a", 390:400))
  expect_equal(got, S[chosen, 390:400], tolerance = 1e-12, ignore_attr = TRUE)
  expect_identical(dimnames(got), list(paste0("a", chosen), paste0("a", 390:400)))
})
