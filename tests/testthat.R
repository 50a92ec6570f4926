library(testthat)
library(kinwise)

test_check("kinwise")
