# Relationships among chosen individuals by the tabular method in a small
# store: the cut pedigree is added batch by batch, and every individual
# leaves as soon as its last offspring is in, so the store holds about as
# many individuals as are chosen instead of all their ancestors. This costs
# one short column per individual and per member present, far less than
# the two triangular solves per chosen individual of the Colleau route, by
# the same recursion as relatedness().

# The schedule for the store: wave[i], the batch in which individual i is
# added, and leave[i], the batch after which it is no longer needed (top
# for the chosen, which stay). Batches follow a parents-first order (birth
# order, for most pedigrees, where an individual is needed from its birth
# to its last offspring's) and are cut short, so that those no longer
# needed leave often. Also the largest number of members at once
# (capacity) and the work, about the number of matrix entries written.
store_schedule <- function(mom, dad, chosen) {
  n <- length(mom)
  order <- parents_first_order(mom, dad)
  rank <- integer(n)
  rank[order] <- seq_len(n)
  latest <- pmax(rank[mom], rank[dad], na.rm = TRUE)[order]
  latest[is.na(latest)] <- 0L
  wave <- integer(n)
  wave[order] <- batch_numbers(latest, max(256L, n %/% 1000L))
  top <- max(c(0L, wave)) + 1L
  parent <- c(mom, dad)
  child <- c(seq_len(n), seq_len(n))
  known <- !is.na(parent)
  parent <- parent[known]
  child <- child[known]
  leave <- wave
  last <- order(wave[child], method = "radix")
  leave[parent[last]] <- wave[child[last]]
  leave[chosen] <- top
  # Members after batch b has come in and before anyone leaves.
  members <- cumsum(tabulate(wave, top)) - cumsum(c(0L, tabulate(leave, top)))[seq_len(top)]
  capacity <- max(c(1L, members))
  list(wave = wave, leave = leave, top = top, capacity = capacity,
       work = 2 * (n + sum(leave < top)) * as.double(capacity))
}

# Batches of consecutive individuals of a parents-first order, none a parent
# of another in its batch and at most size in each; latest is the place in
# the order of each individual's later parent (0 for none).
batch_numbers <- function(latest, size) {
  batch <- integer(length(latest))
  b <- 1L
  start <- 1L
  for (t in seq_along(latest)) {
    if (latest[t] >= start || t - start >= size) {
      b <- b + 1L
      start <- t
    }
    batch[t] <- b
  }
  batch
}

# The relationships among the individuals at wanted (positions in the cut
# pedigree) in the metric of code, from a store filled by the schedule.
store_relatedness <- function(mom, dad, wanted, schedule, code) {
  n <- length(mom)
  store <- methods::new(RelStore, as.integer(schedule$capacity), 0L)
  add <- native_method(store, "add")
  remove <- native_method(store, "remove")
  slot <- rep(NA_integer_, n)
  levels <- seq_len(schedule$top - 1L)
  coming <- split(seq_len(n), factor(schedule$wave, levels = levels))
  leaving <- split(seq_len(n), factor(schedule$leave, levels = levels))
  for (w in seq_along(coming)) {
    at <- coming[[w]]
    if (length(at)) {
      slot[at] <- add(slot[mom[at]], slot[dad[at]])
    }
    out <- leaving[[w]]
    if (length(out)) {
      remove(slot[out], character())
      slot[out] <- NA_integer_
    }
  }
  native_method(store, "get")(slot[wanted], code)
}
