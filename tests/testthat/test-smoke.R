test_that("the package loads its routines", {
  expect_identical(relatedness(mom = NA, dad = NA), matrix(1, 1, 1))
})
