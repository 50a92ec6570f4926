# Blocks of the relationship matrix among chosen individuals, products with
# it, and the ancestors of chosen individuals, checked against the full
# matrix.

metric_labels <- c("additive", "kinship", "correlation", "row-scaled")

# Repeated and unsorted picks, drawn with a fixed seed; the last and the
# first individual are always among them.
picks <- function(n, k, seed) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  c(sample.int(n, k, replace = TRUE), n, 1L)
}

test_that("blocks among and with equal the full matrix in every metric", {
  for (case in random_cases) {
    ped <- case_positions(case)
    n <- length(ped$mom)
    full <- relatedness(mom = ped$mom, dad = ped$dad)
    among <- picks(n, 25, case$seed)
    with <- picks(n, 9, case$seed + 100)
    for (code in 0:3) {
      label <- sprintf("%s, %s", case$label, metric_labels[code + 1])
      got <- relatedness(mom = ped$mom, dad = ped$dad, metric = code, among = among)
      expect_equal(got, ref_metric(full[among, among], code), tolerance = 1e-12,
                   label = label)
      # Correlation and row scaling only read the diagonals of the rows and
      # columns, so a rectangular block is that of the converted matrix.
      whole <- ref_metric(full, code)
      expect_equal(relatedness(mom = ped$mom, dad = ped$dad, metric = code,
                               among = among, with = with),
                   whole[among, with], tolerance = 1e-12, label = label)
      expect_equal(relatedness(mom = ped$mom, dad = ped$dad, metric = code,
                               among = with, with = among),
                   whole[with, among], tolerance = 1e-12, label = label)
      if (code >= 2L) {
        expect_identical(diag(got), rep(1.0, length(among)), label = label)
      }
    }
    # Blocks of a few columns at a time give the same matrix.
    positions <- list(mom = ped$mom, dad = ped$dad, ids = NULL)
    for (width in c(1L, 4L)) {
      expect_identical(
        kinwise:::relatedness_block(positions, among, with, 0L, NULL, width = width),
        relatedness(mom = ped$mom, dad = ped$dad, among = among, with = with))
      expect_identical(
        kinwise:::relatedness_block(positions, with, among, 3L, NULL, width = width),
        relatedness(mom = ped$mom, dad = ped$dad, metric = 3, among = with, with = among))
    }
  }
})

test_that("the store and the Colleau routes both give the block of the full matrix", {
  for (case in random_cases) {
    ped <- case_positions(case)
    n <- length(ped$mom)
    positions <- list(mom = ped$mom, dad = ped$dad, ids = NULL)
    full <- relatedness(mom = ped$mom, dad = ped$dad)
    f <- inbreeding(mom = ped$mom, dad = ped$dad)
    among <- picks(n, 30, case$seed + 7)
    with <- picks(n, 6, case$seed + 8)
    for (route in c("store", "colleau")) {
      for (code in 0:3) {
        label <- sprintf("%s, %s route, %s", case$label, route, metric_labels[code + 1])
        whole <- ref_metric(full, code)
        got <- kinwise:::relatedness_block(positions, among, NULL, code, NULL, route = route)
        expect_equal(got, whole[among, among], tolerance = 1e-12, label = label)
        expect_equal(kinwise:::relatedness_block(positions, among, with, code, NULL,
                                                 route = route),
                     whole[among, with], tolerance = 1e-12, label = label)
        if (code == 0L) {
          expect_identical(diag(got), 1 + f[among], label = label)
        }
      }
    }
  }
})

test_that("the diagonal of a block is exactly 1 + F", {
  for (case in random_cases) {
    ped <- case_positions(case)
    among <- picks(length(ped$mom), 40, case$seed)
    f <- inbreeding(mom = ped$mom, dad = ped$dad)
    got <- relatedness(mom = ped$mom, dad = ped$dad, among = among)
    expect_identical(diag(got), 1 + f[among], label = case$label)
    kin <- relatedness(mom = ped$mom, dad = ped$dad, among = among, metric = "kinship")
    expect_identical(diag(kin), (1 + f[among]) * 0.5, label = case$label)
  }
})

test_that("identifiers select by label, also when they look like numbers", {
  # Positions and labels disagree: "10" is the first row, "2" the second.
  ped <- data.frame(id = c("10", "2", "3", "7", "5"),
                    dam = c(NA, NA, "10", "10", "7"),
                    sire = c(NA, NA, "2", "3", "2"))
  full <- relatedness(ped)
  for (among in list(c("3", "10", "7"), c(3, 10, 7), factor(c("3", "10", "7")))) {
    got <- relatedness(ped, among = among)
    expect_identical(dimnames(got), list(c("3", "10", "7"), c("3", "10", "7")))
    expect_equal(got, full[c("3", "10", "7"), c("3", "10", "7")], tolerance = 1e-12)
  }
  expect_equal(relatedness(ped, among = "5", with = c(2, 10)),
               full["5", c("2", "10"), drop = FALSE], tolerance = 1e-12)
  # Numeric identifiers and an identifier vector with dam and sire.
  num <- data.frame(id = c(10, 2, 3, 7, 5), dam = c(NA, NA, 10, 10, 7),
                    sire = c(NA, NA, 2, 3, 2))
  expect_identical(relatedness(num, among = c(5, 3)), relatedness(ped, among = c("5", "3")))
  expect_identical(relatedness(ped$id, dam = ped$dam, sire = ped$sire, among = c(5, 3)),
                   relatedness(ped, among = c("5", "3")))
  # A founder added from the parent columns can be chosen.
  added <- relatedness(c("x", "y"), dam = c("m", "m"), sire = c(NA, "x"),
                       add_founders = TRUE)
  expect_identical(relatedness(c("x", "y"), dam = c("m", "m"), sire = c(NA, "x"),
                               add_founders = TRUE, among = c("y", "m")),
                   added[c("y", "m"), c("y", "m")])
})

test_that("chosen individuals that are not in the pedigree are refused", {
  ped <- data.frame(id = c("a", "b", "c"), dam = c(NA, NA, "a"), sire = c(NA, NA, "b"))
  cases <- list(
    list(quote(relatedness(ped, among = c("a", "q1", "q2", "q3", "q4", "q5", "q6", "q1"))),
         "among holds ids not in the pedigree: q1, q2, q3, q4, q5 and 1 more"),
    list(quote(relatedness(ped, among = c("a", NA))),
         "among holds ids not in the pedigree: NA"),
    list(quote(relatedness(ped, among = "a", with = c("b", "z"))),
         "with holds ids not in the pedigree: z"),
    list(quote(relatedness(ped, with = "a")), "with must be given together with among"),
    list(quote(relatedness(mom = c(NA, NA, 1), dad = c(NA, NA, 2), among = c(1, 4, 0))),
         "among holds positions outside 1 to 3: 4, 0"),
    list(quote(relatedness(mom = c(NA, NA, 1), dad = c(NA, NA, 2), among = "1")),
         "among must hold positions with mom and dad"),
    list(quote(relatedness(mom = c(NA, NA, 4), dad = c(NA, NA, 2), among = 1)),
         "parent index out of range"),
    list(quote(relatedness(mom = c(NA, NA, 1), dad = c(NA, 2), among = 1)),
         "mom and dad must have the same length"),
    list(quote(pedigree_ancestors(ped, ids = "z")),
         "ids holds ids not in the pedigree: z")
  )
  for (case in cases) {
    expect_identical(error_message(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
  }
  # A loop is refused wherever it is, as relatedness() of the whole
  # pedigree refuses it, also when no chosen individual descends from it.
  loop <- data.frame(id = c("a", "b", "c", "d"), dam = c("b", "a", NA, NA),
                     sire = c(NA, NA, NA, "c"))
  on_loop <- "Impossible pedigree: someone is their own ancestor (on a loop: a, b)"
  expect_identical(error_message(relatedness(loop)), on_loop)
  calls <- list(quote(relatedness(loop, among = c("d", "a"))),
                quote(relatedness(loop, among = "d")),
                quote(relatedness(loop, among = "c", with = "d")),
                quote(pedigree_ancestors(loop, "d")),
                quote(pedigree_ancestors(mom = c(2, 1, NA), dad = c(NA, NA, NA), ids = 3)))
  for (call in calls) {
    expect_identical(sub("on a loop: 1, 2", "on a loop: a, b", error_message(eval(call)), fixed = TRUE),
                     on_loop, label = deparse(call))
  }
})

test_that("an empty choice gives an empty matrix", {
  ped <- data.frame(id = c("a", "b"), dam = NA, sire = NA)
  expect_identical(relatedness(ped, among = character()),
                   matrix(numeric(), 0, 0, dimnames = list(character(), character())))
  expect_identical(dim(relatedness(ped, among = "a", with = character())), c(1L, 0L))
})

test_that("relatedness_product equals the matrix times x", {
  for (case in random_cases) {
    ped <- case_positions(case)
    n <- length(ped$mom)
    full <- relatedness(mom = ped$mom, dad = ped$dad)
    x <- sin(seq_len(n))
    xs <- cbind(a = x, b = cos(seq_len(n)), c = 1)
    expect_equal(relatedness_product(x = x, mom = ped$mom, dad = ped$dad),
                 drop(full %*% x), tolerance = 1e-10, label = case$label)
    expect_equal(relatedness_product(x = xs, mom = ped$mom, dad = ped$dad),
                 full %*% xs, tolerance = 1e-10, label = case$label)
    # Named rows are matched to the identifiers, whatever their order.
    ids <- paste0("i", ped$id)
    ped$mom[!is.na(ped$mom) & ped$mom == 0L] <- NA
    ped$dad[!is.na(ped$dad) & ped$dad == 0L] <- NA
    frame <- data.frame(id = ids, dam = ids[ped$mom], sire = ids[ped$dad])
    reverse <- rev(seq_len(n))
    named <- stats::setNames(x[reverse], ids[reverse])
    want <- stats::setNames(drop(full %*% x), ids)
    expect_equal(relatedness_product(frame, named), want, tolerance = 1e-10,
                 label = case$label)
    rows <- xs[reverse, ]
    rownames(rows) <- ids[reverse]
    want <- full %*% xs
    dimnames(want) <- list(ids, colnames(xs))
    expect_equal(relatedness_product(frame, rows), want, tolerance = 1e-10,
                 label = case$label)
  }
  ped <- data.frame(id = c("a", "b", "c"), dam = c(NA, NA, "a"), sire = c(NA, NA, "b"))
  cases <- list(
    list(quote(relatedness_product(ped, 1:2)), "x must have one element per individual (3)"),
    list(quote(relatedness_product(ped, matrix(1, 2, 2))), "x must have one row per individual (3)"),
    list(quote(relatedness_product(ped, c(a = 1, b = 2, d = 3))),
         "names of x do not match the ids: c"),
    list(quote(relatedness_product(ped, c(1, NA, 3))), "x must not hold missing values"),
    list(quote(relatedness_product(ped, letters[1:3])), "x must be a numeric vector or matrix")
  )
  for (case in cases) {
    expect_identical(error_message(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
  }
})

# Every ancestor of the chosen individuals, by walking up the pedigree.
brute_ancestors <- function(mom, dad, chosen) {
  found <- integer()
  todo <- chosen
  while (length(todo)) {
    k <- todo[1]
    todo <- todo[-1]
    if (k %in% found) next
    found <- c(found, k)
    todo <- c(todo, stats::na.omit(c(mom[k], dad[k])))
  }
  sort(found)
}

test_that("pedigree_ancestors keeps the chosen and all their ancestors, parents first", {
  for (case in random_cases) {
    ped <- case_positions(case)
    ped$mom[!is.na(ped$mom) & ped$mom == 0L] <- NA
    ped$dad[!is.na(ped$dad) & ped$dad == 0L] <- NA
    chosen <- picks(length(ped$mom), 6, case$seed)
    frame <- data.frame(id = as.character(ped$id), dam = ped$id[ped$mom],
                        sire = ped$id[ped$dad], stringsAsFactors = FALSE)
    frame$dam <- as.character(frame$dam)
    frame$sire <- as.character(frame$sire)
    kept <- pedigree_ancestors(frame, ids = frame$id[chosen])
    expect_setequal(kept$id, frame$id[brute_ancestors(ped$mom, ped$dad, chosen)])
    at <- seq_len(nrow(kept))
    expect_true(all(is.na(kept$dam) | match(kept$dam, kept$id) < at), label = case$label)
    expect_true(all(is.na(kept$sire) | match(kept$sire, kept$id) < at), label = case$label)
    rows <- match(kept$id, frame$id)
    expect_identical(kept$dam, frame$dam[rows])
    # The cut pedigree gives the same relationships among the chosen.
    pick <- frame$id[chosen]
    expect_identical(relatedness(kept)[pick, pick], relatedness(frame)[pick, pick],
                     label = case$label)
    # Positional input gives positions.
    by_position <- pedigree_ancestors(mom = ped$mom, dad = ped$dad, ids = chosen)
    expect_identical(by_position$id, rows)
    expect_identical(by_position$dam, ped$mom[rows])
  }
  # Identifier types are kept.
  ped <- data.frame(id = c(10L, 2L, 3L, 7L), dam = c(NA, NA, 10L, 10L), sire = c(NA, NA, 2L, 3L))
  expect_identical(pedigree_ancestors(ped, ids = 3),
                   data.frame(id = c(10L, 2L, 3L), dam = c(NA, NA, 10L), sire = c(NA, NA, 2L)))
  ped$id <- factor(ped$id)
  expect_identical(levels(pedigree_ancestors(ped, ids = "7")$id), levels(ped$id))
})
