# The store in the breeding simulation, one generation at a time: the time
# of creating the store with its founders, then of each generation of
# newcomers and leavers, so that a generation's cost can be set against one
# batch recomputation (bench/results/results.md).
#   Rscript bench/store_generation.R [POPULATION] [NEWCOMERS] [GENERATIONS]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
use_libraries()
args <- as.integer(commandArgs(TRUE))
pop <- if (length(args) >= 1) args[1] else 10000L
newcomers <- if (length(args) >= 2) args[2] else 1000L
generations <- if (length(args) >= 3) args[3] else 10L
sch <- breeding_schedule(pop, newcomers, generations, 1)

fed <- run_store_schedule(sch, pop, newcomers)
setup <- fed$setup
per_generation <- fed$per_generation
cat(sprintf("store of %d, %d newcomers and leavers a generation: creation with founders %.3f s; a generation: median %.3f s (min %.3f, max %.3f)\n",
            pop, newcomers, setup, median(per_generation), min(per_generation), max(per_generation)))
