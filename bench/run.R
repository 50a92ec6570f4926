# Benchmarks of kinwise against the pedigree packages on CRAN.
#
#   Rscript bench/run.R            full run (results in bench/results/)
#   Rscript bench/run.R --quick    small sizes only (bench/results/quick/)
#
# Options: --jobs=dense,inverse,inbreeding,store,floor  --peers=nadiv,...
#          --shapes=deep,wide,...  --budget=SECONDS (per measurement)
#          --no-install (use the kinwise already in bench/work/kinwise-lib)
#          --out=DIR (instead of bench/results or bench/results/quick)
# Peers are installed with Rscript bench/install_peers.R. See bench/README.md.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))

args <- commandArgs(TRUE)
flag <- function(name) any(args == paste0("--", name))
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) strsplit(sub("^[^=]*=", "", hit[1]), ",")[[1]] else default
}
quick <- flag("quick")
repo <- normalizePath(file.path(bench_dir, ".."))
out_dir <- file.path(bench_dir, "results", if (quick) "quick" else "")
out_dir <- option("out", sub("/$", "", out_dir))
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
task_dir <- file.path(work_dir, "tasks")
dir.create(task_dir, recursive = TRUE, showWarnings = FALSE)

cfg <- if (quick) list(
  dense_n = c(500, 1500), sparse_n = c(2000, 20000),
  dense_shapes = sim_shapes, sparse_shapes = c("gen10", "selfing", "partial", "shuffled"),
  real = c("warcolak", "pedCowsR", "minnbreast"), real_dense_max = 6000,
  store = list(n = 1000, newcomers = 100, generations = 3),
  budget = 30, mem_limit_mb = 4000
) else list(
  dense_n = c(2000, 5000, 10000, 20000), sparse_n = c(10000, 100000, 1000000),
  dense_shapes = sim_shapes, sparse_shapes = setdiff(sim_shapes, "deep"),
  real = c("warcolak", "pedCowsR", "minnbreast"), real_dense_max = 30000,
  store = list(n = 10000, newcomers = 1000, generations = 10),
  budget = 240, mem_limit_mb = 18000
)
cfg$budget <- as.numeric(option("budget", cfg$budget))
jobs <- option("jobs", c("floor", "dense", "inverse", "inbreeding", "store"))
shapes_wanted <- option("shapes", c(sim_shapes, real_shapes))

# --- kinwise from the working tree, and the memory-floor helper -------------
sh <- function(cmd, args) {
  status <- system2(cmd, args)
  if (!identical(as.integer(status), 0L)) stop(cmd, " failed with status ", status)
}
if (!flag("no-install")) {
  src <- file.path(work_dir, "src", "kinwise")
  unlink(src, recursive = TRUE)
  dir.create(src, recursive = TRUE)
  dir.create(kinwise_lib, showWarnings = FALSE)
  sh("sh", c("-c", shQuote(sprintf(
    "cd %s && tar --exclude=.git --exclude='*.o' --exclude='*.so' --exclude=bench -cf - . | tar -xf - -C %s",
    shQuote(repo), shQuote(src)))))
  message("installing kinwise from the working tree into ", kinwise_lib)
  sh("R", c("CMD", "INSTALL", "--no-docs", "--no-test-load", "-l", shQuote(kinwise_lib), shQuote(src),
            ">", shQuote(file.path(work_dir, "kinwise-install.log")), "2>&1"))
}
floor_so <- file.path(work_dir, "floor", "floor.so")
if (!file.exists(floor_so) || file.mtime(floor_so) < file.mtime(file.path(bench_dir, "floor.c"))) {
  dir.create(dirname(floor_so), showWarnings = FALSE)
  file.copy(file.path(bench_dir, "floor.c"), file.path(dirname(floor_so), "floor.c"), overwrite = TRUE)
  sh("sh", c("-c", shQuote(sprintf("cd %s && R CMD SHLIB -o floor.so floor.c > shlib.log 2>&1",
                                   shQuote(dirname(floor_so))))))
}

use_libraries()
have <- function(p) requireNamespace(p, lib.loc = c(kinwise_lib, peer_lib), quietly = TRUE)
if (!have("kinwise")) stop("kinwise is not installed in ", kinwise_lib)
peers <- Filter(have, option("peers", peer_names))
missing_peers <- setdiff(option("peers", peer_names), peers)
message("peers found: ", paste(peers, collapse = ", "),
        if (length(missing_peers)) paste0("; not installed: ", paste(missing_peers, collapse = ", ")))

# --- running one measurement ----------------------------------------------------
results <- list()
counter <- 0L

run_one <- function(task) {
  counter <<- counter + 1L
  task$out <- file.path(task_dir, sprintf("result-%04d.rds", counter))
  task$floor_so <- floor_so
  file <- file.path(task_dir, sprintf("task-%04d.rds", counter))
  saveRDS(task, file)
  unlink(task$out)
  limit <- task$budget * 2 + 120
  t0 <- Sys.time()
  status <- suppressWarnings(system2("Rscript", c(shQuote(file.path(bench_dir, "worker.R")), shQuote(file)),
                                     stdout = FALSE, stderr = file.path(task_dir, sprintf("stderr-%04d.txt", counter)),
                                     timeout = limit))
  wall <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  r <- if (file.exists(task$out)) readRDS(task$out) else
    list(job = task$job, shape = task$shape, n = task$n, method = task$method, label = NA_character_,
         rows = NA_integer_, reps = 0L, times = numeric(), time = NA_real_, peak_mb = NA_real_,
         diff = NA_real_, f_diff = NA_real_,
         status = if (identical(as.integer(status), 124L)) sprintf("timeout after %.0f s", wall) else
           sprintf("worker failed (status %s), see %s", status, basename(file)))
  r
}

skipped <- function(task, why) {
  list(job = task$job, shape = task$shape, n = task$n, method = task$method, label = NA_character_,
       rows = NA_integer_, reps = 0L, times = numeric(), time = NA_real_, peak_mb = NA_real_,
       diff = NA_real_, f_diff = NA_real_, status = paste("skipped:", why))
}

history <- list()
default_power <- c(dense = 2, inverse = 1.2, inbreeding = 1.2, floor = 2, store = 2)

# Estimate time and memory at n from the same method on the same shape at
# smaller sizes (power law through the last two points, or a default power).
estimate <- function(key, job, n) {
  if (job == "store") return(store_estimate(key, n))
  h <- history[[key]]
  if (is.null(h) || !nrow(h)) {
    # a real pedigree borrows the 10-generation shape's history
    h <- history[[sub("^(\\S+) \\S+ ", "\\1 gen10 ", key)]]
    if (is.null(h) || !nrow(h) || !any(h$n < n)) return(NULL)
    h <- h[h$n < n & !h$failed, , drop = FALSE]
    if (!nrow(h)) return(NULL)
  }
  if (any(h$failed)) return(list(failed = TRUE))
  last <- h[nrow(h), ]
  entry <- methods[[job]][[sub("^.* ", "", key)]]
  p <- if (!is.null(entry$power)) entry$power else default_power[[job]]
  if (nrow(h) >= 2) {
    prev <- h[nrow(h) - 1, ]
    if (prev$time > 0.5) p <- min(3, max(1, log(last$time / prev$time) / log(last$n / prev$n)))
  }
  list(failed = FALSE, time = last$time * (n / last$n)^p,
       mem = max(last$peak_mb, 1) * (n / last$n)^(if (job == "dense" || !is.null(entry$power)) 2 else 1))
}

# A batch method in the breeding simulation computes, every generation, a
# dense matrix of at least the living members: its dense time at that size,
# times the generations, is a lower bound.
store_estimate <- function(key, n) {
  method <- sub("^.* ", "", key)
  if (method %in% c("store", "store_get")) return(NULL)
  dense <- estimate(paste("dense gen10", method), "dense", n)
  if (is.null(dense) || isTRUE(dense$failed)) return(dense)
  list(failed = FALSE, time = dense$time * cfg$store$generations, mem = dense$mem)
}

measure_task <- function(job, shape, n, method, reps, extra = list()) {
  task <- c(list(job = job, shape = shape, n = n, method = method, reps = reps, seed = 1,
                 budget = cfg$budget, check = TRUE), extra)
  key <- paste(job, shape, method)
  est <- estimate(key, job, n)
  if (!is.null(est)) {
    if (est$failed) {
      r <- skipped(task, "failed at a smaller size")
    } else if (est$time > cfg$budget) {
      r <- skipped(task, sprintf("estimated %.0f s from smaller sizes", est$time))
    } else if (est$mem > cfg$mem_limit_mb) {
      r <- skipped(task, sprintf("estimated %.0f MB from smaller sizes", est$mem))
    } else {
      if (est$time * reps > cfg$budget) task$reps <- max(1, floor(cfg$budget / est$time))
      r <- run_one(task)
    }
  } else {
    r <- run_one(task)
  }
  if (r$status == "ok" || !startsWith(r$status, "skipped")) {
    row <- data.frame(n = n, time = if (is.na(r$time)) Inf else r$time,
                      peak_mb = if (is.na(r$peak_mb)) Inf else r$peak_mb, failed = r$status != "ok")
    history[[key]] <<- rbind(history[[key]], row)
  }
  message(sprintf("%-10s %-10s %8s %-14s %s", job, shape, format(n, big.mark = ","), method,
                  if (r$status == "ok") sprintf("%.3f s (%d runs), %.0f MB, diff %s",
                                                r$time, r$reps, r$peak_mb, format(r$diff, digits = 2))
                  else r$status))
  results[[length(results) + 1]] <<- r
  invisible(r)
}

reps_for <- function(n, sizes, large) if (n >= max(sizes) && length(sizes) > 1) large else 3

started <- Sys.time()

if ("floor" %in% jobs) {
  for (n in cfg$dense_n) for (m in c("matrix0", "hugepage"))
    measure_task("floor", "-", n, m, reps_for(n, cfg$dense_n, 2))
}

for (job in intersect(c("dense", "inverse", "inbreeding"), jobs)) {
  sizes <- if (job == "dense") cfg$dense_n else cfg$sparse_n
  shapes <- intersect(if (job == "dense") cfg$dense_shapes else cfg$sparse_shapes, shapes_wanted)
  job_peers <- intersect(names(methods[[job]]), c("kinwise", peers))
  for (shape in shapes) for (n in if (quick && shape != "gen10") sizes[1] else sizes) for (m in job_peers)
    measure_task(job, shape, n, m, reps_for(n, sizes, if (job == "dense") 2 else 1))
  for (shape in intersect(cfg$real, shapes_wanted)) {
    pkg <- c(minnbreast = "kinship2", pedCowsR = "pedigreemm", warcolak = "nadiv")[[shape]]
    if (!have(pkg)) {
      message("real pedigree ", shape, " needs ", pkg, ", which is not installed")
      next
    }
    rows <- nrow(real_pedigree(shape))
    if (job == "dense" && rows > cfg$real_dense_max) next
    for (m in job_peers) measure_task(job, shape, rows, m, 3)
  }
}

if ("store" %in% jobs) {
  s <- cfg$store
  extra <- list(newcomers = s$newcomers, generations = s$generations)
  for (m in c("store", "store_get", intersect(names(methods$dense), c("kinwise", peers))))
    measure_task("store", sprintf("%d + %d/gen x %d", s$n, s$newcomers, s$generations), s$n, m,
                 if (quick) 3 else 1, extra)
}

finished <- Sys.time()

# --- output --------------------------------------------------------------------
saveRDS(list(results = results, cfg = cfg, quick = quick, started = started, finished = finished,
             peers = peers, missing_peers = missing_peers, args = args),
        file.path(work_dir, if (quick) "results-quick.rds" else "results.rds"))
source(file.path(bench_dir, "report.R"))
write_report(results, cfg, quick, out_dir, started, finished, peers, missing_peers, args, repo)
message("results written to ", out_dir)
