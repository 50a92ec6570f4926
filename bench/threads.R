# Threads: kinwise with 1 and 2 threads (and pedigreemm where installed) on
# the 10-generation and the cattle-like pedigree, each time in a fresh
# process, with the machine's load at every measurement.
#
#   Rscript bench/threads.R [--jobs=inverse,inbreeding,dense]
#       [--shapes=gen10,cattle] [--sparse=100000,1000000] [--dense=10000,20000]
#       [--threads=1,2] [--reps=3] [--no-install] [--out=bench/results/threads]
#       [--profile]   (depth profiles and the on-paper speed-ups only)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
source(file.path(bench_dir, "cattle.R"))

args <- commandArgs(TRUE)
flag <- function(name) any(args == paste0("--", name))
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) strsplit(sub("^[^=]*=", "", hit[1]), ",")[[1]] else default
}
jobs <- option("jobs", c("inverse", "inbreeding", "dense"))
shapes <- option("shapes", c("gen10", "cattle"))
sparse_n <- as.numeric(option("sparse", c(1e5, 1e6)))
dense_n <- as.numeric(option("dense", c(1e4, 2e4)))
threads <- as.integer(option("threads", c(1, 2)))
reps <- as.integer(option("reps", 3))
out_dir <- option("out", file.path(bench_dir, "results", "threads"))
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
repo <- normalizePath(file.path(bench_dir, ".."))
commit <- tryCatch(system2("git", c("-C", shQuote(repo), "rev-parse", "--short", "HEAD"), stdout = TRUE),
                   error = function(e) "?")

if (!flag("no-install") && !flag("profile")) {
  dir.create(kinwise_lib, recursive = TRUE, showWarnings = FALSE)
  message("installing kinwise from the working tree into ", kinwise_lib)
  status <- system2("R", c("CMD", "INSTALL", "--no-docs", "-l", shQuote(kinwise_lib), shQuote(repo)),
                    stdout = file.path(work_dir, "kinwise-install.log"), stderr = file.path(work_dir, "kinwise-install.log"))
  if (status != 0) stop("installing kinwise failed; see bench/work/kinwise-install.log")
}

use_libraries()

bench_pedigree <- function(shape, n) {
  if (shape == "cattle") cattle_pedigree(n, seed = 1) else make_pedigree(shape, n, seed = 1)
}

load_average <- function() {
  if (!file.exists("/proc/loadavg")) return(NA_real_)
  as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
}

# One timed call in a fresh process: time, peak resident memory above the
# start (VmHWM after clear_refs) and a checksum of the result.
measure <- function(job, shape, n, method, nthreads) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(kinwise_lib)),
    sprintf("source(%s); source(%s)", deparse(file.path(bench_dir, "common.R")), deparse(file.path(bench_dir, "cattle.R"))),
    sprintf("ped <- if (%s == 'cattle') cattle_pedigree(%s, 1) else make_pedigree(%s, %s, 1)",
            deparse(shape), n, deparse(shape), n),
    sprintf("options(kinwise.threads = %dL)", nthreads),
    "suppressMessages(loadNamespace('kinwise'))",
    if (method == "pedigreemm") "suppressMessages(loadNamespace('pedigreemm')); p <- pedigreemm::pedigree(sire = ped$sire, dam = ped$dam, label = ped$id)",
    "invisible(gc()); try(writeLines('5', '/proc/self/clear_refs'), silent = TRUE)",
    "kb <- function(f) { s <- readLines('/proc/self/status'); as.numeric(gsub('[^0-9]', '', s[startsWith(s, f)])) }",
    "base <- kb('VmRSS:')",
    sprintf("t <- system.time(r <- %s)[['elapsed']]", switch(paste(job, method),
      "inverse kinwise" = "kinwise::precision(ped)",
      "inbreeding kinwise" = "kinwise::inbreeding(ped)",
      "dense kinwise" = "kinwise::relatedness(ped)",
      "inbreeding pedigreemm" = "pedigreemm::inbreeding(p)")),
    "x <- if (is.numeric(r)) sum(r) else sum(r@x)",
    "cat(t, (kb('VmHWM:') - base) / 1024, format(x, digits = 17), '\\n')"
  ), script)
  load <- load_average()
  out <- system2("Rscript", shQuote(script), stdout = TRUE, stderr = FALSE)
  v <- strsplit(trimws(out[length(out)]), " +")[[1]]
  data.frame(job = job, shape = shape, n = n, method = method, threads = nthreads,
             time = as.numeric(v[1]), peak_mb = as.numeric(v[2]), checksum = v[3],
             load = load, stringsAsFactors = FALSE)
}

# Individuals and traversals (distinct pairs of parents, first offspring)
# per generation depth; on paper, the speed-up of p workers if every
# traversal cost the same: traversals / sum over depths of ceiling(t_d / p).
depth_profile <- function(ped) {
  mom <- match(ped$dam, ped$id)
  dad <- match(ped$sire, ped$id)
  depth <- generation_depth(ped)
  both <- !is.na(mom) & !is.na(dad)
  key <- paste(pmin(mom, dad), pmax(mom, dad))
  first <- both & !duplicated(ifelse(both, key, paste0("x", seq_along(key))))
  levels <- sort(unique(depth))
  data.frame(depth = levels,
             individuals = as.vector(table(factor(depth, levels))),
             traversals = as.vector(table(factor(depth[first], levels))))
}

paper_speedup <- function(traversals, p) sum(traversals) / sum(ceiling(traversals / p))

profiles <- list()
for (shape in shapes) for (n in sparse_n) {
  prof <- depth_profile(bench_pedigree(shape, n))
  profiles[[length(profiles) + 1]] <- data.frame(shape = shape, n = n, depths = nrow(prof),
    traversals = sum(prof$traversals), largest_depth = max(prof$individuals),
    speedup_2 = paper_speedup(prof$traversals, 2), speedup_8 = paper_speedup(prof$traversals, 8),
    speedup_32 = paper_speedup(prof$traversals, 32),
    per_depth = paste(prof$individuals, collapse = " "))
}
profiles <- do.call(rbind, profiles)
print(profiles[, names(profiles) != "per_depth"])

results <- NULL
if (!flag("profile")) {
  plan <- NULL
  for (job in jobs) for (shape in shapes) for (n in if (job == "dense") dense_n else sparse_n) {
    plan <- rbind(plan, expand.grid(job = job, shape = shape, n = n, method = "kinwise",
                                    threads = threads, stringsAsFactors = FALSE))
    if (job == "inbreeding" && requireNamespace("pedigreemm", quietly = TRUE)) {
      plan <- rbind(plan, data.frame(job = job, shape = shape, n = n, method = "pedigreemm", threads = 1L))
    }
  }
  runs <- NULL
  # Repetitions interleaved, so that a change of load hits every method alike.
  for (r in seq_len(reps)) for (k in seq_len(nrow(plan))) {
    p <- plan[k, ]
    m <- measure(p$job, p$shape, p$n, p$method, p$threads)
    message(sprintf("%s %s n=%g %s threads=%d: %.2f s, +%.0f MB (load %.2f)",
                    m$job, m$shape, m$n, m$method, m$threads, m$time, m$peak_mb, m$load))
    runs <- rbind(runs, m)
  }
  results <- aggregate(cbind(time, peak_mb, load) ~ job + shape + n + method + threads,
                       data = runs, FUN = stats::median)
  results$checksums_agree <- vapply(seq_len(nrow(results)), function(k) {
    same <- runs$job == results$job[k] & runs$shape == results$shape[k] & runs$n == results$n[k] &
      runs$method == "kinwise"
    length(unique(runs$checksum[same])) <= 1L
  }, logical(1))
  one <- with(results[results$method == "kinwise" & results$threads == 1L, ],
              setNames(time, paste(job, shape, n)))
  results$vs_1_thread <- results$time / one[paste(results$job, results$shape, results$n)]
  results <- results[order(results$job, results$shape, results$n, results$method, results$threads), ]
  utils::write.csv(runs, file.path(out_dir, "runs.csv"), row.names = FALSE)
}

lines <- c("# Threads", "",
  sprintf("Command: `Rscript bench/threads.R %s`; %s; commit %s; %s; R %s.", paste(args, collapse = " "),
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
          commit,
          paste(parallel::detectCores(), "cores"), getRversion()), "",
  "## Generation-depth profiles and the speed-up they allow on paper", "",
  "Traversals: distinct pairs of parents (one traversal each); the on-paper speed-up of p workers",
  "counts every traversal as one unit of work: traversals / sum over depths of ceiling(t / p).", "",
  "| shape | n | depths | largest depth | traversals | 2 | 8 | 32 |", "|---|---|---|---|---|---|---|---|",
  sprintf("| %s | %s | %d | %s | %s | %.2f | %.2f | %.2f |", profiles$shape, format(profiles$n, big.mark = ",", scientific = FALSE),
          profiles$depths, format(profiles$largest_depth, big.mark = ","), format(profiles$traversals, big.mark = ","),
          profiles$speedup_2, profiles$speedup_8, profiles$speedup_32), "",
  "Individuals per depth:", "", sprintf("- %s %s: %s", profiles$shape, format(profiles$n, big.mark = ",", scientific = FALSE), profiles$per_depth))
if (!is.null(results)) {
  lines <- c(lines, "", "## Times (median of fresh processes)", "",
    "Load: the 1-minute load average when each run started (median); on a machine of 2 cores,",
    "anything above 2 means other work shared the cores and thread speed-ups are unreliable.", "",
    "| job | shape | n | method | threads | time (s) | / 1 thread | peak (MB) | load | same result |",
    "|---|---|---|---|---|---|---|---|---|---|",
    sprintf("| %s | %s | %s | %s | %d | %.2f | %.2f | %.0f | %.1f | %s |", results$job, results$shape,
            format(results$n, big.mark = ",", scientific = FALSE), results$method, results$threads, results$time,
            results$vs_1_thread, results$peak_mb, results$load, ifelse(results$checksums_agree, "yes", "NO")))
}
writeLines(lines, file.path(out_dir, "results.md"))
message("written ", file.path(out_dir, "results.md"))
