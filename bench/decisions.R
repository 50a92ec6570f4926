# Decisions on a large simulated pedigree: mean_kinship() of the living
# animals against one inbreeding() of the pedigree, optimum_contributions()
# for chosen candidates against reading their kinship block alone, and
# mating_plan() for females x males.
#
#   Rscript bench/decisions.R [n] [living] [candidates] [females] [males]
#   (defaults 1e6, 5e4, 2000, 500, 100)
#
# kinwise is taken from the library path (R_LIBS); CPU is user + sys,
# medians of 3 runs (the contributions once: they take longest).

args <- commandArgs(trailingOnly = TRUE)
arg <- function(i, default) if (length(args) >= i) as.numeric(args[i]) else default
n <- arg(1, 1e6)
living <- arg(2, 5e4)
candidates <- arg(3, 2000)
females <- arg(4, 500)
males <- arg(5, 100)
here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(file[1]))
})
source(file.path(here, "harness.R"))
library(kinwise)

report <- function(label, t, base = NULL, base_label = "") {
  ratio <- if (is.null(base)) "" else sprintf("  ratio to %s %.2f (CPU)", base_label,
                                             t[["cpu"]] / base[["cpu"]])
  cat(sprintf("%-40s CPU %7.2f s  elapsed %7.2f s%s\n", label, t[["cpu"]], t[["elapsed"]], ratio))
}

# Ten-generation shape: families of 4, one sire per five dams.
dams <- max(2, ceiling(n / 44))
ped <- simulate_pedigree(n = n, dams = dams, sires = max(1, ceiling(dams / 5)), seed = 1)
ped <- ped[seq_len(min(nrow(ped), n)), ]
cat(sprintf("pedigree: %d animals, %d generations\n", nrow(ped), max(ped$generation)))

last <- tail(seq_len(nrow(ped)), living)
base <- timed_median(function() inbreeding(ped))
report("inbreeding()", base)
report(sprintf("mean_kinship() of the last %d", living),
       timed_median(function() mean_kinship(ped, reference = last)), base, "inbreeding()")

pool <- tail(ped, candidates)
set.seed(1)
merit <- rnorm(candidates)
block <- timed_median(function() relatedness(ped, among = pool$id, metric = "kinship"), times = 1)
report(sprintf("kinship block of %d candidates", candidates), block)
least <- NULL
report("optimum_contributions(), least kinship",
       timed_median(function() least <<- optimum_contributions(ped, pool$id, sex = pool$sex), 1),
       block, "the block")
best <- NULL
report("optimum_contributions(), merit, rate 1%",
       timed_median(function() best <<- optimum_contributions(ped, pool$id, sex = pool$sex,
                                                       merit = merit, rate = 0.01), 1),
       block, "the block")
cat(sprintf("  least kinship %.5f with %d parents; at rate 1%%: kinship %.5f (limit %.5f), %d parents\n",
            least$kinship, sum(least$contributions$contribution > 1e-9), best$kinship, best$limit,
            sum(best$contributions$contribution > 1e-9)))

young <- tail(ped, 4 * (females + males))
plan <- NULL
report(sprintf("mating_plan() %d females x %d males", females, males),
       timed_median(function() plan <<- mating_plan(ped, head(young$id[young$sex == "female"], females),
                                             head(young$id[young$sex == "male"], males),
                                             max_per_male = ceiling(females / males))))
cat(sprintf("  mean kinship of the pairs %.5f\n", mean(plan$kinship)))
