# precision() and inbreeding(): the sparse inverse of the relationship
# matrix and the inbreeding coefficients, without forming the dense matrix.

precision <- function(pedigree = NULL, dam = NULL, sire = NULL,
                      format = c("sparse", "triplets"), mom = NULL,
                      dad = NULL, add_founders = FALSE, unknown = NULL) {
  format <- match.arg(format)
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders, unknown)
  triplets <- withCallingHandlers(
    .Call(`_kinwise_precision_cpp`, positions$mom, positions$dad),
    error = batch_error_handler(positions, sys.call())
  )
  names(triplets$f) <- positions$ids
  if (format == "triplets") {
    return(triplets)
  }
  n <- length(triplets$f)
  ids <- positions$ids
  # Converting the triplet form to the compressed one sums the triplets that
  # share a position.
  triangle <- methods::new("dsTMatrix",
    i = triplets$i - 1L, j = triplets$j - 1L, x = triplets$x,
    Dim = c(n, n), Dimnames = if (is.null(ids)) list(NULL, NULL) else list(ids, ids),
    uplo = "U"
  )
  methods::as(triangle, "CsparseMatrix")
}

inbreeding <- function(pedigree = NULL, dam = NULL, sire = NULL, mom = NULL,
                       dad = NULL, add_founders = FALSE, unknown = NULL) {
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders, unknown)
  # Only "f" is wanted: the routine leaves the inverse's triplets out.
  old <- options(kinwise.precision_triplets = FALSE)
  on.exit(options(old), add = TRUE)
  f <- withCallingHandlers(
    .Call(`_kinwise_precision_cpp`, positions$mom, positions$dad),
    error = batch_error_handler(positions, sys.call())
  )$f
  names(f) <- positions$ids
  f
}
