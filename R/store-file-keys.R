# The order in which a read store takes back the keys of removed identities.

# load_gone() calls that give the key table the same layout as the saved
# store's, so that gone() lists the keys in the same order now and after
# later removals. The saved order is the keys by cell. Linear probing fills
# the same cells whatever the insertion order, so the cell of each key
# follows from the table size. Inserting the keys cluster by cluster,
# starting after an empty cell, puts each one back in its cell as long as
# the table does not double on the way; a doubling re-inserts the keys in
# the old cell order, which only keys sitting in their home cell survive
# whatever the order, so those go first. The table has the smallest size
# that holds the keys, or twice that when a repeated key doubled it. Each
# plan is checked on a scratch store; when none gives the saved order the
# keys are loaded as saved (same set, other order).
key_load_plan <- function(keys) {
  count <- length(keys) %/% 8L
  bytes <- matrix(as.integer(keys), 8L)
  low <- bytes[1, ] + 256 * bytes[2, ] + 65536 * bytes[3, ] + 16777216 * bytes[4, ]
  cells <- 64
  while (10 * count > 7 * cells) cells <- 2 * cells
  sizes <- if (10 * (count + 1) > 7 * cells) c(cells, 2 * cells) else cells
  by_key <- function(order) keys[as.vector(outer(1:8, 8L * (order - 1L), "+"))]
  for (size in sizes) {
    home <- low %% size
    cell <- occupied_cells(home, size)
    empty <- which(tabulate(cell + 1, size) == 0) - 1
    clusters <- order((cell - empty[1]) %% size)
    at_home <- home == cell
    for (order in list(c(which(at_home), clusters[!at_home[clusters]]), clusters)) {
      plan <- if (size == cells) {
        list(by_key(order))
      } else {
        # A repeated key doubles the table once it holds `fill` keys.
        fill <- min(count, floor(0.7 * cells - 1) + 1)
        list(by_key(order[seq_len(fill)]), by_key(order[1]), by_key(order[-seq_len(fill)]))
      }
      scratch <- methods::new(RelStore, 1L, 0L)
      for (chunk in plan) scratch$load_gone(chunk)
      if (identical(scratch$gone(), keys)) return(plan)
    }
  }
  list(keys)
}

# The cells that linear probing fills for keys with these home cells, in
# the keys' order; sorted, they are the same for any insertion order.
occupied_cells <- function(home, size) {
  taken <- logical(size)
  for (h in home) {
    while (taken[h + 1]) h <- (h + 1) %% size
    taken[h + 1] <- TRUE
  }
  sort(which(taken) - 1)
}
