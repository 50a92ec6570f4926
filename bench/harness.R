# What the bench scripts share: options given as --name=value (lists as
# --name=a,b), CPU timing, and the process's peak memory.

option_text <- function(name, default = NULL) {
  hit <- grep(sprintf("^--%s=", name), commandArgs(TRUE), value = TRUE)
  if (length(hit)) strsplit(sub("^--[^=]+=", "", hit[1]), ",")[[1]] else default
}

option <- function(name, default) {
  value <- option_text(name)
  if (is.null(value)) default else as.numeric(value)
}

cpu <- function(t) t[["user.self"]] + t[["sys.self"]] + t[["user.child"]] + t[["sys.child"]]

# Medians of CPU and elapsed seconds over `times` runs of expr().
timed_median <- function(expr, times = 3) {
  runs <- replicate(times, {
    invisible(gc(verbose = FALSE))
    t <- system.time(value <- force(expr()))
    c(cpu = cpu(t), elapsed = t[["elapsed"]])
  })
  apply(runs, 1, stats::median)
}

# Peak resident memory of this process in MB (VmHWM; NA off Linux).
peak_mb <- function() {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  line <- grep("^VmHWM:", status, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
