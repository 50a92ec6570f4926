# The forms of the inverse and the factor that model packages read.

# Any form of the precision matrix as a plain dense matrix.
dense_precision <- function(x, n) {
  if (inherits(x, "Matrix")) {
    return(unname(as.matrix(x)))
  }
  if (is.data.frame(x)) {
    out <- matrix(0, n, n)
    out[cbind(x$Row, x$Column)] <- x$Ainverse
    out[cbind(x$Column, x$Row)] <- x$Ainverse
    return(out)
  }
  sum_triplets(x, n)
}

# The matrix that a reader of the compressed slots sees when it takes them
# for a general matrix, as MCMCglmm does.
slots_as_general <- function(x) {
  unname(as.matrix(Matrix::sparseMatrix(i = x@i + 1L, p = x@p, x = x@x, dims = x@Dim)))
}

formats <- c("general", "symmetric", "triplets", "asreml")

test_that("every format is the inverse of the relationship matrix", {
  for (case in random_cases) {
    ped <- case_positions(case)
    n <- length(ped$mom)
    expected <- solve(relatedness(mom = ped$mom, dad = ped$dad))
    for (format in formats) {
      p <- precision(mom = ped$mom, dad = ped$dad, format = format)
      expect_lt(max(abs(dense_precision(p, n) - expected)), 1e-10,
                label = sprintf("%s, %s", case$label, format))
    }
  }
  expect_identical(precision(mom = c(NA, 1L), dad = c(NA, 1L), format = "sparse"),
                   precision(mom = c(NA, 1L), dad = c(NA, 1L), format = "symmetric"))
})

test_that("the forms carry the identifiers of a shuffled pedigree with added founders", {
  sim <- simulate_pedigree(generations = 3, dams = 8, sires = 3, family_size = 2,
                           selfing = 0.2, unknown = 0.1, shuffle = TRUE, seed = 41)
  ped <- data.frame(id = paste0("a", sim$id), dam = paste0("a", sim$dam),
                    sire = paste0("a", sim$sire))
  ped$dam[is.na(sim$dam)] <- NA
  ped$sire[is.na(sim$sire)] <- NA
  founders <- sim$generation == 0
  ped <- ped[!founders, ]             # founders come back as added parents
  a <- relatedness(ped, add_founders = TRUE)
  ids <- rownames(a)
  n <- length(ids)
  for (format in formats) {
    p <- precision(ped, format = format, add_founders = TRUE)
    expect_lt(max(abs(dense_precision(p, n) - solve(a))), 1e-10, label = format)
    names <- switch(format, triplets = names(p$f), asreml = attr(p, "rowNames"),
                    rownames(p))
    expect_identical(names, ids, label = format)
  }
  expect_identical(dimnames(precision(ped, add_founders = TRUE)), list(ids, ids))
})

test_that("the general form stores both triangles and the symmetric form one", {
  ped <- case_positions(random_cases[[1]])
  general <- precision(mom = ped$mom, dad = ped$dad)
  symmetric <- precision(mom = ped$mom, dad = ped$dad, format = "symmetric")
  expect_s4_class(general, "dgCMatrix")
  expect_s4_class(symmetric, "dsCMatrix")
  # Slot by slot, the general form is its own transpose.
  transposed <- Matrix::t(general)
  expect_identical(general@p, transposed@p)
  expect_identical(general@i, transposed@i)
  expect_identical(general@x, transposed@x)
  n <- length(ped$mom)
  expect_identical(length(general@x), 2L * length(symmetric@x) - n)
  expect_identical(general, methods::as(symmetric, "generalMatrix"))
  # A reader of the raw slots gets the matrix from the general form, but a
  # triangular one from the symmetric form (what made MCMCglmm go wrong).
  expect_identical(slots_as_general(general), unname(as.matrix(general)))
  expect_false(isSymmetric(slots_as_general(symmetric)))
})

test_that("the asreml form is the sorted lower triangle with its attributes", {
  ped <- case_positions(random_cases[[2]])
  giv <- precision(mom = ped$mom, dad = ped$dad, format = "asreml")
  expect_named(giv, c("Row", "Column", "Ainverse"))
  expect_true(all(giv$Row >= giv$Column))
  expect_identical(order(giv$Row, giv$Column), seq_len(nrow(giv)))
  expect_false(anyDuplicated(giv[c("Row", "Column")]) > 0)
  expect_identical(attr(giv, "INVERSE"), TRUE)
  expect_identical(attr(giv, "rowNames"), as.character(seq_along(ped$mom)))
  empty <- precision(mom = integer(), dad = integer(), format = "asreml")
  expect_identical(nrow(empty), 0L)
  expect_identical(attr(empty, "rowNames"), character())
})

test_that("a format that is not one of the four is refused naming format", {
  message <- "format must be one of \"general\", \"symmetric\", \"triplets\", \"asreml\""
  for (format in list(1, NA, "x", NULL, c("general", "symmetric"), "General", "s")) {
    expect_error(precision(mom = NA, dad = NA, format = format), message, fixed = TRUE,
                 label = deparse(format))
  }
})

test_that("the asreml form equals MCMCglmm's sm2asreml() of the same matrix", {
  skip_if_not_installed("MCMCglmm")
  for (case in random_cases[c(1, 3)]) {
    ped <- case_positions(case)
    ids <- paste0("i", seq_along(ped$mom))
    mom <- ids[match(ped$mom, seq_along(ids))]   # 0 and NA: unknown
    dad <- ids[match(ped$dad, seq_along(ids))]
    giv <- precision(ids, mom, dad, format = "asreml")
    theirs <- MCMCglmm::sm2asreml(precision(ids, mom, dad))
    expect_identical(giv$Row, as.integer(theirs$Row), label = case$label)
    expect_identical(giv$Column, theirs$Column, label = case$label)
    expect_identical(giv$Ainverse, theirs$Ainverse, label = case$label)
    expect_identical(attr(giv, "rowNames"), attr(theirs, "rowNames"))
  }
})

test_that("MCMCglmm gives the same chain with precision() as with its inverseA()", {
  skip_if_not_installed("MCMCglmm")
  data("BTped", "BTdata", package = "MCMCglmm", envir = environment())
  fit <- function(ainv) {
    set.seed(7)
    MCMCglmm::MCMCglmm(tarsus ~ sex, random = ~animal, data = BTdata,
                       ginverse = list(animal = ainv), nitt = 300, burnin = 100,
                       thin = 2, verbose = FALSE)
  }
  ours <- fit(precision(BTped))
  theirs <- fit(MCMCglmm::inverseA(BTped)$Ainv)
  expect_identical(ours$VCV, theirs$VCV)
  expect_identical(ours$Sol, theirs$Sol)
  # The one-triangle form gives a different chain: MCMCglmm reads its slots.
  wrong <- fit(precision(BTped, format = "symmetric"))
  expect_false(isTRUE(all.equal(ours$VCV, wrong$VCV)))
})

test_that("the relationship factor is chol(A) in parents-first order and R'R = A otherwise", {
  for (case in random_cases) {
    ped <- case_positions(case)
    a <- relatedness(mom = ped$mom, dad = ped$dad)
    r <- relatedness_factor(mom = ped$mom, dad = ped$dad)
    expect_lt(max(abs(as.matrix(Matrix::crossprod(r)) - a)), 1e-10, label = case$label)
    sorted <- identical(case$shuffle, FALSE)
    if (sorted) {
      expect_s4_class(r, "dtCMatrix")
      expect_lt(max(abs(as.matrix(r) - chol(a))), 1e-10, label = case$label)
    } else {
      # A permuted triangle: sorting rows and columns by the number of
      # entries in each column gives back an upper triangle.
      expect_s4_class(r, "dgCMatrix")
      o <- order(diff(r@p))
      expect_true(Matrix::isTriangular(r[o, o], upper = TRUE), label = case$label)
    }
  }
  # Named, shuffled, with added founders.
  ped <- data.frame(id = c("kid", "mum", "pup", "self"),
                    dam = c("mum", "gran", "kid", "self0"),
                    sire = c("dad", NA, "mum", "self0"))
  r <- relatedness_factor(ped, add_founders = TRUE)
  a <- relatedness(ped, add_founders = TRUE)
  expect_identical(dimnames(r), dimnames(a))
  expect_lt(max(abs(as.matrix(Matrix::crossprod(r)) - a)), 1e-12)
  # Selfing: A = (1 1; 1 1.5).
  expect_equal(as.matrix(relatedness_factor(mom = c(NA, 1), dad = c(NA, 1))),
               matrix(c(1, 0, 1, sqrt(0.5)), 2), tolerance = 1e-15)
  expect_identical(dim(relatedness_factor(mom = integer(), dad = integer())), c(0L, 0L))
  expect_error(relatedness_factor(mom = c(2L, 1L), dad = c(NA, NA)),
               "Impossible pedigree: someone is their own ancestor (on a loop: 1, 2)",
               fixed = TRUE)
})

test_that("lme4 through the factor solves the mixed-model equations with the inverse", {
  skip_if_not_installed("lme4")
  sim <- simulate_pedigree(generations = 3, dams = 15, sires = 4, family_size = 3,
                           selfing = 0.1, unknown = 0.1, shuffle = TRUE, seed = 5)
  ids <- as.character(sim$id)
  set.seed(6)
  r <- relatedness_factor(sim)
  u <- as.vector(Matrix::crossprod(r, stats::rnorm(length(ids))))
  recorded <- sort(sample(length(ids), 150))
  # Selfers have no recorded sex; the covariate only needs two levels.
  sex <- sim$sex
  sex[is.na(sex)] <- "female"
  data <- data.frame(animal = ids[recorded], sex = sex[recorded])
  data$y <- 1 + (data$sex == "male") + u[recorded] + stats::rnorm(150)
  form <- y ~ sex + (1 | animal)
  control <- lme4::lmerControl(check.nobs.vs.nlev = "ignore", check.nobs.vs.nRE = "ignore")
  frame <- lme4::lFormula(form, data = data, control = control)
  frame$fr$animal <- factor(frame$fr$animal, levels = rownames(r))
  terms <- lme4::mkReTrms(lme4::findbars(form), frame$fr, drop.unused.levels = FALSE)
  z <- Matrix::t(terms$Zt)
  terms$Zt <- methods::as(r %*% terms$Zt, "CsparseMatrix")
  deviance <- lme4::mkLmerDevfun(frame$fr, frame$X, terms)
  fit <- lme4::mkMerMod(environment(deviance), lme4::optimizeLmer(deviance), terms,
                        fr = frame$fr)
  variances <- as.data.frame(lme4::VarCorr(fit))$vcov
  x <- frame$X
  ainv <- precision(sim)
  lhs <- rbind(cbind(Matrix::crossprod(x), Matrix::crossprod(x, z)),
               cbind(Matrix::crossprod(z, x),
                     Matrix::crossprod(z) + ainv * (variances[2] / variances[1])))
  rhs <- c(as.vector(crossprod(x, data$y)), as.vector(Matrix::crossprod(z, data$y)))
  solution <- as.vector(Matrix::solve(lhs, rhs))
  p <- ncol(x)
  expect_equal(solution[seq_len(p)], unname(lme4::fixef(fit)), tolerance = 1e-8)
  breeding <- as.vector(Matrix::crossprod(r, lme4::ranef(fit)$animal[[1]]))
  expect_equal(solution[-seq_len(p)], breeding, tolerance = 1e-8)
})
