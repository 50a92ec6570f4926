# Builds the vignette in a temporary folder and fails on any error or
# warning in its code: installs knitr, rmarkdown and pandoc when missing,
# and the package from this tree.
#   Rscript tools/vignette.R [output-folder]

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- if (length(script) == 1) normalizePath(file.path(dirname(script), "..")) else "."
args <- commandArgs(TRUE)
output <- if (length(args)) args[1] else file.path(dirname(tempdir()), "kinwise-vignette")

source(file.path(root, "tools", "deps.R"))
install_vignette_deps()
install_missing(c("Rcpp", "Matrix"))
cat("Installing kinwise ...\n")
install_kinwise(root)

work <- tempfile("vignette-")
dir.create(work)
dir.create(output, recursive = TRUE, showWarnings = FALSE)
invisible(file.copy(list.files(file.path(root, "vignettes"), full.names = TRUE), work,
          recursive = TRUE))
html <- rmarkdown::render(file.path(work, "kinwise.Rmd"), output_dir = output,
                          intermediates_dir = work, envir = new.env(),
                          quiet = TRUE)

text <- readLines(html, warn = FALSE)
pictures <- sum(lengths(regmatches(text, gregexpr("<img src=\"data:image/png", text))))
warnings <- grep("#&gt; Warning", text, value = TRUE)
if (length(warnings)) {
  writeLines(warnings)
  stop("the vignette's code gave warnings")
}
if (pictures < 3) {
  stop(sprintf("the vignette has %d pictures, expected at least 3", pictures))
}
cat(sprintf("Built %s (%d pictures)\n", normalizePath(html), pictures))
