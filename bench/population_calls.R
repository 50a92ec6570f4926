# The population's own work per call: 1,000 newcomers added one call at a
# time to a population of 10 and removed again one at a time, where the
# store's share is small. CPU time, median of RUNS (default 5).
#   R_LIBS=<library with kinwise> Rscript bench/population_calls.R [RUNS]
library(kinwise)
args <- as.integer(commandArgs(TRUE))
runs <- if (length(args) >= 1) args[1] else 5L
pop <- population(20, record = "nothing")
pop$add(paste0("f", 1:10))
ids <- paste0("n", 1:1000)
cpu <- replicate(runs, {
  gc()
  t <- proc.time()
  for (id in ids) pop$add(id, dam = "f1", sire = "f2")
  for (id in ids) pop$remove(id)
  sum((proc.time() - t)[1:2])
})
cat(sprintf("1000 adds and 1000 removals by id: %.3f s CPU (median of %d), %.0f microseconds a call\n",
            median(cpu), runs, median(cpu) / 2000 * 1e6))
