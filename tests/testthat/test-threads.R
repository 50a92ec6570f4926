# Worker threads share out the batch routines; every result must be the
# same bit for bit whatever their number, including more threads than cores.

with_threads <- function(n, expr) {
  old <- options(kinwise.threads = n)
  on.exit(options(old))
  expr
}

# Large enough that every parallel loop is cut into several chunks: rows of
# the dense fill, the column cycles, the traversals of one depth and the
# triplet chunks.
thread_pedigrees <- list(
  list(label = "1476 shuffled, selfing and unknown parents", seed = 21,
       generations = 12, dams = 30, sires = 6, family_size = 4, selfing = 0.1,
       unknown = 0.1, shuffle = TRUE),
  list(label = "9302 in parents-first order, two sires per generation",
       seed = 22, generations = 6, dams = 300, sires = 2, family_size = 5,
       selfing = 0.1, unknown = 0.1, shuffle = FALSE)
)

test_that("relatedness() is identical for 1, 2 and 3 threads in every metric", {
  case <- case_positions(thread_pedigrees[[1]])
  for (metric in c("additive", "kinship", "correlation", "row-scaled")) {
    one <- with_threads(1, relatedness(mom = case$mom, dad = case$dad, metric = metric))
    for (threads in 2:3) {
      expect_identical(
        with_threads(threads, relatedness(mom = case$mom, dad = case$dad, metric = metric)),
        one, label = sprintf("%s, %d threads", metric, threads))
    }
  }
  # The serial result itself is the reference's.
  small <- case_positions(random_cases[[1]])
  expect_equal(with_threads(3, relatedness(mom = small$mom, dad = small$dad)),
               ref_relatedness(small$mom, small$dad), tolerance = 0)
})

test_that("the inverse and inbreeding are identical for 1, 2 and 3 threads", {
  for (pedigree_case in thread_pedigrees) {
    case <- case_positions(pedigree_case)
    one <- with_threads(1, .Call(kinwise:::`_kinwise_precision_cpp`, case$mom, case$dad))
    for (threads in 2:3) {
      label <- sprintf("%s, %d threads", pedigree_case$label, threads)
      expect_identical(
        with_threads(threads, .Call(kinwise:::`_kinwise_precision_cpp`, case$mom, case$dad)),
        one, label = label)
      expect_identical(
        with_threads(threads, precision(mom = case$mom, dad = case$dad, format = "triplets")),
        one, label = label)
      expect_identical(with_threads(threads, inbreeding(mom = case$mom, dad = case$dad)),
                       one$f, label = label)
    }
  }
  # Against the dense diagonal, computed by another method.
  case <- case_positions(thread_pedigrees[[1]])
  a <- with_threads(2, relatedness(mom = case$mom, dad = case$dad))
  expect_equal(with_threads(2, inbreeding(mom = case$mom, dad = case$dad)),
               diag(a) - 1, tolerance = 1e-12)
})

test_that("inbreeding() asks the routine to leave the triplets out, and only for its call", {
  case <- case_positions(random_cases[[1]])
  full <- .Call(kinwise:::`_kinwise_precision_cpp`, case$mom, case$dad)
  bare <- local({
    old <- options(kinwise.precision_triplets = FALSE)
    on.exit(options(old))
    .Call(kinwise:::`_kinwise_precision_cpp`, case$mom, case$dad)
  })
  expect_identical(bare, list(i = integer(), j = integer(), x = numeric(), f = full$f))
  expect_identical(inbreeding(mom = case$mom, dad = case$dad), full$f)
  expect_null(getOption("kinwise.precision_triplets"))
  expect_identical(precision(mom = case$mom, dad = case$dad, format = "triplets"), full)
})

test_that("a user's option kinwise.precision_triplets changes no result", {
  case <- case_positions(random_cases[[1]])
  ped <- data.frame(id = seq_along(case$mom), dam = case$mom, sire = case$dad)
  expected <- list(precision(ped), precision(ped, format = "triplets"),
                   relatedness_factor(ped), inbreeding(ped))
  for (value in list(FALSE, TRUE, NA, "no")) {
    old <- options(kinwise.precision_triplets = value)
    got <- list(precision(ped), precision(ped, format = "triplets"),
                relatedness_factor(ped), inbreeding(ped))
    expect_identical(getOption("kinwise.precision_triplets"), value)
    options(old)
    expect_identical(got, expected, label = deparse(value))
  }
})

test_that("kinwise_threads() accepts more threads than cores, with a warning", {
  old <- getOption("kinwise.threads")
  on.exit(options(kinwise.threads = old))
  cores <- kinwise:::available_cores()
  expect_silent(kinwise_threads(cores))
  more <- min(256L, cores + 6L)
  expect_warning(kinwise_threads(more),
                 sprintf("only %d %s available to this process: %d threads will share %s",
                         cores, if (cores == 1L) "core is" else "cores are", more,
                         if (cores == 1L) "it" else "them"), fixed = TRUE)
  expect_identical(kinwise_threads(), more)
})

test_that("the package exports its functions and no methods table", {
  exports <- getNamespaceExports("kinwise")
  expect_identical(grep("^\\.__", exports, value = TRUE), character(0))
  store <- relstore(2)
  # The package's `$` still checks the arguments of the store's methods.
  expect_error(store$get(1.5, 0L), "slots must hold slot numbers (whole numbers or NA), not 1.5",
               fixed = TRUE)
})

test_that("kinwise_threads() sets the option and returns the previous setting", {
  old <- getOption("kinwise.threads")
  on.exit(options(kinwise.threads = old))
  expect_identical(kinwise_threads(), old)
  expect_identical(withVisible(suppressWarnings(kinwise_threads(3)))$visible, FALSE)
  expect_identical(getOption("kinwise.threads"), 3L)
  expect_identical(kinwise_threads(2L), 3L)
  expect_identical(kinwise_threads(), 2L)
  expect_identical({suppressWarnings(kinwise_threads(1e6)); kinwise_threads()}, 256L)
  options(kinwise.threads = NULL)
  expect_identical(kinwise_threads(), kinwise:::default_threads())
  expect_identical(.Call(kinwise:::`_kinwise_precision_cpp`, c(NA, 1L), c(NA, 1L))$f, c(0, 0.5))
})

test_that("kinwise_threads() refuses anything but a whole number of at least 1", {
  old <- getOption("kinwise.threads")
  on.exit(options(kinwise.threads = old))
  kinwise_threads(2)
  bad <- list(0, -1, NA, NA_integer_, "two", 1.5, Inf, NaN, c(1, 2), TRUE, NULL, integer())
  for (value in bad) {
    expect_error(kinwise_threads(value), "^n must be a single whole number of at least 1$",
                 label = deparse(value))
    expect_identical(getOption("kinwise.threads"), 2L)
  }
  # Set directly, a bad option stops each routine before it starts.
  for (value in list(0, -1, NA, "two", 1.5, c(2, 2))) {
    options(kinwise.threads = value)
    message <- "option kinwise.threads must be a whole number of at least 1"
    expect_identical(error_message(relatedness(mom = c(NA, 1L), dad = c(NA, NA))),
                     message, label = deparse(value))
    expect_identical(error_message(inbreeding(mom = c(NA, 1L), dad = c(NA, NA))),
                     message, label = deparse(value))
  }
})

test_that("the default is the cores this process may use, at most 2 under check", {
  saved <- Sys.getenv(c("OMP_THREAD_LIMIT", "_R_CHECK_LIMIT_CORES_"), unset = NA)
  on.exit({
    for (name in names(saved)) {
      if (is.na(saved[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(saved[name]))
    }
  })
  Sys.unsetenv(c("OMP_THREAD_LIMIT", "_R_CHECK_LIMIT_CORES_"))
  free <- kinwise:::default_threads()
  expect_true(is.integer(free) && length(free) == 1L && free >= 1L)
  Sys.setenv(OMP_THREAD_LIMIT = "1")
  expect_identical(kinwise:::default_threads(), 1L)
  Sys.setenv(OMP_THREAD_LIMIT = "many")
  expect_identical(kinwise:::default_threads(), free)
  Sys.unsetenv("OMP_THREAD_LIMIT")
  Sys.setenv(`_R_CHECK_LIMIT_CORES_` = "TRUE")
  expect_identical(kinwise:::default_threads(), min(free, 2L))
  Sys.setenv(`_R_CHECK_LIMIT_CORES_` = "false")
  expect_identical(kinwise:::default_threads(), free)

  # cgroup quotas: v2 first, then v1; "max" is no limit.
  dir <- tempfile("cgroup")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  v2 <- file.path(dir, "cpu.max")
  v1 <- file.path(dir, c("quota", "period"))
  cases <- list(list("150000 100000", 2L), list("50000 100000", 1L),
                list("400000 100000", 4L), list("max 100000", integer()),
                list("garbage", integer()))
  for (case in cases) {
    writeLines(case[[1]], v2)
    expect_identical(kinwise:::cgroup_cores(v2, v1), case[[2]], label = case[[1]])
  }
  unlink(v2)
  writeLines("300000", v1[1])
  writeLines("100000", v1[2])
  expect_identical(kinwise:::cgroup_cores(v2, v1), 3L)
  writeLines("-1", v1[1])
  expect_identical(kinwise:::cgroup_cores(v2, v1), integer())
})
