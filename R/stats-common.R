# What the pedigree statistics share: the pedigree read once, its
# individuals grouped by generation so that recurrences over parents run
# as vector operations (one per generation, never one per individual), and
# the reference individuals.

# The pedigree as given: its positions, and its columns when it came with
# ids (NULL for mom and dad).
given_pedigree <- function(pedigree, dam, sire, mom, dad, add_founders, unknown) {
  if (!is.null(mom) || !is.null(dad)) {
    return(list(positions = pedigree_positions(NULL, NULL, NULL, mom, dad), columns = NULL))
  }
  columns <- pedigree_input(pedigree, dam, sire)
  list(positions = column_positions(columns, add_founders, unknown), columns = columns)
}

# The pedigree as checked positions plus the ids in the caller's type
# (1..n for mom and dad), and each generation's individuals.
stats_pedigree <- function(pedigree, dam, sire, mom, dad, add_founders, unknown) {
  given <- given_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown)
  positions <- given$positions
  columns <- given$columns
  ped <- checked_parents(positions)
  n <- length(ped$mom)
  ped$n <- n
  ped$labels <- if (is.null(columns)) seq_len(n) else output_ids(columns, positions)
  ped$added <- length(positions$added)
  ped$columns <- columns
  ped$generation <- generation_numbers(ped$mom, ped$dad,
                                       if (is.null(ped$ids)) seq_len(n) else ped$ids)
  # Unknown parents point at a sentinel n + 1, so that vectors extended by
  # one value for "unknown" need no test per individual.
  ped$mom0 <- ifelse(is.na(ped$mom), n + 1L, ped$mom)
  ped$dad0 <- ifelse(is.na(ped$dad), n + 1L, ped$dad)
  ped$waves <- generation_waves(ped$generation)
  ped
}

# Individuals by generation (founders first), as a list of index vectors.
generation_waves <- function(generation) {
  if (!length(generation)) {
    return(list())
  }
  sorted <- order(generation, method = "radix")
  counts <- tabulate(generation[sorted] + 1L)
  ends <- cumsum(counts)
  starts <- ends - counts + 1L
  lapply(seq_along(counts), function(g) sorted[starts[g]:ends[g]])
}

# Positions of the reference individuals: a logical vector with one value
# per individual (of the pedigree as given), a logical column of a data
# frame pedigree named by a single string, or ids.
reference_positions <- function(reference, pedigree, ped) {
  if (is.null(reference)) {
    stop("reference is missing", call. = FALSE)
  }
  given <- ped$n - ped$added
  if (is.character(reference) && length(reference) == 1 && is.data.frame(pedigree) &&
      reference %in% names(pedigree)) {
    column <- pedigree[[reference]]
    if (is.logical(column)) {
      reference <- column
    } else if (!reference %in% ped$labels) {
      stop(sprintf(paste("reference names the column \"%s\", which is not logical: give a",
                         "logical column (TRUE for the reference individuals), a logical",
                         "vector with one value per individual, or ids"), reference),
           call. = FALSE)
    }
  }
  if (is.logical(reference)) {
    if (length(reference) != given) {
      stop(sprintf("reference must have one value per individual (%d)", given),
           call. = FALSE)
    }
    if (anyNA(reference)) {
      stop(sprintf("reference holds NA: give TRUE or FALSE for every individual (rows %s)",
                   first_five(which(is.na(reference)))), call. = FALSE)
    }
    chosen <- ped$added + which(reference)
  } else {
    chosen <- unique(chosen_positions(reference, ped, "reference"))
  }
  if (!length(chosen)) {
    stop("reference holds no individual", call. = FALSE)
  }
  chosen
}

# Ids for names (text) or NULL for positional input.
stats_names <- function(ped, at = seq_len(ped$n)) {
  if (is.null(ped$ids)) NULL else ped$ids[at]
}

# The arguments the statistics share, each with one checker that the
# summary and the function it wraps both call.
check_generations <- function(generations) {
  if (!is.numeric(generations) || length(generations) != 1 || is.na(generations) ||
      generations < 1 || generations != trunc(generations) || generations > 64) {
    stop("generations must be a whole number from 1 to 64", call. = FALSE)
  }
  as.integer(generations)
}

# Inf means no limit.
check_max_ancestors <- function(max_ancestors) {
  if (!is.numeric(max_ancestors) || length(max_ancestors) != 1 || is.na(max_ancestors) ||
      max_ancestors < 1 || (is.finite(max_ancestors) && max_ancestors != trunc(max_ancestors))) {
    stop("max_ancestors must be a whole number of at least 1 (Inf for no limit)", call. = FALSE)
  }
  max_ancestors
}
