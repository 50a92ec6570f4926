# Writing a store to a file and reading it back: time and peak memory, set
# against the memory of the store itself. Each step runs in its own R
# process under /usr/bin/time -v (Linux), which reports the peak resident
# memory of the process:
#   1. build the store                      -> the store's own footprint
#   2. build the store, then write it       -> the writer's extra memory
#   3. read the file                        -> the reader's footprint
#   Rscript bench/store_file.R [MEMBERS] [FOLDER]
# kinwise is taken from the library path (set R_LIBS to use an installed
# copy). The file (8 bytes per relationship of the upper triangle, 400 MB
# for 10,000 members) goes to FOLDER, tempdir() by default. Heavy: about
# 3 GB of memory at the peak for 10,000 members; run it on a quiet machine.
#
# Measured 2026-12-17 on the shared 2-core build machine (load average 9,
# so elapsed times are inflated; process CPU includes starting R and, for
# "write", building the store), 10,000 members, capacity 11,000:
#   store  peak 1142 MB (its matrix 923 MB)                 process CPU  4.8 s
#   write  22.5 s elapsed, peak 1328 MB (+186 MB)          process CPU 11.8 s
#   read   29.9 s elapsed, peak 1935 MB (+793 MB; the members' matrix is 763 MB)
#                                                         process CPU 13.1 s
#   file 382 MB (upper triangle)
args <- commandArgs(TRUE)
members <- if (length(args) >= 1) as.integer(args[1]) else 10000L
folder <- if (length(args) >= 2) args[2] else tempdir()
stopifnot(file.exists("/usr/bin/time"))
path <- file.path(folder, sprintf("bench-store-%d.kws", members))

# A store that grew and lost members: founders, offspring, a tenth of the
# founders leaving (their identities recorded) and as many newcomers.
build <- sprintf('
  library(kinwise)
  set.seed(1)
  m <- %d
  store <- relstore(capacity = m + m %%/%% 10, record = "keys")
  founders <- store$add(rep(NA_integer_, 0.6 * m), rep(NA_integer_, 0.6 * m))
  kids <- store$add(sample(founders, 0.4 * m, TRUE), sample(founders, 0.4 * m, TRUE))
  leaving <- sample(founders, m %%/%% 10)
  store$remove(leaving, paste0("founder-", leaving))
  alive <- setdiff(c(founders, kids), leaving)
  store$add(sample(alive, m %%/%% 10, TRUE), sample(alive, m %%/%% 10, TRUE))
  invisible(gc())
', members)

steps <- list(
  store = paste(build, 'cat("seconds 0\\n")'),
  write = paste(build, sprintf(
    'cat("seconds", system.time(write_relstore(store, "%s"))[["elapsed"]], "\\n")', path)),
  read = sprintf(
    'library(kinwise); invisible(gc()); cat("seconds", system.time(s <- read_relstore("%s"))[["elapsed"]], "\\n"); stopifnot(s$size() == %d)',
    path, members)
)

run_step <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  on.exit(unlink(script))
  out <- system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"), script),
                 stdout = TRUE, stderr = TRUE)
  field <- function(name) as.numeric(sub(".*: ", "", grep(name, out, value = TRUE, fixed = TRUE)))
  rss <- field("Maximum resident set size")
  cpu <- field("User time (seconds)") + field("System time (seconds)")
  seconds <- as.numeric(sub("seconds ", "", grep("^seconds", out, value = TRUE)))
  if (!length(rss) || !length(seconds)) stop(paste(out, collapse = "\n"))
  c(seconds = seconds, process_cpu = cpu, peak_mb = rss / 1024)
}

# The elapsed time of the step itself, and the CPU time (user + system) of
# the whole process, which a busy machine inflates less.
results <- t(vapply(steps, run_step, numeric(3)))
capacity <- members + members %/% 10
store_mb <- 8 * capacity^2 / 2^20
matrix_mb <- 8 * as.numeric(members)^2 / 2^20
cat(sprintf("store of %d members, capacity %d: its matrix %.0f MB; members x members matrix %.0f MB; file %.0f MB\n",
            members, capacity, store_mb, matrix_mb, file.size(path) / 2^20))
cat(sprintf("%-6s %8.2f s elapsed   process CPU %7.2f s   peak %7.0f MB\n", rownames(results),
            results[, "seconds"], results[, "process_cpu"], results[, "peak_mb"]), sep = "")
cat(sprintf("load average while running: %s\n",
            if (file.exists("/proc/loadavg")) readLines("/proc/loadavg") else "unknown"))
cat(sprintf("writer beyond the store: %.0f MB; reader beyond a new store: %.0f MB (members matrix: %.0f MB)\n",
            results["write", "peak_mb"] - results["store", "peak_mb"],
            results["read", "peak_mb"] - results["store", "peak_mb"], matrix_mb))
unlink(path)
