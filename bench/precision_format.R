# precision() by format: time and peak memory of the general (both
# triangles, the default) against the symmetric (one triangle) form, with
# the bare triplets for reference, at 1,000,000 individuals.
#   Rscript bench/precision_format.R [N] [RUNS]
# Uses the kinwise installed in the library path (R_LIBS). The pedigree is
# the 10-generation shape of common.R (families of 4, one sire for five
# dams): simulate_pedigree(n = 1e6) with its default 60 breeders would be
# 5,000 generations deep, which no ancestor-path method handles in minutes.
# Each format runs in its own Rscript process, so that peaks do not mix.
# On a shared machine the CPU time (user + system) is steadier than the
# elapsed time.

args <- commandArgs(TRUE)
options(width = 200)
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

if (length(args) >= 1 && args[1] == "--child") {
  format <- args[2]
  n <- as.numeric(args[3])
  runs <- as.integer(args[4])
  dams <- ceiling(n / 44)
  ped <- kinwise::simulate_pedigree(dams = dams, sires = ceiling(dams / 5), family_size = 4,
                                    n = n, seed = 1)
  ped <- data.frame(id = ped$id, dam = ped$dam, sire = ped$sire)
  invisible(kinwise::precision(ped[1:10, ], format = format))   # loads Matrix
  gc()
  # Writing 5 to clear_refs resets the peak resident size to the current one.
  reset <- tryCatch({
    writeLines("5", "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  base <- if (reset) status_kb("VmRSS") else status_kb("VmHWM")
  times <- numeric(runs)
  cpu <- numeric(runs)
  result <- NULL
  for (r in seq_len(runs)) {
    result <- NULL
    used <- system.time(result <- kinwise::precision(ped, format = format))
    times[r] <- used[["elapsed"]]
    cpu[r] <- used[["user.self"]] + used[["sys.self"]]
  }
  peak <- (status_kb("VmHWM") - base) / 1024
  entries <- if (is.list(result) && !isS4(result)) length(result$x) else length(result@x)
  cat(sprintf("%s\t%d\t%.3f\t%.3f\t%.3f\t%.0f\t%.0f\t%d\t%s\n", format, nrow(ped),
              median(times), min(times), median(cpu), peak, as.numeric(utils::object.size(result)) / 2^20, entries,
              if (reset) "yes" else "no"))
  quit(save = "no")
}

n <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
runs <- if (length(args) >= 2) as.integer(args[2]) else 3L
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
rscript <- file.path(R.home("bin"), "Rscript")
cat(sprintf("kinwise %s, R %s, %s, %d cores; %s\n",
            as.character(utils::packageVersion("kinwise")), getRversion(),
            Sys.info()[["machine"]], parallel::detectCores(), format(Sys.time(), tz = "UTC",
                                                                    usetz = TRUE)))
rows <- lapply(c("triplets", "symmetric", "general"), function(format) {
  out <- system2(rscript, c(shQuote(script), "--child", format, format(n, scientific = FALSE),
                            runs), stdout = TRUE)
  strsplit(utils::tail(out, 1), "\t")[[1]]
})
table <- as.data.frame(do.call(rbind, rows), stringsAsFactors = FALSE)
names(table) <- c("format", "n", "median s", "min s", "median cpu s", "peak MB", "result MB", "entries",
                  "peak reset")
print(table, row.names = FALSE, right = TRUE)
