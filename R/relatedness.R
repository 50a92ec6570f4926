relatedness <- function(pedigree = NULL, dam = NULL, sire = NULL,
                        metric = "additive", mom = NULL, dad = NULL,
                        add_founders = FALSE) {
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders)
  code <- metric_code(metric)
  result <- call_batch(`_kinwise_relatedness_cpp`, positions, code,
                       call = sys.call())
  if (!is.null(positions$ids)) {
    dimnames(result) <- list(positions$ids, positions$ids)
  }
  result
}

precision <- function(pedigree = NULL, dam = NULL, sire = NULL,
                      format = c("sparse", "triplets"), mom = NULL,
                      dad = NULL, add_founders = FALSE) {
  format <- match.arg(format)
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders)
  triplets <- call_batch(`_kinwise_precision_cpp`, positions, call = sys.call())
  names(triplets$f) <- positions$ids
  if (format == "triplets") {
    return(triplets)
  }
  n <- length(triplets$f)
  ids <- positions$ids
  Matrix::sparseMatrix(
    i = triplets$i, j = triplets$j, x = triplets$x, dims = c(n, n),
    dimnames = if (is.null(ids)) NULL else list(ids, ids),
    symmetric = TRUE, repr = "C"
  )
}

inbreeding <- function(pedigree = NULL, dam = NULL, sire = NULL, mom = NULL,
                       dad = NULL, add_founders = FALSE) {
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders)
  f <- call_batch(`_kinwise_precision_cpp`, positions, call = sys.call())$f
  names(f) <- positions$ids
  f
}
