# partial_inbreeding() for ancestors with many descendants, computed in
# pieces (memory linear in the descendants), on the cattle-like pedigree
# of bench/cattle.R: the `k` founder bulls with the most offspring.
#
# Usage: Rscript bench/partial.R [--n=100000] [--k=10]
# kinwise is taken from the library path. One thread; CPU and wall seconds
# of one run, and the peak resident memory of the process.

bench_dir <- local({
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", args[grepl("^--file=", args)])
  normalizePath(dirname(file[1]))
})
source(file.path(bench_dir, "harness.R"))
source(file.path(bench_dir, "cattle.R"))
suppressPackageStartupMessages(library(kinwise))
kinwise_threads(1)

n <- option("n", 1e5)
k <- option("k", 10)

ped <- cattle_pedigree(n, seed = 1)
founders <- ped$id[is.na(ped$dam) & is.na(ped$sire)]
use <- table(factor(ped$sire[ped$sire %in% founders], levels = founders))
bulls <- as.integer(names(sort(use, decreasing = TRUE))[seq_len(k)])

t <- system.time(partial <- partial_inbreeding(ped, ancestors = bulls))
# Descendants of the bulls (ids in birth order, parents first).
from_bulls <- ped$id %in% bulls
for (i in seq_len(nrow(ped))) {
  from_bulls[i] <- from_bulls[i] || isTRUE(from_bulls[ped$dam[i]]) ||
    isTRUE(from_bulls[ped$sire[i]])
}
f <- inbreeding(ped)
cat(sprintf("cattle-like %d animals, %d founder bulls: cpu %.2f s, wall %.2f s\n", nrow(ped), k,
            t[["user.self"]] + t[["sys.self"]], t[["elapsed"]]))
cat(sprintf("descendants of the bulls: %d; with some partial inbreeding: %d; largest row sum %.4f (F %.4f)\n",
            sum(from_bulls), sum(rowSums(partial != 0) > 0), max(rowSums(partial)), max(f)))
cat(sprintf("process peak: %.0f MB\n", peak_mb()))

# The whole dense computation on the founders and the first animals born
# (as many descendants as fit comfortably), which need only their own
# ancestors: the same rows.
last <- min(which(!is.na(ped$dam) | !is.na(ped$sire))) - 1L + option("fits", 8000)
first <- seq_len(min(nrow(ped), last))
old <- options(kinwise.partial_dense_size = Inf)
whole <- partial_inbreeding(ped[first, ], ancestors = bulls)
options(old)
cat(sprintf("first %d animals (%d descendants), dense whole against the pieces: largest difference %.3g\n",
            length(first), sum(from_bulls[first]), max(abs(whole - partial[first, ]))))
