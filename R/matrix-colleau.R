# Columns and products of the relationship matrix without forming it
# (Colleau 2002): A = T D T' with T^-1 = I - P/2 in a parents-first order,
# so A x costs two sparse triangular solves and a diagonal scaling.

# Checks positional parents as the native routines do, with 0 read as NA.
checked_parents <- function(positions) {
  mom <- positions$mom
  dad <- positions$dad
  if (length(mom) != length(dad)) {
    stop("mom and dad must have the same length", call. = FALSE)
  }
  n <- length(mom)
  mom[!is.na(mom) & mom == 0L] <- NA_integer_
  dad[!is.na(dad) & dad == 0L] <- NA_integer_
  if (any(mom < 1L | mom > n, na.rm = TRUE) || any(dad < 1L | dad > n, na.rm = TRUE)) {
    stop("parent index out of range", call. = FALSE)
  }
  list(mom = as.integer(mom), dad = as.integer(dad), ids = positions$ids)
}

# TRUE for the chosen individuals and all their ancestors; one pass per
# generation of ancestry.
ancestor_flags <- function(mom, dad, chosen) {
  keep <- logical(length(mom))
  frontier <- unique(chosen)
  keep[frontier] <- TRUE
  while (length(frontier)) {
    parents <- c(mom[frontier], dad[frontier])
    parents <- parents[!is.na(parents)]
    parents <- unique(parents[!keep[parents]])
    keep[parents] <- TRUE
    frontier <- parents
  }
  keep
}

# The pedigree restricted to the rows flagged in keep (an ancestor-closed
# set), renumbered in the caller's order.
cut_pedigree <- function(ped, keep) {
  rows <- which(keep)
  renumber <- integer(length(keep))
  renumber[rows] <- seq_along(rows)
  list(mom = renumber[ped$mom[rows]], dad = renumber[ped$dad[rows]],
       ids = ped$ids[rows], rows = rows, renumber = renumber)
}

# A parents-first order: by generation of the longest line of ancestry,
# then by position, so a pedigree already in such an order is kept as is.
parents_first_order <- function(mom, dad) {
  n <- length(mom)
  index <- seq_len(n)
  if (all(is.na(mom) | mom < index) && all(is.na(dad) | dad < index)) {
    return(index)
  }
  order(generation_numbers(mom, dad, index))
}

# Inbreeding coefficients from the registered precision routine, with its
# errors raised from the user's call. Only "f" is wanted, whatever the
# user's options say (the layout option is ignored without triplets).
pedigree_inbreeding <- function(ped, call) {
  # The handler keeps this frame; with call forced it does not keep the
  # caller's too, whose large results R would then count as shared and
  # copy before a write in place.
  force(call)
  old <- options(kinwise.precision_triplets = FALSE)
  on.exit(options(old), add = TRUE)
  withCallingHandlers(
    .Call(`_kinwise_precision_cpp`, ped$mom, ped$dad),
    error = batch_error_handler(ped, call)
  )$f
}

# The factors of A = T D T' for a checked pedigree: T^-1 as lower and upper
# triangular matrices in parents-first order, the Mendelian sampling
# variances D and the inbreeding coefficients f (both in the caller's
# order), and rank, the parents-first index of each individual.
colleau_factors <- function(ped, call, f = NULL) {
  if (is.null(f)) {
    f <- pedigree_inbreeding(ped, call)
  }
  mom <- ped$mom
  dad <- ped$dad
  n <- length(mom)
  sampling <- sampling_variances(mom, dad, f)
  order <- parents_first_order(mom, dad)
  rank <- integer(n)
  rank[order] <- seq_len(n)
  c(descent_triangles(mom, dad, rank),
    list(sampling = sampling, f = f, rank = rank, order = order))
}

# Mendelian sampling variances from the parents' inbreeding, as the native
# routine forms them: 1, 3/4 - F/4 or 1/2 - (F_m + F_d)/4.
sampling_variances <- function(mom, dad, f) {
  both <- !is.na(mom) & !is.na(dad)
  one <- xor(is.na(mom), is.na(dad))
  single <- ifelse(is.na(mom), dad, mom)[one]
  sampling <- rep(1.0, length(mom))
  sampling[one] <- 0.75 - f[single] * 0.25
  sampling[both] <- 0.5 - (f[mom[both]] + f[dad[both]]) * 0.25
  sampling
}

# T^-1 = I - P/2 in the order given by rank (sire links weighted by
# sire_weight, -1 for a parent that passes its only copy), as lower (row =
# offspring, column = parent) and, when asked, upper triangular compressed
# matrices. A parent that is both dam and sire gets -1 once the triplets
# are summed.
descent_triangles <- function(mom, dad, rank, sire_weight = -0.5, upper = TRUE) {
  n <- length(mom)
  has_mom <- !is.na(mom)
  has_dad <- !is.na(dad)
  i <- c(seq_len(n), rank[has_mom], rank[has_dad]) - 1L
  j <- c(seq_len(n), rank[mom[has_mom]], rank[dad[has_dad]]) - 1L
  x <- c(rep(1.0, n), rep(-0.5, sum(has_mom)), rep(sire_weight, sum(has_dad)))
  triangle <- function(i, j, uplo) {
    methods::as(methods::new("dtTMatrix", i = i, j = j, x = x, Dim = c(n, n), uplo = uplo),
                "CsparseMatrix")
  }
  list(lower = triangle(i, j, "L"), upper = if (upper) triangle(j, i, "U"))
}

# A %*% x for a matrix x whose rows follow the caller's order.
colleau_product <- function(factors, x) {
  order <- factors$order
  picked_rows(solve_both(factors, x[order, , drop = FALSE]), factors$rank, ncol(x))
}

# Columns of A for the individuals at cols (caller's positions), rows at
# rows only.
colleau_columns <- function(factors, rows, cols) {
  picked_rows(solve_both(factors, unit_columns(length(factors$rank), factors$rank[cols])),
              factors$rank[rows], length(cols))
}

# T D T' b for b in parents-first order, as a plain vector. The first solve keeps a sparse b
# sparse (a unit column has nonzeros only at the ancestors), and the data
# of the dense results are taken from their slot, which saves a copy of
# each working block.
solve_both <- function(factors, b) {
  dims <- dim(b)
  sampling <- factors$sampling[factors$order]
  y <- Matrix::solve(factors$upper, b)
  rm(b)
  if (methods::is(y, "CsparseMatrix")) {
    y@x <- y@x * sampling[y@i + 1L]
    y <- methods::as(y, "matrix")
  } else {
    y <- y@x * sampling
    dim(y) <- dims
  }
  Matrix::solve(factors$lower, y)@x
}

# Rows at of the columns held in the plain vector z; indexing the vector
# saves the copy that giving it dimensions would make.
picked_rows <- function(z, at, columns) {
  n <- length(z) / max(1L, columns)
  out <- z[rep(at, columns) + rep((seq_len(columns) - 1) * n, each = length(at))]
  dim(out) <- c(length(at), columns)
  out
}

# Unit columns at the given rows, as a sparse matrix.
unit_columns <- function(n, at) {
  # Slots assigned one by one skip the validity scan.
  columns <- methods::new("dgCMatrix")
  columns@Dim <- c(as.integer(n), length(at))
  columns@p <- seq.int(0L, length.out = length(at) + 1L)
  columns@i <- as.integer(at) - 1L
  columns@x <- rep(1.0, length(at))
  columns
}
