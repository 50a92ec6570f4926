# Cost of turning identifiers into parent positions, against the native
# routine that then uses them.
#
#   R_LIBS=LIB Rscript bench/ids.R [sizes] [types]
#   e.g. Rscript bench/ids.R 1e6,5e6 character,numeric,integer
#
# Each size and id type runs in a fresh R process: the first call there is
# what a user's script pays; the second is a warm call. Times are elapsed
# seconds, cpu the processor time of this process (steadier than elapsed
# time on a shared machine), gc the part spent collecting garbage; names
# is the naming of a result with the ids, and share_cpu the warm call and
# the naming against the native routine.

args <- commandArgs(TRUE)

one_case <- function(n, type) {
  suppressPackageStartupMessages(library(kinwise))
  ped <- simulate_pedigree(dams = max(2, ceiling(n / 44)),
                           sires = max(1, ceiling(n / 220)),
                           family_size = 4, n = n, seed = 1)
  ped <- ped[c("id", "dam", "sire")]
  relabel <- switch(type,
    character = function(x) ifelse(is.na(x), "0", sprintf("A%09d", x)),
    factor = function(x) factor(ifelse(is.na(x), "0", sprintf("A%09d", x))),
    # Not a 1..n numbering: found through a hash table, not a plain vector.
    numeric = function(x) 7 * as.double(x) + 1e6,
    integer = function(x) x
  )
  ped[] <- lapply(ped, relabel)
  timed <- function(expr) {
    gc0 <- gc.time()[1]
    t <- system.time(value <- force(expr), gcFirst = FALSE)
    list(value = value, time = t[["elapsed"]],
         cpu = t[["user.self"]] + t[["sys.self"]], gc = gc.time()[1] - gc0)
  }
  gc()
  first <- timed(kinwise:::pedigree_positions(ped))
  gc()
  warm <- timed(kinwise:::pedigree_positions(ped))
  # Naming a result with the ids, as every user function does: this is
  # where ids deferred by as.character() are turned into strings.
  named <- timed({
    v <- numeric(n)
    names(v) <- warm$value$ids
    v
  })
  native <- timed(.Call(kinwise:::`_kinwise_precision_cpp`,
                        first$value$mom, first$value$dad))
  data.frame(n = n, ids = type,
             first = first$time, first_cpu = first$cpu, first_gc = first$gc,
             warm = warm$time, warm_cpu = warm$cpu, warm_gc = warm$gc,
             names = named$time, names_cpu = named$cpu,
             native = native$time, native_cpu = native$cpu,
             share_cpu = round((warm$cpu + named$cpu) / native$cpu, 3))
}

if (length(args) >= 1 && args[1] == "--case") {
  row <- one_case(as.numeric(args[2]), args[3])
  write.csv(row, args[4], row.names = FALSE)
} else {
  sizes <- if (length(args) >= 1) as.numeric(strsplit(args[1], ",")[[1]]) else c(1e6, 5e6)
  types <- if (length(args) >= 2) strsplit(args[2], ",")[[1]] else
    c("character", "numeric", "integer")
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
  rows <- list()
  for (n in sizes) for (type in types) {
    out <- tempfile(fileext = ".csv")
    status <- system2(file.path(R.home("bin"), "Rscript"),
                      c(shQuote(script), "--case", format(n, scientific = FALSE), type,
                        shQuote(out)))
    if (status == 0) rows[[length(rows) + 1]] <- utils::read.csv(out)
  }
  result <- do.call(rbind, rows)
  print(result, row.names = FALSE)
}
