# population() against the store's own slot methods: 1,000 newcomers added
# to 10,000 members and removed again, one call per animal and in one call,
# by id (pop$add, pop$remove) and by slot number (store$add, store$remove).
# Both work on the same store (capacity 11,000, 0.97 GB): stores alike in
# every way differ by 15 per cent in the speed of add() on this machine
# (where their memory lies), more than what is measured here. One call per
# animal goes in blocks of 100 that take turns, by slot then by id, each
# block added and removed again, so both meet the same slots and the same
# load; the population's own check confirms that the slot calls left its
# members as they were.
#   Rscript bench/population.R [RUNS]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
use_libraries()
args <- as.integer(commandArgs(TRUE))
runs <- if (length(args) >= 1) args[1] else 5L
members <- 10000L
newcomers <- 1000L

pop <- kinwise::population(members + newcomers, record = "names")
founders <- paste0("f", seq_len(members))
founder_slots <- pop$add(founders)
store <- pop$store

# CPU seconds (user + system) and elapsed seconds of one evaluation.
clock <- function(expr) {
  expr <- substitute(expr)
  env <- parent.frame()
  t <- system.time(eval(expr, env), gcFirst = FALSE)
  c(cpu = t[["user.self"]] + t[["sys.self"]], elapsed = t[["elapsed"]])
}

set.seed(1)
results <- list()
record <- function(what, times) results[[what]] <<- rbind(results[[what]], times)

for (run in seq_len(runs)) {
  dam <- sample(members, newcomers, replace = TRUE)
  sire <- sample(members, newcomers, replace = TRUE)
  slot_ids <- sprintf("s%d-%d", run, seq_len(newcomers))
  pop_ids <- sprintf("p%d-%d", run, seq_len(newcomers))

  # One call per animal.
  slots <- integer(newcomers)
  times <- matrix(0, 4, 2, dimnames = list(c("slot add", "slot remove", "id add", "id remove"),
                                           c("cpu", "elapsed")))
  tally <- function(what, time) times[what, ] <<- times[what, ] + time
  for (block in split(seq_len(newcomers), (seq_len(newcomers) - 1L) %/% 100L)) {
    tally("slot add", clock(
      for (i in block) slots[i] <- store$add(founder_slots[dam[i]], founder_slots[sire[i]])))
    tally("slot remove", clock(for (i in block) store$remove(slots[i], slot_ids[i])))
    tally("id add", clock(
      for (i in block) pop$add(pop_ids[i], founders[dam[i]], founders[sire[i]])))
    tally("id remove", clock(for (i in block) pop$remove(pop_ids[i])))
  }
  for (what in rownames(times)) {
    record(paste0(what, ", one per call"), times[what, ])
  }

  # All in one call.
  slot_ids <- paste0(slot_ids, "b")
  pop_ids <- paste0(pop_ids, "b")
  record("slot add, all in one call", clock(
    slots <- store$add(founder_slots[dam], founder_slots[sire])))
  record("slot remove, all in one call", clock(store$remove(slots, slot_ids)))
  record("id add, all in one call", clock(pop$add(pop_ids, founders[dam], founders[sire])))
  record("id remove, all in one call", clock(pop$remove(pop_ids)))
  stopifnot(identical(pop$members(), founders[order(founder_slots)]))
}

median_of <- function(what) apply(results[[what]], 2, stats::median)
cat(sprintf("%d newcomers into %d members, store capacity %d; medians of %d runs\n",
            newcomers, members, store$capacity(), runs))
for (how in c("one per call", "all in one call")) {
  for (op in c("add", "remove")) {
    by_slot <- median_of(sprintf("slot %s, %s", op, how))
    by_id <- median_of(sprintf("id %s, %s", op, how))
    cat(sprintf("%-6s %-16s by slot %7.3f s CPU (%7.3f s elapsed); by id %7.3f s CPU (%7.3f s elapsed); ratio %.2f CPU, %.2f elapsed\n",
                op, how, by_slot[["cpu"]], by_slot[["elapsed"]], by_id[["cpu"]], by_id[["elapsed"]],
                by_id[["cpu"]] / by_slot[["cpu"]], by_id[["elapsed"]] / by_slot[["elapsed"]]))
  }
}
