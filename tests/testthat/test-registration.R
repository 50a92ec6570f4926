test_that("the library registers exactly its three .Call routines", {
  routines <- getDLLRegisteredRoutines("kinwise")
  calls <- routines$.Call
  expect_identical(names(calls), c("_kinwise_precision_cpp",
                                   "_kinwise_relatedness_cpp",
                                   "_rcpp_module_boot_relstore"))
  expect_identical(unname(vapply(calls, `[[`, integer(1), "numParameters")),
                   c(2L, 3L, 0L))
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_false(unclass(getLoadedDLLs()[["kinwise"]])$dynamicLookup)
})

test_that("routines are found by registered name only", {
  founders <- c(NA_integer_, NA_integer_)
  expect_identical(.Call("_kinwise_relatedness_cpp", founders, founders, 0L,
                         PACKAGE = "kinwise"), diag(2))
  expect_identical(.Call("_kinwise_precision_cpp", founders, founders,
                         PACKAGE = "kinwise")$x, c(1, 1))
  for (name in c("relatedness_cpp", "precision_cpp")) {
    expect_identical(
      error_message(.Call(name, founders, founders, 0L, PACKAGE = "kinwise")),
      sprintf("\"%s\" not available for .Call() for package \"kinwise\"", name))
  }
})

test_that("the wrappers convert their arguments as Rcpp does", {
  relate <- kinwise:::`_kinwise_relatedness_cpp`
  mom <- c(3L, NA, NA)
  dad <- c(2L, NA, NA)
  a <- .Call(relate, mom, dad, 0L)
  # Doubles are coerced to integer before the checks.
  expect_identical(.Call(relate, as.numeric(mom), as.numeric(dad), 0L), a)
  expect_identical(.Call(kinwise:::`_kinwise_precision_cpp`, as.numeric(mom),
                         as.numeric(dad)),
                   .Call(kinwise:::`_kinwise_precision_cpp`, mom, dad))
  expect_identical(error_message(.Call(relate, c(NA, 5), c(NA, NA), 0L)),
                   "parent index out of range")
  expect_identical(.Call(relate, mom, dad, 2.0), .Call(relate, mom, dad, 2L))
  expect_identical(.Call(relate, mom, dad, NA), a)
  expect_identical(.Call(relate, mom, dad, NA_integer_), a)
  expect_identical(error_message(.Call(relate, mom, dad, c(1L, 2L))),
                   "Expecting a single value: [extent=2].")
  expect_identical(error_message(.Call(relate, c("3", NA, NA), dad, 0L)),
                   "Not compatible with requested type: [type=character; target=integer].")
  # The caller's vectors are read, never reordered in place.
  expect_identical(mom, c(3L, NA, NA))
  expect_identical(dad, c(2L, NA, NA))
})
