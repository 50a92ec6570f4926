# Pedigree statistics on a cattle-like pedigree (bench/cattle.R) with the
# reference population of the last birth year: times of completeness,
# ancestral inbreeding and effective size against inbreeding() (their
# ratio), of founder_contributions() (fe, fa, fg), and, at a smaller size,
# against purgeR.
#
#   Rscript bench/stats.R [n] [purgeR n]
#   (defaults 1e6 and 2e4; a purgeR n of 0 skips purgeR)
#
# kinwise is taken from the library path (R_LIBS); CPU is user + sys.

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
n_purger <- if (length(args) >= 2) as.numeric(args[2]) else 2e4

here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(file[1]))
})
source(file.path(here, "harness.R"))
source(file.path(here, "cattle.R"))
library(kinwise)


# The last birth year: cattle_pedigree() gives about n / 28 calves a year,
# with ids in birth order.
last_year <- function(ped) {
  calves <- max(10L, as.integer(ceiling(nrow(ped) / 28)))
  seq_len(nrow(ped)) > nrow(ped) - calves
}

report <- function(label, t, base = NULL) {
  ratio <- if (is.null(base)) "" else sprintf("  ratio to inbreeding() %.2f (CPU)", t[["cpu"]] / base[["cpu"]])
  cat(sprintf("%-34s CPU %7.2f s  elapsed %7.2f s%s\n", label, t[["cpu"]], t[["elapsed"]], ratio))
}

ped <- cattle_pedigree(n)
reference <- last_year(ped)
cat(sprintf("cattle pedigree: %d animals, reference %d (last birth year); medians of 3\n",
            nrow(ped), sum(reference)))
base <- timed_median(function() inbreeding(ped))
report("inbreeding()", base)
report("pedigree_completeness()", timed_median(function() pedigree_completeness(ped)), base)
report("ancestral_inbreeding()", timed_median(function() ancestral_inbreeding(ped)), base)
report("effective_size()", timed_median(function() effective_size(ped, reference = reference)), base)
origin <- NULL
t <- timed_median(function() origin <<- founder_contributions(ped, reference = reference), times = 1)
report("founder_contributions() (once)", t)
cat(sprintf("  fe %.2f, fa %.2f (at least %.2f; %d main ancestors), fg %.2f; %d founders, %d ancestors\n",
            origin$fe, origin$fa, origin$fa_lower, sum(!is.na(origin$contributions$marginal)),
            origin$fg, origin$founders, origin$ancestors))

if (n_purger > 0 && requireNamespace("purgeR", quietly = TRUE)) {
  small <- cattle_pedigree(n_purger)
  small$reference <- last_year(small)
  form <- data.frame(id = small$id, dam = ifelse(is.na(small$dam), 0L, small$dam),
                     sire = ifelse(is.na(small$sire), 0L, small$sire),
                     reference = small$reference)
  cat(sprintf("\nagainst purgeR at %d animals, reference %d (one run each)\n", nrow(small),
              sum(small$reference)))
  pair <- function(label, ours, theirs) {
    a <- timed_median(ours, times = 1)
    b <- timed_median(theirs, times = 1)
    cat(sprintf("%-28s kinwise CPU %7.2f s, purgeR CPU %8.2f s (%.0fx)\n", label,
                a[["cpu"]], b[["cpu"]], b[["cpu"]] / max(a[["cpu"]], 1e-3)))
  }
  pair("inbreeding", function() inbreeding(small[1:3]), function() purgeR::ip_F(form))
  withF <- purgeR::ip_F(form)
  pair("equivalent generations", function() pedigree_completeness(small[1:3]),
       function() purgeR::pop_t(form))
  pair("ancestral inbreeding", function() ancestral_inbreeding(small[1:3]),
       function() purgeR::ip_Fa(withF, Fcol = "Fi"))
  pair("fe and fa", function() founder_contributions(small[1:3], reference = small$reference),
       function() purgeR::pop_Nancestors(form, "reference", skip_Ng = TRUE))
  ours <- founder_contributions(small[1:3], reference = small$reference)
  theirs <- purgeR::pop_Nancestors(form, "reference", skip_Ng = TRUE)
  cat(sprintf("  fe %.9g / %.9g, fa %.9g / %.9g (kinwise / purgeR)\n", ours$fe, theirs$Nfe,
              ours$fa, theirs$Nae))
}
