# A deep closed line (100,000 animals, 20 generations of 5,000, 50 sires a
# generation, dams from the generation before): kinwise's inbreeding and
# inverse against pedigreemm::inbreeding and pedigreeTools::getAInv, one
# thread, medians of 3, CPU (user + sys) and elapsed seconds, and the ratios.
# The peers' pedigree objects are built outside the timed part.
#   Rscript bench/deep.R [n] [generations] [sires] [reps]
args <- as.numeric(commandArgs(TRUE))
n <- if (length(args) >= 1) args[1] else 100000
generations <- if (length(args) >= 2) args[2] else 20
sires <- if (length(args) >= 3) args[3] else 50
reps <- if (length(args) >= 4) args[4] else 3
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))
source(file.path(bench_dir, "deep_pedigree.R"))
.libPaths(c(peer_lib, .libPaths()))
library(kinwise)
options(kinwise.threads = 1)

ped <- deep_closed_line(n, generations, sires)
mom <- ped$dam
dad <- ped$sire
cat(sprintf("deep closed line: %d animals, %d generations, %d sires a generation\n",
            nrow(ped), generations, sires))

timed <- function(label, f) {
  invisible(gc())
  times <- vapply(seq_len(reps), function(r) {
    t <- system.time(f(), gcFirst = TRUE)
    c(cpu = t[["user.self"]] + t[["sys.self"]], elapsed = t[["elapsed"]])
  }, numeric(2))
  m <- apply(times, 1, stats::median)
  cat(sprintf("  %-44s cpu %7.3f s  elapsed %7.3f s\n", label, m[["cpu"]], m[["elapsed"]]))
  m
}

native_f <- function() {
  old <- options(kinwise.precision_triplets = FALSE)
  on.exit(options(old))
  .Call(kinwise:::`_kinwise_precision_cpp`, mom, dad)$f
}

have <- function(pkg) requireNamespace(pkg, quietly = TRUE)
res <- list()
res$native_f <- timed("kinwise native inbreeding (.Call)", native_f)
res$inbreeding <- timed("kinwise::inbreeding(mom, dad)", function() inbreeding(mom = mom, dad = dad))
res$native_inv <- timed("kinwise native inverse (.Call)",
                        function() .Call(kinwise:::`_kinwise_precision_cpp`, mom, dad))
res$precision <- timed("kinwise::precision(format = \"triplets\")",
                       function() precision(mom = mom, dad = dad, format = "triplets"))
f_ours <- unname(inbreeding(mom = mom, dad = dad))
if (have("pedigreemm")) {
  p <- pedigreemm::pedigree(sire = ped$sire, dam = ped$dam, label = ped$id)
  res$pedigreemm <- timed("pedigreemm::inbreeding", function() pedigreemm::inbreeding(p))
  cat(sprintf("  largest difference in F from pedigreemm: %.3g\n",
              max(abs(pedigreemm::inbreeding(p) - f_ours))))
}
if (have("pedigreeTools")) {
  q <- pedigreeTools::pedigree(sire = ped$sire, dam = ped$dam, label = ped$id)
  res$getAInv <- timed("pedigreeTools::getAInv", function() pedigreeTools::getAInv(q))
}

ratio <- function(a, b) {
  if (is.null(res[[a]]) || is.null(res[[b]])) return(invisible())
  r <- res[[a]] / res[[b]]
  cat(sprintf("  %-22s / %-14s cpu %5.2fx  elapsed %5.2fx\n", a, b, r[["cpu"]], r[["elapsed"]]))
}
cat("ratios (kinwise / peer; at or below 1 is the target):\n")
ratio("native_f", "pedigreemm")
ratio("inbreeding", "pedigreemm")
ratio("native_inv", "getAInv")
ratio("precision", "getAInv")
