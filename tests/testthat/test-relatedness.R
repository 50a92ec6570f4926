# Founders 1 and 2; 3 and 5 their offspring; 4 the offspring of 1 and 3.
# Entries worked out by hand from the definition of the additive relationship.
five_mom <- c(NA, NA, 1L, 1L, 1L)
five_dad <- c(NA, NA, 2L, 3L, 2L)
five_a <- matrix(c(
  1.00, 0.00, 0.50, 0.75, 0.50,
  0.00, 1.00, 0.50, 0.25, 0.50,
  0.50, 0.50, 1.00, 0.75, 0.50,
  0.75, 0.25, 0.75, 1.25, 0.50,
  0.50, 0.50, 0.50, 0.50, 1.00
), 5, 5, byrow = TRUE)

test_that("small pedigrees give their hand-computed matrices", {
  cases <- list(
    list("no individuals", integer(), integer(), matrix(numeric(), 0, 0)),
    list("one individual, NA and 0 codes", NA, 0L, matrix(1, 1, 1)),
    list("two full sibs", c(NA, NA, 1L, 1L), c(NA, NA, 2L, 2L),
         matrix(c(1, 0, .5, .5, 0, 1, .5, .5, .5, .5, 1, .5, .5, .5, .5, 1), 4)),
    list("offspring of related parents", five_mom, five_dad, five_a),
    list("selfing", c(NA, 1L), c(NA, 1L), matrix(c(1, 1, 1, 1.5), 2)),
    list("only the dam known", c(NA, NA, 1L, 3L), c(NA, NA, 2L, NA),
         matrix(c(1, 0, .5, .25, 0, 1, .5, .25, .5, .5, 1, .5, .25, .25, .5, 1), 4)),
    list("parents after offspring", c(3L, NA, NA), c(2L, NA, NA),
         matrix(c(1, .5, .5, .5, 1, 0, .5, 0, 1), 3)),
    list("listed in reverse", c(5L, 5L, 5L, NA, NA), c(4L, 3L, 4L, NA, NA),
         five_a[5:1, 5:1])
  )
  for (case in cases) {
    got <- relatedness(mom = case[[2]], dad = case[[3]])
    expect_identical(got, case[[4]], label = case[[1]])
    expect_identical(attributes(got), list(dim = dim(case[[4]])), label = case[[1]])
  }
})

test_that("metrics convert the matrix by name, by code and natively", {
  # Individuals 5 and 4 of the five: A = ((1, 0.5), (0.5, 1.25)).
  pick <- c(5, 4)
  expected <- list(
    additive = matrix(c(1, .5, .5, 1.25), 2),
    kinship = matrix(c(.5, .25, .25, .625), 2),
    correlation = matrix(c(1, 0.4472135954999579, 0.4472135954999579, 1), 2),
    "row-scaled" = matrix(c(1, .4, .5, 1), 2)
  )
  for (code in 0:3) {
    name <- names(expected)[code + 1]
    by_name <- relatedness(mom = five_mom, dad = five_dad, metric = name)
    expect_identical(by_name[pick, pick], expected[[name]], label = name)
    expect_identical(relatedness(mom = five_mom, dad = five_dad, metric = code),
                     by_name, label = name)
    expect_identical(.Call(kinwise:::`_kinwise_relatedness_cpp`, five_mom,
                           five_dad, code), by_name, label = name)
  }
  # Codes the routine does not know leave the additive matrix.
  for (code in list(4L, -1L, NA_integer_)) {
    expect_identical(.Call(kinwise:::`_kinwise_relatedness_cpp`, five_mom,
                           five_dad, code), five_a, label = format(code))
  }
  for (code in 0:5) {
    expect_identical(.Call(kinwise:::`_kinwise_relatedness_cpp`, integer(),
                           integer(), code), matrix(numeric(), 0, 0))
  }
})

test_that("a metric outside the four names and codes is refused", {
  message <- paste0("metric must be one of \"additive\", \"kinship\", ",
                    "\"correlation\", \"row-scaled\" or a code from 0 to 3")
  for (metric in list("Additive", "", 4, -1, 1.5, NA, c(0, 1), TRUE, NULL)) {
    expect_identical(
      error_message(relatedness(mom = five_mom, dad = five_dad, metric = metric)),
      message, label = deparse(metric))
  }
})

test_that("random pedigrees match the tabular method in every metric", {
  for (case in random_cases) {
    ped <- case_positions(case)
    for (metric in 0:3) {
      expect_identical(relatedness(mom = ped$mom, dad = ped$dad, metric = metric),
                       ref_relatedness(ped$mom, ped$dad, metric),
                       label = sprintf("%s, metric %d", case$label, metric))
    }
  }
})

test_that("reordering a pedigree permutes its matrix", {
  sorted <- simulate_pedigree(generations = 4, dams = 12, sires = 4,
                              family_size = 3, selfing = 0.2, unknown = 0.1,
                              seed = 21)
  a <- relatedness(sorted)
  f <- inbreeding(sorted)
  set.seed(22)
  orders <- list(shuffled = sample.int(nrow(sorted)),
                 reversed = rev(seq_len(nrow(sorted))))
  for (label in names(orders)) {
    moved <- sorted[orders[[label]], ]
    ids <- as.character(moved$id)
    expect_identical(relatedness(moved), a[ids, ids], label = label)
    expect_identical(relatedness(moved, metric = "row-scaled"),
                     relatedness(sorted, metric = "row-scaled")[ids, ids],
                     label = label)
    expect_identical(inbreeding(moved), f[ids], label = label)
  }
})
