# Runs the whole test suite: installs what is missing, installs the package,
# runs tests/testthat and ends with a line "N passed, N failed".
source(file.path("tools", "deps.R"))
install_missing(c("Rcpp", "Matrix", "digest", "testthat", "callr"))
install_kinwise(".")

library(testthat)
# The whole suite, slow cases included (they skip themselves on CRAN).
Sys.setenv(NOT_CRAN = "true")
results <- test_dir(file.path("tests", "testthat"), package = "kinwise",
                    load_package = "installed", reporter = ProgressReporter$new(show_praise = FALSE),
                    stop_on_failure = FALSE, stop_on_warning = FALSE)
summary <- as.data.frame(results)
failed <- sum(summary$failed > 0 | summary$error)
skipped <- sum(summary$skipped & !(summary$failed > 0 | summary$error))
passed <- nrow(summary) - failed - skipped
cat(sprintf("\n%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
