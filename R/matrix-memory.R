# Memory that a large dense result may take: refused before the work
# starts rather than failing (or swapping) part way through.

# Bytes this process may still take: the option kinwise.memory_limit when
# set, else the memory the system reports as available (on Linux, also
# within a container's limit); Inf where neither is known.
memory_available <- function() {
  limit <- getOption("kinwise.memory_limit")
  if (!is.null(limit)) {
    if (!is.numeric(limit) || length(limit) != 1 || is.na(limit) || limit <= 0) {
      stop("option kinwise.memory_limit must be a positive number of bytes", call. = FALSE)
    }
    return(as.numeric(limit))
  }
  available <- meminfo_bytes("MemAvailable")
  if (is.na(available)) available <- Inf
  cap <- suppressWarnings(as.numeric(read_small_file("/sys/fs/cgroup/memory.max")))
  used <- suppressWarnings(as.numeric(read_small_file("/sys/fs/cgroup/memory.current")))
  if (length(cap) == 1 && length(used) == 1 && is.finite(cap) && is.finite(used)) {
    available <- min(available, max(0, cap - used))
  }
  available
}

# Fields of /proc/meminfo in bytes (Linux); NA for those not found.
meminfo_bytes <- function(fields) {
  info <- read_small_file("/proc/meminfo")
  vapply(fields, function(field) {
    line <- grep(paste0("^", field, ":"), info, value = TRUE)
    kb <- if (length(line) == 1L) suppressWarnings(as.numeric(gsub("[^0-9]", "", line)))
    if (length(kb) == 1L && is.finite(kb)) 1024 * kb else NA_real_
  }, 0, USE.NAMES = FALSE)
}

# The first lines of a system file, or nothing where it cannot be read.
read_small_file <- function(path) {
  if (!file.exists(path)) {
    return(character())
  }
  tryCatch(readLines(path, n = 64L, warn = FALSE), error = function(e) character())
}

# Bytes as a short text: "0.6 kB", "820 MB", "1.6 GB", "160 GB".
memory_text <- function(bytes) {
  unit <- if (bytes >= 1e9) 1e9 else if (bytes >= 1e6) 1e6 else 1e3
  sprintf("%s %s", format(signif(bytes / unit, 2), big.mark = ",", scientific = FALSE),
          c("kB", "MB", "GB")[match(unit, c(1e3, 1e6, 1e9))])
}

# Refuses a computation whose memory (bytes, a double) exceeds what is
# available; `what` names it, `instead` says what to do.
check_memory <- function(bytes, what, instead) {
  available <- memory_available()
  if (bytes > available) {
    stop(sprintf("%s needs about %s of memory, more than the %s available; %s", what,
                 memory_text(bytes), memory_text(available), instead), call. = FALSE)
  }
  invisible(bytes)
}
