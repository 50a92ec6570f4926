# The quadratic programmes of optimum contributions, solved by quadprog.
# With merit and a kinship limit the problem (max m'c, c'Kc <= limit,
# linear constraints) is solved through its Lagrangian: for t >= 0,
# c(t) = argmin c'Kc - t m'c under the linear constraints. c(t)'Kc(t)
# grows with t, and c(t) is piecewise linear in t, linear wherever the set
# of active constraints stays the same (its KKT system is then linear in
# t). So once two values of t with the same active set bracket the limit,
# the t that meets it is the root of a quadratic, exact; until then the
# bracket shrinks by interpolation and bisection on log t.

# The constraints in quadprog's form: one equality per group, then
# c >= lower, then -c >= -upper for the finite upper bounds; and 2K
# factored once (quadprog takes R^-1 with 2K = R'R).
contribution_problem <- function(kinship, groups, bounds) {
  n <- nrow(kinship)
  g <- length(groups$target)
  finite <- which(is.finite(bounds$upper))
  sums <- matrix(0.0, n, g)
  sums[cbind(seq_len(n), groups$group)] <- 1
  upper <- matrix(0.0, n, length(finite))
  upper[cbind(finite, seq_along(finite))] <- -1
  amat <- cbind(sums, diag(n), upper)
  bvec <- c(groups$target, bounds$lower, -bounds$upper[finite])
  root <- chol(2 * kinship)
  list(kinship = kinship, inverse_root = backsolve(root, diag(n)), amat = amat,
       bvec = bvec, meq = g, group = groups$group, target = groups$target,
       lower = bounds$lower, upper = bounds$upper)
}

# The solution at one t (merit scaled by t): contributions, their kinship
# and the sorted active constraints.
contribution_qp <- function(problem, d) {
  fit <- quadprog::solve.QP(problem$inverse_root, d, problem$amat, problem$bvec,
                            meq = problem$meq, factorized = TRUE)
  c <- fit$solution
  # quadprog reports no loss of accuracy itself; a solution off its
  # constraints is one.
  slack <- drop(crossprod(problem$amat, c)) - problem$bvec
  if (any(slack < -1e-9) || any(abs(slack[seq_len(problem$meq)]) > 1e-9)) {
    stop("the quadratic programme lost accuracy: scale merit nearer to 1", call. = FALSE)
  }
  list(solution = c, kinship = drop(crossprod(c, problem$kinship %*% c)),
       active = sort(fit$iact[fit$iact > 0]))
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
    high <- c(contribution_qp(problem, t * merit), t = t)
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
      found <- c(contribution_qp(problem, t * merit), t = t)
      found$binding <- TRUE
      return(found)
    }
    guess <- crossing(problem$kinship, low, high, limit)
    middle <- if (low$t > 0) sqrt(low$t * high$t) else high$t / 2
    for (t in c(guess, middle)) {
      if (t <= low$t || t >= high$t) next
      point <- c(contribution_qp(problem, t * merit), t = t)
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
