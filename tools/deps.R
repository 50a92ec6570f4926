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

# With vignettes = TRUE and the vignette tools present (knitr, rmarkdown,
# pandoc), the package is built first so that vignette("kinwise") works
# after the install; this compiles the code twice.
install_kinwise <- function(path = ".", vignettes = FALSE) {
  install_missing(c("Rcpp", "Matrix", "digest"))
  path <- normalizePath(path)
  log <- tempfile(fileext = ".log")
  r <- file.path(R.home("bin"), "R")
  source <- shQuote(path)
  if (vignettes && have_vignette_tools()) {
    work <- tempfile("kinwise-build-")
    dir.create(work)
    owd <- setwd(work)
    on.exit(setwd(owd), add = TRUE)
    status <- system2(r, c("CMD", "build", "--no-manual", source), stdout = log, stderr = log)
    tarball <- list.files(work, pattern = "[.]tar[.]gz$", full.names = TRUE)
    if (status == 0 && length(tarball) == 1) {
      source <- shQuote(tarball)
    } else {
      writeLines(utils::tail(readLines(log), 20))
      message("building the vignette failed; installing without it")
    }
  } else if (vignettes) {
    message("knitr, rmarkdown or pandoc is missing: installing without the vignette ",
            "(Rscript tools/vignette.R builds it)")
  }
  status <- system2(r, c("CMD", "INSTALL", source), stdout = log, stderr = log)
  if (status != 0) {
    writeLines(readLines(log))
    stop("R CMD INSTALL failed")
  }
}

have_vignette_tools <- function() {
  all(vapply(c("knitr", "rmarkdown"), requireNamespace, logical(1), quietly = TRUE)) &&
    nzchar(Sys.which("pandoc"))
}

# Installs the model, solver and layout packages that the tests and the
# vignette use: lme4, future.apply, quadprog, clue, igraph and the
# dependencies of MCMCglmm from Debian's
# binaries when root with apt-get, MCMCglmm (and whatever is still missing)
# from CRAN.
install_model_deps <- function() {
  models <- c("lme4", "MCMCglmm", "future", "future.apply", "quadprog", "clue", "igraph")
  have <- vapply(models, requireNamespace, logical(1), quietly = TRUE)
  if (all(have)) {
    return(invisible(FALSE))
  }
  is_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  if (is_root && nzchar(Sys.which("apt-get"))) {
    debian <- c("r-cran-lme4", "r-cran-ape", "r-cran-coda", "r-cran-corpcor",
                "r-cran-tensora", "r-cran-cubature", "r-cran-future.apply",
                "r-cran-quadprog", "r-cran-clue", "r-cran-igraph")
    env <- "DEBIAN_FRONTEND=noninteractive"
    log <- tempfile(fileext = ".log")
    status <- system2("apt-get", c("install", "-y", "-qq", "--no-install-recommends", debian),
                      env = env, stdout = log, stderr = log)
    if (status != 0) {
      status <- system2("apt-get", c("update", "-qq"), env = env, stdout = log, stderr = log)
      if (status == 0) {
        status <- system2("apt-get", c("install", "-y", "-qq", "--no-install-recommends",
                                       debian), env = env, stdout = log, stderr = log)
      }
    }
    if (status != 0) {
      message("apt-get could not install the model packages; trying CRAN")
    }
  }
  install_missing(models)
  invisible(TRUE)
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

# Installs the peer packages that the tests cross-check against (nadiv,
# purgeR, AGHmatrix) and the PLINK reader and writer (BEDMatrix, genio).
# A peer that cannot be installed is reported, not fatal: the tests that
# need it skip themselves and say why.
install_peer_deps <- function(peers = c("nadiv", "purgeR", "AGHmatrix", "BEDMatrix", "genio")) {
  missing <- peers[!vapply(peers, requireNamespace, logical(1), quietly = TRUE)]
  for (peer in missing) {
    tryCatch(install_missing(peer),
             error = function(e) message("could not install ", peer, ": ", conditionMessage(e)))
  }
  invisible(missing)
}
