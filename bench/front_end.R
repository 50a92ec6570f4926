# The R around the native routines: inbreeding() and precision() on a data
# frame of character ids against the same calls on integer parent
# positions, and one call on 1,000 animals against the peers.
#
#   R_LIBS=LIB Rscript bench/front_end.R [--sizes=3e5,1e6] [--small=1000]
#
# One process, one thread; medians of 5 for the large pedigrees, the two
# calls of a ratio taking turns so that a busy machine slows both alike; of
# 15 batches of calls for the small one. cpu = user + system of this
# process.
# Peers (pedigreemm, pedigreeTools, nadiv) come from bench/work/lib
# (Rscript bench/install_peers.R) or the site library; a missing one is
# left out.

bench_dir <- local({
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", args[grepl("^--file=", args)])
  normalizePath(dirname(file[1]))
})
source(file.path(bench_dir, "cattle.R"))
.libPaths(c(.libPaths(), file.path(bench_dir, "work", "lib")))
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), commandArgs(TRUE), value = TRUE)
  if (length(hit)) as.numeric(strsplit(sub("^--[^=]+=", "", hit[1]), ",")[[1]]) else default
}
suppressPackageStartupMessages(library(kinwise))
kinwise_threads(1)

timed <- function(f, runs = 3, calls = 1) {
  el <- cpu <- numeric(runs)
  for (r in seq_len(runs)) {
    gc()
    t <- system.time(for (i in seq_len(calls)) value <- f(), gcFirst = FALSE)
    el[r] <- t[["elapsed"]] / calls
    cpu[r] <- (t[["user.self"]] + t[["sys.self"]]) / calls
  }
  list(value = value, elapsed = stats::median(el), cpu = stats::median(cpu))
}
# Two calls timed in turns, each after a collection; a call's previous
# value is dropped before it runs again.
paired <- function(f, g, runs = 5) {
  calls <- list(f, g)
  el <- cpu <- matrix(0, 2, runs)
  values <- vector("list", 2)
  for (r in seq_len(runs)) {
    for (k in 1:2) {
      values[k] <- list(NULL)
      gc()
      t <- system.time(value <- calls[[k]](), gcFirst = FALSE)
      el[k, r] <- t[["elapsed"]]
      cpu[k, r] <- t[["user.self"]] + t[["sys.self"]]
      values[[k]] <- value
      rm(value)
    }
  }
  lapply(1:2, function(k) {
    list(value = values[[k]], elapsed = stats::median(el[k, ]), cpu = stats::median(cpu[k, ]))
  })
}
line <- function(label, t, unit = "s", scale = 1) {
  cat(sprintf("  %-50s elapsed %9.4f %s  cpu %9.4f %s\n", label, t$elapsed * scale, unit,
              t$cpu * scale, unit))
}
ratio <- function(label, a, b) {
  cat(sprintf("  RATIO %-44s cpu %5.2fx  elapsed %5.2fx\n", label, a$cpu / b$cpu,
              a$elapsed / b$elapsed))
}
as_text <- function(x) ifelse(is.na(x), "0", sprintf("A%07d", x))

for (n in option("sizes", c(3e5, 1e6))) {
  ped <- cattle_pedigree(n)
  text <- data.frame(id = as_text(ped$id), dam = as_text(ped$dam), sire = as_text(ped$sire),
                     stringsAsFactors = FALSE)
  cat(sprintf("cattle-like pedigree of %d\n", nrow(ped)))
  both <- paired(function() inbreeding(mom = ped$dam, dad = ped$sire),
                 function() inbreeding(text))
  int_f <- both[[1]]
  txt_f <- both[[2]]
  line("inbreeding(mom =, dad =) integer positions", int_f)
  line("inbreeding(data frame of character ids)", txt_f)
  stopifnot(identical(unname(txt_f$value), int_f$value))
  ratio("inbreeding: character ids / integer parents", txt_f, int_f)
  rm(int_f, txt_f, both)
  both <- paired(function() precision(mom = ped$dam, dad = ped$sire, format = "triplets"),
                 function() precision(text))
  trip <- both[[1]]
  gen <- both[[2]]
  rm(both)
  line("precision(mom =, dad =, format = \"triplets\")", trip)
  line("precision(data frame of character ids), general", gen)
  ratio("precision: general from ids / triplets", gen, trip)
  rm(gen, trip, ped, text)
  cat("\n")
}

small <- option("small", 1000)
ped <- cattle_pedigree(small)
text <- data.frame(id = as_text(ped$id), dam = as_text(ped$dam), sire = as_text(ped$sire),
                   stringsAsFactors = FALSE)
na_text <- function(x) ifelse(x == "0", NA, x)
cat(sprintf("one call on %d animals (character ids), per call\n", nrow(ped)))
calls <- 20
# The peer's own pedigree object is built inside each timed call.
peer_pedigree <- function(pkg) {
  getExportedValue(pkg, "pedigree")(sire = na_text(text$sire), dam = na_text(text$dam),
                                    label = text$id)
}
nadiv_pedigree <- function() {
  data.frame(ID = text$id, Dam = na_text(text$dam), Sire = na_text(text$sire))
}
peers_f <- list(
  pedigreemm = function() pedigreemm::inbreeding(peer_pedigree("pedigreemm")),
  pedigreeTools = function() pedigreeTools::inbreeding(peer_pedigree("pedigreeTools")),
  nadiv = function() nadiv::makeDiiF(nadiv_pedigree())$f
)
peers_q <- list(
  pedigreemm = function() pedigreemm::getAInv(peer_pedigree("pedigreemm")),
  pedigreeTools = function() pedigreeTools::getAInv(peer_pedigree("pedigreeTools")),
  nadiv = function() nadiv::makeAinv(nadiv_pedigree(), det = FALSE)$Ainv
)
small_case <- function(label, mine, peers) {
  t <- timed(mine, runs = 15, calls = calls)
  line(sprintf("kinwise::%s", label), t, "ms", 1000)
  best <- NULL
  for (peer in names(peers)) {
    if (!requireNamespace(peer, quietly = TRUE)) next
    p <- suppressWarnings(suppressMessages(timed(peers[[peer]], runs = 15, calls = calls)))
    line(sprintf("%s", peer), p, "ms", 1000)
    if (is.null(best) || p$cpu < best$cpu) best <- c(p, name = peer)
  }
  if (!is.null(best)) ratio(sprintf("%s / fastest peer (%s)", label, best$name), t, best)
}
small_case("inbreeding", function() inbreeding(text), peers_f)
small_case("precision", function() precision(text), peers_q)
