# Sex-linked (X) inverse and inbreeding against the autosomal ones, and the
# dominance block among chosen animals, on a dairy-cattle-like pedigree
# (bench/dairy.R, with its sexes: dams F, sires M).
#
# Usage (from the repository's top folder or anywhere):
#   Rscript bench/xlinked.R                  1,000,000 animals, medians of 3
#   Rscript bench/xlinked.R --n=300000 --reps=1 --chosen=5000
#   Rscript bench/xlinked.R --shape=cattle   bench/cattle.R's pedigree, sires
#                                            male, dams female, others at random
#   Rscript bench/xlinked.R --shape=random --n=20000 --chosen=0
#                                            bench/random_mating.R's pedigree
#                                            (parents among the previous 2,000)
#   Rscript bench/xlinked.R --shape=random --n=20000 --chosen=0 --blocks=1000,10000
#                                            also the sex-linked blocks among the
#                                            1,000 and the 10,000 youngest, by
#                                            the route chosen and by each route
#   --whole=0                                only the plain inbreeding of the
#                                            whole pedigree (for the blocks'
#                                            ratios), not the sex-linked one
#   --forced=0                               the blocks by the route chosen only
# kinwise is taken from the library path as it is (install the working tree
# first, e.g. R CMD INSTALL -l LIB . and R_LIBS=LIB). Times are CPU seconds
# (user + system) and wall seconds; the ratios are of CPU medians; one
# thread.
#
# Figures in bench/README.md ("Sex-linked inbreeding without selfing
# lines").

bench_dir <- local({
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", args[grepl("^--file=", args)])
  normalizePath(dirname(file[1]))
})
source(file.path(bench_dir, "harness.R"))
source(file.path(bench_dir, "dairy.R"))
source(file.path(bench_dir, "cattle.R"))
source(file.path(bench_dir, "random_mating.R"))
suppressPackageStartupMessages(library(kinwise))
kinwise_threads(1)

n <- option("n", 1e6)
reps <- option("reps", 3)
chosen <- option("chosen", 5000)
whole <- option("whole", 1) != 0
forced <- option("forced", 1) != 0
blocks <- option("blocks", numeric())

shape <- option_text("shape", "dairy")
ped <- if (shape == "random") {
  random_mating_pedigree(n, seed = 1)
} else if (shape == "cattle") {
  p <- cattle_pedigree(n, seed = 1)
  set.seed(2)
  p$sex <- ifelse(p$id %in% p$sire, "M",
                  ifelse(p$id %in% p$dam, "F", sample(c("M", "F"), nrow(p), TRUE)))
  p
} else {
  dairy_pedigree(n, seed = 1)
}
cat(sprintf("%s-like pedigree: %d animals, %d dams, %d sires; %s\n", shape, nrow(ped),
            length(unique(stats::na.omit(ped$dam))), length(unique(stats::na.omit(ped$sire))),
            format(Sys.time(), tz = "UTC", usetz = TRUE)))

timed <- function(expr) {
  expr <- substitute(expr)
  runs <- vapply(seq_len(reps), function(r) {
    invisible(gc(verbose = FALSE))
    t <- system.time(value <<- eval(expr, parent.frame(3)))
    c(cpu = t[["user.self"]] + t[["sys.self"]], wall = t[["elapsed"]])
  }, numeric(2))
  apply(runs, 1, stats::median)
}
value <- NULL
x <- list(chromosome = "X", sex = "sex", heterogametic = "M")
rows <- list("inbreeding(ped)" = timed(inbreeding(ped)))
if (whole) {
  rows <- c(rows, list(
    "inbreeding(ped, chromosome = \"X\")" = timed(do.call(inbreeding, c(list(ped), x))),
    "precision(ped)" = timed(precision(ped)),
    "precision(ped, chromosome = \"X\")" = timed(do.call(precision, c(list(ped), x)))
  ))
}
value <- NULL
cat(sprintf("\n%-40s %8s %8s\n", "step (median of runs)", "cpu s", "wall s"))
for (name in names(rows)) {
  cat(sprintf("%-40s %8.2f %8.2f\n", name, rows[[name]][["cpu"]], rows[[name]][["wall"]]))
}
if (whole) {
  cat(sprintf("\nratio X / autosomal, CPU: inbreeding %.2f, precision %.2f (target: at most 3)\n",
              rows[[2]][["cpu"]] / rows[[1]][["cpu"]], rows[[4]][["cpu"]] / rows[[3]][["cpu"]]))
}

# Sex-linked blocks among the youngest: relatedness(among = ...) against
# the autosomal block and the plain inbreeding (ratios of CPU medians), the
# route taken, the animals in the cut pedigree and the store's capacity;
# then each route forced (one run each), with the largest difference.
ns <- asNamespace("kinwise")
for (k in blocks) {
  young <- utils::tail(ped$id, k)
  plain <- rows[["inbreeding(ped)"]][["cpu"]]
  auto <- timed(relatedness(ped, among = young))
  value <- NULL
  xs <- timed(do.call(relatedness, c(list(ped, among = young), x)))
  chosen_block <- value
  value <- NULL
  xped <- ns$xlinked_pedigree(ped, NULL, NULL, NULL, NULL, FALSE, NULL, "sex", "M")
  at <- match(young, ped$id)
  cut <- ns$cut_pedigree(xped, ns$ancestor_flags(xped$mom, xped$dad, at))
  cut$het <- xped$het[cut$rows]
  route <- if (is.null(ns$xlinked_store_plan(cut, cut$renumber[at], cut$renumber[at], NULL))) {
    "colleau"
  } else {
    "store"
  }
  capacity <- ns$store_schedule(cut$mom, cut$dad, cut$renumber[at])$capacity
  cat(sprintf(paste0("\nX block among the %d youngest (cut %d animals, store capacity %d, ",
                     "route %s): cpu %.2f s, wall %.2f s; autosomal block %.2f s; ",
                     "X / autosomal %.2f, X / inbreeding %.2f\n"),
              k, length(cut$mom), capacity, route, xs[["cpu"]], xs[["wall"]], auto[["cpu"]],
              xs[["cpu"]] / auto[["cpu"]], xs[["cpu"]] / plain))
  for (way in if (forced) c("store", "colleau")) {
    t0 <- proc.time()
    forced_block <- ns$xlinked_block(xped, at, at, 0L, route = way)
    t1 <- proc.time() - t0
    cat(sprintf("  route %-8s cpu %.2f s, wall %.2f s, largest difference %.1e\n", way,
                t1[["user.self"]] + t1[["sys.self"]], t1[["elapsed"]],
                max(abs(forced_block - unname(chosen_block)))))
    rm(forced_block)
    invisible(gc(verbose = FALSE))
  }
  rm(chosen_block)
}

if (chosen > 0) {
  reps <- 1
  recent <- utils::tail(ped$id, chosen)
  t <- timed(dominance(ped, among = recent))
  cat(sprintf("\ndominance(ped, among = %d recent): cpu %.2f s, wall %.2f s, result %.0f MB\n",
              chosen, t[["cpu"]], t[["wall"]], utils::object.size(value) / 2^20))
  peak <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  cat(sprintf("process peak (whole run): %s\n", gsub("[[:space:]]+", " ", peak)))
}
