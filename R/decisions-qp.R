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
# candidates of a warm start and the 25 most attractive of each group
# by the gradient.
contribution_qp <- function(problem, d, warm = NULL, full = FALSE) {
  kinship <- problem$kinship
  n <- nrow(kinship)
  lower <- problem$lower
  if (is.null(warm)) {
    # Equal shares within each group rank the candidates for a start.
    guess <- problem$target[problem$group] / tabulate(problem$group)[problem$group]
    gradient <- 2 * drop(kinship %*% guess) - d
    # Without merit most candidates breed: all of them from the start.
    chosen <- rep(full, n)
  } else {
    gradient <- 2 * drop(kinship %*% warm) - d
    chosen <- warm > lower
  }
  for (g in seq_along(problem$target)) {
    mine <- which(problem$group == g)
    chosen[mine[order(gradient[mine])][seq_len(min(length(mine), 25L))]] <- TRUE
  }
  for (round in 1:100) {
    chosen <- feasible_set(problem, chosen, gradient)
    fit <- working_set_qp(problem, d, which(chosen))
    share <- fit$solution
    gradient <- 2 * drop(kinship %*% share) - d
    # The multiplier of each excluded candidate's lower bound.
    bound <- gradient - group_multipliers(problem, gradient, which(chosen), fit)[problem$group]
    scale <- max(1, abs(gradient))
    wrong <- which(!chosen & bound < -1e-12 * scale)
    if (!length(wrong)) {
      at_lower <- c(which(!chosen), fit$at_lower)
      return(list(solution = share, kinship = sum(share * (kinship %*% share)),
                  active = sort(c(at_lower, n + fit$at_upper))))
    }
    # The worst first, a quarter of the set's size at a time: adding all
    # at once would hand quadprog many candidates that end at zero.
    wrong <- wrong[order(bound[wrong])][seq_len(min(length(wrong),
                                                    max(25L, ceiling(sum(chosen) / 4))))]
    chosen[wrong] <- TRUE
  }
  stop("the quadratic programme did not settle in 100 rounds", call. = FALSE)
}

# The multiplier of each group's sum, from the gradient at the candidates
# of the set off their bounds (quadprog reports those of equalities
# without their sign). A group with none off its bounds takes the
# smallest value its members at their upper bounds allow, so an excluded
# candidate is refused only when no valid value would accept it.
group_multipliers <- function(problem, gradient, set, fit) {
  free <- setdiff(set, c(fit$at_lower, fit$at_upper))
  vapply(seq_along(problem$target), function(g) {
    mine <- free[problem$group[free] == g]
    if (length(mine)) return(mean(gradient[mine]))
    high <- fit$at_upper[problem$group[fit$at_upper] == g]
    if (length(high)) return(max(gradient[high]))
    -Inf
  }, 0)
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
  list(solution = share, at_lower = set[active[active <= groups + m] - groups],
       at_upper = set[finite[active[active > groups + m] - groups - m]])
}

most_merit <- function(problem, merit, limit, least) {
  # Equal merit everywhere: the least kinship is as good as any.
  spread <- max(merit) - min(merit)
  if (spread == 0) {
    found <- least()
    found$binding <- FALSE
    return(found)
  }
  # When the contributions of most merit keep within the limit, the limit
  # is slack and they are the answer.
  greedy <- most_merit_alone(problem, merit)
  if (greedy$kinship <= limit) {
    greedy$binding <- FALSE
    return(greedy)
  }
  # Bracket the limit between two values of t, starting where merit weighs
  # much (few parents, small programmes): t falls until the kinship is
  # below the limit (at worst to t = 0, the least kinship), or rises until
  # it is above. Only ties in merit can keep it from binding as t grows:
  # c(t) then tends to the tied solution of least kinship.
  unit <- mean(diag(problem$kinship)) / spread
  t <- 16 * unit
  point <- c(contribution_qp(problem, t * merit), t = t)
  if (point$kinship >= limit) {
    high <- point
    repeat {
      t <- t / 4
      if (t < 1e-4 * unit) {
        low <- c(least(), t = 0)
        if (low$kinship >= limit) {
          low$binding <- TRUE
          return(low)
        }
        break
      }
      point <- c(contribution_qp(problem, t * merit, high$solution), t = t)
      if (point$kinship < limit) {
        low <- point
        break
      }
      high <- point
    }
  } else {
    low <- point
    repeat {
      t <- t * 4
      high <- c(contribution_qp(problem, t * merit, low$solution), t = t)
      if (high$kinship >= limit) break
      low <- high
      if (t > 1e12 * unit) {
        high$binding <- FALSE
        return(high)
      }
    }
  }
  for (step in 1:200) {
    if (identical(low$active, high$active)) {
      t <- crossing(problem$kinship, low, high, limit)
      found <- c(contribution_qp(problem, t * merit, high$solution), t = t)
      found$binding <- TRUE
      return(found)
    }
    # Newton on the piece at the end nearer the limit: where that piece,
    # followed on, meets the limit. When the solution there keeps the same
    # active set, it lies on that piece and meets the limit up to rounding.
    from <- if (limit - low$kinship < high$kinship - limit) low else high
    t <- piece_crossing(problem, merit, from, limit)
    if (is.na(t) || t <= low$t || t >= high$t) {
      t <- crossing(problem$kinship, low, high, limit)
    }
    if (step %% 4 == 0 || t <= low$t || t >= high$t) {
      t <- if (low$t > 0) sqrt(low$t * high$t) else high$t / 2
    }
    point <- c(contribution_qp(problem, t * merit, from$solution), t = t)
    if (abs(point$kinship - limit) <= 1e-12 * limit) {
      point$binding <- TRUE
      return(point)
    }
    if (point$kinship < limit) low <- point else high <- point
  }
  stop("the kinship limit was not met in 200 steps", call. = FALSE)
}

# Where the linear piece of c(t) through the solution at from meets the
# limit: on the candidates off their bounds, dc/dt = w with
# 2 K_FF w - X_F v = merit_F and X_F' w = 0 (the bounded ones stay put).
piece_crossing <- function(problem, merit, from, limit) {
  kinship <- problem$kinship
  n <- nrow(kinship)
  free <- setdiff(seq_len(n), (from$active - 1L) %% n + 1L)
  if (!length(free)) {
    return(NA_real_)
  }
  groups <- sort(unique(problem$group[free]))
  sums <- outer(problem$group[free], groups, "==") * 1
  g <- length(groups)
  system <- rbind(cbind(2 * kinship[free, free, drop = FALSE], -sums),
                  cbind(t(sums), matrix(0, g, g)))
  w <- tryCatch(solve(system, c(merit[free], numeric(g)))[seq_along(free)],
                error = function(e) NULL)
  if (is.null(w)) {
    return(NA_real_)
  }
  a <- from$solution
  kw <- drop(kinship[, free, drop = FALSE] %*% w)
  qa <- sum(w * kw[free])
  qb <- 2 * sum(a * kw)
  qc <- from$kinship - limit
  if (qa <= 0 && qb <= 0) {
    return(NA_real_)
  }
  s <- if (qa > 0) (-qb + sqrt(max(0, qb^2 - 4 * qa * qc))) / (2 * qa) else -qc / qb
  from$t + s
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
