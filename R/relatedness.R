relatedness <- function(pedigree = NULL, dam = NULL, sire = NULL,
                        metric = "additive", mom = NULL, dad = NULL,
                        add_founders = FALSE) {
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders)
  code <- metric_code(metric)
  # Bound inside the handled expression, so that no promise keeps a second
  # reference to the matrix.
  result <- NULL
  withCallingHandlers(
    {
      result <- .Call(`_kinwise_relatedness_cpp`, positions$mom, positions$dad, code)
      NULL
    },
    error = batch_error_handler(positions, sys.call())
  )
  if (!is.null(positions$ids)) {
    # Called as a function, dimnames<- names the matrix in place; the
    # compiled form of `dimnames(result) <- ` would copy all n^2 entries.
    result <- `dimnames<-`(result, list(positions$ids, positions$ids))
  }
  result
}

precision <- function(pedigree = NULL, dam = NULL, sire = NULL,
                      format = c("sparse", "triplets"), mom = NULL,
                      dad = NULL, add_founders = FALSE) {
  format <- match.arg(format)
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders)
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
                       dad = NULL, add_founders = FALSE) {
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders)
  f <- withCallingHandlers(
    .Call(`_kinwise_precision_cpp`, positions$mom, positions$dad),
    error = batch_error_handler(positions, sys.call())
  )$f
  names(f) <- positions$ids
  f
}
