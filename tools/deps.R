# Installs, from CRAN, the packages that are missing among those given.
install_missing <- function(packages) {
  missing <- packages[!vapply(packages, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) {
    repos <- getOption("repos")
    if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) {
      repos <- c(CRAN = "https://cloud.r-project.org")
    }
    install.packages(missing, repos = repos, Ncpus = 2L, quiet = TRUE)
    still <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
    if (length(still)) stop("could not install: ", paste(still, collapse = ", "))
  }
  invisible(missing)
}

install_kinwise <- function(path = ".") {
  install_missing(c("Rcpp", "Matrix"))
  log <- tempfile(fileext = ".log")
  status <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", shQuote(path)),
                    stdout = log, stderr = log)
  if (status != 0) {
    writeLines(readLines(log))
    stop("R CMD INSTALL failed")
  }
}
