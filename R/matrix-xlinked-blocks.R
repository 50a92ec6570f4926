# Blocks of sex-linked relationships among chosen individuals. The pedigree
# is cut to their ancestors on the X; then either the tabular method in a
# small store (columns of S for the individuals still needed, batch by
# batch as in the autosomal store route), or, when that store would not fit
# or cost more, Colleau's column solves with T and V.

xlinked_relatedness <- function(pedigree, dam, sire, metric, mom, dad, add_founders,
                                unknown, among, with, sex, heterogametic, call) {
  code <- metric_code(metric)
  if (code == 1L) {
    stop("metric \"kinship\" is not defined with chromosome = \"X\"", call. = FALSE)
  }
  xped <- xlinked_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown,
                           sex, heterogametic)
  n <- length(xped$mom)
  if (is.null(among)) {
    if (!is.null(with)) {
      stop("with must be given together with among", call. = FALSE)
    }
    rows <- cols <- seq_len(n)
  } else {
    rows <- chosen_positions(among, xped, "among")
    cols <- if (is.null(with)) rows else chosen_positions(with, xped, "with")
  }
  result <- xlinked_block(xped, rows, cols, code)
  if (!is.null(xped$ids)) {
    result <- `dimnames<-`(result, list(xped$ids[rows], xped$ids[cols]))
  }
  result
}

# The block of S among the individuals at rows and cols (positions in
# xped) in the metric of code; route "store" or "colleau" forces a route.
xlinked_block <- function(xped, rows, cols, code, route = NULL) {
  cut <- cut_pedigree(xped, ancestor_flags(xped$mom, xped$dad, c(rows, cols)))
  cut$het <- xped$het[cut$rows]
  rows <- cut$renumber[rows]
  cols <- cut$renumber[cols]
  schedule <- xlinked_store_plan(cut, rows, cols, route)
  if (is.null(schedule)) {
    return(xlinked_colleau_block(cut, rows, cols, code))
  }
  filled <- xlinked_store(cut, schedule, rows, cols)
  if (code == 0L) {
    # Already exact on the diagonal; block_metric() would copy the block.
    return(filled$block)
  }
  diagonal <- ifelse(cut$het, 0.5, 1.0 + filled$f)
  block_metric(filled$block, rows, cols, diagonal, code)
}

# The store's schedule, or NULL for the column solves: the store when it
# and the block taken from it stay within the larger of a fixed allowance
# and three times the result, and it costs less. The store writes about
# schedule$work entries; a column solve costs about the cut pedigree and
# its links, and some 50 times that per ancestor of the chosen individual
# (the sparse solve and its sorting), measured on a sample of them; an
# entry the store writes costs about a quarter of one unit of a solve
# (timed on both shapes from 5,000 to 1,000,000 animals, 100 and 1,000
# chosen), and the store's cost is the steadier of the two.
xlinked_store_plan <- function(cut, rows, cols, route) {
  if (identical(route, "colleau")) {
    return(NULL)
  }
  schedule <- store_schedule(cut$mom, cut$dad, unique(c(rows, cols)))
  if (identical(route, "store")) {
    return(schedule)
  }
  result <- as.double(length(rows)) * length(cols)
  held <- if (everyone_in_order(cut, rows, cols)) result else
    (as.double(schedule$capacity) + 1)^2 + result
  if (held > max(store_doubles, 3 * result)) {
    return(NULL)
  }
  side <- unique(if (length(unique(rows)) < length(unique(cols))) rows else cols)
  if (!length(side)) {
    return(schedule)
  }
  sample <- side[unique(round(seq(1, length(side), length.out = min(20, length(side)))))]
  ancestors <- mean(vapply(sample, function(at) {
    sum(ancestor_flags(cut$mom, cut$dad, at))
  }, numeric(1)))
  links <- sum(!is.na(cut$mom)) + sum(!is.na(cut$dad))
  solves <- length(side) * (length(cut$mom) + links + 50 * ancestors)
  if (schedule$work <= 4 * solves) schedule
}

# Whether the block asked for is the whole matrix in the pedigree's order.
everyone_in_order <- function(cut, rows, cols) {
  length(rows) == length(cut$mom) && identical(rows, seq_along(cut$mom)) &&
    identical(cols, rows)
}

# The tabular method on the cut pedigree: each batch of the schedule gets
# its columns of S from its parents' columns (half the copying parent's,
# all of the single-copy parent's), the entries among the batch from the
# rows of those columns at the parents, and leaves its slots to the next
# ones once its last offspring is in. No one in a batch is a parent of
# another there, so its columns need only earlier ones. Slot 1 stays zero
# and stands for an unknown parent; freed slots are taken first, so the
# columns are computed only down to the highest slot used so far. For the
# whole matrix the store is the result: everyone has their own place, and
# a place is zero until filled, so an unknown parent is read from the
# individual's own place. Returns the block and the inbreeding of every
# individual of the cut, S(mom, dad) for the homogametic with both
# parents. Entries of an individual with itself are exact: 0.5, or 1 + F
# with F as returned.
xlinked_store <- function(cut, schedule, rows, cols) {
  n <- length(cut$mom)
  mom <- cut$mom
  dad <- cut$dad
  whole <- everyone_in_order(cut, rows, cols)
  if (whole) {
    size <- n
    slot <- seq_len(n)
    mom[is.na(mom)] <- which(is.na(mom))
    dad[is.na(dad)] <- which(is.na(dad))
    used <- 0L
  } else {
    size <- schedule$capacity + 1L
    slot <- c(integer(n), 1L)
    free <- seq.int(2L, length.out = size - 1L)
    mom[is.na(mom)] <- n + 1L
    dad[is.na(dad)] <- n + 1L
    used <- 1L
  }
  store <- matrix(0.0, size, size)
  self <- ifelse(cut$het, 0.5, 1.0)
  f <- numeric(n)
  waves <- seq_len(schedule$top - 1L)
  coming <- split(seq_len(n), factor(schedule$wave, levels = waves))
  leaving <- split(seq_len(n), factor(schedule$leave, levels = waves))
  for (w in waves) {
    at <- coming[[w]]
    k <- length(at)
    if (k) {
      if (!whole) {
        slot[at] <- free[seq_len(k)]
        free <- free[-seq_len(k)]
      }
      s <- slot[at]
      used <- max(used, s)
      live <- seq_len(used)
      ms <- slot[mom[at]]
      ds <- slot[dad[at]]
      columns <- 0.5 * store[live, ms, drop = FALSE] + store[live, ds, drop = FALSE]
      among <- 0.5 * columns[ms, , drop = FALSE] + columns[ds, , drop = FALSE]
      inbred <- store[cbind(ms, ds, deparse.level = 0)]
      f[at] <- inbred
      among[cbind(seq_len(k), seq_len(k), deparse.level = 0)] <- self[at] + inbred
      columns[s, ] <- among
      store[live, s] <- columns
      store[s, live] <- t(columns)
    }
    if (!whole) {
      free <- c(slot[leaving[[w]]], free)
    }
  }
  if (!whole) {
    store <- store[slot[rows], slot[cols], drop = FALSE]
  }
  list(block = store, f = f)
}

# T and V of S = T V T' in the form the column solves of the blocks take.
xlinked_factors <- function(xped, f) {
  n <- length(xped$mom)
  mom <- xped$mom
  dad <- xped$dad
  order <- parents_first_order(mom, dad)
  rank <- integer(n)
  rank[order] <- seq_len(n)
  c(descent_triangles(mom, dad, rank, sire_weight = -1.0),
    list(sampling = xlinked_sampling(xped, f), f = f, rank = rank, order = order))
}

# The block by Colleau's method on the cut pedigree, a block of columns at
# a time, solved for the side with fewer individuals (S is symmetric);
# entries of an individual with itself set exactly. The inbreeding is
# wanted for the chosen only (and the copying parents, always computed).
xlinked_colleau_block <- function(cut, rows, cols, code) {
  wanted <- logical(length(cut$mom))
  wanted[c(rows, cols)] <- TRUE
  f <- xlinked_inbreeding(cut, wanted)
  factors <- xlinked_factors(cut, f)
  diagonal <- ifelse(cut$het, 0.5, 1.0 + f)
  by_rows <- length(unique(rows)) < length(unique(cols))
  side <- if (by_rows) rows else cols
  other <- if (by_rows) cols else rows
  result <- matrix(0.0, length(other), length(side))
  width <- max(1L, as.integer(block_doubles %/% max(1L, length(cut$mom))))
  for (start in seq(1L, by = width, length.out = ceiling(length(side) / width))) {
    at <- start:min(length(side), start + width - 1L)
    wanted <- unique(side[at])
    block <- colleau_columns(factors, other, wanted)[, match(side[at], wanted), drop = FALSE]
    result[, at] <- block_metric(block, other, side[at], diagonal, 0L)
  }
  if (by_rows) {
    result <- t(result)
  }
  if (code == 0L) result else block_metric(result, rows, cols, diagonal, code)
}
