# The quadratic programmes of optimum contributions, solved by quadprog.
# With merit and a kinship limit the problem (max m'c, c'Kc <= limit,
# linear constraints) is solved through its Lagrangian: for t >= 0,
# c(t) = argmin c'Kc - t m'c under the linear constraints. c(t)'Kc(t)
# grows with t, and c(t) is piecewise linear in t, linear wherever the set
# of active constraints stays the same (its KKT system is then linear in
# t). So once two values of t with the same active set bracket the limit,
# the t that meets it is the root of a quadratic, exact; until then the
# bracket shrinks by interpolation and bisection on log t.

# The problem: kinship, each candidate's group, the groups' totals and the
# bounds.
contribution_problem <- function(kinship, groups, bounds) {
  list(kinship = kinship, group = groups$group, target = groups$target,
       lower = bounds$lower, upper = bounds$upper)
}

# The solution at one t (d = t merit): contributions, their kinship and the
# candidates at a bound (i at its lower, n + i at its upper bound).
# Most candidates sit at their lower bound, so quadprog works on a working
# set: the others stay at their lower bound, and any of them whose
# multiplier of that bound comes out negative (so the objective would fall
# by raising it) joins the set, until none does. The answer meets the
# optimality conditions of the whole problem; the set starts from the
# candidates of a warm start and the most attractive by the gradient.
contribution_qp <- function(problem, d, warm = NULL) {
  kinship <- problem$kinship
  n <- nrow(kinship)
  lower <- problem$lower
  if (is.null(warm)) {
    # Equal shares within each group rank the candidates for a start.
    guess <- problem$target[problem$group] / tabulate(problem$group)[problem$group]
    gradient <- 2 * drop(kinship %*% guess) - d
    chosen <- logical(n)
  } else {
    gradient <- 2 * drop(kinship %*% warm) - d
    chosen <- warm > lower
  }
  for (g in seq_along(problem$target)) {
    mine <- which(problem$group == g)
    chosen[mine[order(gradient[mine])][seq_len(min(length(mine), 100L))]] <- TRUE
  }
  for (round in 1:100) {
    chosen <- feasible_set(problem, chosen, gradient)
    fit <- working_set_qp(problem, d, which(chosen))
    share <- fit$solution
    gradient <- 2 * drop(kinship %*% share) - d
    # The multiplier of each excluded candidate's lower bound.
    bound <- gradient - fit$multipliers[problem$group]
    scale <- max(1, abs(gradient))
    wrong <- which(!chosen & bound < -1e-12 * scale)
    if (!length(wrong)) {
      at_lower <- c(which(!chosen), fit$at_lower)
      return(list(solution = share, kinship = sum(share * (kinship %*% share)),
                  active = sort(c(at_lower, n + fit$at_upper))))
    }
    # The worst first, as many as are in the set already.
    wrong <- wrong[order(bound[wrong])][seq_len(min(length(wrong), max(50L, sum(chosen))))]
    chosen[wrong] <- TRUE
  }
  stop("the quadratic programme did not settle in 100 rounds", call. = FALSE)
}

# Adds candidates (most attractive first) to any group whose members in the
# set cannot reach its total within their upper bounds.
feasible_set <- function(problem, chosen, gradient) {
  for (g in seq_along(problem$target)) {
    mine <- problem$group == g
    reach <- sum(problem$upper[mine & chosen]) + sum(problem$lower[mine & !chosen])
    if (reach >= problem$target[g]) next
    out <- which(mine & !chosen)
    out <- out[order(gradient[out])]
    room <- cumsum(problem$upper[out] - problem$lower[out])
    chosen[out[seq_len(min(length(out), which(room >= problem$target[g] - reach)[1],
                           na.rm = TRUE))]] <- TRUE
  }
  chosen
}

# quadprog on the candidates at set, the others at their lower bound:
# one equality per group, c >= lower, -c >= -upper for finite upper bounds.
working_set_qp <- function(problem, d, set) {
  kinship <- problem$kinship
  n <- nrow(kinship)
  m <- length(set)
  groups <- length(problem$target)
  fixed <- problem$lower
  fixed[set] <- 0
  linear <- d[set] - 2 * drop(kinship[set, , drop = FALSE] %*% fixed)
  sums <- matrix(0.0, m, groups)
  sums[cbind(seq_len(m), problem$group[set])] <- 1
  finite <- which(is.finite(problem$upper[set]))
  upper <- matrix(0.0, m, length(finite))
  upper[cbind(finite, seq_along(finite))] <- -1
  amat <- cbind(sums, diag(m), upper)
  totals <- problem$target - vapply(seq_len(groups), function(g) {
    sum(fixed[problem$group == g])
  }, 0)
  bvec <- c(totals, problem$lower[set], -problem$upper[set][finite])
  fit <- quadprog::solve.QP(2 * kinship[set, set, drop = FALSE], linear, amat, bvec,
                            meq = groups)
  # quadprog reports no loss of accuracy itself; a solution off its
  # constraints is one.
  slack <- drop(crossprod(amat, fit$solution)) - bvec
  if (any(slack < -1e-9) || any(abs(slack[seq_len(groups)]) > 1e-9)) {
    stop("the quadratic programme lost accuracy: scale merit nearer to 1", call. = FALSE)
  }
  share <- fixed
  share[set] <- fit$solution
  active <- fit$iact[fit$iact > groups]
  list(solution = share, multipliers = fit$Lagrangian[seq_len(groups)],
       at_lower = set[active[active <= groups + m] - groups],
       at_upper = set[finite[active[active > groups + m] - groups - m]])
}

most_merit <- function(problem, merit, limit, least) {
  if (least$kinship >= limit) {
    least$binding <- TRUE
    return(least)
  }
  # Equal merit everywhere: the least kinship is as good as any.
  spread <- max(merit) - min(merit)
  if (spread == 0) {
    least$binding <- FALSE
    return(least)
  }
  # When the contributions of most merit keep within the limit, the limit
  # is slack and they are the answer.
  greedy <- most_merit_alone(problem, merit)
  if (greedy$kinship <= limit) {
    greedy$binding <- FALSE
    return(greedy)
  }
  # A first t of the order of kinship over merit, then raised until the
  # limit binds. Only ties in merit can keep it from binding: c(t) then
  # tends to the tied solution of least kinship.
  low <- c(least, t = 0)
  t <- mean(diag(problem$kinship)) / spread
  repeat {
    high <- c(contribution_qp(problem, t * merit, low$solution), t = t)
    if (high$kinship >= limit) break
    low <- high
    if (t * spread > 1e12 * mean(diag(problem$kinship))) {
      high$binding <- FALSE
      return(high)
    }
    t <- t * 4
  }
  for (step in 1:200) {
    if (identical(low$active, high$active)) {
      t <- crossing(problem$kinship, low, high, limit)
      found <- c(contribution_qp(problem, t * merit, high$solution), t = t)
      found$binding <- TRUE
      return(found)
    }
    guess <- crossing(problem$kinship, low, high, limit)
    middle <- if (low$t > 0) sqrt(low$t * high$t) else high$t / 2
    for (t in c(guess, middle)) {
      if (t <= low$t || t >= high$t) next
      point <- c(contribution_qp(problem, t * merit, high$solution), t = t)
      if (abs(point$kinship - limit) <= 1e-14 * limit) {
        point$binding <- TRUE
        return(point)
      }
      if (point$kinship < limit) low <- point else high <- point
    }
  }
  stop("the kinship limit was not met in 200 steps", call. = FALSE)
}

# The t between low$t and high$t where the straight line between their
# solutions meets the limit: c(s) = a + s (b - a) gives a quadratic in s.
crossing <- function(kinship, low, high, limit) {
  a <- low$solution
  d <- high$solution - a
  kd <- kinship %*% d
  qa <- sum(d * kd)
  qb <- 2 * sum(a * kd)
  qc <- low$kinship - limit
  s <- if (qa > 0) (-qb + sqrt(max(0, qb^2 - 4 * qa * qc))) / (2 * qa) else -qc / qb
  s <- min(1, max(0, s))
  low$t + s * (high$t - low$t)
}

# Most merit with no kinship limit: within each group, from the lower
# bounds up, the candidates of most merit take what is left, each up to
# its upper bound (a linear programme with this structure is solved
# exactly by the greedy rule).
most_merit_alone <- function(problem, merit) {
  share <- problem$lower
  for (g in seq_along(problem$target)) {
    mine <- which(problem$group == g)
    mine <- mine[order(-merit[mine])]
    left <- problem$target[g] - sum(share[mine])
    for (i in mine) {
      if (left <= 0) break
      add <- min(problem$upper[i] - share[i], left)
      share[i] <- share[i] + add
      left <- left - add
    }
  }
  list(solution = share, kinship = drop(crossprod(share, problem$kinship %*% share)))
}
