# relstore_slots() on a store of capacity 12,000 (1.15 GB) with 2 members
# and with 11,999 members: the slots followed in R and confirmed by the store
# (what relstore_slots() does), against probing the store slot by slot (what
# it did before, and still does when R could not follow the store).
#   Rscript bench/relstore_slots.R [CAPACITY]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
use_libraries()
args <- as.integer(commandArgs(TRUE))
capacity <- if (length(args) >= 1) args[1] else 12000L

# Median elapsed seconds of `runs` evaluations of `expr`.
timed <- function(expr, runs = 3) {
  expr <- substitute(expr)
  env <- parent.frame()
  median(vapply(seq_len(runs), function(i) system.time(eval(expr, env))[["elapsed"]], numeric(1)))
}

run <- function(label, keep) {
  store <- kinwise::relstore(capacity)
  store$add(rep(NA_integer_, capacity), rep(NA_integer_, capacity))
  store$remove(setdiff(seq_len(capacity), keep), character(0))
  stopifnot(store$size() == length(keep))
  tracked <- timed(slots <- kinwise::relstore_slots(store))
  probed <- timed(probe <- kinwise:::probe_members(store), runs = 1)
  stopifnot(identical(slots, sort(keep)), identical(probe, sort(keep)))
  order <- timed(free <- kinwise:::relstore_free_order(store))
  stopifnot(length(free) == capacity - length(keep))
  cat(sprintf("capacity %d, %s: relstore_slots() %.3f s (probing %.3f s); relstore_free_order() %.3f s\n",
              capacity, label, tracked, probed, order))
  rm(store)
  invisible(gc())
}

run("2 members (slots middle and last)", c(capacity %/% 2L, capacity))
run(sprintf("%d members (slot %d free)", capacity - 1L, capacity %/% 2L), setdiff(seq_len(capacity), capacity %/% 2L))
