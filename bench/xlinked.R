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
source(file.path(bench_dir, "dairy.R"))
source(file.path(bench_dir, "cattle.R"))
source(file.path(bench_dir, "random_mating.R"))
suppressPackageStartupMessages(library(kinwise))
kinwise_threads(1)

option <- function(name, default) {
  args <- commandArgs(TRUE)
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) as.numeric(sub("^--[^=]+=", "", hit[1])) else default
}
n <- option("n", 1e6)
reps <- option("reps", 3)
chosen <- option("chosen", 5000)

shape <- sub("^--shape=", "", grep("^--shape=", commandArgs(TRUE), value = TRUE))
shape <- if (length(shape)) shape[1] else "dairy"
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
rows <- list(
  "inbreeding(ped)" = timed(inbreeding(ped)),
  "inbreeding(ped, chromosome = \"X\")" = timed(do.call(inbreeding, c(list(ped), x))),
  "precision(ped)" = timed(precision(ped)),
  "precision(ped, chromosome = \"X\")" = timed(do.call(precision, c(list(ped), x)))
)
value <- NULL
cat(sprintf("\n%-40s %8s %8s\n", "step (median of runs)", "cpu s", "wall s"))
for (name in names(rows)) {
  cat(sprintf("%-40s %8.2f %8.2f\n", name, rows[[name]][["cpu"]], rows[[name]][["wall"]]))
}
cat(sprintf("\nratio X / autosomal, CPU: inbreeding %.2f, precision %.2f (target: at most 3)\n",
            rows[[2]][["cpu"]] / rows[[1]][["cpu"]], rows[[4]][["cpu"]] / rows[[3]][["cpu"]]))

if (chosen > 0) {
  reps <- 1
  recent <- utils::tail(ped$id, chosen)
  t <- timed(dominance(ped, among = recent))
  cat(sprintf("\ndominance(ped, among = %d recent): cpu %.2f s, wall %.2f s, result %.0f MB\n",
              chosen, t[["cpu"]], t[["wall"]], utils::object.size(value) / 2^20))
  peak <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  cat(sprintf("process peak (whole run): %s\n", gsub("[[:space:]]+", " ", peak)))
}
