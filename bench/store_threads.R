# The store's shared loops: one generation of the breeding simulation
# (newcomers added, as many leavers removed) and a get() of part of the
# population, timed with 1 and 2 threads (median of 5 generations / gets).
#   Rscript bench/store_threads.R [POPULATION] [NEWCOMERS] [REPEATS]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
use_libraries()
args <- as.integer(commandArgs(TRUE))
pop <- if (length(args) >= 1) args[1] else 10000L
newcomers <- if (length(args) >= 2) args[2] else 1000L
repeats <- if (length(args) >= 3) args[3] else 5L
sch <- breeding_schedule(pop, newcomers, repeats, 1)
picked <- seq(1L, pop, by = 3L)

run <- function(threads) {
  old <- options(kinwise.threads = threads)
  on.exit(options(old))
  fed <- run_store_schedule(sch, pop, newcomers)
  store <- fed$store
  slot <- fed$slot
  generation <- fed$per_generation
  members <- slot[sch$living][picked]
  got <- NULL
  get_time <- vapply(seq_len(repeats), function(k) {
    system.time(got <<- store$get(members, 0L))[["elapsed"]]
  }, numeric(1))
  list(generation = median(generation), get = median(get_time), result = got)
}

one <- run(1L)
two <- run(2L)
stopifnot(identical(one$result, two$result))
cat(sprintf("store of %d, %d newcomers and leavers a generation, median of %d: generation 1 thread %.3f s, 2 threads %.3f s (ratio %.2f); get of %d members 1 thread %.3f s, 2 threads %.3f s (ratio %.2f)\n",
            pop, newcomers, repeats, one$generation, two$generation,
            two$generation / one$generation, length(picked), one$get, two$get,
            two$get / one$get))
cat("load:", system("uptime", intern = TRUE), "\n")
