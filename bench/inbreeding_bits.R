# Saves the inbreeding coefficients and the inverse's triplets of a set of
# pedigrees (random ones with selfing and one parent known, shuffled, deeper
# than 53 generations, the deep closed line, a cattle-like one), with 1 and 2
# threads, or compares them with a saved set, bit for bit.
#   Rscript bench/inbreeding_bits.R save DIR      # with the build to compare against
#   Rscript bench/inbreeding_bits.R compare DIR   # after a change
args <- commandArgs(TRUE)
stopifnot(length(args) == 2, args[1] %in% c("save", "compare"))
mode <- args[1]
dir <- args[2]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))
source(file.path(bench_dir, "cattle.R"))
source(file.path(bench_dir, "deep_pedigree.R"))
library(kinwise)

# Each individual draws its parents among those before it; some parents are
# unknown, some selfed; rows shuffled when asked.
random_pedigree <- function(n, seed, unknown = 0.2, selfing = 0.1, shuffle = TRUE,
                            founders = 20) {
  set.seed(seed)
  k <- seq_len(n)
  pick <- function() ifelse(k <= founders, NA_integer_, as.integer(ceiling(stats::runif(n) * (k - 1))))
  dam <- pick()
  sire <- pick()
  selfed <- stats::runif(n) < selfing
  sire[selfed] <- dam[selfed]
  dam[stats::runif(n) < unknown] <- NA_integer_
  sire[stats::runif(n) < unknown] <- NA_integer_
  ped <- data.frame(id = k, dam = dam, sire = sire)
  if (shuffle) ped <- ped[sample.int(n), ]
  ped
}

# Recent parents only, so that paths run far deeper than 53 generations.
chain_pedigree <- function(n, seed, span = 30, selfing = 0.1) {
  set.seed(seed)
  k <- seq_len(n)
  back <- function() pmax(1L, k - as.integer(ceiling(stats::runif(n) * span)))
  dam <- ifelse(k <= 5, NA_integer_, back())
  sire <- ifelse(k <= 5, NA_integer_, back())
  selfed <- stats::runif(n) < selfing
  sire[selfed] <- dam[selfed]
  sire[stats::runif(n) < 0.05] <- NA_integer_
  data.frame(id = k, dam = dam, sire = sire)
}

cases <- list(
  random_small = random_pedigree(500, 1),
  random_selfing = random_pedigree(20000, 2, selfing = 0.3),
  random_one_parent = random_pedigree(20000, 3, unknown = 0.45),
  random_ordered = random_pedigree(20000, 4, shuffle = FALSE),
  chain_deep = chain_pedigree(3000, 5),
  simulated_selfing = make_pedigree("selfing", 30000),
  simulated_partial = make_pedigree("partial", 30000),
  simulated_shuffled = make_pedigree("shuffled", 30000),
  simulated_deep = make_pedigree("deep", 20000),
  closed_line = deep_closed_line(),
  cattle = cattle_pedigree(1e6)
)

dir.create(dir, showWarnings = FALSE, recursive = TRUE)
bad <- 0
for (name in names(cases)) {
  ped <- cases[[name]]
  for (threads in 1:2) {
    options(kinwise.threads = threads)
    tri <- precision(ped, format = "triplets")
    f <- inbreeding(ped)
    parts <- list(i = tri$i, j = tri$j, x = tri$x, f = unname(tri$f), f_alone = unname(f))
    for (part in names(parts)) {
      file <- file.path(dir, sprintf("%s.%d.%s", name, threads, part))
      value <- parts[[part]]
      if (mode == "save") {
        con <- file(file, "wb")
        writeBin(length(value), con)
        writeBin(value, con)
        close(con)
      } else {
        con <- file(file, "rb")
        len <- readBin(con, "integer", 1)
        saved <- readBin(con, typeof(value), len)
        close(con)
        if (!identical(saved, value)) {
          bad <- bad + 1
          cat("DIFFERS:", name, threads, part, "\n")
        }
      }
    }
  }
  cat(sprintf("%-20s n = %7d  %s\n", name, nrow(ped), if (mode == "save") "saved" else "checked"))
}
if (mode == "compare") {
  cat(if (bad == 0) "all identical\n" else sprintf("%d parts differ\n", bad))
  if (bad > 0) quit(status = 1)
}
