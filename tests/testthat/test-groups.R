# Genetic groups and fuzzy classification in precision().

# A random pedigree, parents first, in which every unknown parent is one of
# the groups.
grouped_pedigree <- function(n, groups, seed) {
  set.seed(seed)
  dam <- sire <- character(n)
  id <- sprintf("a%03d", seq_len(n))
  # Odd rows are females, even rows males.
  for (k in seq_len(n)) {
    pick <- function(sex) {
      mates <- seq_len(k - 1)
      mates <- mates[mates %% 2 == sex]
      if (length(mates) && stats::runif(1) < 0.7) id[mates[sample.int(length(mates), 1)]]
      else sample(groups, 1)
    }
    dam[k] <- pick(1)
    sire[k] <- pick(0)
  }
  data.frame(id = id, dam = dam, sire = sire)
}

dense <- function(x) as.matrix(x)

test_that("the augmented inverse equals nadiv's, with its inbreeding", {
  skip_if_not_installed("nadiv") # the reference implementation of groups
  ped <- grouped_pedigree(80, c("g1", "g2", "g3"), 1)
  cases <- list(
    random = list(ped = ped, groups = c("g1", "g2", "g3")),
    Q1988 = list(ped = nadiv::Q1988[-(1:7), c("id", "damGG", "sireGG")],
                 groups = c("g1", "g2")),
    Mrode3 = list(ped = nadiv::Mrode3[-(1:2), c("calf", "damGG", "sireGG")],
                  groups = c("g1", "g2"))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    # nadiv warns when a group stands for dams and for sires.
    theirs <- suppressWarnings(
      nadiv::makeAinv(case$ped, ggroups = case$groups, gOnTop = FALSE))
    ids <- c(as.character(case$ped[[1]]), case$groups)
    # Given in another order, the rows follow it.
    shuffled <- case$ped[rev(seq_len(nrow(case$ped))), ]
    ours <- precision(shuffled, groups = case$groups)
    expect_identical(rownames(ours), c(as.character(shuffled[[1]]), case$groups))
    expect_equal(dense(ours)[ids, ids], dense(theirs$Ainv), tolerance = 1e-9,
                 ignore_attr = TRUE, label = name)
    expect_equal(unname(precision(case$ped, groups = case$groups, format = "triplets")$f),
                 theirs$f, tolerance = 1e-9, label = name)
  }
  expect_gt(max(precision(ped, groups = c("g1", "g2", "g3"), format = "triplets")$f), 0)
})

test_that("the animal block is the inverse without groups, in every format", {
  ped <- grouped_pedigree(50, c("x", "y"), 2)
  ped$dam[3] <- NA  # an unknown parent outside any group is allowed
  ours <- precision(ped, groups = c("x", "y"))
  plain <- ped
  plain$dam[plain$dam %in% c("x", "y")] <- NA
  plain$sire[plain$sire %in% c("x", "y")] <- NA
  n <- nrow(ped)
  expect_equal(dense(ours)[1:n, 1:n], dense(precision(plain)))
  expect_equal(dense(precision(ped, groups = c("x", "y"), format = "symmetric")),
               dense(ours))
  triplets <- precision(ped, groups = c("x", "y"), format = "triplets")
  summed <- Matrix::sparseMatrix(i = triplets$i, j = triplets$j, x = triplets$x,
                                 dims = c(n + 2, n + 2), symmetric = TRUE)
  expect_equal(unname(dense(summed)), unname(dense(ours)))
  expect_identical(names(triplets$f), ped$id)
  giv <- precision(ped, groups = c("x", "y"), format = "asreml")
  lower <- Matrix::sparseMatrix(i = giv$Column, j = giv$Row, x = giv$Ainverse,
                                dims = c(n + 2, n + 2), symmetric = TRUE)
  expect_equal(unname(dense(lower)), unname(dense(ours)))
  expect_identical(attr(giv, "rowNames"), c(ped$id, "x", "y"))
  # Each group's column: minus its share of the parents, per Henderson's rules,
  # so every row of the augmented inverse sums to zero over animals and groups
  # when all unknown parents are grouped.
  full <- precision(grouped_pedigree(40, c("x", "y"), 3), groups = c("x", "y"))
  expect_equal(unname(Matrix::rowSums(full)), rep(0, 42), tolerance = 1e-12)
})

test_that("the compressed forms are the triplets as Matrix sums them", {
  groups <- c("g1", "g2", "g3")
  ped <- grouped_pedigree(120, groups, 4)
  ped$sire[7] <- NA
  ped$sire[9:11] <- ped$dam[2]  # a dam used as a sire too
  ped <- ped[sample(nrow(ped)), ]
  triplets <- precision(ped, groups = groups, format = "triplets")
  n <- nrow(ped) + length(groups)
  ids <- c(ped$id, groups)
  upper <- methods::new("dsTMatrix", i = triplets$i - 1L, j = triplets$j - 1L,
                        x = triplets$x, Dim = c(n, n), Dimnames = list(ids, ids), uplo = "U")
  symmetric <- methods::as(upper, "CsparseMatrix")
  expect_identical(precision(ped, groups = groups, format = "symmetric"), symmetric)
  general <- precision(ped, groups = groups)
  expect_identical(general, methods::as(symmetric, "generalMatrix"))
  expect_true(methods::validObject(general))
})

test_that("fuzzy classification equals nadiv's and reduces to plain groups", {
  skip_if_not_installed("nadiv") # the reference implementation of fuzzy groups
  f2009 <- nadiv::F2009
  ped <- f2009[-(1:3), c("id", "phantomDam", "phantomSire")]
  fuzz <- as.matrix(f2009[4:10, c("g1", "g2", "g3")])
  rownames(fuzz) <- as.character(f2009$id[4:10])
  ours <- precision(ped, fuzzy = fuzz)
  theirs <- nadiv::makeAinv(ped, fuzz = fuzz, gOnTop = FALSE)$Ainv
  ids <- c(c("A", "B", "C", "D", "E", "F"), "g1", "g2", "g3")
  expect_identical(dimnames(ours), list(ids, ids))
  expect_equal(dense(ours), dense(theirs), ignore_attr = TRUE, tolerance = 1e-9)

  # A random pedigree whose unknown dams and sires are 12 phantom parents.
  set.seed(5)
  phantoms <- sprintf("p%02d", 1:12)
  grouped <- grouped_pedigree(60, "?", 4)
  grouped$dam[grouped$dam == "?"] <- sample(phantoms[1:6], sum(grouped$dam == "?"), TRUE)
  grouped$sire[grouped$sire == "?"] <- sample(phantoms[7:12], sum(grouped$sire == "?"), TRUE)
  grouped$dam[1:6] <- phantoms[1:6]
  grouped$sire[1:6] <- phantoms[7:12]
  ped <- rbind(data.frame(id = phantoms, dam = NA, sire = NA), grouped)
  fuzz <- matrix(stats::runif(36), 12, dimnames = list(phantoms, c("g1", "g2", "g3")))
  fuzz <- fuzz / rowSums(fuzz)
  theirs <- nadiv::makeAinv(ped, fuzz = fuzz, gOnTop = FALSE)
  ours <- precision(ped, fuzzy = fuzz, format = "triplets")
  expect_equal(dense(precision(ped, fuzzy = fuzz)), dense(theirs$Ainv),
               ignore_attr = TRUE, tolerance = 1e-9)
  # nadiv gives f in an order of its own here.
  expect_equal(sort(c(rep(0, 12), unname(ours$f))), sort(theirs$f), tolerance = 1e-9)
  expect_gt(max(ours$f), 0)

  crisp <- matrix(c(1, 0, 0, 1, 0, 0, 1, 1, 0, 1), nrow = 5,
                  dimnames = list(letters[1:5], c("g1", "g2")))
  q1988 <- nadiv::Q1988
  by_phantom <- precision(q1988[-(1:2), c("id", "phantomDam", "phantomSire")], fuzzy = crisp)
  by_group <- precision(q1988[-(1:7), c("id", "damGG", "sireGG")], groups = c("g1", "g2"))
  expect_equal(by_phantom, by_group)
  # A Matrix classification, as nadiv also takes.
  sparse <- precision(q1988[-(1:2), c("id", "phantomDam", "phantomSire")],
                      fuzzy = Matrix::Matrix(crisp, sparse = TRUE))
  expect_equal(sparse, by_group)
})

test_that("wrong groups and fuzzy matrices are refused by name", {
  ped <- data.frame(id = c("a", "b", "c"), dam = c("g1", "g1", "a"),
                    sire = c("g2", "g2", "b"))
  fuzz <- matrix(c(1, 0.5, 0, 0.5), 2, dimnames = list(c("p", "q"), c("g1", "g2")))
  fped <- data.frame(id = c("p", "q", "c"), dam = c(NA, NA, "p"), sire = c(NA, NA, "q"))
  cases <- list(
    list(quote(precision(ped, groups = c("g1", "g2", "a"))),
         "groups must not be identifiers in id (column \"id\"): a"),
    list(quote(precision(ped, groups = c("g1", "g2", "0"))),
         "groups must not be codes of an unknown parent: 0"),
    list(quote(precision(ped, groups = "g1")),
         "parents not listed in id (column \"id\"): \"g2\" (use add_founders = TRUE to add them as founders)"),
    list(quote(precision(ped, groups = c("g1", "g1"))), "groups holds duplicated values: g1"),
    list(quote(precision(mom = c(NA, 1), dad = c(NA, NA), groups = "g")),
         "groups and fuzzy need a pedigree with identifiers, not mom and dad"),
    list(quote(precision(fped, groups = "g1", fuzzy = fuzz)),
         "give either groups or fuzzy, not both"),
    list(quote(precision(fped, fuzzy = fuzz * 1.5)),
         "fuzzy must hold probabilities between 0 and 1"),
    list(quote(precision(fped, fuzzy = fuzz[, 1, drop = FALSE])),
         "rows of fuzzy must sum to 1: q"),
    list(quote(precision(fped, fuzzy = `rownames<-`(fuzz, c("p", "z")))),
         "row names of fuzzy not in id (column \"id\"): z"),
    list(quote(precision(fped, fuzzy = `rownames<-`(fuzz, c("p", "c")))),
         "phantom parents in fuzzy must have unknown parents: c"),
    list(quote(precision(fped, fuzzy = `colnames<-`(fuzz, c("g1", "p")))),
         "groups (column names of fuzzy) must not be identifiers in id (column \"id\"): p"),
    list(quote(precision(fped, fuzzy = c(p = 1))), "fuzzy must be a numeric matrix"),
    list(quote(precision(fped, fuzzy = unname(fuzz))),
         "fuzzy must have phantom parents as row names and groups as column names")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  }
})
