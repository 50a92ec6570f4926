# optimum_contributions(): how much each candidate should breed, the least
# kinship of the next generation or the most merit at a limited kinship
# (Meuwissen 1997), from the kinship block among the candidates.

optimum_contributions <- function(pedigree = NULL, candidates, sex = NULL, merit = NULL,
                                  max_kinship = NULL, rate = NULL, lower = 0, upper = NULL,
                                  offspring = NULL, dam = NULL, sire = NULL, mom = NULL,
                                  dad = NULL, add_founders = FALSE, unknown = NULL) {
  need_package("quadprog", "optimum_contributions()")
  ped <- decision_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown, sys.call())
  at <- distinct_positions(candidates, ped, "candidates")
  n <- length(at)
  groups <- candidate_groups(sex, pedigree, ped, at)
  merit <- candidate_merit(merit, n)
  bounds <- candidate_bounds(lower, upper, n, groups, ped$labels[at])
  if (!is.null(max_kinship) && !is.null(rate)) {
    stop("give max_kinship or rate, not both", call. = FALSE)
  }
  if (!is.null(max_kinship)) check_fraction(max_kinship, "max_kinship")
  if (!is.null(rate)) check_fraction(rate, "rate")
  if (!is.null(merit) && is.null(max_kinship) && is.null(rate)) {
    stop("merit needs max_kinship or rate", call. = FALSE)
  }
  if (!is.null(offspring) && (!is.numeric(offspring) || length(offspring) != 1 ||
                              is.na(offspring) || offspring < 1 ||
                              offspring != round(offspring))) {
    stop("offspring must be a whole number", call. = FALSE)
  }

  kinship <- pair_block(ped, at, at, sys.call())
  current <- mean(kinship)
  limit <- if (!is.null(rate)) current + rate * (1 - current) else max_kinship
  problem <- contribution_problem(kinship, groups, bounds)
  # The least kinship reachable, computed only when needed: with merit the
  # search rarely comes near it, and with many candidates it is the
  # costliest programme.
  least <- function() {
    found <- contribution_qp(problem, numeric(n), full = TRUE)
    if (!is.null(limit) && found$kinship > limit * (1 + 1e-12)) {
      stop(sprintf("%s gives a kinship limit of %s, below the least reachable (%s)",
                   if (is.null(rate)) "max_kinship" else "rate",
                   format(limit, digits = 6), format(found$kinship, digits = 6)),
           call. = FALSE)
    }
    found
  }
  best <- if (is.null(merit)) least() else most_merit(problem, merit, limit, least)
  share <- best$solution
  table <- data.frame(id = ped$labels[at], contribution = share, stringsAsFactors = FALSE)
  if (!is.null(groups$female)) {
    table$sex <- ifelse(groups$female, "female", "male")
  }
  if (!is.null(offspring)) {
    table$offspring <- whole_offspring(share, offspring, groups, bounds$upper)
  }
  list(contributions = table,
       merit = if (is.null(merit)) NA_real_ else sum(share * merit),
       kinship = best$kinship, current_kinship = current,
       limit = if (is.null(limit)) NA_real_ else limit,
       constraint_active = !is.null(limit) && !is.null(merit) && isTRUE(best$binding))
}

# Sexes of the candidates: list(group = index of each candidate's group,
# target = each group's total contribution, female = TRUE/FALSE or NULL).
# One sex or none puts all candidates in one group that sums to 1.
candidate_groups <- function(sex, pedigree, ped, at) {
  n <- length(at)
  if (is.null(sex)) {
    return(list(group = rep(1L, n), target = 1, female = NULL, names = "candidates"))
  }
  # A single value names a column of the pedigree or is every candidate's.
  if (is.character(sex) && length(sex) == 1 && n != 1 && is.data.frame(pedigree) &&
      sex %in% names(pedigree)) {
    sex <- pedigree[[sex]][at - ped$added]
  } else if (is.atomic(sex) && length(sex) == 1) {
    sex <- rep(sex, n)
  }
  if (!is.atomic(sex) || length(sex) != n) {
    stop(sprintf("sex must have one value per candidate (%d)", n), call. = FALSE)
  }
  female <- sex_female(sex)
  if (anyNA(female)) {
    stop(sprintf("sex is missing for candidates: %s",
                 first_five(as.character(ped$labels[at[is.na(female)]]))), call. = FALSE)
  }
  if (all(female) || !any(female)) {
    return(list(group = rep(1L, n), target = 1, female = female, names = "candidates"))
  }
  list(group = ifelse(female, 1L, 2L), target = c(0.5, 0.5), female = female,
       names = c("females", "males"))
}

candidate_merit <- function(merit, n) {
  if (is.null(merit)) {
    return(NULL)
  }
  if (!is.numeric(merit) || length(merit) != n) {
    stop(sprintf("merit must be a numeric vector with one value per candidate (%d)", n),
         call. = FALSE)
  }
  if (anyNA(merit) || any(!is.finite(merit))) {
    stop("merit holds missing values", call. = FALSE)
  }
  as.double(merit)
}

# Bounds per candidate, refused when no contributions can meet them.
candidate_bounds <- function(lower, upper, n, groups, labels) {
  side <- function(x, arg, default) {
    if (is.null(x)) {
      return(rep(default, n))
    }
    if (!is.numeric(x) || !(length(x) %in% c(1L, n)) || anyNA(x) || any(x < 0)) {
      stop(sprintf("%s must be numbers of at least 0, one in all or one per candidate", arg),
           call. = FALSE)
    }
    rep_len(as.double(x), n)
  }
  lower <- side(lower, "lower", 0)
  upper <- side(upper, "upper", Inf)
  crossed <- lower > upper
  if (any(crossed)) {
    stop(sprintf("lower exceeds upper for candidates: %s",
                 first_five(as.character(labels[crossed]))), call. = FALSE)
  }
  share <- c("1", "1/2")[length(groups$target)]
  for (g in seq_along(groups$target)) {
    mine <- groups$group == g
    if (sum(lower[mine]) > groups$target[g] * (1 + 1e-12)) {
      stop(sprintf("lower bounds of the %s sum to more than %s", groups$names[g], share),
           call. = FALSE)
    }
    if (sum(upper[mine]) < groups$target[g] * (1 - 1e-12)) {
      stop(sprintf("upper bounds of the %s sum to less than %s", groups$names[g], share),
           call. = FALSE)
    }
  }
  list(lower = lower, upper = upper)
}

check_fraction <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x <= 0 || x >= 1) {
    stop(sprintf("%s must be one number between 0 and 1", arg), call. = FALSE)
  }
}

# Whole numbers of offspring, 2 N c each (every offspring has two parents:
# with two sexes each sex's numbers sum to N, otherwise all sum to 2 N),
# by largest remainder within each sex, never past an upper bound when
# another candidate can take the place.
whole_offspring <- function(c, offspring, groups, upper) {
  exact <- 2 * offspring * c
  counts <- floor(exact + 1e-9)
  cap <- floor(2 * offspring * upper + 1e-9)
  for (g in seq_along(groups$target)) {
    mine <- which(groups$group == g)
    left <- round(2 * offspring * groups$target[g]) - sum(counts[mine])
    if (left <= 0) next
    room <- counts[mine] < cap[mine]
    rest <- exact[mine] - counts[mine]
    order <- order(!room, -rest)
    take <- mine[order[seq_len(min(left, length(mine)))]]
    counts[take] <- counts[take] + 1
  }
  as.integer(counts)
}
