# Deep pedigrees: inbreeding and the inverse are the exact reference's, bit
# for bit, whether every path is short enough for the path weights to be
# exact in a double (under 53 generations) or not, and with 1 or 2 threads.

# A closed line: `generations` of `size`, sires and dams drawn from the
# generation before only; rows shuffled, some parents coded 0.
closed_line_positions <- function(seed, generations, size, sires) {
  set.seed(seed)
  n <- generations * size
  mom <- dad <- rep(NA_integer_, n)
  male <- seq_len(n) %% 2L == 0L
  for (g in seq_len(generations - 1)) {
    previous <- (g - 1) * size + seq_len(size)
    born <- g * size + seq_len(size)
    bulls <- previous[male[previous]]
    used <- bulls[sample.int(length(bulls), sires)]
    dad[born] <- used[sample.int(sires, size, replace = TRUE)]
    mom[born] <- sample(previous[!male[previous]], size, replace = TRUE)
  }
  shuffled <- sample.int(n)
  position <- order(shuffled)
  mom <- position[mom[shuffled]]
  dad <- position[dad[shuffled]]
  mom[is.na(mom) & seq_len(n) %% 2L == 0L] <- 0L
  list(mom = mom, dad = dad)
}

# Parents among the `span` individuals just before: paths of well over 53
# generations, with selfing and one-parent individuals on the way.
chain_positions <- function(seed, n, span) {
  set.seed(seed)
  k <- seq_len(n)
  back <- function() ifelse(k <= 3L, NA_integer_, pmax(1L, k - sample.int(span, n, replace = TRUE)))
  mom <- back()
  dad <- back()
  selfed <- stats::runif(n) < 0.15
  dad[selfed] <- mom[selfed]
  dad[stats::runif(n) < 0.05] <- NA_integer_
  mom[stats::runif(n) < 0.05] <- NA_integer_
  list(mom = mom, dad = dad)
}

# Generation depth of a pedigree whose parents come first.
chain_depth <- function(ped) {
  depth <- integer(length(ped$mom))
  for (k in seq_along(depth)) {
    parents <- c(ped$mom[k], ped$dad[k])
    parents <- parents[!is.na(parents) & parents > 0L]
    if (length(parents)) depth[k] <- max(depth[parents]) + 1L
  }
  depth
}

deep_cases <- list(
  list(label = "closed line, 12 generations of 40", ped = closed_line_positions(31, 12, 40, 3)),
  list(label = "chain of 260, about 100 generations", ped = chain_positions(32, 260, 4)),
  list(label = "chain of 200, under 53 generations", ped = chain_positions(33, 200, 12))
)

test_that("deep pedigrees give the reference's inverse and inbreeding bit for bit", {
  old <- options(kinwise.threads = 1)
  on.exit(options(old))
  for (case in deep_cases) {
    ped <- case$ped
    expected <- ref_precision(ped$mom, ped$dad)
    expect_identical(precision(mom = ped$mom, dad = ped$dad, format = "triplets"),
                     expected, label = case$label)
    expect_identical(unname(inbreeding(mom = ped$mom, dad = ped$dad)), expected$f,
                     label = case$label)
  }
  # The long chain reaches beyond 53 generations, the other chain not.
  expect_gt(max(chain_depth(deep_cases[[2]]$ped)), 60)
  expect_lt(max(chain_depth(deep_cases[[3]]$ped)), 53)
})

test_that("deep pedigrees give the same bits with 1 and 2 threads", {
  cases <- list(closed_line_positions(34, 20, 300, 10), chain_positions(35, 3000, 6))
  old <- options(kinwise.threads = 1)
  on.exit(options(old))
  for (ped in cases) {
    options(kinwise.threads = 1)
    one <- .Call(kinwise:::`_kinwise_precision_cpp`, ped$mom, ped$dad)
    options(kinwise.threads = 2)
    expect_identical(.Call(kinwise:::`_kinwise_precision_cpp`, ped$mom, ped$dad), one)
    expect_identical(unname(inbreeding(mom = ped$mom, dad = ped$dad)), one$f)
  }
})
