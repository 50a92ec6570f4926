# mean_kinship() and pair_kinship(): the kinship figures that breeding
# decisions start from, through one product with A or one block of A among
# the animals involved, never the n x n matrix.

# The pedigree of a decision function: checked positions, loops refused,
# with the ids in the caller's type (labels) and the count of added
# founders, as the reference checker expects.
decision_pedigree <- function(pedigree, dam, sire, mom, dad, add_founders, unknown, call) {
  given <- given_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown)
  positions <- given$positions
  columns <- given$columns
  ped <- checked_parents(positions)
  refuse_loops(ped, call)
  ped$n <- length(ped$mom)
  ped$added <- length(positions$added)
  ped$labels <- if (is.null(columns)) seq_len(ped$n) else output_ids(columns, positions)
  ped$positions <- positions
  ped
}

mean_kinship <- function(pedigree = NULL, reference, dam = NULL, sire = NULL,
                         mom = NULL, dad = NULL, add_founders = FALSE, unknown = NULL,
                         genomic = NULL) {
  ped <- decision_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown, sys.call())
  chosen <- reference_positions(reference, pedigree, ped)
  m <- length(chosen)
  if (!is.null(genomic)) {
    mk <- genomic_mean_kinship(checked_genomic(genomic), ped$labels[chosen])
  } else {
    mk <- pedigree_mean_kinship(ped, chosen, sys.call())
  }
  population <- mean(mk)
  animals <- data.frame(id = ped$labels[chosen], mean_kinship = mk,
                        rank = rank(mk, ties.method = "min"), stringsAsFactors = FALSE)
  list(animals = animals,
       population = c(mean_kinship = population, gene_diversity = 1 - population,
                      founder_genome_equivalents = 1 / (2 * population),
                      reference = m))
}

# Kinship is G / 2 among the genotyped reference animals.
genomic_mean_kinship <- function(g, ids) {
  at <- match(as.character(ids), rownames(g))
  if (anyNA(at)) {
    stop(sprintf("reference holds animals not in genomic: %s", quoted_five(ids[is.na(at)])),
         call. = FALSE)
  }
  unname(rowMeans(g[at, at, drop = FALSE])) / 2
}

pedigree_mean_kinship <- function(ped, chosen, call) {
  m <- length(chosen)
  # Only the reference and its ancestors add to A r.
  cut <- cut_pedigree(ped, ancestor_flags(ped$mom, ped$dad, chosen))
  at <- cut$renumber[chosen]
  share <- numeric(length(cut$mom))
  share[at] <- 1
  factors <- colleau_factors(cut, call)
  # Kinship is A / 2; each animal's mean includes its kinship with itself.
  colleau_product(factors, matrix(share, ncol = 1L))[at, 1L] / (2 * m)
}

pair_kinship <- function(pedigree = NULL, dam, sire, mom = NULL, dad = NULL,
                         add_founders = FALSE, unknown = NULL) {
  # dam and sire are the pairs here, so the pedigree comes as a table or
  # as mom and dad.
  if (!is.null(pedigree) && !is.data.frame(pedigree) && !is.matrix(pedigree)) {
    stop("pedigree must be a data frame or matrix of id, dam and sire", call. = FALSE)
  }
  ped <- decision_pedigree(pedigree, NULL, NULL, mom, dad, add_founders, unknown, sys.call())
  if (length(dam) != length(sire)) {
    stop("dam and sire must have the same length", call. = FALSE)
  }
  dams <- chosen_positions(dam, ped, "dam")
  sires <- chosen_positions(sire, ped, "sire")
  if (!length(dams)) {
    return(numeric(0))
  }
  rows <- unique(dams)
  cols <- unique(sires)
  block <- pair_block(ped, rows, cols, sys.call())
  unname(block[cbind(match(dams, rows), match(sires, cols))])
}

# Kinship among the animals at rows and at cols (positions), one block.
pair_block <- function(ped, rows, cols, call) {
  positions <- ped$positions
  among <- if (is.null(ped$ids)) rows else ped$ids[rows]
  with <- if (is.null(ped$ids)) cols else ped$ids[cols]
  unname(relatedness_block(positions, among, with, 1L, call))
}
