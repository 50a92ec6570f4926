# Genomic relationships G, single-step H and H^-1, APY.

genomic_fixture <- function(seed = 2, genotyped = 30, markers = 200) {
  ped <- simulate_pedigree(generations = 3, dams = 10, sires = 3, seed = 1)
  ids <- as.character(ped$id)
  set.seed(seed)
  gen <- sample(ids, genotyped)
  m <- matrix(sample(0:2, genotyped * markers, TRUE), genotyped,
              dimnames = list(gen, paste0("snp", seq_len(markers))))
  list(ped = ped, ids = ids, gen = gen, m = m, g = genomic_relatedness(m))
}

# VanRaden's G written out: Z = M - 2p, 0 where missing.
vanraden_by_hand <- function(m, p = colMeans(m, na.rm = TRUE) / 2, scaled = FALSE) {
  z <- sweep(m, 2, 2 * p)
  z[is.na(z)] <- 0
  if (scaled) {
    return(tcrossprod(sweep(z, 2, sqrt(2 * p * (1 - p)), "/")) / ncol(m))
  }
  tcrossprod(z) / (2 * sum(p * (1 - p)))
}

test_that("G equals AGHmatrix's VanRaden G and the formulas of both methods", {
  skip_if_not_installed("AGHmatrix") # the peer G is checked against
  fx <- genomic_fixture()
  peer <- suppressMessages(AGHmatrix::Gmatrix(fx$m, method = "VanRaden", missingValue = NA))
  expect_equal(unclass(fx$g)[fx$gen, fx$gen], peer, tolerance = 1e-10, ignore_attr = TRUE)
  expect_identical(rownames(fx$g), fx$gen)
  expect_equal(as.vector(genomic_relatedness(fx$m, "vanraden2")),
               as.vector(vanraden_by_hand(fx$m, scaled = TRUE)), tolerance = 1e-12)
  p <- seq(0.2, 0.8, length.out = ncol(fx$m))
  expect_equal(as.vector(genomic_relatedness(fx$m, frequencies = p)),
               as.vector(vanraden_by_hand(fx$m, p)), tolerance = 1e-12)
})

test_that("missing counts are centred to 0 and monomorphic markers dropped and counted", {
  fx <- genomic_fixture()
  m <- fx$m
  m[c(1, 5, 9), 3] <- NA
  m[, 7] <- 2
  m[, 8] <- 1
  m[, 9] <- NA
  g <- genomic_relatedness(m)
  kept <- m[, -(7:9)]
  expect_equal(as.vector(g), as.vector(vanraden_by_hand(kept)), tolerance = 1e-12)
  expect_identical(attr(g, "monomorphic"), 3L)
  expect_identical(attr(g, "markers"), ncol(m) - 3L)
  # Without missing counts a double matrix takes one product of itself, the
  # dropped markers taken off; integer counts go by blocks.
  counts <- fx$m
  counts[, 7] <- 2L
  counts[, 8] <- 1L
  double_counts <- counts + 0
  by_hand <- as.vector(vanraden_by_hand(counts[, -(7:8)]))
  expect_equal(as.vector(genomic_relatedness(double_counts)), by_hand, tolerance = 1e-12)
  expect_equal(as.vector(genomic_relatedness(counts)), by_hand, tolerance = 1e-12)
  expect_equal(as.vector(genomic_relatedness(double_counts, frequencies = 0.5)),
               as.vector(vanraden_by_hand(counts[, -(7:8)], p = rep(0.5, ncol(counts) - 2))), tolerance = 1e-12)
})

test_that("G read in blocks of a few markers equals G read whole", {
  fx <- genomic_fixture()
  m <- fx$m
  m[c(1, 5, 9), 3] <- NA
  m[2, ncol(m)] <- NA
  m[, 8] <- 1
  whole <- list(genomic_relatedness(m), genomic_relatedness(m, "vanraden2"))
  old_options <- options(kinwise.genomic_block_doubles = 3 * nrow(m))
  on.exit(options(old_options), add = TRUE)
  expect_equal(genomic_relatedness(m), whole[[1]], tolerance = 1e-12)
  expect_equal(genomic_relatedness(m, "vanraden2"), whole[[2]], tolerance = 1e-12)
  expect_identical(attr(genomic_relatedness(m), "monomorphic"), 1L)
})

test_that("a PLINK file and the same matrix give the same G", {
  skip_if_not_installed("genio") # writes the PLINK test file
  skip_if_not_installed("BEDMatrix") # reads PLINK files
  fx <- genomic_fixture(markers = 50)
  m <- fx$m
  m[2, 4] <- NA
  dir <- tempfile("plink")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  stem <- file.path(dir, "geno")
  fam <- data.frame(fam = "f", id = fx$gen, pat = 0, mat = 0, sex = 0, pheno = -9)
  suppressMessages(genio::write_plink(stem, t(m), fam = fam, verbose = FALSE))
  for (method in genomic_methods) {
    expect_equal(genomic_relatedness(paste0(stem, ".bed"), method),
                 genomic_relatedness(m, method), tolerance = 1e-12)
  }
  expect_equal(genomic_relatedness(stem), genomic_relatedness(m), tolerance = 1e-12)
  expect_error(genomic_relatedness(file.path(dirname(stem), "none.bed")),
               "genotypes: PLINK files not found", fixed = TRUE)
})

test_that("bad genotypes are refused with the fault named", {
  fx <- genomic_fixture()
  m <- fx$m
  unnamed <- unname(m)
  outside <- m
  outside[3, "snp5"] <- 3
  repeated <- m
  rownames(repeated)[2] <- rownames(m)[1]
  cases <- list(
    list(unnamed, "genotypes must have the animals' ids as row names"),
    list(outside, "genotypes must hold allele counts from 0 to 2; markers outside: \"snp5\""),
    list(repeated, sprintf("genotypes has repeated or missing ids: \"%s\"", rownames(m)[1])),
    list(matrix("1", 2, 2, dimnames = list(c("a", "b"), NULL)),
         "genotypes must be a numeric matrix of allele counts or the path of PLINK .bed file"),
    list(data.frame(snp1 = c(a = 0, b = 2), snp2 = c("1", "2")),
         "genotypes must hold numeric allele counts; columns that do not: \"snp2\""),
    list(m[, 1:3] * 0 + 1, "genotypes has no polymorphic marker: all markers are monomorphic")
  )
  for (case in cases) {
    expect_error(genomic_relatedness(case[[1]]), case[[2]], fixed = TRUE)
  }
  expect_error(genomic_relatedness(m, frequencies = c(0.5, 0.5)),
               "frequencies must have one value per marker (200)", fixed = TRUE)
  expect_error(genomic_relatedness(m, method = "yang"),
               "method must be one of \"vanraden\", \"vanraden2\"", fixed = TRUE)
})

# H by Legarra et al. (2009), with G tuned and blended as documented.
h_by_hand <- function(a, g, alpha, tuning) {
  at <- match(rownames(g), rownames(a))
  a22 <- a[at, at]
  if (tuning) {
    b <- (mean(diag(a22)) - mean(a22)) / (mean(diag(g)) - mean(g))
    g <- mean(diag(a22)) - b * mean(diag(g)) + b * g
  }
  gw <- (1 - alpha) * g + alpha * a22
  m <- a[, at] %*% solve(a22)
  list(h = a + m %*% (gw - a22) %*% t(m), gw = gw, a22 = a22, at = at)
}

test_that("H agrees with the formula and AGHmatrix, and H^-1 is its inverse in every format", {
  fx <- genomic_fixture()
  a <- relatedness(fx$ped)
  hand <- h_by_hand(a, unclass(fx$g), 0.05, TRUE)
  h <- relatedness(fx$ped, genomic = fx$g)
  expect_equal(h, hand$h, tolerance = 1e-9, ignore_attr = TRUE)
  expect_identical(dimnames(h), dimnames(a))
  h_inverse <- precision(fx$ped, genomic = fx$g)
  expect_s4_class(h_inverse, "dgCMatrix")
  expect_equal(as.matrix(h_inverse %*% h), diag(nrow(h)), tolerance = 1e-8,
               ignore_attr = TRUE)
  # The genotyped block of H^-1 - A^-1 is tau Gw^-1 - omega A22^-1.
  scaled <- precision(fx$ped, genomic = fx$g, tau = 0.9, omega = 0.6)
  change <- as.matrix(scaled - precision(fx$ped))
  expect_equal(change[hand$at, hand$at], 0.9 * solve(hand$gw) - 0.6 * solve(hand$a22),
               tolerance = 1e-9, ignore_attr = TRUE)
  expect_equal(sum(abs(change[-hand$at, ])), 0)
  general <- as.matrix(h_inverse)
  expect_equal(as.matrix(precision(fx$ped, genomic = fx$g, format = "symmetric")), general)
  triplets <- precision(fx$ped, genomic = fx$g, format = "triplets")
  expect_true(all(triplets$i <= triplets$j))
  summed <- as.matrix(Matrix::sparseMatrix(triplets$i, triplets$j, x = triplets$x,
                                           symmetric = TRUE, dims = dim(general)))
  expect_equal(summed, general, ignore_attr = TRUE)
  expect_equal(triplets$f, inbreeding(fx$ped))
  giv <- precision(fx$ped, genomic = fx$g, format = "asreml")
  expect_equal(general[cbind(giv$Row, giv$Column)], giv$Ainverse)
  expect_identical(attr(giv, "rowNames"), rownames(a))
  skip_if_not_installed("AGHmatrix") # the peer H is checked against
  peer <- suppressMessages(AGHmatrix::Hmatrix(a, unclass(fx$g)[fx$gen, fx$gen],
                                              method = "Martini"))
  plain <- relatedness(fx$ped, genomic = fx$g, alpha = 0, tuning = "none")
  expect_equal(plain, peer[rownames(a), rownames(a)], tolerance = 1e-9)
})

test_that("A22^-1 from the sparse A^-1 equals the inverse of A22", {
  fx <- genomic_fixture()
  a <- relatedness(fx$ped)
  at <- match(fx$gen, fx$ids)
  sparse <- kinwise:::sparse_a22_inverse(precision(fx$ped, format = "symmetric"), at)
  expect_equal(sparse, solve(a[at, at]), tolerance = 1e-9, ignore_attr = TRUE)
  everyone <- seq_along(fx$ids)
  expect_equal(kinwise:::sparse_a22_inverse(precision(fx$ped, format = "symmetric"), everyone),
               solve(a), tolerance = 1e-9, ignore_attr = TRUE)
})

test_that("shuffled pedigree and G give the permuted H and H^-1", {
  fx <- genomic_fixture()
  set.seed(5)
  rows <- sample(nrow(fx$ped))
  genotyped <- sample(length(fx$gen))
  g <- fx$g[genotyped, genotyped]
  shuffled <- fx$ped[rows, ]
  ids <- fx$ids[rows]
  expect_equal(relatedness(shuffled, genomic = g),
               relatedness(fx$ped, genomic = fx$g)[ids, ids], tolerance = 1e-10)
  expect_equal(as.matrix(precision(shuffled, genomic = g)),
               as.matrix(precision(fx$ped, genomic = fx$g))[ids, ids], tolerance = 1e-10)
  # G in the pedigree's order (its columns are read whole) and in another.
  in_order <- fx$gen[order(match(fx$gen, fx$ids))]
  for (format in c("general", "symmetric")) {
    expect_equal(precision(fx$ped, genomic = fx$g[in_order, in_order], format = format),
                 precision(fx$ped, genomic = fx$g, format = format), tolerance = 1e-10)
  }
})

test_that("a G asymmetric by rounding only is taken as symmetric", {
  fx <- genomic_fixture()
  rounded <- fx$g
  rounded[1, 2] <- rounded[1, 2] * (1 + 4 * .Machine$double.eps)
  expect_false(identical(rounded, t(rounded)))
  expect_equal(precision(fx$ped, genomic = rounded), precision(fx$ped, genomic = fx$g),
               tolerance = 1e-12)
})

test_that("H^-1 is the inverse of H with every animal genotyped, or one", {
  fx <- genomic_fixture()
  set.seed(3)
  everyone <- matrix(sample(0:2, length(fx$ids) * 300, TRUE), length(fx$ids),
                     dimnames = list(rev(fx$ids), NULL))
  g <- genomic_relatedness(everyone)
  cases <- list(all = list(g, "mean"), one = list(g[5, 5, drop = FALSE], "none"))
  for (case in cases) {
    h <- relatedness(fx$ped, genomic = case[[1]], tuning = case[[2]])
    for (format in c("general", "symmetric")) {
      h_inverse <- precision(fx$ped, genomic = case[[1]], tuning = case[[2]], format = format)
      expect_equal(as.matrix(h_inverse %*% h), diag(nrow(h)), tolerance = 1e-8,
                   ignore_attr = TRUE)
    }
  }
})

test_that("bad single-step input is refused with a clear message", {
  fx <- genomic_fixture()
  g <- fx$g
  outsider <- g
  dimnames(outsider) <- list(c("x9", rownames(g)[-1]), c("x9", rownames(g)[-1]))
  twice <- g
  dimnames(twice) <- list(rownames(g)[c(1, 1:29)], rownames(g)[c(1, 1:29)])
  skewed <- g
  skewed[1, 2] <- skewed[1, 2] + 0.1
  missing <- g
  missing[3, 3] <- NA
  singular <- fx$m[rep(1:2, 15), ]
  rownames(singular) <- fx$gen
  flat <- genomic_relatedness(singular)
  cases <- list(
    list(outsider, "genomic has ids not in the pedigree: \"x9\""),
    list(twice, sprintf("genomic has repeated ids: \"%s\"", fx$gen[1])),
    list(skewed, "genomic must be symmetric"),
    list(missing, "genomic must not hold missing or infinite values"),
    list(unname(g), "genomic must have the genotyped animals' ids as row and column names"),
    list(fx$m, "genomic must be a square numeric matrix G named by the genotyped animals")
  )
  for (case in cases) {
    expect_error(precision(fx$ped, genomic = case[[1]]), case[[2]], fixed = TRUE)
    expect_error(relatedness(fx$ped, genomic = case[[1]]), case[[2]], fixed = TRUE)
  }
  expect_error(precision(fx$ped, genomic = flat, alpha = 0, tuning = "none"),
               "genomic is not positive definite after blending; give a larger alpha",
               fixed = TRUE)
  expect_error(precision(fx$ped, genomic = g, alpha = 2), "alpha must be a number from 0 to 1",
               fixed = TRUE)
  expect_error(precision(fx$ped, genomic = g, tuning = "max"),
               "tuning must be one of \"mean\", \"none\"", fixed = TRUE)
  expect_error(precision(fx$ped, genomic = g, tau = NA), "tau must be a finite number",
               fixed = TRUE)
  expect_error(precision(mom = c(NA, 1), dad = c(NA, NA), genomic = g),
               "genomic needs a pedigree with identifiers, not mom and dad", fixed = TRUE)
  expect_error(precision(fx$ped, core = fx$gen), "core must be given together with genomic",
               fixed = TRUE)
})

test_that("metafounders with genomic: H from A(Gamma) and its inverse", {
  fx <- genomic_fixture()
  gamma <- matrix(c(0.4, 0.1, 0.1, 0.3), 2, dimnames = rep(list(c("MF1", "MF2")), 2))
  ped <- data.frame(id = fx$ids, dam = as.character(fx$ped$dam),
                    sire = as.character(fx$ped$sire))
  ped$dam[is.na(ped$dam)] <- "MF1"
  ped$sire[is.na(ped$sire)] <- "MF2"
  g <- genomic_relatedness(fx$m, frequencies = 0.5)
  a <- relatedness(ped, metafounders = gamma)
  # No tuning with metafounders: G from frequencies 0.5 is on Gamma's scale.
  hand <- h_by_hand(a, unclass(g), 0.05, FALSE)
  h <- relatedness(ped, genomic = g, metafounders = gamma)
  expect_equal(h, hand$h, tolerance = 1e-9, ignore_attr = TRUE)
  expect_identical(rownames(h), c(fx$ids, "MF1", "MF2"))
  h_inverse <- precision(ped, genomic = g, metafounders = gamma)
  expect_equal(as.matrix(h_inverse %*% h), diag(nrow(h)), tolerance = 1e-8,
               ignore_attr = TRUE)
  # A22(Gamma) among the genotyped alone equals the block of the whole
  # A(Gamma), whatever the order of the pedigree and of the genotyped.
  shuffled <- ped[rev(seq_len(nrow(ped))), ]
  model <- kinwise:::metafounder_model(shuffled, NULL, NULL, NULL, NULL, FALSE, NULL, gamma)
  ids <- c(shuffled$id, "MF1", "MF2")
  chosen <- c(rev(fx$gen), "MF2")
  expect_equal(kinwise:::metafounder_block(model, match(chosen, ids)), a[chosen, chosen],
               tolerance = 1e-9, ignore_attr = TRUE)
  too_small <- gamma[1, 1, drop = FALSE]
  expect_error(precision(ped, genomic = g, metafounders = too_small),
               "parents not listed in id (column \"id\"): \"MF2\"", fixed = TRUE)
})

# G_APY^-1 written out from the whole G.
apy_by_hand <- function(g, core) {
  rest <- setdiff(rownames(g), core)
  p <- g[rest, core] %*% solve(g[core, core])
  m <- diag(g)[rest] - rowSums(p * g[rest, core])
  left <- rbind(-t(p), diag(length(rest)))
  out <- left %*% diag(1 / m) %*% t(left)
  out[seq_along(core), seq_along(core)] <- out[seq_along(core), seq_along(core)] +
    solve(g[core, core])
  dimnames(out) <- rep(list(c(core, rest)), 2)
  out
}

test_that("APY with every genotyped animal in the core is the full H^-1, and else the APY formula", {
  fx <- genomic_fixture()
  full <- precision(fx$ped, genomic = fx$g)
  expect_equal(precision(fx$ped, genomic = fx$m, core = fx$gen), full, tolerance = 1e-8)
  expect_equal(precision(fx$ped, genomic = fx$g, core = rev(fx$gen)), full, tolerance = 1e-8)
  core <- fx$gen[1:12]
  apy <- precision(fx$ped, genomic = fx$m, core = core, alpha = 0.1, tuning = "none")
  a <- relatedness(fx$ped)
  gw <- 0.9 * unclass(fx$g) + 0.1 * a[fx$gen, fx$gen]
  attributes(gw) <- attributes(gw)[c("dim", "dimnames")]
  inv <- apy_by_hand(gw, core)
  genotyped <- rownames(inv)
  expected <- as.matrix(precision(fx$ped))
  expected[genotyped, genotyped] <- expected[genotyped, genotyped] + inv -
    solve(a[genotyped, genotyped])
  expect_equal(as.matrix(apy), expected, tolerance = 1e-9)
  expect_equal(precision(fx$ped, genomic = fx$g, core = core, alpha = 0.1, tuning = "none"),
               apy, tolerance = 1e-9)
  tuned <- precision(fx$ped, genomic = fx$m, core = core, format = "triplets")
  expect_equal(tuned$f, inbreeding(fx$ped))
  expect_error(precision(fx$ped, genomic = fx$m, core = c(core, "x1")),
               "core has ids that are not genotyped: \"x1\"", fixed = TRUE)
  expect_error(precision(fx$ped, genomic = fx$m, core = core[c(1, 1)]),
               sprintf("core has repeated ids: \"%s\"", core[1]), fixed = TRUE)
})
