# Pedigrees with a loop of ancestry: who is on it, and the error that names
# them.

loop_message <- "Impossible pedigree: someone is their own ancestor"

# Individuals on a loop of ancestry: those left when founders-first and
# leaves-first peeling both stall. Each peeling is a queue with a counter
# per individual (known parents still there; offspring still there), so
# the work is linear in the size of the pedigree, however deep it is.
loop_members <- function(mom, dad) {
  n <- length(mom)
  mom <- as.integer(mom)
  dad <- as.integer(dad)
  mom[!is.na(mom) & (mom < 1L | mom > n)] <- NA_integer_
  dad[!is.na(dad) & (dad < 1L | dad > n)] <- NA_integer_
  parent <- c(mom, dad)
  child <- c(seq_len(n), seq_len(n))
  known <- !is.na(parent)
  parent <- parent[known]
  child <- child[known]

  # Founders first: an individual goes once all its known parents went.
  offspring <- child[order(parent, method = "radix")]
  offspring_count <- tabulate(parent, n)
  offspring_start <- cumsum(c(1L, offspring_count))[seq_len(n)]
  gone <- peel_pedigree(tabulate(child, n), offspring, offspring_start, offspring_count)

  # Then leaves first among those left: an individual goes once all its
  # offspring went.
  left <- !gone[child]
  remaining <- tabulate(parent[left], n)
  remaining[gone] <- -1L
  parent_count <- tabulate(child, n)
  gone_too <- peel_pedigree(remaining, parent[order(child, method = "radix")],
                   cumsum(c(1L, parent_count))[seq_len(n)], parent_count)
  which(!gone & !gone_too)
}

# Kahn-style peeling: `count` holds, per individual, how many others must
# go before it can go (negative: never). When individual v goes, the count
# of each of next_of[start[v] + 0:(length_of[v] - 1)] drops by one.
# Returns whether each individual went. Large batches are handled as
# vectors, one individual at a time otherwise (a chain).
peel_pedigree <- function(count, next_of, start, length_of) {
  n <- length(count)
  queue <- integer(n)
  ready <- which(count == 0L)
  tail <- length(ready)
  queue[seq_len(tail)] <- ready
  head <- 1L
  while (head <= tail) {
    if (tail - head >= 64L) {
      batch <- queue[head:tail]
      head <- tail + 1L
      reach <- sequence(length_of[batch], start[batch])
      targets <- next_of[reach]
      if (length(targets) == 0L) next
      hit <- unique(targets)
      count[hit] <- count[hit] - tabulate(match(targets, hit), length(hit))
      ready <- hit[count[hit] == 0L]
      if (length(ready)) {
        queue[tail + seq_along(ready)] <- ready
        tail <- tail + length(ready)
      }
    } else {
      v <- queue[head]
      head <- head + 1L
      k <- start[v]
      end <- k + length_of[v]
      while (k < end) {
        w <- next_of[k]
        k <- k + 1L
        left <- count[w] - 1L
        count[w] <- left
        if (left == 0L) {
          tail <- tail + 1L
          queue[tail] <- w
        }
      }
    }
  }
  went <- logical(n)
  went[queue[seq_len(tail)]] <- TRUE
  went
}

# A calling handler for the errors of a batch routine: it raises them again
# from the user's call, and gives a loop error the ids of individuals on a
# loop.
batch_error_handler <- function(positions, call) {
  function(e) {
    message <- conditionMessage(e)
    if (identical(message, loop_message)) {
      on_loop <- loop_members(positions$mom, positions$dad)
      labels <- if (is.null(positions$ids)) as.character(on_loop) else positions$ids[on_loop]
      message <- sprintf("%s (on a loop: %s)", message, first_five(labels))
    }
    stop(simpleError(message, call = call))
  }
}
