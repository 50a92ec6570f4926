# Metafounders in relatedness() and precision().

# The tabular method with the metafounders as the first rows, whose block
# is Gamma; unknown parents (NA) add nothing.
tabular_metafounders <- function(ped, gamma) {
  k <- nrow(gamma)
  ids <- c(rownames(gamma), ped$id)
  a <- matrix(0, k + nrow(ped), k + nrow(ped), dimnames = list(ids, ids))
  a[seq_len(k), seq_len(k)] <- gamma
  for (r in seq_len(nrow(ped))) {
    i <- k + r
    s <- match(ped$dam[r], ids)
    d <- match(ped$sire[r], ids)
    before <- seq_len(i - 1)
    from <- function(p) if (is.na(p)) 0 else a[p, before]
    a[i, before] <- a[before, i] <- 0.5 * (from(s) + from(d))
    a[i, i] <- 1 + if (is.na(s) || is.na(d)) 0 else 0.5 * a[s, d]
  }
  out <- c(ped$id, rownames(gamma))
  a[out, out]
}

# A random pedigree, parents first, with metafounders, unknown parents,
# selfing and inbreeding.
founded_pedigree <- function(n, metafounders, seed) {
  set.seed(seed)
  id <- sprintf("i%02d", seq_len(n))
  pick <- function(k) {
    if (k > 2 && stats::runif(1) < 0.65) id[sample.int(k - 1, 1)]
    else sample(c(metafounders, NA), 1)
  }
  dam <- sire <- character(n)
  for (k in seq_len(n)) {
    dam[k] <- pick(k)
    sire[k] <- if (k > 5 && stats::runif(1) < 0.05) dam[k] else pick(k)
  }
  data.frame(id = id, dam = dam, sire = sire)
}

gamma3 <- matrix(c(0.8, 0.3, 0.1, 0.3, 0.6, 0.2, 0.1, 0.2, 0.9), 3,
                 dimnames = list(c("M1", "M2", "M3"), c("M1", "M2", "M3")))

test_that("relatedness equals the tabular method and precision is its inverse", {
  for (seed in 1:3) {
    ped <- founded_pedigree(45, rownames(gamma3), seed)
    expected <- tabular_metafounders(ped, gamma3)
    shuffled <- ped[sample.int(nrow(ped)), ]
    a <- relatedness(shuffled, metafounders = gamma3)
    ids <- c(shuffled$id, rownames(gamma3))
    expect_identical(dimnames(a), list(ids, ids))
    expect_equal(a[rownames(expected), rownames(expected)], expected, tolerance = 1e-12)
    p <- precision(shuffled, metafounders = gamma3)
    expect_identical(dimnames(p), list(ids, ids))
    expect_equal(as.matrix(p %*% a), diag(nrow(a)), ignore_attr = TRUE, tolerance = 1e-9)
    expect_equal(precision(shuffled, metafounders = gamma3, format = "triplets")$f,
                 diag(a)[shuffled$id] - 1, tolerance = 1e-12)
  }
  expect_equal(relatedness(ped, metafounders = gamma3, metric = "kinship"),
               relatedness(ped, metafounders = gamma3) / 2)
  expect_equal(as.matrix(precision(ped, metafounders = gamma3, format = "symmetric")),
               as.matrix(precision(ped, metafounders = gamma3)))
})

test_that("small pedigrees without parents among the animals, or with selfing, invert", {
  cases <- list(
    no_animal_parents = data.frame(id = c("a", "b", "c"), dam = c("M1", NA, "M3"),
                                   sire = c("M2", "M1", "M3")),
    single = data.frame(id = "a", dam = "M2", sire = "M2"),
    selfing_chain = data.frame(id = c("a", "b", "c"), dam = c("M1", "a", "b"),
                               sire = c("M2", "M3", "b"))
  )
  for (label in names(cases)) {
    ped <- cases[[label]]
    expected <- tabular_metafounders(ped, gamma3)
    # Offspring before parents in the input.
    ped <- ped[rev(seq_len(nrow(ped))), ]
    ids <- c(ped$id, rownames(gamma3))
    for (format in c("general", "symmetric")) {
      p <- precision(ped, metafounders = gamma3, format = format)
      expect_equal(as.matrix(p %*% expected[ids, ids]), diag(length(ids)),
                   ignore_attr = TRUE, tolerance = 1e-9, label = paste(label, format))
    }
    expect_equal(precision(ped, metafounders = gamma3, format = "triplets")$f,
                 diag(expected)[ped$id] - 1, tolerance = 1e-12, label = label)
  }
})

test_that("one metafounder gives (1 - gamma/2) A + gamma, as Legarra et al. show", {
  ped <- founded_pedigree(40, "M", 7)
  ped$dam[is.na(ped$dam)] <- "M"
  ped$sire[is.na(ped$sire)] <- "M"
  plain <- ped
  plain$dam[plain$dam == "M"] <- NA
  plain$sire[plain$sire == "M"] <- NA
  gamma <- matrix(0.4, 1, 1, dimnames = list("M", "M"))
  a <- relatedness(ped, metafounders = gamma)
  expect_equal(a[ped$id, ped$id], (1 - 0.4 / 2) * relatedness(plain) + 0.4)
  expect_equal(unname(a[ped$id, "M"]), rep(0.4, nrow(ped)))
})

test_that("wrong metafounders are refused", {
  ped <- data.frame(id = c("a", "b"), dam = c("M1", "a"), sire = c("M2", "M1"))
  cases <- list(
    list(gamma3[1:2, 1:3], "metafounders must be a square numeric matrix with the metafounder names as row and column names"),
    list(unname(gamma3), "metafounders must be a square numeric matrix with the metafounder names as row and column names"),
    list(`[<-`(gamma3, 1, 2, 0.5), "metafounders must be a symmetric matrix of finite numbers"),
    list(gamma3 - diag(3), "metafounders must be positive definite"),
    list(c(M1 = 1), "metafounders must be a matrix named by the metafounders"),
    list(`dimnames<-`(gamma3[1:2, 1:2], list(c("M1", "a"), c("M1", "a"))),
         "metafounders (names of Gamma) must not be identifiers in id (column \"id\"): a")
  )
  for (case in cases) {
    expect_error(relatedness(ped, metafounders = case[[1]]), case[[2]], fixed = TRUE)
    expect_error(precision(ped, metafounders = case[[1]]), case[[2]], fixed = TRUE)
  }
  expect_error(precision(ped, metafounders = gamma3[1, 1, drop = FALSE]),
               "parents not listed in id (column \"id\"): \"M2\"", fixed = TRUE)
  expect_error(relatedness(ped, metafounders = gamma3, among = "a"),
               "among and with cannot be given with metafounders", fixed = TRUE)
  expect_error(precision(mom = c(NA, 1), dad = c(NA, NA), metafounders = gamma3),
               "metafounders need a pedigree with identifiers, not mom and dad", fixed = TRUE)
  loop <- data.frame(id = c("a", "b"), dam = c("b", "M1"), sire = c("M1", "a"))
  expect_error(precision(loop, metafounders = gamma3),
               "Impossible pedigree: someone is their own ancestor (on a loop: a, b)", fixed = TRUE)
  expect_error(precision(loop, groups = "M1"),
               "Impossible pedigree: someone is their own ancestor (on a loop: a, b)", fixed = TRUE)
  expect_error(precision(ped, groups = "M1", metafounders = gamma3),
               "give either groups or metafounders, not both", fixed = TRUE)
})

test_that("Gamma outside the range the method holds for is refused, up to it the tabular method agrees", {
  herd <- data.frame(id = c("a", "b", "c", "d"), dam = c("M1", "M2", "a", "c"),
                     sire = c("M1", "M2", "b", "b"))
  named <- function(g) `dimnames<-`(g, list(c("M1", "M2"), c("M1", "M2")))
  # Each case: Gamma and the message (NULL: computed).
  cases <- list(
    "diagonal 2, offspring of one metafounder repeat it" =
      list(named(diag(2, 2)), "metafounders must have diagonal values below 2 (found 2 at \"M1\", \"M2\")"),
    "diagonal above 2" = list(named(diag(c(1, 2.5))), "metafounders must have diagonal values below 2 (found 2.5 at \"M2\")"),
    "singular by rounding" = list(named(matrix(0.5, 2, 2)), "metafounders must be positive definite"),
    "near the bound" = list(named(matrix(c(1.95, 0.3, 0.3, 1.9), 2)), NULL),
    "related metafounders" = list(named(matrix(c(0.6, 0.2, 0.2, 0.4), 2)), NULL)
  )
  for (label in names(cases)) {
    case <- cases[[label]]
    if (is.null(case[[2]])) {
      a <- relatedness(herd, metafounders = case[[1]])
      expect_equal(a, tabular_metafounders(herd, case[[1]]), tolerance = 1e-10, label = label)
      expect_true(all(is.finite(a)), label = label)
      inverse <- as.matrix(precision(herd, metafounders = case[[1]]))
      expect_equal(inverse %*% a[rownames(inverse), colnames(inverse)], diag(6),
                   tolerance = 1e-8, ignore_attr = TRUE, label = label)
    } else {
      expect_error(relatedness(herd, metafounders = case[[1]]), case[[2]], fixed = TRUE,
                   label = label)
      expect_error(precision(herd, metafounders = case[[1]]), case[[2]], fixed = TRUE,
                   label = label)
    }
  }
})
