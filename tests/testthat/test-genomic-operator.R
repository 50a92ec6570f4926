# single_step(): H^-1 kept in parts, its products and its draws.

operator_fixture <- function() {
  ped <- simulate_pedigree(generations = 4, dams = 12, sires = 4, seed = 3)
  ids <- as.character(ped$id)
  set.seed(1)
  typed <- sample(ids[30:length(ids)], 25)
  counts <- matrix(stats::rbinom(25 * 400, 2, 0.4), 25, dimnames = list(typed, NULL))
  list(ped = ped, ids = ids, typed = typed, counts = counts,
       g = genomic_relatedness(counts))
}

operator_cases <- function(fx) {
  list(
    "full G" = list(genomic = fx$g),
    "full G, tau and omega" = list(genomic = fx$g, tau = 1.3, omega = 0.7, alpha = 0.1),
    "full G, not tuned" = list(genomic = fx$g, tuning = "none"),
    "APY from genotypes" = list(genomic = fx$counts, core = fx$typed[1:10]),
    "APY, omega 0.5" = list(genomic = fx$counts, core = fx$typed[1:10], omega = 0.5),
    "APY, all in the core" = list(genomic = fx$counts, core = rev(fx$typed))
  )
}

test_that("the parts give the explicit H^-1 and its products", {
  fx <- operator_fixture()
  x <- matrix(stats::rnorm(length(fx$ids) * 3), ncol = 3)
  for (case in names(operator_cases(fx))) {
    args <- operator_cases(fx)[[case]]
    parts <- do.call(single_step, c(list(fx$ped), args))
    explicit <- do.call(precision, c(list(fx$ped, format = "symmetric"), args))
    expect_equal(as.matrix(single_step_explicit(parts)), as.matrix(explicit),
                 tolerance = 1e-10, label = case)
    expect_equal(single_step_product(parts, x), unname(as.matrix(explicit %*% x)),
                 tolerance = 1e-10, label = case)
    expect_identical(dimnames(parts), list(fx$ids, fx$ids), label = case)
    # The preconditioner's diagonal (approximate in its A22^-1 part) stays
    # positive.
    expect_true(all(Matrix::diag(parts$a_inverse)[parts$at] + parts$block_diagonal > 0),
                label = case)
  }
  parts <- single_step(fx$ped, genomic = fx$g)
  h <- relatedness(fx$ped, genomic = fx$g)
  expect_equal(single_step_product(parts, h), diag(length(fx$ids)), tolerance = 1e-8,
               ignore_attr = TRUE)
  expect_output(print(single_step(fx$ped, genomic = fx$counts, core = fx$typed[1:10])),
                "208 animals, 25 genotyped, APY with 10 core", fixed = TRUE)
})

test_that("draws have covariance H", {
  fx <- operator_fixture()
  samples <- 20000
  for (case in names(operator_cases(fx))[c(1, 2, 5)]) {
    args <- operator_cases(fx)[[case]]
    parts <- do.call(single_step, c(list(fx$ped), args))
    h_inverse <- as.matrix(do.call(precision, c(list(fx$ped), args)))
    h <- solve(h_inverse)
    set.seed(11)
    u <- parts$draws(samples)
    # Each entry of the sample covariance against its standard error.
    se <- sqrt((h^2 + tcrossprod(diag(h))) / samples)
    expect_lt(max(abs(tcrossprod(u) / samples - h) / se), 5, label = case)
    # Whitened by H^-1 = R'R the draws are independent with variance 1: a
    # wrong scale anywhere moves the mean variance by many of its SEs.
    whitened <- chol(h_inverse) %*% u
    n <- nrow(h)
    expect_lt(abs(sum(whitened^2) / (samples * n) - 1), 4 * sqrt(2 / (samples * n)),
              label = case)
  }
})

test_that("bad settings are refused", {
  fx <- operator_fixture()
  expect_error(single_step(fx$ped, genomic = fx$g, tau = NA), "tau must be a finite number",
               fixed = TRUE)
  expect_error(single_step(fx$ped, genomic = fx$counts, core = "nobody"),
               "core has ids that are not genotyped: \"nobody\"", fixed = TRUE)
  parts <- single_step(fx$ped, genomic = fx$g, omega = 1.2)
  expect_error(parts$draws(2),
               "draws from a single-step inverse need tau above 0 and omega from 0 to 1",
               fixed = TRUE)
  singular <- fx$counts[rep(1:5, 5), ]
  rownames(singular) <- fx$typed
  expect_error(single_step(fx$ped, genomic = genomic_relatedness(singular), alpha = 0,
                           tuning = "none"),
               "genomic is not positive definite after blending; give a larger alpha",
               fixed = TRUE)
})
