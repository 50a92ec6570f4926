# relatedness(among = ) against a plain C loop of Colleau's method on the
# same cut pedigree (bench/blocks_kernel.c, compiled into bench/work/blocks
# with R CMD SHLIB), and against the whole matrix then subset.
#
#   R_LIBS=LIB Rscript bench/blocks.R [--n=300000] [--k=3000] [--small=15000] [--ks=9000]
#
# One process, one thread (kinwise_threads(1)); each time is the median of 3
# runs, cpu = user + system of this process. Peak memory: the rise of the
# peak resident size (VmHWM, reset through /proc/self/clear_refs) above the
# resident size before the call.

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
suppressPackageStartupMessages(library(kinwise))
kinwise_threads(1)

kernel_dir <- file.path(bench_dir, "work", "blocks")
dir.create(kernel_dir, recursive = TRUE, showWarnings = FALSE)
invisible(file.copy(file.path(bench_dir, "blocks_kernel.c"), kernel_dir, overwrite = TRUE))
local({
  old <- setwd(kernel_dir)
  on.exit(setwd(old))
  out <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "blocks_kernel.c"),
                 stdout = TRUE, stderr = TRUE)
  if (!file.exists(paste0("blocks_kernel", .Platform$dynlib.ext))) stop(paste(out, collapse = "\n"))
})
dyn.load(file.path(kernel_dir, paste0("blocks_kernel", .Platform$dynlib.ext)))

status_kb <- function(field) {
  line <- grep(sprintf("^%s:", field), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
reset_peak <- function() try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)

# Median of 3 (elapsed and cpu apart) and the peak memory rise of the last run.
timed <- function(expr_fun, runs = 3) {
  el <- cpu <- numeric(runs)
  for (r in seq_len(runs)) {
    value <- NULL
    gc()
    reset_peak()
    base <- status_kb("VmRSS")
    t <- system.time(value <- expr_fun(), gcFirst = FALSE)
    rise <- (status_kb("VmHWM") - base) / 1024
    el[r] <- t[["elapsed"]]
    cpu[r] <- t[["user.self"]] + t[["sys.self"]]
    if (r < runs) rm(value)
  }
  list(value = value, elapsed = stats::median(el), cpu = stats::median(cpu), rise_mb = rise)
}

# The chosen animals and their ancestors, in the pedigree's own (birth)
# order, with the Mendelian sampling variances from kinwise's inbreeding.
cut_for <- function(ped, chosen) {
  keep <- logical(nrow(ped))
  front <- match(chosen, ped$id)
  keep[front] <- TRUE
  mom <- match(ped$dam, ped$id)
  dad <- match(ped$sire, ped$id)
  while (length(front)) {
    p <- c(mom[front], dad[front])
    p <- unique(p[!is.na(p) & !keep[p]])
    keep[p] <- TRUE
    front <- p
  }
  rows <- which(keep)
  renumber <- integer(nrow(ped))
  renumber[rows] <- seq_along(rows)
  m <- renumber[mom[rows]]
  d <- renumber[dad[rows]]
  f <- inbreeding(mom = m, dad = d)
  sampling <- ifelse(is.na(m) & is.na(d), 1,
              ifelse(is.na(m) | is.na(d), 0.75 - ifelse(is.na(m), f[d], f[m]) * 0.25,
                     0.5 - (f[m] + f[d]) * 0.25))
  sampling[is.na(sampling)] <- 1
  list(mom = m, dad = d, sampling = sampling, chosen = renumber[match(chosen, ped$id)])
}

line <- function(label, t) {
  cat(sprintf("  %-52s elapsed %7.2f s  cpu %7.2f s  peak rise %6.0f MB\n",
              label, t$elapsed, t$cpu, t$rise_mb))
}
ratio <- function(label, a, b) {
  cat(sprintf("  RATIO %-46s cpu %5.2fx  elapsed %5.2fx\n", label, a$cpu / b$cpu,
              a$elapsed / b$elapsed))
}

n <- option("n", 3e5)
k <- option("k", 3000)
ped <- cattle_pedigree(n)
chosen <- utils::tail(ped$id, k)
cut <- cut_for(ped, chosen)
cat(sprintf("cattle-like pedigree of %d, the %d youngest chosen: %d kept with their ancestors\n",
            nrow(ped), k, length(cut$mom)))
floor_t <- timed(function() .Call("colleau_block_floor", cut$mom, cut$dad, cut$sampling, cut$chosen))
line("C loop (Colleau) on the cut pedigree", floor_t)
mine <- timed(function() relatedness(ped, among = chosen))
line("relatedness(among =)", mine)
cat(sprintf("  max |difference| %.1e\n", max(abs(unname(mine$value) - floor_t$value))))
ratio("relatedness(among =) / C loop", mine, floor_t)
rm(mine, floor_t)

small <- option("small", 15000)
ks <- option("ks", 9000)
ped <- cattle_pedigree(small)
set.seed(7)
chosen <- sample(ped$id, ks)
cat(sprintf("\ncattle-like pedigree of %d, %d chosen at random\n", nrow(ped), ks))
whole <- timed(function() {
  a <- relatedness(ped)
  a[as.character(chosen), as.character(chosen)]
})
line("relatedness(ped)[chosen, chosen]", whole)
mine <- timed(function() relatedness(ped, among = chosen))
line("relatedness(among =)", mine)
cat(sprintf("  max |difference| %.1e\n", max(abs(mine$value - whole$value))))
ratio("relatedness(among =) / whole then subset", mine, whole)
