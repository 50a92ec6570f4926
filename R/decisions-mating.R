# mating_plan(): the pairs of least total kinship, so the least mean
# inbreeding of the offspring, as an exact assignment problem.

mating_plan <- function(pedigree = NULL, females, males, matings = NULL, max_per_male = 1,
                        dam = NULL, sire = NULL, mom = NULL, dad = NULL,
                        add_founders = FALSE, unknown = NULL) {
  need_package("clue", "mating_plan()")
  ped <- decision_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown, sys.call())
  dams <- distinct_positions(females, ped, "females")
  sires <- distinct_positions(males, ped, "males")
  wanted <- per_animal_counts(if (is.null(matings)) 1 else matings, length(dams), "matings",
                              "female")
  room <- per_animal_counts(max_per_male, length(sires), "max_per_male", "male")
  total <- sum(wanted)
  if (total > sum(room)) {
    stop(sprintf("males cannot take all matings: %s asked, at most %s (max_per_male)",
                 format(total), format(sum(room))), call. = FALSE)
  }
  kinship <- pair_block(ped, dams, sires, sys.call())
  # A male never needs more places than there are matings in all.
  room <- pmin(room, total)
  rows <- rep(seq_along(dams), wanted)
  cols <- rep(seq_along(sires), room)
  cost <- kinship[rows, cols, drop = FALSE]
  # clue's solver wants entries of at least zero; shifting them all by
  # one value changes no optimum.
  low <- if (length(cost)) min(cost) else 0
  chosen <- if (total) as.integer(clue::solve_LSAP(cost - min(0, low))) else integer(0)
  pairs <- data.frame(dam = ped$labels[dams[rows]], sire = ped$labels[sires[cols[chosen]]],
                      kinship = kinship[cbind(rows, cols[chosen])],
                      stringsAsFactors = FALSE)
  rownames(pairs) <- NULL
  pairs
}

# Positions of chosen animals, each once.
distinct_positions <- function(x, ped, arg) {
  at <- chosen_positions(x, ped, arg)
  if (anyDuplicated(at)) {
    stop(sprintf("%s holds repeated ids: %s", arg,
                 first_five(as.character(ped$labels[at[duplicated(at)]]))), call. = FALSE)
  }
  at
}

# A whole number at least 0, one in all or one per animal.
per_animal_counts <- function(x, n, arg, who) {
  if (!is.numeric(x) || !(length(x) %in% c(1L, n)) || anyNA(x) || any(x < 0) ||
      any(x != round(x))) {
    stop(sprintf("%s must be whole numbers of at least 0, one in all or one per %s", arg, who),
         call. = FALSE)
  }
  rep_len(as.double(x), n)
}

need_package <- function(package, what) {
  if (!requireNamespace(package, quietly = TRUE)) {
    stop(sprintf("%s needs the package %s: install.packages(\"%s\")", what, package, package),
         call. = FALSE)
  }
}
