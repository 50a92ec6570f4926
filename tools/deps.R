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

# Installs what building the vignette needs: knitr, rmarkdown and pandoc.
# As root with apt-get (Debian), the prebuilt Debian packages are used;
# otherwise knitr and rmarkdown come from CRAN and pandoc must be on the PATH.
install_vignette_deps <- function() {
  have_packages <- function() {
    all(vapply(c("knitr", "rmarkdown"), requireNamespace, logical(1), quietly = TRUE))
  }
  have_pandoc <- function() nzchar(Sys.which("pandoc"))
  if (have_packages() && have_pandoc()) {
    return(invisible(FALSE))
  }
  is_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  if (is_root && nzchar(Sys.which("apt-get"))) {
    env <- "DEBIAN_FRONTEND=noninteractive"
    log <- tempfile(fileext = ".log")
    status <- system2("apt-get", c("update", "-qq"), env = env, stdout = log, stderr = log)
    if (status == 0) {
      status <- system2("apt-get", c("install", "-y", "-qq", "--no-install-recommends",
                                     "r-cran-knitr", "r-cran-rmarkdown", "pandoc"),
                        env = env, stdout = log, stderr = log)
    }
    if (status != 0) {
      writeLines(readLines(log))
      message("apt-get could not install the vignette tools; trying CRAN")
    }
  }
  if (!have_packages()) {
    install_missing(c("knitr", "rmarkdown"))
  }
  if (!have_pandoc()) {
    stop("pandoc is needed to build the vignette: install it (apt-get install pandoc)")
  }
  invisible(TRUE)
}
