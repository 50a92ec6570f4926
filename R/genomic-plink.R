# Genotypes from PLINK binary files (.bed/.bim/.fam), read through BEDMatrix
# one block of markers at a time; the .bed file is mapped, not loaded.

plink_source <- function(path) {
  if (length(path) != 1L || is.na(path)) {
    stop("genotypes must be a numeric matrix of allele counts or the path of PLINK .bed file",
         call. = FALSE)
  }
  if (!requireNamespace("BEDMatrix", quietly = TRUE)) {
    stop("reading PLINK files needs the package BEDMatrix", call. = FALSE)
  }
  stem <- sub("\\.(bed|bim|fam)$", "", path)
  files <- paste0(stem, c(".bed", ".bim", ".fam"))
  missing <- files[!file.exists(files)]
  if (length(missing)) {
    stop(sprintf("genotypes: PLINK files not found: %s", quoted_five(missing)), call. = FALSE)
  }
  fam <- utils::read.table(files[3], colClasses = "character", header = FALSE,
                           comment.char = "", quote = "")
  if (ncol(fam) < 2L) {
    stop(sprintf("genotypes: %s is not a PLINK .fam file", files[3]), call. = FALSE)
  }
  ids <- genotype_ids(fam[[2L]])
  bim <- utils::read.table(files[2], colClasses = "character", header = FALSE,
                           comment.char = "", quote = "")
  bed <- tryCatch(
    BEDMatrix::BEDMatrix(files[1], n = length(ids), p = nrow(bim), simple_names = TRUE),
    error = function(e) {
      stop(sprintf("genotypes: cannot read %s: %s", files[1], conditionMessage(e)),
           call. = FALSE)
    }
  )
  list(ids = ids, m = nrow(bim), n = length(ids), marker_names = bim[[2L]],
       block = function(cols) {
         out <- bed[, cols, drop = FALSE]
         storage.mode(out) <- "double"
         out
       })
}
