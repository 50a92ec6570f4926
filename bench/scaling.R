# Every exported function that takes a pedigree, at two sizes of the
# cattle-like (bench/cattle.R) and random-mating (bench/random_mating.R)
# shapes: CPU seconds, the cost relative to inbreeding() on the same
# pedigree, and the growth factor from the smaller size to the larger one.
# Functions that take a chosen set take a fixed one (the 1,000 youngest
# animals; the 10 most used founder sires for partial_inbreeding()), so
# that the growth is that of the pedigree.
#
# Usage (kinwise from the library path; one thread):
#   Rscript bench/scaling.R [--shapes=cattle,random] [--sizes=1e5,1e6]
#                           [--timeout=300] [--only=inbreeding,precision]
# Each call runs once, in a fresh R process (callr) given the pedigree in
# a temporary file and stopped after `timeout` seconds (shown as "> t").
# The table is printed as Markdown at the end.

bench_dir <- local({
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", args[grepl("^--file=", args)])
  normalizePath(dirname(file[1]))
})
source(file.path(bench_dir, "harness.R"))
source(file.path(bench_dir, "cattle.R"))
source(file.path(bench_dir, "random_mating.R"))

shapes <- option_text("shapes", c("cattle", "random"))
sizes <- option("sizes", c(1e5, 1e6))
timeout <- option("timeout", 300)
only <- option_text("only", NULL)

# A pedigree with sexes and birth years (cattle: its calving years;
# random mating: one "year" per 2,000 births).
shape_pedigree <- function(shape, n) {
  if (shape == "random") {
    ped <- random_mating_pedigree(n, seed = 1)
    ped$born <- (ped$id - 1L) %/% 2000L
    return(ped)
  }
  ped <- cattle_pedigree(n, seed = 1)
  set.seed(2)
  ped$sex <- ifelse(ped$id %in% ped$sire, "M",
                    ifelse(ped$id %in% ped$dam, "F", sample(c("M", "F"), nrow(ped), TRUE)))
  # Birth years back from the order of birth (calves of a year together).
  first <- min(which(!is.na(ped$dam) | !is.na(ped$sire)))
  per_year <- max(1, ceiling((nrow(ped) - first + 1) / 25))
  ped$born <- ifelse(seq_len(nrow(ped)) < first, -3L,
                     (seq_len(nrow(ped)) - first) %/% per_year)
  ped
}

# The calls, as text evaluated with `ped`, `young` (ids of the 1,000
# youngest), `reference` (logical, the same animals), `bulls` (the 10
# founder sires with the most offspring) and `records` (a record for each
# of the young) in scope.
calls <- c(
  inbreeding = "inbreeding(ped)",
  precision = "precision(ped)",
  inbreeding_x = "inbreeding(ped, chromosome = 'X', sex = 'sex', heterogametic = 'M')",
  precision_x = "precision(ped, chromosome = 'X', sex = 'sex', heterogametic = 'M')",
  relatedness_among = "relatedness(ped, among = young)",
  relatedness_x_among = paste("relatedness(ped, among = young, chromosome = 'X',",
                              "sex = 'sex', heterogametic = 'M')"),
  relatedness_factor = "relatedness_factor(ped)",
  relatedness_product = "relatedness_product(ped, x = rep(1, nrow(ped)))",
  dominance_among = "dominance(ped, among = young)",
  prepare_pedigree = "prepare_pedigree(ped[c('id', 'dam', 'sire')])",
  pedigree_ancestors = "pedigree_ancestors(ped, ids = young)",
  pedigree_completeness = "pedigree_completeness(ped)",
  ancestral_inbreeding = "ancestral_inbreeding(ped)",
  partial_inbreeding = "partial_inbreeding(ped, ancestors = bulls)",
  effective_size = "effective_size(ped, reference = reference)",
  founder_contributions = "founder_contributions(ped, reference = reference)",
  generation_intervals = "generation_intervals(ped, born = 'born', sex = 'sex')",
  pedigree_summary = "pedigree_summary(ped, born = 'born', reference = reference)",
  pedigree_lmer = "pedigree_lmer(y ~ 1 + (1 | animal), data = records, pedigree = ped)"
)
if (!is.null(only)) calls <- calls[names(calls) %in% only]

# One call in a fresh process: CPU seconds (user + system), or NA when it
# failed or ran out of time (with the reason).
run_call <- function(file, text) {
  result <- tryCatch(
    callr::r(function(file, text) {
      suppressPackageStartupMessages(library(kinwise))
      kinwise_threads(1)
      env <- readRDS(file)
      invisible(gc())
      t <- system.time(eval(parse(text = text)[[1]], env))
      t[["user.self"]] + t[["sys.self"]]
    }, args = list(file = file, text = text), timeout = timeout),
    error = function(e) structure(NA_real_, reason = conditionMessage(e))
  )
  result
}

results <- list()
for (shape in shapes) {
  for (n in sizes) {
    ped <- shape_pedigree(shape, n)
    young <- utils::tail(ped$id, 1000)
    founders <- ped$id[is.na(ped$dam) & is.na(ped$sire)]
    use <- table(factor(ped$sire[ped$sire %in% founders], levels = founders))
    bulls <- as.integer(names(sort(use, decreasing = TRUE))[seq_len(min(10, length(use)))])
    env <- new.env()
    env$ped <- ped
    env$young <- young
    env$reference <- ped$id %in% young
    env$bulls <- bulls
    set.seed(3)
    env$records <- data.frame(animal = young, y = stats::rnorm(length(young)))
    file <- tempfile(fileext = ".rds")
    saveRDS(env, file)
    for (name in names(calls)) {
      cpu <- run_call(file, calls[[name]])
      reason <- attr(cpu, "reason")
      cat(sprintf("%-7s %9.0f %-22s %s\n", shape, n, name,
                  if (is.na(cpu)) paste("failed:", substr(reason, 1, 60)) else sprintf("%.2f s", cpu)))
      results[[length(results) + 1L]] <- data.frame(shape = shape, n = n, call = name,
                                                    cpu = as.numeric(cpu))
    }
    unlink(file)
  }
}
table <- do.call(rbind, results)

# Markdown: per shape, each call's CPU at both sizes, relative to
# inbreeding() at the same size, and the growth factor.
cat(sprintf("\n%s, one thread, CPU seconds of one run (timeout %g s)\n",
            format(Sys.time(), tz = "UTC", usetz = TRUE), timeout))
show <- function(x, digits = 2) ifelse(is.na(x), "—", formatC(x, digits = digits, format = "f"))
for (shape in shapes) {
  part <- table[table$shape == shape, ]
  small <- min(sizes)
  large <- max(sizes)
  at <- function(size) part[part$n == size, ]
  base_small <- at(small)$cpu[at(small)$call == "inbreeding"]
  base_large <- at(large)$cpu[at(large)$call == "inbreeding"]
  cat(sprintf("\n%s: %g and %g animals\n\n", shape, small, large))
  cat("| function | CPU s small | x inbreeding | CPU s large | x inbreeding | growth |\n")
  cat("|---|---|---|---|---|---|\n")
  for (name in names(calls)) {
    a <- at(small)$cpu[at(small)$call == name]
    b <- at(large)$cpu[at(large)$call == name]
    cat(sprintf("| %s | %s | %s | %s | %s | %s |\n", name, show(a), show(a / base_small, 1),
                show(b), show(b / base_large, 1), show(b / a, 1)))
  }
}
