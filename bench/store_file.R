# Writing a store to a file and reading it back: time and peak memory, set
# against the memory of the store itself. Each step runs in its own R
# process under /usr/bin/time -v (Linux), which reports the peak resident
# memory of the process:
#   1. build the store                      -> the store's own footprint
#   2. build the store, then write it       -> the writer's extra memory
#   3. read the file                        -> the reader's footprint
#   4. write and read against writeBin() / readBin() in one process -> ratios
#   Rscript bench/store_file.R [MEMBERS] [FOLDER] [REPS]
# kinwise is taken from the library path (set R_LIBS to use an installed
# copy). The file (8 bytes per relationship of the upper triangle, 400 MB
# for 10,000 members) goes to FOLDER, tempdir() by default. Heavy: about
# 3 GB of memory at the peak for 10,000 members; run it on a quiet machine.
#
# Measured 2026-12-17 on the shared 2-core build machine (load average 2
# to 3), process CPU including starting R and, for "write", building the
# store:
#   10,000 members, capacity 11,000, file 382 MB:
#     store  peak 1139 MB (its matrix 923 MB)              process CPU  4.7 s
#     write  peak 1235 MB (+96 MB: a piece of 16 MiB and temporaries until
#            R collects them; the members' matrix is not built)  CPU  9.2 s
#     read   peak 1900 MB (+761 MB; the members' matrix is 763 MB) CPU 12.6 s
#     ratios (CPU of the calls): write 0.98x to 1.30x writeBin() of the
#     upper triangle, read 1.50x to 1.91x readBin() plus the fill
#   5,000 members: write 1.30x to 1.46x, read 1.50x to 1.69x
# Before the store packed the pieces itself and digest() hashed them from
# the file: write 2.2x to 2.9x, with the members' matrix held while
# writing (+1136 MB at 10,000); read 1.5x to 1.9x.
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

# Ratios, in one process: write_relstore() against writeBin() of the same
# upper triangle, and read_relstore() against readBin() of that triangle
# plus filling the symmetric matrix that restore() takes (two vectorised
# scatters through sequence(), the plain R way). Medians of REPS runs;
# elapsed and CPU (user + system) of the calls themselves.
reps <- if (length(args) >= 3) as.integer(args[3]) else 3L
ratios <- paste(build, sprintf('
  path <- "%s"; plain <- paste0(path, ".plain"); reps <- %d
  timed <- function(f) {
    runs <- replicate(reps, {
      invisible(gc())
      t <- system.time(f())
      c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
    })
    apply(runs, 1, stats::median)
  }
  slots <- relstore_slots(store)
  A <- store$get(slots, 0L)
  upper <- A[upper.tri(A, diag = TRUE)]
  rm(A); invisible(gc())
  fill <- function(v, m) {
    A <- matrix(0, m, m)
    A[sequence(seq_len(m), from = (seq_len(m) - 1) * m + 1)] <- v
    A[sequence(seq_len(m), from = seq_len(m), by = m)] <- v
    A
  }
  base_write <- timed(function() { con <- file(plain, "wb"); writeBin(upper, con); close(con) })
  ours_write <- timed(function() write_relstore(store, path))
  n <- length(upper); m <- length(slots)
  rm(upper, store); invisible(gc())
  base_read <- timed(function() { con <- file(plain, "rb"); v <- readBin(con, "double", n); close(con); A <- fill(v, m) })
  ours_read <- timed(function() read_relstore(path))
  unlink(plain)
  cat(sprintf("ratio %%-5s ours %%6.2f s elapsed %%6.2f s CPU; base %%6.2f s elapsed %%6.2f s CPU; ratio %%.2f elapsed %%.2f CPU\n",
    c("write", "read"), c(ours_write[1], ours_read[1]), c(ours_write[2], ours_read[2]),
    c(base_write[1], base_read[1]), c(base_write[2], base_read[2]),
    c(ours_write[1] / base_write[1], ours_read[1] / base_read[1]),
    c(ours_write[2] / base_write[2], ours_read[2] / base_read[2])), sep = "")
  cat("seconds 0\n")
', path, reps))

steps <- list(
  store = paste(build, 'cat("seconds 0\\n")'),
  write = paste(build, sprintf(
    'cat("seconds", system.time(write_relstore(store, "%s"))[["elapsed"]], "\\n")', path)),
  read = sprintf(
    'library(kinwise); invisible(gc()); cat("seconds", system.time(s <- read_relstore("%s"))[["elapsed"]], "\\n"); stopifnot(s$size() == %d)',
    path, members)
)

run_step <- function(code, keep = NULL) {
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
  structure(c(seconds = seconds, process_cpu = cpu, peak_mb = rss / 1024),
            lines = if (!is.null(keep)) grep(keep, out, value = TRUE))
}

# The elapsed time of the step itself, and the CPU time (user + system) of
# the whole process, which a busy machine inflates less.
results <- t(vapply(steps, run_step, numeric(3)))
ratio_lines <- attr(run_step(ratios, keep = "^ratio"), "lines")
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
cat(ratio_lines, sep = "\n")
unlink(path)
