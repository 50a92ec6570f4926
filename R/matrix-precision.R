# precision() and inbreeding(): the sparse inverse of the relationship
# matrix and the inbreeding coefficients, without forming the dense matrix.

precision_formats <- c("general", "symmetric", "triplets", "asreml")

precision <- function(pedigree = NULL, dam = NULL, sire = NULL,
                      format = "general", mom = NULL, dad = NULL,
                      add_founders = FALSE, unknown = NULL, groups = NULL,
                      fuzzy = NULL, metafounders = NULL, chromosome = "autosomal",
                      sex = NULL, heterogametic = NULL, genomic = NULL, core = NULL,
                      alpha = 0.05, tuning = "mean", tau = 1, omega = 1) {
  if (!is.null(genomic)) {
    if (!is.null(groups) || !is.null(fuzzy) || !identical(chromosome, "autosomal")) {
      stop("genomic cannot be given with groups, fuzzy or chromosome = \"X\"", call. = FALSE)
    }
    return(single_step_precision(pedigree, dam, sire, format, mom, dad, add_founders,
                                 unknown, metafounders, genomic, core, alpha, tuning, tau,
                                 omega, sys.call()))
  }
  if (!is.null(core)) {
    stop("core must be given together with genomic", call. = FALSE)
  }
  if (wants_xlinked(chromosome, sex, heterogametic, groups, fuzzy, metafounders)) {
    return(xlinked_precision(pedigree, dam, sire, format, mom, dad, add_founders, unknown,
                             sex, heterogametic, sys.call()))
  }
  if (!is.null(groups) || !is.null(fuzzy)) {
    return(group_precision(pedigree, dam, sire, format, mom, dad, add_founders, unknown,
                           groups, fuzzy, metafounders, sys.call()))
  }
  if (!is.null(metafounders)) {
    return(metafounder_precision(pedigree, dam, sire, format, mom, dad, add_founders,
                                 unknown, metafounders))
  }
  format <- precision_format(format)
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders, unknown)
  if (format == "triplets") {
    return(precision_triplets(positions, sys.call(), keep_triplets = TRUE))
  }
  layout <- if (format == "general") "general" else "symmetric"
  slots <- precision_triplets(positions, sys.call(), layout = layout)
  if (format == "asreml") {
    return(asreml_precision(slots, positions$ids))
  }
  compressed_precision(slots, positions$ids, layout)
}

inbreeding <- function(pedigree = NULL, dam = NULL, sire = NULL, mom = NULL,
                       dad = NULL, add_founders = FALSE, unknown = NULL,
                       chromosome = "autosomal", sex = NULL, heterogametic = NULL) {
  if (wants_xlinked(chromosome, sex, heterogametic)) {
    return(xlinked_inbreeding_of(pedigree, dam, sire, mom, dad, add_founders, unknown,
                                 sex, heterogametic, sys.call()))
  }
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders, unknown)
  # Only "f" is wanted: the routine leaves the inverse's triplets out.
  precision_triplets(positions, sys.call(), keep_triplets = FALSE)$f
}

# "sparse" was the name of the symmetric form before the general one became
# the default; old code that asks for it by name gets what it got then.
precision_format <- function(format) {
  if (is.character(format) && length(format) == 1 && !is.na(format)) {
    if (format %in% precision_formats) {
      return(format)
    }
    if (format == "sparse") {
      return("symmetric")
    }
  }
  stop(sprintf("format must be one of %s",
               paste0("\"", precision_formats, "\"", collapse = ", ")),
       call. = FALSE)
}

# The routine reads the options kinwise.precision_triplets (FALSE: only the
# inbreeding coefficients) and kinwise.precision_layout ("symmetric" or
# "general": the slots i, p, x of the compressed matrix instead of the
# triplets); both are set here for each call, whatever the user's options
# say, and put back afterwards.
precision_triplets <- function(positions, call, keep_triplets = TRUE,
                               layout = "triplets") {
  old <- options(kinwise.precision_triplets = keep_triplets,
                 kinwise.precision_layout = layout)
  on.exit(options(old), add = TRUE)
  triplets <- withCallingHandlers(
    .Call(`_kinwise_precision_cpp`, positions$mom, positions$dad),
    error = batch_error_handler(positions, call)
  )
  # The compressed forms carry the ids in their dimnames; naming "f" would
  # copy it for nothing.
  if (layout == "triplets") names(triplets$f) <- positions$ids
  triplets
}

precision_dimnames <- function(ids) {
  if (is.null(ids)) list(NULL, NULL) else list(ids, ids)
}

# Converting the triplet form to the compressed one sums the triplets that
# share a position.
symmetric_precision <- function(triplets, ids) {
  n <- length(triplets$f)
  # Slots assigned one by one skip the validity scan of the triplets, which
  # are the package's own.
  triangle <- methods::new("dsTMatrix")
  triangle@Dim <- c(n, n)
  triangle@Dimnames <- precision_dimnames(ids)
  triangle@uplo <- "U"
  triangle@i <- as.integer(triplets$i) - 1L
  triangle@j <- as.integer(triplets$j) - 1L
  triangle@x <- as.double(triplets$x)
  methods::as(triangle, "CsparseMatrix")
}

# Both triangles stored, as MCMCglmm and nadiv give it: MCMCglmm reads the
# slots of its ginverse directly and takes a one-triangle matrix for a
# different one. Summing the triplets into one triangle and mirroring the
# compressed result is several times faster than summing mirrored triplets.
general_precision <- function(triplets, ids) {
  methods::as(symmetric_precision(triplets, ids), "generalMatrix")
}

# The routine's compressed slots as a Matrix object; they are already what
# the conversion of the triplets gives (duplicates summed in their order,
# rows sorted), so no conversion is needed. They are filled into an empty
# object rather than passed to new(), whose validity check would read
# every entry again; ids that Matrix would tidy (none, or named ones)
# still go through new().
compressed_precision <- function(slots, ids, layout) {
  n <- length(slots$p) - 1L
  if (!is.null(ids) && (!length(ids) || !is.null(names(ids)))) {
    return(checked_precision(slots, ids, layout, n))
  }
  if (layout == "general") {
    out <- methods::new("dgCMatrix")
  } else {
    out <- methods::new("dsCMatrix")
    out@uplo <- "U"
  }
  out@Dim <- c(n, n)
  out@Dimnames <- precision_dimnames(ids)
  out@p <- slots$p
  out@i <- slots$i
  out@x <- slots$x
  out
}

checked_precision <- function(slots, ids, layout, n) {
  if (layout == "general") {
    methods::new("dgCMatrix", i = slots$i, p = slots$p, x = slots$x,
                 Dim = c(n, n), Dimnames = precision_dimnames(ids))
  } else {
    methods::new("dsCMatrix", i = slots$i, p = slots$p, x = slots$x,
                 Dim = c(n, n), Dimnames = precision_dimnames(ids), uplo = "U")
  }
}

# ASReml-R's "giv" form: the lower triangle as (Row, Column, value), rows
# in order and columns in order within a row. Column c of the stored upper
# triangle (the routine's symmetric slots, or the conversion of triplets)
# is row c of the lower one, with its rows already sorted.
asreml_precision <- function(slots, ids) {
  if (is.null(slots$p)) {
    upper <- symmetric_precision(slots, NULL)
    slots <- list(i = upper@i, p = upper@p, x = upper@x)
  }
  n <- length(slots$p) - 1L
  giv <- data.frame(Row = rep.int(seq_len(n), column_sizes(slots$p)),
                    Column = slots$i + 1L,
                    Ainverse = slots$x)
  attr(giv, "rowNames") <- if (is.null(ids)) as.character(seq_len(n)) else ids
  attr(giv, "INVERSE") <- TRUE
  giv
}

# Entries per column from the column offsets p; diff() would copy p twice
# more on its way.
column_sizes <- function(p) {
  m <- length(p) - 1L
  p[seq.int(2L, length.out = m)] - p[seq_len(m)]
}
