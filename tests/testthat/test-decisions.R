# Mean kinship, pair kinship, mating plans and optimum contributions.

decision_pedigree_fixture <- function() {
  simulate_pedigree(generations = 4, dams = 12, sires = 4, family_size = 3, seed = 11)
}

test_that("mean kinship equals the row means of the dense kinship, whatever the order", {
  ped <- decision_pedigree_fixture()
  living <- ped$generation >= 3
  dense <- relatedness(ped, metric = "kinship")[living, living]
  mk <- mean_kinship(ped, reference = living)
  expect_equal(mk$animals$id, ped$id[living])
  expect_equal(mk$animals$mean_kinship, unname(rowMeans(dense)), tolerance = 1e-12)
  expect_equal(mk$animals$rank, rank(unname(rowMeans(dense)), ties.method = "min"))
  expect_equal(mk$population[["mean_kinship"]], mean(dense), tolerance = 1e-12)
  expect_equal(mk$population[["gene_diversity"]], 1 - mean(dense), tolerance = 1e-12)

  # The same reference given by ids, in a shuffled pedigree.
  shuffled <- ped[sample(nrow(ped)), ]
  again <- mean_kinship(shuffled, reference = rev(ped$id[living]))
  expect_equal(again$animals$mean_kinship[match(ped$id[living], again$animals$id)],
               mk$animals$mean_kinship, tolerance = 1e-12)

  # Founder genome equivalents as the pedigree summary reports them.
  summary <- pedigree_summary(ped, reference = living)
  expect_equal(mk$population[["founder_genome_equivalents"]], summary$overall[["fg"]],
               tolerance = 1e-12)
  expect_equal(founder_contributions(ped, reference = living)$fg,
               1 / (2 * mk$population[["mean_kinship"]]), tolerance = 1e-12)
})

test_that("mean kinship from genomic relationships: half the row means of G among the reference", {
  ped <- decision_pedigree_fixture()
  living <- ped$id[ped$generation >= 3]
  set.seed(5)
  counts <- matrix(rbinom(length(living) * 200, 2, 0.4), length(living),
                   dimnames = list(living, NULL))
  g <- genomic_relatedness(counts)
  reference <- rev(living[-1])
  mk <- mean_kinship(ped, reference = reference, genomic = g)
  block <- g[as.character(reference), as.character(reference)] / 2
  expect_equal(mk$animals$id, reference)
  expect_equal(mk$animals$mean_kinship, unname(rowMeans(block)), tolerance = 1e-12)
  expect_equal(mk$population[["gene_diversity"]], 1 - mean(block), tolerance = 1e-12)

  ungenotyped <- ped$id[1]
  expect_error(mean_kinship(ped, reference = c(living[1:2], ungenotyped), genomic = g),
               sprintf("reference holds animals not in genomic: \"%s\"", ungenotyped),
               fixed = TRUE)
  expect_error(mean_kinship(ped, reference = living, genomic = unname(g)),
               "genomic must have the genotyped animals' ids as row and column names",
               fixed = TRUE)
})

test_that("pair kinship reads one block: repeated pairs, selfing and positions", {
  ped <- decision_pedigree_fixture()
  dense <- relatedness(ped, metric = "kinship")
  set.seed(3)
  pool <- ped$id[ped$generation >= 2]
  dam <- sample(pool, 40, replace = TRUE)
  sire <- c(dam[1:3], sample(pool, 37, replace = TRUE))
  expected <- dense[cbind(match(dam, ped$id), match(sire, ped$id))]
  expect_equal(pair_kinship(ped, dam, sire), expected, tolerance = 1e-14)
  # With itself, (1 + F) / 2: the offspring of selfing.
  f <- inbreeding(ped)[match(dam[1:3], ped$id)]
  expect_equal(pair_kinship(ped, dam, sire)[1:3], unname((1 + f) / 2), tolerance = 1e-14)
  expect_equal(pair_kinship(mom = ped$dam, dad = ped$sire, dam = match(dam, ped$id),
                            sire = match(sire, ped$id)), expected, tolerance = 1e-14)
  expect_identical(pair_kinship(ped, integer(0), integer(0)), numeric(0))
  expect_error(pair_kinship(ped, dam[1:2], sire[1:3]),
               "dam and sire must have the same length", fixed = TRUE)
  expect_error(pair_kinship(ped, c(dam[1], 99999), sire[1:2]),
               "dam holds ids not in the pedigree: 99999", fixed = TRUE)
})

# Least total kinship over every way of giving each female slot a male
# with room left.
brute_force_plan <- function(kinship, matings, room) {
  slots <- rep(seq_len(nrow(kinship)), matings)
  best <- Inf
  walk <- function(k, left, total) {
    if (k > length(slots)) {
      best <<- min(best, total)
      return(invisible())
    }
    for (male in which(left > 0)) {
      left[male] <- left[male] - 1
      walk(k + 1, left, total + kinship[slots[k], male])
      left[male] <- left[male] + 1
    }
  }
  walk(1, room, 0)
  best
}

test_that("mating plans are the least-kinship assignment that brute force finds", {
  skip_if_not_installed("clue") # the assignment solver
  ped <- decision_pedigree_fixture()
  dense <- relatedness(ped, metric = "kinship")
  young <- ped[ped$generation == 4, ]
  females <- young$id[young$sex == "female"]
  males <- young$id[young$sex == "male"]
  cases <- list(
    "one each" = list(f = females[1:4], m = males[1:5], matings = NULL, max = 1),
    "two per male" = list(f = females[1:6], m = males[1:3], matings = NULL, max = 2),
    "matings per female" = list(f = females[1:3], m = males[1:3], matings = c(2, 1, 2),
                                max = 2),
    "room per male" = list(f = females[1:5], m = males[1:3], matings = NULL,
                           max = c(3, 1, 1))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    plan <- mating_plan(ped, case$f, case$m, matings = case$matings,
                        max_per_male = case$max)
    block <- dense[match(case$f, ped$id), match(case$m, ped$id)]
    matings <- if (is.null(case$matings)) rep(1, length(case$f)) else case$matings
    room <- rep_len(case$max, length(case$m))
    expect_equal(sum(plan$kinship), brute_force_plan(block, matings, room),
                 tolerance = 1e-12, info = name)
    expect_equal(as.vector(table(factor(plan$dam, case$f))), matings, info = name)
    expect_true(all(table(factor(plan$sire, case$m)) <= room), info = name)
    expect_equal(plan$kinship, pair_kinship(ped, plan$dam, plan$sire), info = name)
  }
  expect_error(mating_plan(ped, females[1:4], males[1:2]),
               "males cannot take all matings: 4 asked, at most 2 (max_per_male)",
               fixed = TRUE)
  expect_error(mating_plan(ped, females[c(1, 1)], males[1:2]),
               "females holds repeated ids:", fixed = TRUE)
})

# Optimality conditions of max m'c (or min c'Kc when m is NULL) under
# c'Kc <= limit, sums per sex and bounds, checked from the solution alone:
# the multipliers of the sums and of the kinship limit are fitted on the
# candidates strictly within their bounds, then the gradient must vanish
# there and point the right way at the bounds.
expect_kkt <- function(share, kinship, groups, merit, lower, upper, limit, tol = 1e-8) {
  kc <- drop(kinship %*% share)
  sums <- outer(groups, sort(unique(groups)), "==") * 1
  free <- share > lower + 1e-9 & share < upper - 1e-9
  if (is.null(merit)) {
    # min c'Kc: 2Kc = X nu on the free candidates.
    fit <- qr.solve(sums[free, , drop = FALSE], 2 * kc[free])
    gradient <- 2 * kc - drop(sums %*% fit)
    expect_lt(max(abs(gradient[free])), tol)
    expect_gt(min(c(Inf, gradient[share <= lower + 1e-9])), -tol)
    expect_lt(max(c(-Inf, gradient[share >= upper - 1e-9])), tol)
    return(invisible())
  }
  # max m'c: m - 2 mu Kc - X nu = 0 on the free candidates, mu >= 0.
  fit <- qr.solve(cbind(2 * kc, sums)[free, , drop = FALSE], merit[free])
  mu <- fit[1]
  gradient <- merit - 2 * mu * kc - drop(sums %*% fit[-1])
  expect_lt(max(abs(gradient[free])), tol)
  expect_lt(max(c(-Inf, gradient[share <= lower + 1e-9])), tol)
  expect_gt(min(c(Inf, gradient[share >= upper - 1e-9])), -tol)
  expect_gt(mu, -tol)
  expect_lt(abs(mu * (sum(share * kc) - limit)), tol)
}

contribution_fixture <- function() {
  ped <- decision_pedigree_fixture()
  candidates <- ped[ped$generation == 2, ]
  set.seed(5)
  list(ped = ped, ids = candidates$id, sex = candidates$sex,
       merit = round(rnorm(nrow(candidates)), 3),
       kinship = relatedness(ped, metric = "kinship", among = candidates$id))
}

test_that("least kinship is the closed form without active bounds, KKT with them", {
  skip_if_not_installed("quadprog") # the QP solver
  x <- contribution_fixture()
  k <- unname(x$kinship)
  # No sexes: c = K^-1 1 / 1'K^-1 1, positive here, so no bound is active.
  closed <- solve(k, rep(1, nrow(k)))
  closed <- closed / sum(closed)
  expect_true(all(closed > 0))
  fit <- optimum_contributions(x$ped, x$ids)
  expect_equal(fit$contributions$contribution, closed, tolerance = 1e-10)
  expect_equal(fit$kinship, 1 / sum(solve(k, rep(1, nrow(k)))), tolerance = 1e-12)
  # Two sexes: c = K^-1 X (X'K^-1 X)^-1 (1/2, 1/2).
  female <- x$sex == "female"
  sums <- cbind(female, !female) * 1
  kx <- solve(k, sums)
  closed <- drop(kx %*% solve(crossprod(sums, kx), c(0.5, 0.5)))
  expect_true(all(closed > 0))
  fit <- optimum_contributions(x$ped, x$ids, sex = x$sex)
  expect_equal(fit$contributions$contribution, closed, tolerance = 1e-10)
  expect_equal(as.vector(tapply(fit$contributions$contribution, fit$contributions$sex, sum)),
               c(0.5, 0.5), tolerance = 1e-12)
  # Bounds that bind: optimality conditions instead.
  upper <- ifelse(seq_along(x$ids) %% 3 == 0, 0.01, 0.5)
  lower <- ifelse(seq_along(x$ids) %% 5 == 0 & upper > 0.03, 0.03, 0)
  fit <- optimum_contributions(x$ped, x$ids, sex = x$sex, lower = lower, upper = upper)
  share <- fit$contributions$contribution
  expect_true(any(abs(share - upper) < 1e-9) && any(abs(share - lower) < 1e-9))
  expect_kkt(share, k, 2 - female, NULL, lower, upper)
})

test_that("most merit under a kinship limit binds at the limit and meets the KKT conditions", {
  skip_if_not_installed("quadprog")
  x <- contribution_fixture()
  k <- unname(x$kinship)
  least <- optimum_contributions(x$ped, x$ids, sex = x$sex)$kinship
  for (limit in least + c(0.002, 0.01, 0.04)) {
    fit <- optimum_contributions(x$ped, x$ids, sex = x$sex, merit = x$merit,
                                 max_kinship = limit, upper = 0.2)
    share <- fit$contributions$contribution
    expect_true(fit$constraint_active)
    expect_equal(drop(share %*% k %*% share), limit, tolerance = 1e-10)
    expect_equal(fit$kinship, limit, tolerance = 1e-10)
    expect_equal(fit$merit, sum(share * x$merit), tolerance = 1e-12)
    expect_kkt(share, k, 2 - (x$sex == "female"), x$merit, 0, 0.2, limit)
  }
  # rate: the limit from the candidates' mean kinship.
  fit <- optimum_contributions(x$ped, x$ids, sex = x$sex, merit = x$merit, rate = 0.02)
  expect_equal(fit$current_kinship, mean(k), tolerance = 1e-12)
  expect_equal(fit$limit, mean(k) + 0.02 * (1 - mean(k)), tolerance = 1e-12)
  expect_equal(fit$kinship, fit$limit, tolerance = 1e-10)
})

test_that("contributions are no worse than an exhaustive grid on small problems", {
  skip_if_not_installed("quadprog")
  ped <- decision_pedigree_fixture()
  kin <- relatedness(ped, metric = "kinship")
  # Three candidates of one sex: the grid covers the simplex by 0.002.
  ids <- ped$id[ped$generation == 3][c(1, 2, 7)]
  k <- unname(kin[match(ids, ped$id), match(ids, ped$id)])
  merit <- c(1, 0.3, -0.2)
  step <- seq(0, 1, by = 0.002)
  grid <- expand.grid(a = step, b = step)
  grid <- as.matrix(grid[grid$a + grid$b <= 1 + 1e-12, ])
  grid <- cbind(grid, pmax(0, 1 - grid[, 1] - grid[, 2]))
  kinships <- rowSums((grid %*% k) * grid)
  fit <- optimum_contributions(ped, ids)
  expect_lte(fit$kinship, min(kinships) + 1e-14)
  limit <- fit$kinship + 0.6 * (max(kinships) - fit$kinship) / 4
  fit <- optimum_contributions(ped, ids, merit = merit, max_kinship = limit)
  best <- max((grid %*% merit)[kinships <= limit])
  expect_gte(fit$merit, best - 1e-12)
  expect_lt(fit$merit - best, 0.01)
  # Two dams and two sires: one free share per sex, a 2-D grid.
  young <- ped[ped$generation == 4, ]
  ids <- c(young$id[young$sex == "female"][1:2], young$id[young$sex == "male"][1:2])
  sex <- c("F", "F", "M", "M")
  k <- unname(kin[match(ids, ped$id), match(ids, ped$id)])
  u <- seq(0, 0.5, by = 0.0005)
  grid <- as.matrix(expand.grid(u, u))
  grid <- cbind(grid[, 1], 0.5 - grid[, 1], grid[, 2], 0.5 - grid[, 2])
  kinships <- rowSums((grid %*% k) * grid)
  merit <- c(0.2, 1.1, -0.4, 0.9)
  gains <- drop(grid %*% merit)
  # Binding: halfway from the least kinship to that of the most merit.
  limit <- min(kinships) + 0.5 * (kinships[which.max(gains)] - min(kinships))
  fit <- optimum_contributions(ped, ids, sex = sex, merit = merit, max_kinship = limit)
  best <- max(gains[kinships <= limit])
  expect_true(fit$constraint_active)
  expect_gte(fit$merit, best - 1e-12)
  expect_lt(fit$merit - best, 0.01)
  # Slack: the contributions of most merit, as if there were no limit.
  fit <- optimum_contributions(ped, ids, sex = sex, merit = merit,
                               max_kinship = kinships[which.max(gains)] + 0.01)
  expect_false(fit$constraint_active)
  expect_equal(fit$contributions$contribution, grid[which.max(gains), ])
})

test_that("many candidates: the same optimum as quadprog on the whole problem", {
  skip_if_not_installed("quadprog")
  skip_on_cran() # a few seconds: 300 candidates, many outside the working set
  ped <- simulate_pedigree(generations = 3, dams = 60, sires = 12, family_size = 5, seed = 4)
  young <- ped[ped$generation == 3, ]
  k <- unname(relatedness(ped, metric = "kinship", among = young$id))
  female <- young$sex == "female"
  n <- length(female)
  sums <- cbind(female, !female) * 1
  whole <- function(d, upper, lower = 0) {
    amat <- cbind(sums, diag(n), -diag(n))
    quadprog::solve.QP(2 * k, d, amat, c(0.5, 0.5, rep_len(lower, n), rep(-upper, n)),
                       meq = 2)
  }
  fit <- optimum_contributions(ped, young$id, sex = young$sex, upper = 0.02)
  reference <- whole(numeric(n), 0.02)
  expect_equal(fit$kinship, reference$value, tolerance = 1e-10)
  expect_equal(fit$contributions$contribution, reference$solution, tolerance = 1e-7)
  expect_kkt(fit$contributions$contribution, k, 2 - female, NULL, 0, 0.02)

  set.seed(8)
  merit <- rnorm(n)
  # Some candidates must breed a little: held at a lower bound above 0
  # while outside the working set.
  lower <- ifelse(seq_len(n) %% 7 == 0, 0.001, 0)
  fit <- optimum_contributions(ped, young$id, sex = young$sex, merit = merit,
                               max_kinship = fit$kinship + 0.01, lower = lower, upper = 0.05)
  share <- fit$contributions$contribution
  expect_true(sum(share > lower + 1e-9) < n / 2)
  expect_kkt(share, k, 2 - female, merit, lower, 0.05, fit$limit)
  expect_equal(fit$kinship, fit$limit, tolerance = 1e-10)
  # The whole problem at the same multiplier of merit gives the same answer.
  free <- share > lower + 1e-6 & share < 0.05 - 1e-6
  kc <- drop(k %*% share)
  fitted <- qr.solve(cbind(2 * kc, sums)[free, ], merit[free])
  reference <- whole(merit / fitted[1], 0.05, lower)
  expect_equal(share, reference$solution, tolerance = 1e-7)
})

test_that("whole numbers of offspring round the contributions within each sex", {
  skip_if_not_installed("quadprog")
  x <- contribution_fixture()
  fit <- optimum_contributions(x$ped, x$ids, sex = x$sex, merit = x$merit, rate = 0.01,
                               upper = 0.1, offspring = 37)
  table <- fit$contributions
  expect_type(table$offspring, "integer")
  expect_equal(as.vector(tapply(table$offspring, table$sex, sum)), c(37, 37))
  expect_lt(max(abs(table$offspring - 2 * 37 * table$contribution)), 1)
  # Without sexes every offspring has two parents among the candidates.
  fit <- optimum_contributions(x$ped, x$ids, offspring = 25)
  expect_equal(sum(fit$contributions$offspring), 50)
})

test_that("bad input to the decisions is named and refused", {
  skip_if_not_installed("quadprog")
  x <- contribution_fixture()
  ids <- x$ids
  least <- optimum_contributions(x$ped, ids, sex = x$sex)$kinship
  cases <- list(
    list(list(candidates = c(ids[1:3], 99999)), "candidates holds ids not in the pedigree: 99999"),
    list(list(candidates = ids[c(1, 2, 2)]), sprintf("candidates holds repeated ids: %s", ids[2])),
    list(list(sex = replace(as.character(x$sex), 4, NA)),
         sprintf("sex is missing for candidates: %s", ids[4])),
    list(list(sex = x$sex[-1]), sprintf("sex must have one value per candidate (%d)", length(ids))),
    list(list(upper = 0.01), "upper bounds of the females sum to less than 1/2"),
    list(list(lower = 0.05), "lower bounds of the females sum to more than 1/2"),
    list(list(lower = 0.2, upper = 0.1), sprintf("lower exceeds upper for candidates: %s",
                                                 paste(ids[1:5], collapse = ", "))),
    list(list(merit = replace(x$merit, 2, NA), rate = 0.01), "merit holds missing values"),
    list(list(merit = x$merit), "merit needs max_kinship or rate"),
    list(list(max_kinship = 0.1, rate = 0.01), "give max_kinship or rate, not both"),
    list(list(max_kinship = least / 2),
         sprintf("max_kinship gives a kinship limit of %s, below the least reachable (%s)",
                 format(least / 2, digits = 6), format(least, digits = 6))),
    list(list(merit = x$merit, max_kinship = least / 2),
         sprintf("max_kinship gives a kinship limit of %s, below the least reachable (%s)",
                 format(least / 2, digits = 6), format(least, digits = 6))),
    list(list(offspring = 10.5), "offspring must be a whole number"),
    list(list(offspring = "10"), "offspring must be a whole number")
  )
  for (case in cases) {
    args <- utils::modifyList(list(pedigree = x$ped, candidates = ids, sex = x$sex), case[[1]])
    expect_error(do.call(optimum_contributions, args), case[[2]], fixed = TRUE, info = case[[2]])
  }
  # Sexes coded by the pedigree's own column; one sex alone sums to 1.
  by_column <- optimum_contributions(x$ped, ids, sex = "sex")
  expect_equal(by_column$contributions$contribution,
               optimum_contributions(x$ped, ids, sex = x$sex)$contributions$contribution)
  one <- optimum_contributions(x$ped, ids[x$sex == "male"], sex = "M")
  expect_equal(sum(one$contributions$contribution), 1)
})
