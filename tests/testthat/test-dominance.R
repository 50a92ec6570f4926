# dominance(): the dominance relationship matrix against nadiv::makeD, a
# direct computation from A, and its blocks against the whole matrix.

d_pedigree <- function(n, seed) {
  set.seed(seed)
  dam <- sire <- rep(NA_integer_, n)
  for (k in 6:n) {
    if (stats::runif(1) > 0.15) dam[k] <- sample.int(k - 1, 1)
    if (stats::runif(1) > 0.15) sire[k] <- sample.int(k - 1, 1)
  }
  data.frame(id = seq_len(n) + 100L, dam = dam + 100L, sire = sire + 100L)
}

# d_ij = (a_{s_i s_j} a_{d_i d_j} + a_{s_i d_j} a_{d_i s_j}) / 4 off the
# diagonal, 1 - F on it, from the dense A.
direct_dominance <- function(ped) {
  A <- relatedness(ped)
  n <- nrow(A)
  A0 <- rbind(cbind(A, 0), 0)
  s <- match(ped$sire, ped$id, nomatch = n + 1L)
  d <- match(ped$dam, ped$id, nomatch = n + 1L)
  D <- (A0[s, s] * A0[d, d] + A0[s, d] * A0[d, s]) / 4
  diag(D) <- 2 - diag(A)
  dimnames(D) <- dimnames(A)
  D
}

test_that("D equals nadiv's makeD, with inbreeding, selfing and unknown parents", {
  skip_if_not_installed("nadiv")
  for (seed in 1:3) {
    ped <- d_pedigree(150, seed)
    peer <- suppressWarnings(nadiv::makeD(ped, invertD = FALSE, det = FALSE, verbose = FALSE))
    D <- dominance(ped)
    expect_equal(D, as.matrix(peer$D), tolerance = 1e-9, ignore_attr = TRUE)
    expect_identical(rownames(D), as.character(ped$id))
  }
  # Mrode's pig example: full sibs 9 and 10 have 1/4.
  data("Mrode9", package = "nadiv", envir = environment())
  D <- dominance(Mrode9)
  peer <- nadiv::makeD(Mrode9, invertD = FALSE, det = FALSE, verbose = FALSE)
  expect_equal(D, as.matrix(peer$D), tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(D[c("7", "9", "11"), c("9", "10", "12")],
               matrix(c(0.0625, 1, 0.125, 0.0625, 0.25, 0.125, 0.125, 0.125, 0.25), 3,
                      dimnames = list(c("7", "9", "11"), c("9", "10", "12"))))
})

test_that("D equals the direct computation, also shuffled", {
  ped <- d_pedigree(120, 4)
  ped$dam[30] <- ped$sire[30]  # a selfed individual
  D <- direct_dominance(ped)
  expect_equal(dominance(ped), D)
  shuffle <- sample.int(120)
  expect_equal(dominance(ped[shuffle, ]), D[shuffle, shuffle])
  expect_equal(dominance(mom = match(ped$dam, ped$id), dad = match(ped$sire, ped$id)),
               unname(D))
})

test_that("blocks among chosen individuals equal the whole matrix's", {
  ped <- d_pedigree(200, 5)
  D <- dominance(ped)
  chosen <- c(300L, 150L, 300L, 101L, 260L)
  expect_equal(dominance(ped, among = chosen), D[as.character(chosen), as.character(chosen)])
  expect_equal(dominance(mom = match(ped$dam, ped$id), dad = match(ped$sire, ped$id),
                         among = c(5, 1, 5)), unname(D[c(5, 1, 5), c(5, 1, 5)]))
  expect_equal(dominance(ped, among = 101:103), diag(3), ignore_attr = TRUE)
  expect_error(dominance(ped, among = c(1, 300)), "among holds ids not in the pedigree: 1",
               fixed = TRUE)
  looped <- data.frame(id = 11:13, dam = c(12, 11, 11), sire = NA)
  for (among in list(13, NULL)) {
    expect_error(dominance(looped, among = among),
                 "Impossible pedigree: someone is their own ancestor (on a loop: 11, 12)",
                 fixed = TRUE)
  }
})

test_that("a whole matrix beyond the memory available is refused before it starts", {
  ped <- data.frame(id = c("a", "b", "c", "d"), dam = c(NA, NA, "a", "a"),
                    sire = c(NA, NA, "b", "b"))
  # 8 (2 n^2 + 2 (parents + 1)^2) + 40 n^2 bytes: 1,040 for 4 animals.
  old <- options(kinwise.memory_limit = 600)
  on.exit(options(old))
  expect_error(dominance(ped),
               paste("the whole dominance matrix of 4 individuals needs about 1 kB of memory,",
                     "more than the 0.6 kB available; choose the individuals wanted with among"),
               fixed = TRUE)
  # A block among chosen individuals is not the whole matrix.
  expect_equal(dominance(ped, among = c("c", "d")),
               matrix(c(1, 0.25, 0.25, 1), 2, dimnames = list(c("c", "d"), c("c", "d"))))
  options(kinwise.memory_limit = 1040)
  expect_equal(dominance(ped)[c("c", "d"), c("c", "d")], dominance(ped, among = c("c", "d")))
  options(kinwise.memory_limit = "lots")
  expect_error(dominance(ped), "option kinwise.memory_limit must be a positive number of bytes",
               fixed = TRUE)
})
