# population() against the store's own slot methods: 1,000 newcomers added
# to 10,000 members and removed again, one call per animal and in one call,
# by id (pop$add, pop$remove) and by slot number (store$add, store$remove).
# Both work on the same store (capacity 11,000, 0.97 GB), taking turns, so
# that they meet the same matrix and the same load; the population's own
# checks confirm that the slot calls left its members as they were.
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
  invisible(gc())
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
  record("slot add, one per call", clock(
    for (i in seq_len(newcomers)) slots[i] <- store$add(founder_slots[dam[i]], founder_slots[sire[i]])))
  record("slot remove, one per call", clock(
    for (i in seq_len(newcomers)) store$remove(slots[i], slot_ids[i])))
  record("id add, one per call", clock(
    for (i in seq_len(newcomers)) pop$add(pop_ids[i], founders[dam[i]], founders[sire[i]])))
  record("id remove, one per call", clock(
    for (i in seq_len(newcomers)) pop$remove(pop_ids[i])))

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
