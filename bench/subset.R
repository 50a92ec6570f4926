# Blocks among chosen animals and products with A on a cattle-like pedigree
# of 1,000,000 (bench/dairy.R), against pedigreeTools::getASubset and one
# product of the precision matrix with a vector.
#
# Usage (from the repository's top folder or anywhere):
#   Rscript bench/subset.R                 all cases, report in bench/results/subset.md
#   Rscript bench/subset.R --n=200000      a smaller pedigree
#   Rscript bench/subset.R --cases=product,among:5000
#   Rscript bench/subset.R --report-only   rebuild the report from subset.tsv
# Each case runs in a fresh Rscript child; peak memory is the child's VmHWM
# (whole process) and the rise above the baseline after building the
# pedigree. kinwise is installed from the working tree into
# bench/work/kinwise-lib (skip with --no-install); pedigreeTools comes from
# bench/work/lib (Rscript bench/install_peers.R pedigreeTools).

bench_dir <- local({
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", args[grepl("^--file=", args)])
  normalizePath(dirname(file[1]))
})
source(file.path(bench_dir, "dairy.R"))
work_dir <- file.path(bench_dir, "work")
kinwise_lib <- file.path(work_dir, "kinwise-lib")
peer_lib <- file.path(work_dir, "lib")

option <- function(name, default) {
  args <- commandArgs(TRUE)
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub("^--[^=]+=", "", hit[1]) else default
}

status_kb <- function(field) {
  line <- grep(sprintf("^%s:", field), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# Resets VmHWM to the current resident size, so later peaks are this step's.
reset_peak <- function() {
  invisible(tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE))
}

timed <- function(expr) {
  gc()
  reset_peak()
  base <- status_kb("VmRSS")
  start <- proc.time()
  value <- force(expr)
  used <- proc.time() - start
  list(value = value, seconds = unname(used["elapsed"]),
       cpu = unname(used["user.self"] + used["sys.self"]),
       rise_mb = (status_kb("VmHWM") - base) / 1024,
       peak_mb = status_kb("VmHWM") / 1024)
}

# ---------------------------------------------------------------------------
# Child: one case, printed as lines "RESULT<tab>label<tab>seconds<tab>..."

child <- function(case, n) {
  .libPaths(c(kinwise_lib, peer_lib, .libPaths()))
  suppressPackageStartupMessages(library(kinwise))
  ped <- dairy_pedigree(n, seed = 1)
  emit <- function(label, t, note = "") {
    cat(sprintf("RESULT\t%s\t%.2f\t%.2f\t%.0f\t%.0f\t%s\n", label, t$seconds, t$cpu,
                t$rise_mb, t$peak_mb, note))
  }
  kind <- sub(":.*", "", case)
  k <- suppressWarnings(as.integer(sub(".*:", "", case)))
  recent <- if (is.na(k)) NULL else utils::tail(ped$id, k)
  if (kind == "product") {
    set.seed(3)
    x <- stats::rnorm(nrow(ped))
    t <- timed(precision(ped) %*% x)
    emit("precision(ped) %*% x (from the pedigree)", t)
    q <- precision(ped)
    t <- timed(for (i in 1:5) q %*% x)
    t$seconds <- t$seconds / 5
    t$cpu <- t$cpu / 5
    emit("Q %*% x (Q already built), one product", t)
    t <- timed(relatedness_product(ped, x))
    back <- max(abs(as.vector(q %*% t$value) - x))
    emit("relatedness_product(ped, x)", t, sprintf("max |Q (A x) - x| = %.1e", back))
    t <- timed(relatedness_product(ped, cbind(x, x, x, x)))
    emit("relatedness_product(ped, 4 columns)", t)
  } else if (kind == "among") {
    t <- timed(pedigree_ancestors(ped, ids = recent))
    ancestors <- nrow(t$value)
    emit(sprintf("pedigree_ancestors, %d recent", k), t, sprintf("%d kept", ancestors))
    t <- timed(relatedness(ped, among = recent))
    a <- t$value
    t$value <- NULL
    # Cross-checks: diagonal against inbreeding(), three columns against
    # products with unit vectors.
    f <- inbreeding(ped)
    diag_ok <- identical(unname(diag(a)), unname(1 + f[as.character(recent)]))
    worst <- 0
    for (j in c(1L, k %/% 2L, k)) {
      e <- numeric(nrow(ped))
      e[match(recent[j], ped$id)] <- 1
      col <- relatedness_product(ped, e)[match(recent, ped$id)]
      worst <- max(worst, abs(col - a[, j]))
    }
    emit(sprintf("relatedness(among = %d recent)", k), t,
         sprintf("result %.0f MB; %d ancestors kept; diagonal = 1 + F: %s; max diff vs products %.1e",
                 8 * k^2 / 2^20, ancestors, diag_ok, worst))
  } else if (kind == "peer") {
    if (!requireNamespace("pedigreeTools", quietly = TRUE)) {
      cat("RESULT\tpedigreeTools not installed\tNA\tNA\tNA\tNA\t\n")
      return(invisible())
    }
    p <- timed(pedigreeTools::pedigree(sire = ped$sire, dam = ped$dam, label = ped$id))
    emit("pedigreeTools::pedigree()", p)
    t <- timed(pedigreeTools::getASubset(p$value, as.character(recent)))
    nnz <- length(methods::as(t$value, "CsparseMatrix")@x)
    mine <- relatedness(ped, among = recent)
    diff <- max(abs(as.matrix(t$value) - mine))
    emit(sprintf("pedigreeTools::getASubset, %d recent", k), t,
         sprintf("max diff vs kinwise %.1e", diff))
  }
}

# ---------------------------------------------------------------------------
# Driver

driver <- function() {
  n <- as.numeric(option("n", "1e6"))
  cases <- strsplit(option("cases", "product,among:5000,peer:25,peer:100,among:20000"), ",")[[1]]
  raw <- file.path(bench_dir, "results", "subset.tsv")
  if ("--report-only" %in% commandArgs(TRUE)) {
    write_report(utils::read.delim(raw, colClasses = "character", check.names = FALSE), n)
    return(invisible())
  }
  if (!"--no-install" %in% commandArgs(TRUE)) {
    dir.create(kinwise_lib, recursive = TRUE, showWarnings = FALSE)
    status <- system2(file.path(R.home("bin"), "R"),
                      c("CMD", "INSTALL", "--no-docs", "-l", shQuote(kinwise_lib),
                        shQuote(dirname(bench_dir))), stdout = FALSE, stderr = FALSE)
    if (status != 0) stop("installing kinwise failed")
  }
  rows <- list()
  for (case in cases) {
    message(format(Sys.time()), "  ", case)
    out <- system2(file.path(R.home("bin"), "Rscript"),
                   c(shQuote(file.path(bench_dir, "subset.R")), "--child",
                     sprintf("--case=%s", case), sprintf("--n=%.0f", n)),
                   stdout = TRUE, stderr = TRUE)
    lines <- grep("^RESULT\t", out, value = TRUE)
    if (!length(lines)) {
      lines <- sprintf("RESULT\t%s failed: %s\tNA\tNA\tNA\tNA\t", case,
                       gsub("[\t\n]", " ", paste(utils::tail(out, 3), collapse = " ")))
    }
    for (line in lines) {
      message("  ", line)
      rows[[length(rows) + 1]] <- strsplit(line, "\t")[[1]][-1]
    }
  }
  table <- as.data.frame(do.call(rbind, lapply(rows, function(r) c(r, rep("", 6 - length(r))))),
                         stringsAsFactors = FALSE)
  names(table) <- c("step", "wall s", "cpu s", "rise MB", "peak MB", "note")
  dir.create(dirname(raw), showWarnings = FALSE)
  temporary <- tempfile(tmpdir = dirname(raw))
  utils::write.table(table, temporary, sep = "\t", quote = FALSE, row.names = FALSE)
  file.rename(temporary, raw)
  write_report(table, n)
}

# getASubset at sizes it cannot reach here: a straight line through its
# measured points, in the number of chosen animals.
peer_estimates <- function(table) {
  peer <- grepl("getASubset, [0-9]+ recent", table$step)
  if (sum(peer) < 2) return(NULL)
  k <- as.numeric(sub(".*getASubset, ([0-9]+) recent.*", "\\1", table$step[peer]))
  line <- function(column) {
    y <- as.numeric(table[[column]][peer])
    fit <- stats::lm(y ~ k)
    function(at) max(0, stats::predict(fit, data.frame(k = at)))
  }
  wall <- line("wall s")
  cpu <- line("cpu s")
  rise <- line("rise MB")
  do.call(rbind, lapply(c(5000, 20000), function(at) {
    data.frame(step = sprintf("pedigreeTools::getASubset, %d recent (estimate, skipped)", at),
               "wall s" = sprintf("%.0f", wall(at)), "cpu s" = sprintf("%.0f", cpu(at)),
               "rise MB" = sprintf("%.0f", rise(at)), "peak MB" = "",
               note = "straight line through the measured sizes",
               check.names = FALSE)
  }))
}

write_report <- function(table, n) {
  table <- rbind(table, peer_estimates(table))
  report <- c(
    "# Blocks among chosen animals and products with A",
    "",
    sprintf("Cattle-like pedigree of %s animals (`bench/dairy.R`, seed 1), %s, commit %s.",
            format(n, big.mark = ",", scientific = FALSE), format(Sys.time(), "%Y-%m-%d %H:%M %Z"),
            system2("git", c("-C", shQuote(dirname(bench_dir)), "rev-parse", "--short", "HEAD"),
                    stdout = TRUE)),
    "Each case in a fresh Rscript; wall and CPU seconds; peak = the process's VmHWM;",
    "rise = VmHWM above the resident size just before the step.",
    "",
    "| step | wall s | cpu s | rise MB | peak MB | note |",
    "|---|---|---|---|---|---|",
    apply(table, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  )
  file <- file.path(bench_dir, "results", "subset.md")
  temporary <- tempfile(tmpdir = dirname(file))
  writeLines(report, temporary)
  file.rename(temporary, file)
  writeLines(report)
}

if ("--child" %in% commandArgs(TRUE)) {
  child(option("case", "product"), as.numeric(option("n", "1e6")))
} else {
  driver()
}
