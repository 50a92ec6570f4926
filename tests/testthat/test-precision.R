triplets <- function(i, j, x, f) {
  list(i = as.integer(i), j = as.integer(j), x = as.numeric(x), f = as.numeric(f))
}

test_that("small pedigrees give their triplets in parents-first order", {
  # Henderson's rules by hand: 1/D on an individual's diagonal, -0.5/D with
  # each parent, 0.25/D on and between the parents' entries.
  cases <- list(
    list("no individuals", integer(), integer(), triplets(NULL, NULL, NULL, NULL)),
    list("one founder", NA, NA, triplets(1, 1, 1, 0)),
    list("founders, NA and 0 codes", c(NA, 0L, NA), c(0L, NA, NA),
         triplets(1:3, 1:3, c(1, 1, 1), c(0, 0, 0))),
    list("offspring of two founders", c(NA, NA, 1L), c(NA, NA, 2L),
         triplets(c(1, 2, 3, 1, 2, 1, 1, 2), c(1, 2, 3, 3, 3, 1, 2, 2),
                  c(1, 1, 2, -1, -1, .5, .5, .5), c(0, 0, 0))),
    list("the same with 0 codes", c(0L, 0L, 1L), c(0L, NA, 2L),
         triplets(c(1, 2, 3, 1, 2, 1, 1, 2), c(1, 2, 3, 3, 3, 1, 2, 2),
                  c(1, 1, 2, -1, -1, .5, .5, .5), c(0, 0, 0))),
    list("parents after the offspring", c(3L, NA, NA), c(2L, NA, NA),
         triplets(c(2, 3, 1, 1, 1, 3, 2, 2), c(2, 3, 1, 3, 2, 3, 3, 2),
                  c(1, 1, 2, -1, -1, .5, .5, .5), c(0, 0, 0))),
    # Order 2, 4, 1, 3: 4 releases its offspring 1 and 3 in increasing order.
    list("offspring released by their last parent", c(4L, NA, 4L, NA),
         c(2L, NA, NA, NA),
         triplets(c(2, 4, 1, 1, 1, 4, 2, 2, 3, 3, 4),
                  c(2, 4, 1, 4, 2, 4, 4, 2, 3, 4, 4),
                  c(1, 1, 2, -1, -1, .5, .5, .5, 1 / .75, -.5 / .75, .25 / .75),
                  c(0, 0, 0, 0))),
    list("selfing", c(NA, 1L), c(NA, 1L),
         triplets(c(1, 2, 1, 1), c(1, 2, 2, 1), c(1, 2, -2, 2), c(0, .5))),
    list("selfing, parent listed last", c(2L, NA), c(2L, NA),
         triplets(c(2, 1, 1, 2), c(2, 1, 2, 2), c(1, 2, -2, 2), c(.5, 0))),
    list("reciprocal crosses", c(NA, NA, 1L, 2L), c(NA, NA, 2L, 1L),
         triplets(c(1, 2, 3, 1, 2, 1, 1, 2, 4, 2, 1, 2, 1, 1),
                  c(1, 2, 3, 3, 3, 1, 2, 2, 4, 4, 4, 2, 2, 1),
                  c(1, 1, 2, -1, -1, .5, .5, .5, 2, -1, -1, .5, .5, .5),
                  c(0, 0, 0, 0))),
    # 5 is the offspring of full sibs (F = 0.25); 6 has only the dam 5 known,
    # so D = 0.75 - 0.25 * 0.25 = 0.6875.
    list("full sibs, their offspring and a half-known grandchild",
         c(NA, NA, 1L, 1L, 3L, 5L), c(NA, NA, 2L, 2L, 4L, NA),
         triplets(c(1, 2, 3, 1, 2, 1, 1, 2, 4, 1, 2, 1, 1, 2, 5, 3, 4, 3, 3, 4, 6, 5, 5),
                  c(1, 2, 3, 3, 3, 1, 2, 2, 4, 4, 4, 1, 2, 2, 5, 5, 5, 3, 4, 4, 6, 6, 5),
                  c(1, 1, 2, -1, -1, .5, .5, .5, 2, -1, -1, .5, .5, .5,
                    2, -1, -1, .5, .5, .5, 1 / .6875, -.5 / .6875, .25 / .6875),
                  c(0, 0, 0, 0, .25, 0)))
  )
  for (case in cases) {
    expect_identical(.Call(kinwise:::`_kinwise_precision_cpp`, case[[2]], case[[3]]),
                     case[[4]], label = case[[1]])
    expect_identical(precision(mom = case[[2]], dad = case[[3]], format = "triplets"),
                     case[[4]], label = case[[1]])
    expect_identical(inbreeding(mom = case[[2]], dad = case[[3]]), case[[4]]$f,
                     label = case[[1]])
  }
})

test_that("the sparse precision matrix sums the triplets and carries the ids", {
  p <- precision(c("a", "b", "c"), c(NA, NA, "a"), c(NA, NA, "b"), format = "symmetric")
  expect_s4_class(p, "dsCMatrix")
  ids <- list(c("a", "b", "c"), c("a", "b", "c"))
  expect_identical(as.matrix(p),
                   matrix(c(1.5, .5, -1, .5, 1.5, -1, -1, -1, 2), 3, dimnames = ids))
  selfed <- precision(mom = c(NA, 1L), dad = c(NA, 1L))
  expect_identical(dim(selfed), c(2L, 2L))
  expect_identical(unname(as.matrix(selfed)), matrix(c(3, -2, -2, 2), 2))
  expect_identical(dim(precision(mom = integer(), dad = integer())), c(0L, 0L))

  t <- precision(c("a", "b", "c"), c(NA, NA, "a"), c(NA, NA, "b"), format = "triplets")
  expect_identical(t$f, c(a = 0, b = 0, c = 0))
  expect_identical(inbreeding(c("x", "y"), c(NA, "x"), c(NA, "x")), c(x = 0, y = 0.5))
})

test_that("random pedigrees match Henderson's rules and invert the relationship matrix", {
  for (case in random_cases) {
    ped <- case_positions(case)
    n <- length(ped$mom)
    t <- precision(mom = ped$mom, dad = ped$dad, format = "triplets")
    expected <- ref_precision(ped$mom, ped$dad)
    expect_identical(t, expected, label = case$label)

    a <- relatedness(mom = ped$mom, dad = ped$dad)
    p <- precision(mom = ped$mom, dad = ped$dad)
    expect_equal(unname(as.matrix(p)), sum_triplets(t), tolerance = 1e-13,
                 label = case$label)
    expect_lt(max(abs(as.matrix(a %*% p) - diag(n))), 1e-9)
    f <- inbreeding(mom = ped$mom, dad = ped$dad)
    expect_identical(f, expected$f, label = case$label)
    expect_equal(f, diag(a) - 1, tolerance = 1e-12, label = case$label)
    expect_gt(sum(f > 0), 0)
  }
})

test_that("reordering a pedigree permutes its precision matrix", {
  sorted <- simulate_pedigree(generations = 3, dams = 10, sires = 3,
                              family_size = 3, selfing = 0.2, unknown = 0.1,
                              seed = 31)
  p <- as.matrix(precision(sorted))
  set.seed(32)
  moved <- sorted[sample.int(nrow(sorted)), ]
  ids <- as.character(moved$id)
  expect_equal(as.matrix(precision(moved)), p[ids, ids], tolerance = 1e-13)
  expect_identical(precision(moved, format = "triplets")$f,
                   precision(sorted, format = "triplets")$f[ids])
})

# The compressed forms as they were built before the routine gave their
# slots: Matrix's conversion of the triplets, then of the triangle.
converted_precision <- function(t, ids) {
  n <- length(t$f)
  dimnames <- if (is.null(ids)) list(NULL, NULL) else list(ids, ids)
  upper <- methods::as(methods::new("dsTMatrix", i = t$i - 1L, j = t$j - 1L, x = t$x,
                                    Dim = c(n, n), Dimnames = dimnames, uplo = "U"),
                       "CsparseMatrix")
  list(symmetric = upper, general = methods::as(upper, "generalMatrix"))
}

test_that("the compressed forms are the conversions of the triplets", {
  cases <- c(list(list(label = "no individuals", mom = integer(), dad = integer()),
                  list(label = "one founder", mom = NA_integer_, dad = NA_integer_),
                  list(label = "selfing", mom = c(NA, 1L), dad = c(NA, 1L)),
                  # Full sibs and reciprocal crosses: parent entries summed
                  # from several offspring.
                  list(label = "repeated parent pairs", mom = c(NA, NA, 1L, 1L, 2L, 3L),
                       dad = c(NA, NA, 2L, 2L, 1L, NA)),
                  # A parent mated with its own offspring: the parent and
                  # offspring entry is summed with the pair's, and counted
                  # once in the mirrored row; in order and offspring first.
                  list(label = "parent and offspring mated", mom = c(NA, NA, 1L, 1L),
                       dad = c(NA, NA, 2L, 3L)),
                  list(label = "parent and offspring mated, listed first",
                       mom = c(3L, NA, NA, 3L), dad = c(4L, NA, NA, 2L)),
                  # One long column: 120 full sibs listed before their parents.
                  list(label = "a large family before its parents",
                       mom = c(rep(121L, 120), NA, NA, 121L),
                       dad = c(rep(122L, 120), NA, NA, 122L))),
             lapply(random_cases, function(case) c(case["label"], case_positions(case))))
  for (case in cases) {
    ids <- sprintf("id%03d", seq_along(case$mom))
    known <- function(p) replace(p, p %in% 0L, NA)
    calls <- list(positions = function(format) {
      precision(mom = case$mom, dad = case$dad, format = format)
    }, ids = function(format) {
      precision(ids, ids[known(case$mom)], ids[known(case$dad)], format = format)
    })
    for (named in names(calls)) {
      form <- calls[[named]]
      t <- form("triplets")
      reference <- converted_precision(t, if (named == "ids") ids)
      for (format in c("general", "symmetric")) {
        expect_identical(form(format), reference[[format]],
                         label = paste(case$label, named, format))
      }
      giv <- form("asreml")
      upper <- reference$symmetric
      expect_identical(giv$Column, upper@i + 1L, label = case$label)
      expect_identical(giv$Ainverse, upper@x, label = case$label)
    }
  }
})

test_that("a user's options for the routine change no result", {
  ped <- case_positions(random_cases[[1]])
  forms <- function() {
    list(triplets = precision(mom = ped$mom, dad = ped$dad, format = "triplets"),
         general = precision(mom = ped$mom, dad = ped$dad),
         symmetric = precision(mom = ped$mom, dad = ped$dad, format = "symmetric"),
         asreml = precision(mom = ped$mom, dad = ped$dad, format = "asreml"),
         f = inbreeding(mom = ped$mom, dad = ped$dad))
  }
  clean <- forms()
  settings <- list(list(kinwise.precision_layout = "general"),
                   list(kinwise.precision_layout = "symmetric",
                        kinwise.precision_triplets = FALSE),
                   list(kinwise.precision_layout = 1L, kinwise.precision_triplets = TRUE))
  for (setting in settings) {
    old <- options(setting)
    expect_identical(forms(), clean)
    expect_identical(options()[names(setting)], setting)
    options(old)
  }
})
