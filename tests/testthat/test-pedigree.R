loop <- "Impossible pedigree: someone is their own ancestor"

test_that("bad parent vectors are refused natively and by the user functions", {
  cases <- list(
    list("lengths differ, values also out of range", c(NA, NA, 9L), c(NA, 9L),
         "mom and dad must have the same length", NULL),
    list("dam n + 1", c(NA, NA, 4L), c(NA, NA, NA), "parent index out of range", NULL),
    list("sire -1", c(NA, NA), c(NA, -1L), "parent index out of range", NULL),
    list("sire out of range, dam fine", c(NA, 1L), c(NA, 3L),
         "parent index out of range", NULL),
    list("own dam", 1L, NA, loop, "1"),
    list("each other's dam", c(2L, 1L), c(NA, NA), loop, "1, 2"),
    list("loop below a founder, with a descendant", c(NA, 3L, 2L, 3L),
         c(NA, 1L, 1L, NA), loop, "2, 3")
  )
  for (case in cases) {
    mom <- case[[2]]
    dad <- case[[3]]
    native <- case[[4]]
    user <- if (is.null(case[[5]])) native else sprintf("%s (on a loop: %s)", native, case[[5]])
    expect_identical(error_message(.Call(kinwise:::`_kinwise_relatedness_cpp`,
                                         mom, dad, 0L)), native, label = case[[1]])
    expect_identical(error_message(.Call(kinwise:::`_kinwise_precision_cpp`, mom, dad)),
                     native, label = case[[1]])
    expect_identical(error_message(relatedness(mom = mom, dad = dad)), user,
                     label = case[[1]])
    expect_identical(error_message(precision(mom = mom, dad = dad)), user,
                     label = case[[1]])
    expect_identical(error_message(inbreeding(mom = mom, dad = dad)), user,
                     label = case[[1]])
  }
})

test_that("the loop error names the ids on the loop, at most five", {
  # f is an ancestor and c a descendant of the loop a -> b -> a.
  expect_identical(
    error_message(relatedness(c("f", "a", "b", "c"), c(NA, "b", "a", "a"),
                              c(NA, "f", NA, NA))),
    paste(loop, "(on a loop: a, b)"))
  ring <- paste0("r", 1:7)
  expect_identical(
    error_message(precision(data.frame(id = ring, dam = ring[c(7, 1:6)], sire = NA))),
    paste(loop, "(on a loop: r1, r2, r3, r4, r5 and 2 more)"))
})

# Founders a and b, c = a x b, d = a x c.
four_a <- matrix(c(
  1.00, 0.00, 0.50, 0.75,
  0.00, 1.00, 0.50, 0.25,
  0.50, 0.50, 1.00, 0.75,
  0.75, 0.25, 0.75, 1.25
), 4, 4, byrow = TRUE)

test_that("ids of every type and every unknown code give the same pedigree", {
  abcd <- c("a", "b", "c", "d")
  frame <- data.frame(id = abcd, dam = c(NA, "", "a", "a"), sire = c("*", "0", "b", "c"))
  cases <- list(
    list("data frame of characters", list(frame), abcd, four_a),
    list("data frame of factors", list(as.data.frame(lapply(frame, factor))), abcd, four_a),
    list("columns found by name", list(data.frame(Sire = frame$sire, breed = "x",
                                                  ID = abcd, Dam = frame$dam)),
         abcd, four_a),
    list("first three columns", list(data.frame(animal = abcd, mother = frame$dam,
                                                father = frame$sire, year = 1:4)),
         abcd, four_a),
    list("integer vectors", list(11:14, c(NA, 0L, 11L, 11L), c(0L, NA, 12L, 13L)),
         c("11", "12", "13", "14"), four_a),
    list("numeric vectors", list(c(1e6, 2, 3, 4), c(NA, 0, 1e6, 1e6), c(0, NA, 2, 3)),
         c("1000000", "2", "3", "4"), four_a),
    list("numeric ids 1..n in another order", list(c(2, 4, 1, 3), c(NA, 0, 2, 2), c(0, NA, 4, 1)),
         c("2", "4", "1", "3"), four_a),
    list("rows out of order", list(frame[c(4, 2, 3, 1), ]), abcd[c(4, 2, 3, 1)],
         four_a[c(4, 2, 3, 1), c(4, 2, 3, 1)]),
    list("unlisted parents added as founders",
         list(c("c", "d"), c("a", "a"), c("b", "c"), add_founders = TRUE), abcd, four_a),
    list("logical NA parents", list(data.frame(id = c("x", "y"), dam = NA, sire = NA)),
         c("x", "y"), diag(2)),
    list("positional numeric", list(mom = c(NA, 0, 1, 1), dad = c(0, NA, 2, 3)),
         NULL, four_a)
  )
  for (case in cases) {
    args <- case[[2]]
    ids <- case[[3]]
    expected <- case[[4]]
    if (!is.null(ids)) dimnames(expected) <- list(ids, ids)
    f <- diag(expected) - 1
    expect_identical(do.call(relatedness, args), expected, label = case[[1]])
    expect_identical(do.call(inbreeding, args), f, label = case[[1]])
    expect_identical(do.call(precision, args)@Dimnames,
                     if (is.null(ids)) list(NULL, NULL) else list(ids, ids),
                     label = case[[1]])
  }
})

test_that("bad pedigree arguments give errors naming the argument", {
  frame <- data.frame(id = "a", dam = NA, sire = NA)
  cases <- list(
    list(list(c("a", "b", "a", "c", "c"), rep(NA, 5), rep(NA, 5)),
         "id holds duplicated values: a, c"),
    list(list(rep(letters[16:22], 2), rep(NA, 14), rep(NA, 14)),
         "id holds duplicated values: p, q, r, s, t and 2 more"),
    list(list(c("c", "d"), c("a", "a"), c("b", "c")),
         "parents not listed in id: a, b (use add_founders = TRUE to add them as founders)"),
    list(list(c(1, 2, 2, 3, 3), rep(NA, 5), rep(NA, 5)), "id holds duplicated values: 2, 3"),
    list(list(1:4, c(NA, 1, 7, -2), c(NA, NA, 1.5, 1e9)),
         "parents not listed in id: 7, -2, 1.5, 1000000000 (use add_founders = TRUE to add them as founders)"),
    list(list(paste0("k", 1:7), paste0("m", 1:7), rep(NA, 7)),
         "parents not listed in id: m1, m2, m3, m4, m5 and 2 more (use add_founders = TRUE to add them as founders)"),
    list(list(c("a", "0"), c(NA, NA), c(NA, NA)),
         "id holds codes of an unknown parent: 0 (set unknown = to use them as ids)"),
    list(list(c("a", NA), c(NA, NA), c(NA, NA)), "id holds missing values"),
    list(list(c("a", "b"), NA, c(NA, NA)), "id, dam and sire must have the same length"),
    list(list(c("a", "b")), "dam and sire must be given with an id vector"),
    list(list(frame, dam = NA), "dam and sire must not be given with a data frame pedigree"),
    list(list(frame[1:2]), "pedigree must have columns id, dam and sire"),
    list(list("a", TRUE, NA), "dam must be a character, factor or numeric vector"),
    list(list("a", mom = NA, dad = NA), "give either mom and dad, or a pedigree with identifiers"),
    list(list(mom = NA), "mom and dad must both be given"),
    list(list(), "pedigree is missing"),
    list(list(mom = c(NA, 1.5), dad = c(NA, NA)), "mom must hold whole numbers"),
    list(list(mom = NA, dad = "1"), "dad must be a numeric vector of positions"),
    list(list(mom = c(NA, 3e9), dad = c(NA, NA)), "parent index out of range")
  )
  for (case in cases) {
    expect_identical(error_message(do.call(relatedness, case[[1]])), case[[2]],
                     label = case[[2]])
  }
})

test_that("simulated pedigrees hold integer ids with parents listed first", {
  ped <- simulate_pedigree(generations = 2, dams = 4, sires = 2, family_size = 2,
                           selfing = 0.5, unknown = 0.2, seed = 1)
  expect_identical(vapply(ped[c("id", "dam", "sire")], typeof, ""),
                   c(id = "integer", dam = "integer", sire = "integer"))
  expect_identical(ped$id, seq_len(22))
  expect_true(all(ped$dam < ped$id, ped$sire < ped$id, na.rm = TRUE))
  shuffled <- simulate_pedigree(generations = 2, dams = 4, sires = 2, family_size = 2,
                                selfing = 0.5, unknown = 0.2, seed = 1, shuffle = TRUE)
  shuffled <- shuffled[order(shuffled$id), ]
  rownames(shuffled) <- NULL
  expect_identical(shuffled, ped)
})
