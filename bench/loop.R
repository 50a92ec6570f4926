# Time to report a loop of ancestry: relatedness() on a chain of ancestors
# whose end is a loop (the last two individuals are each other's dam), and
# on a chain that descends from a loop (the first two), with identifiers.
# The native routine stops at the loop at once; the time is that of naming
# the individuals on it. Median of 3 runs, in seconds: elapsed, and CPU
# time of the process (user + system), which a busy machine inflates less.
#   Rscript bench/loop.R [DEPTH ...]
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
use_libraries()
depths <- as.numeric(commandArgs(TRUE))
if (length(depths) == 0) depths <- c(1e4, 1e5, 1e6)

chain <- function(depth, loop_at_end) {
  dam <- c(NA, seq_len(depth - 1))
  if (loop_at_end) dam[depth - 1] <- depth else dam[1:2] <- c(2, 1)
  data.frame(id = seq_len(depth), dam = as.integer(dam), sire = NA_integer_)
}

time_report <- function(pedigree) {
  text <- NULL
  times <- vapply(1:3, function(run) {
    time <- system.time(text <<- tryCatch(kinwise::relatedness(pedigree),
                                          error = conditionMessage))
    c(time[["elapsed"]], time[["user.self"]] + time[["sys.self"]])
  }, numeric(2))
  stopifnot(is.character(text), grepl("on a loop", text))
  list(seconds = apply(times, 1, stats::median), message = sub(".*\\(", "(", text))
}

rows <- list()
for (depth in depths) {
  for (end in c(TRUE, FALSE)) {
    result <- time_report(chain(depth, end))
    rows[[length(rows) + 1]] <- data.frame(
      depth = format(depth, big.mark = ",", scientific = FALSE),
      loop = if (end) "at the end" else "at the top",
      elapsed = sprintf("%.3f", result$seconds[1]),
      cpu = sprintf("%.3f", result$seconds[2]), reported = result$message)
  }
}
cat(sprintf("kinwise %s, R %s, %s\n", utils::packageVersion("kinwise"),
            getRversion(), format(Sys.time(), "%Y-%m-%d %H:%M")))
print(do.call(rbind, rows), row.names = FALSE)
