# Hand-off files: CPU time of write_precision(), read_precision() and
# write_pedigree() for a simulated pedigree of N animals (10 generations),
# set against precision() itself and against base R writing and reading
# the same triplets without checks, map or checksum (writeLines() of
# sprintf() lines, scan()). Medians of REPS runs.
#   Rscript bench/files.R [N] [REPS] [FOLDER]
# kinwise is taken from the library path (set R_LIBS for an installed copy).
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e5
reps <- if (length(args) >= 2) as.integer(args[2]) else 3L
folder <- if (length(args) >= 3) args[3] else tempdir()
suppressPackageStartupMessages(library(kinwise))

dams <- max(2, ceiling(n / 44))
ped <- simulate_pedigree(dams = dams, sires = max(1, ceiling(dams / 5)), family_size = 4,
                         n = n, seed = 1)[, c("id", "dam", "sire")]
file <- file.path(folder, "bench-files")

cpu <- function(expr) {
  expr <- substitute(expr)
  times <- vapply(seq_len(reps), function(r) {
    t <- system.time(eval(expr, parent.frame(3)), gcFirst = TRUE)
    t[["user.self"]] + t[["sys.self"]]
  }, numeric(1))
  stats::median(times)
}

P <- precision(ped)
lower <- Matrix::tril(P)
entries <- length(lower@x)
base_lines <- function() {
  T <- methods::as(lower, "TsparseMatrix")
  writeLines(sprintf("%d %d %.17g", T@i + 1L, T@j + 1L, T@x), file)
}
base_read <- function() scan(file, what = list(0L, 0L, 0), quiet = TRUE)

times <- c(
  precision = cpu(precision(ped)),
  base_write = cpu(base_lines()),
  base_read = cpu(base_read()),
  write_asreml = cpu(write_precision(P, file, "asreml")),
  read_asreml = cpu(read_precision(file, "asreml")),
  write_blupf90 = cpu(write_precision(P, file, "blupf90")),
  read_blupf90 = cpu(read_precision(file, "blupf90")),
  write_pedigree = cpu(write_pedigree(ped, file, "blupf90"))
)
cat(sprintf("%d animals, %d entries in the lower triangle, %d reps\n", nrow(ped), entries, reps))
for (k in names(times)) cat(sprintf("  %-15s %7.2f s\n", k, times[[k]]))
cat(sprintf("  ratios: write %.2fx, read %.2fx base R of the same lines\n",
            times[["write_asreml"]] / times[["base_write"]],
            times[["read_asreml"]] / times[["base_read"]]))
unlink(list.files(folder, "^bench-files", full.names = TRUE))
