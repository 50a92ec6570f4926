# kinwise_threads(): how many threads the native routines use, kept in the
# option kinwise.threads, which the routines read at each call.

kinwise_threads <- function(n) {
  current <- getOption("kinwise.threads")
  if (is.null(current)) {
    current <- default_threads()
  }
  if (missing(n)) {
    return(current)
  }
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n < 1 || n != trunc(n)) {
    stop("n must be a single whole number of at least 1", call. = FALSE)
  }
  threads <- as.integer(min(n, 256))
  cores <- available_cores()
  if (threads > cores) {
    # Allowed (the work is shared all the same), but rarely what was meant.
    warning(sprintf("only %d %s available to this process: %d threads will share %s",
                    cores, if (cores == 1L) "core is" else "cores are", threads,
                    if (cores == 1L) "it" else "them"), call. = FALSE)
  }
  options(kinwise.threads = threads)
  invisible(current)
}

# The cores this process may run on: its CPU affinity, lowered by a cgroup
# CPU quota.
available_cores <- function() {
  cores <- c(affinity_cores(), cgroup_cores())
  if (length(cores) > 0L) as.integer(max(1L, min(cores))) else 1L
}

# The cores this process may use, lowered by OMP_THREAD_LIMIT, and at most
# 2 under R CMD check.
default_threads <- function() {
  threads <- min(available_cores(), positive_whole(Sys.getenv("OMP_THREAD_LIMIT")))
  check <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_", ""))
  if (nzchar(check) && check != "false") {
    threads <- min(threads, 2L)
  }
  as.integer(max(1L, threads))
}

positive_whole <- function(text) {
  value <- suppressWarnings(as.numeric(text[1L]))
  if (length(value) == 1L && is.finite(value) && value >= 1) as.integer(floor(value)) else integer()
}

affinity_cores <- function() {
  status <- read_first_lines("/proc/self/status", 100L)
  allowed <- grep("^Cpus_allowed_list:", status, value = TRUE)
  if (length(allowed) == 1L) {
    ranges <- strsplit(strsplit(trimws(sub("^[^:]*:", "", allowed)), ",")[[1L]], "-")
    count <- sum(vapply(ranges, function(r) {
      r <- suppressWarnings(as.integer(r))
      if (anyNA(r)) 0L else if (length(r) == 2L) r[2L] - r[1L] + 1L else 1L
    }, integer(1)))
    if (count >= 1L) return(count)
  }
  if (.Platform$OS.type == "windows") {
    return(positive_whole(Sys.getenv("NUMBER_OF_PROCESSORS")))
  }
  if (Sys.info()[["sysname"]] == "Darwin") {
    out <- tryCatch(suppressWarnings(system2("sysctl", "-n hw.ncpu", stdout = TRUE, stderr = FALSE)),
                    error = function(e) character())
    return(positive_whole(out[1L]))
  }
  cpuinfo <- read_first_lines("/proc/cpuinfo", -1L)
  count <- sum(grepl("^processor", cpuinfo))
  if (count >= 1L) count else integer()
}

# cgroup v2 (cpu.max: "quota period" or "max period"), else v1.
cgroup_cores <- function(v2 = "/sys/fs/cgroup/cpu.max",
                         v1 = c("/sys/fs/cgroup/cpu/cpu.cfs_quota_us",
                                "/sys/fs/cgroup/cpu/cpu.cfs_period_us")) {
  line <- read_first_lines(v2, 1L)
  fields <- if (length(line) == 1L) strsplit(trimws(line), " +")[[1L]] else character()
  if (length(fields) != 2L) {
    fields <- c(read_first_lines(v1[1L], 1L), read_first_lines(v1[2L], 1L))
  }
  if (length(fields) != 2L) return(integer())
  quota <- suppressWarnings(as.numeric(fields))
  if (anyNA(quota) || quota[1L] <= 0 || quota[2L] <= 0) return(integer())
  max(1L, as.integer(ceiling(quota[1L] / quota[2L])))
}

read_first_lines <- function(path, n) {
  if (!file.exists(path)) return(character())
  tryCatch(suppressWarnings(readLines(path, n = n)), error = function(e) character())
}

methods::setLoadAction(function(ns) {
  if (is.null(getOption("kinwise.threads"))) {
    options(kinwise.threads = default_threads())
  }
}, "kinwise_threads")
