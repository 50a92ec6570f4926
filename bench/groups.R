# precision() with genetic groups and with metafounders against precision()
# without them, on a cattle-like pedigree (bench/cattle.R): every unknown
# parent is put in one of 20 groups (or metafounders) by its offspring's
# place in the pedigree, which follows birth order.
#
# Usage: R_LIBS=<library with kinwise> Rscript bench/groups.R [--n=1000000] [--reps=3]
#        [--threads=1]
# Prints CPU (user + system) and elapsed seconds, medians over the
# repetitions, and the ratios to the plain inverse.

bench_dir <- local({
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", args[grepl("^--file=", args)])
  normalizePath(dirname(file[1]))
})
source(file.path(bench_dir, "cattle.R"))
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), commandArgs(TRUE), value = TRUE)
  if (length(hit)) as.numeric(sub("^--[^=]+=", "", hit[1])) else default
}
n <- option("n", 1e6)
reps <- option("reps", 3)
suppressMessages(library(kinwise))
kinwise_threads(option("threads", 1))

plain <- cattle_pedigree(n)
# Groups as negative numbers keep the columns numeric, as in the plain case.
g <- 20L
bucket <- -as.integer(ceiling(seq_len(nrow(plain)) * g / nrow(plain)))
grouped <- plain
grouped$dam[is.na(grouped$dam)] <- bucket[is.na(grouped$dam)]
grouped$sire[is.na(grouped$sire)] <- bucket[is.na(grouped$sire)]
groups <- -seq_len(g)
gamma <- 0.2 * diag(g) + 0.3 + outer(seq_len(g), seq_len(g), function(a, b) 0.01 * pmin(a, b))
dimnames(gamma) <- list(groups, groups)
cat(sprintf("%d animals, %d unknown parents in %d groups\n", nrow(plain),
            sum(is.na(plain$dam)) + sum(is.na(plain$sire)), g))

# Minor page faults of this process so far (Linux; NA elsewhere): on a
# machine where a fresh page costs microseconds, they tell how much of a
# call is spent on memory that it touches for the first time.
page_faults <- function() {
  stat <- tryCatch(readLines("/proc/self/stat", warn = FALSE), error = function(e) "")
  fields <- strsplit(sub("^.*\\) ", "", stat), " ")[[1]]
  if (length(fields) < 8) NA_real_ else as.numeric(fields[8])
}
# One untimed call first: what a call finds in memory depends on what ran
# before it, so each case is timed in its own steady state.
timed <- function(run) {
  invisible(run())
  runs <- replicate(reps, {
    gc()
    faults <- page_faults()
    t0 <- proc.time()
    r <- run()
    t1 <- proc.time() - t0
    faults <- page_faults() - faults
    rm(r)
    c(cpu = t1[["user.self"]] + t1[["sys.self"]], elapsed = t1[["elapsed"]],
      faults = faults)
  })
  apply(runs, 1, stats::median)
}

base <- timed(function() precision(plain))
with_groups <- timed(function() precision(grouped, groups = groups))
with_metafounders <- timed(function() precision(grouped, metafounders = gamma))
rows <- rbind(plain = base, groups = with_groups, metafounders = with_metafounders)
out <- data.frame(case = rownames(rows), cpu = rows[, "cpu"], elapsed = rows[, "elapsed"],
                  cpu_ratio = rows[, "cpu"] / base[["cpu"]], page_faults = rows[, "faults"])
print(out, row.names = FALSE, digits = 3)
