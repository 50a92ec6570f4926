# Installs the peer packages into bench/work/lib (the main library is left alone).
# Usage: Rscript bench/install_peers.R [package ...]
lib <- file.path("bench", "work", "lib")
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
options(repos = c(CRAN = "https://cloud.r-project.org"))
Sys.setenv(MAKEFLAGS = "-j1")
peers <- commandArgs(trailingOnly = TRUE)
# ASRgenomics (H.inverse(), for bench/genomic.R) needs R >= 4.4 through its
# dependencies (factoextra -> FactoMineR needs R >= 4.3, doBy -> Deriv
# R >= 4.5, MatrixModels Matrix >= 1.6); on an older R it is reported as
# FAILED and the other peers are installed as usual.
if (!length(peers)) peers <- c("nadiv", "pedigreeTools", "kinship2", "AGHmatrix", "pedigreemm", "optiSel",
                               "ASRgenomics")
for (p in peers) {
  if (requireNamespace(p, lib.loc = lib, quietly = TRUE)) { message("== ", p, " already installed"); next }
  message("== installing ", p, " at ", format(Sys.time()))
  res <- character()
  tryCatch(withCallingHandlers(install.packages(p, lib = lib, Ncpus = 1),
                               warning = function(w) { res <<- c(res, conditionMessage(w)); invokeRestart("muffleWarning") }),
           error = function(e) res <<- c(res, conditionMessage(e)))
  res <- paste(res, collapse = "; ")
  ok <- requireNamespace(p, lib.loc = lib, quietly = TRUE)
  message("== ", p, if (ok) " INSTALLED" else paste(" FAILED:", res), " at ", format(Sys.time()))
}
