# relatedness(): the dense relationship matrix of a pedigree.

relatedness <- function(pedigree = NULL, dam = NULL, sire = NULL,
                        metric = "additive", mom = NULL, dad = NULL,
                        add_founders = FALSE, unknown = NULL, among = NULL,
                        with = NULL, metafounders = NULL, chromosome = "autosomal",
                        sex = NULL, heterogametic = NULL, genomic = NULL,
                        alpha = 0.05, tuning = "mean") {
  if (!is.null(genomic)) {
    if (!identical(chromosome, "autosomal")) {
      stop("genomic cannot be given with chromosome = \"X\"", call. = FALSE)
    }
    return(single_step_relatedness(pedigree, dam, sire, metric, mom, dad, add_founders,
                                   unknown, among, with, metafounders, genomic, alpha,
                                   tuning, sys.call()))
  }
  if (wants_xlinked(chromosome, sex, heterogametic, metafounders)) {
    return(xlinked_relatedness(pedigree, dam, sire, metric, mom, dad, add_founders, unknown,
                               among, with, sex, heterogametic, sys.call()))
  }
  if (!is.null(metafounders)) return(metafounder_relatedness(pedigree, dam, sire, metric, mom, dad, add_founders, unknown, among, with, metafounders))
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders, unknown)
  code <- metric_code(metric)
  if (!is.null(among)) {
    return(relatedness_block(positions, among, with, code, sys.call()))
  }
  if (!is.null(with)) {
    stop("with must be given together with among", call. = FALSE)
  }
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
