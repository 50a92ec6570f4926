# Plain-R versions of the batch computations. They follow the native
# routines' order of floating-point operations, so their results can be
# compared with identical(). Pedigrees are 1-based positions, NA or 0 unknown.

ref_loop_message <- "Impossible pedigree: someone is their own ancestor"

ref_read <- function(mom, dad) {
  if (length(mom) != length(dad)) stop("mom and dad must have the same length")
  mom <- as.integer(mom)
  dad <- as.integer(dad)
  mom[!is.na(mom) & mom == 0L] <- NA
  dad[!is.na(dad) & dad == 0L] <- NA
  n <- length(mom)
  if (any(c(mom, dad) < 1L | c(mom, dad) > n, na.rm = TRUE)) {
    stop("parent index out of range")
  }
  list(mom = mom, dad = dad)
}

# Caller's index of every individual of the parents-first order: founders in
# the caller's order, then each individual as soon as its last parent is
# processed, offspring of one parent in increasing index.
ref_order <- function(mom, dad) {
  n <- length(mom)
  index <- seq_len(n)
  if (all(is.na(mom) | mom < index) && all(is.na(dad) | dad < index)) {
    return(index)
  }
  pending <- (!is.na(mom)) + (!is.na(dad))
  offspring <- vector("list", n)
  for (i in index) {
    for (p in c(mom[i], dad[i])) {
      if (!is.na(p)) offspring[[p]] <- c(offspring[[p]], i)
    }
  }
  queue <- which(pending == 0L)
  if (!length(queue)) stop(ref_loop_message)
  read <- 1L
  while (read <= length(queue)) {
    for (child in offspring[[queue[read]]]) {
      pending[child] <- pending[child] - 1L
      if (pending[child] == 0L) queue <- c(queue, child)
    }
    read <- read + 1L
  }
  if (length(queue) < n) stop(ref_loop_message)
  queue
}

# Pedigree renumbered in parents-first order.
ref_sorted <- function(mom, dad) {
  ped <- ref_read(mom, dad)
  origin <- ref_order(ped$mom, ped$dad)
  position <- integer(length(origin))
  position[origin] <- seq_along(origin)
  list(mom = position[ped$mom[origin]], dad = position[ped$dad[origin]],
       origin = origin, position = position)
}

ref_metric <- function(a, metric) {
  n <- nrow(a)
  if (n == 0L || is.na(metric)) return(a)
  if (metric == 1L) return(a * 0.5)
  if (metric == 2L) {
    s <- 1.0 / sqrt(diag(a))
    a <- outer(s, s) * a
  } else if (metric == 3L) {
    a <- a * (1.0 / diag(a))
  } else {
    return(a)
  }
  diag(a) <- 1.0
  a
}

# Tabular method.
ref_relatedness <- function(mom, dad, metric = 0L) {
  ped <- ref_sorted(mom, dad)
  n <- length(ped$mom)
  a <- matrix(0.0, n, n)
  for (i in seq_len(n)) {
    m <- ped$mom[i]
    d <- ped$dad[i]
    above <- seq_len(i - 1L)
    if (!is.na(m) && !is.na(d)) {
      a[above, i] <- (a[above, m] + a[above, d]) * 0.5
      a[i, i] <- 0.5 * a[d, m] + 1.0
    } else if (!is.na(m) || !is.na(d)) {
      p <- if (is.na(m)) d else m
      a[above, i] <- a[above, p] * 0.5
      a[i, i] <- 1.0
    } else {
      a[i, i] <- 1.0
    }
    a[i, above] <- a[above, i]
  }
  ref_metric(a[ped$position, ped$position, drop = FALSE], metric)
}

# Henderson's rules with Meuwissen-Luo inbreeding. Every pair of parents is
# traversed afresh: caching pairs must not change any value.
ref_precision <- function(mom, dad) {
  ped <- ref_sorted(mom, dad)
  n <- length(ped$mom)
  f <- numeric(n)
  sampling <- rep(1.0, n)
  weight <- numeric(n)
  queued <- logical(n)
  for (k in seq_len(n)) {
    m <- ped$mom[k]
    d <- ped$dad[k]
    if (is.na(m) && is.na(d)) next
    if (is.na(m) || is.na(d)) {
      sampling[k] <- 0.75 - f[if (is.na(m)) d else m] * 0.25
      next
    }
    sampling[k] <- 0.5 - (f[m] + f[d]) * 0.25
    weight[k] <- 1.0
    queued[k] <- TRUE
    sum <- 0.0
    # Parents precede offspring, so a descending scan is the heap's order.
    for (j in k:1) {
      if (!queued[j]) next
      queued[j] <- FALSE
      w <- weight[j]
      weight[j] <- 0.0
      sum <- sum + (w * w) * sampling[j]
      for (p in c(ped$mom[j], ped$dad[j])) {
        if (is.na(p)) next
        weight[p] <- w * 0.5 + weight[p]
        queued[p] <- TRUE
      }
    }
    f[k] <- sum - 1.0
  }

  i <- integer(6 * n)
  j <- integer(6 * n)
  x <- numeric(6 * n)
  count <- 0L
  for (k in seq_len(n)) {
    r <- 1.0 / sampling[k]
    m <- ped$mom[k]
    d <- ped$dad[k]
    index <- k
    coefficient <- 1.0
    if (!is.na(m) && !is.na(d) && m == d) {
      index <- c(k, m)
      coefficient <- c(1.0, -1.0)
    } else {
      for (p in c(m, d)) {
        if (is.na(p)) next
        index <- c(index, p)
        coefficient <- c(coefficient, -0.5)
      }
    }
    for (a in seq_along(index)) {
      for (b in a:length(index)) {
        u <- ped$origin[index[a]]
        v <- ped$origin[index[b]]
        count <- count + 1L
        i[count] <- min(u, v)
        j[count] <- max(u, v)
        x[count] <- (coefficient[a] * r) * coefficient[b]
      }
    }
  }
  f_out <- numeric(n)
  f_out[ped$origin] <- f
  keep <- seq_len(count)
  list(i = i[keep], j = j[keep], x = x[keep], f = f_out)
}

# Dense symmetric matrix from upper-triangle triplets, duplicates summed.
sum_triplets <- function(t, n = length(t$f)) {
  out <- matrix(0.0, n, n)
  for (k in seq_along(t$x)) {
    out[t$i[k], t$j[k]] <- out[t$i[k], t$j[k]] + t$x[k]
  }
  out[lower.tri(out)] <- t(out)[lower.tri(out)]
  out
}

# A simulated pedigree with selfing, one-parent individuals and shuffled rows,
# as positions; some unknown parents are coded 0 instead of NA.
random_positions <- function(seed, generations = 4, dams = 12, sires = 4,
                             family_size = 3, selfing = 0.15, unknown = 0.1,
                             shuffle = TRUE) {
  ped <- simulate_pedigree(generations = generations, dams = dams,
                           sires = sires, family_size = family_size,
                           selfing = selfing, unknown = unknown,
                           shuffle = shuffle, seed = seed)
  mom <- match(ped$dam, ped$id)
  dad <- match(ped$sire, ped$id)
  zero <- seq_along(mom) %% 3L == 0L
  mom[zero & is.na(mom)] <- 0L
  dad[zero & is.na(dad)] <- 0L
  list(mom = mom, dad = dad, id = ped$id)
}

# The message of the error that expr raises, NA when it raises none.
error_message <- function(expr) {
  tryCatch({
    expr
    NA_character_
  }, error = conditionMessage)
}

# Simulated pedigrees of about 50 to 300 individuals.
random_cases <- list(
  list(label = "160 shuffled", seed = 11, generations = 4, dams = 12,
       sires = 4, family_size = 3, selfing = 0.15, unknown = 0.1),
  list(label = "53 shuffled, much selfing and many unknown parents",
       seed = 12, generations = 2, dams = 10, sires = 3, family_size = 2,
       selfing = 0.5, unknown = 0.3),
  list(label = "252 shuffled, six generations", seed = 13, generations = 6,
       dams = 10, sires = 2, family_size = 4, selfing = 0.1, unknown = 0.05),
  list(label = "131 in parents-first order", seed = 14, generations = 5,
       dams = 8, sires = 3, family_size = 3, selfing = 0.1, unknown = 0.1,
       shuffle = FALSE)
)

case_positions <- function(case) {
  do.call(random_positions, case[names(case) != "label"])
}
