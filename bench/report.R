# Writes results.csv, results.md and results.png from the rows that run.R
# collected.

fmt_time <- function(t) ifelse(is.na(t), "", ifelse(t < 0.01, sprintf("%.4f", t),
                                                    ifelse(t < 10, sprintf("%.3f", t), sprintf("%.1f", t))))
fmt_mb <- function(m) ifelse(is.na(m), "", sprintf("%.0f", pmax(m, 0)))

machine_info <- function() {
  cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  mem <- grep("^MemTotal", readLines("/proc/meminfo"), value = TRUE)
  thp <- tryCatch(readLines("/sys/kernel/mm/transparent_hugepage/enabled"), error = function(e) "unknown")
  c(cpu = sub("^.*:\\s*", "", cpu[1]),
    cores = as.character(length(cpu)),
    memory = sprintf("%.1f GiB", as.numeric(gsub("[^0-9]", "", mem)) / 1024^2),
    thp = thp,
    r = R.version.string,
    os = utils::sessionInfo()$running,
    blas = basename(extSoftVersion()[["BLAS"]]))
}

install_failures <- function() {
  log <- file.path(work_dir, "install.log")
  if (!file.exists(log)) return(character())
  lines <- grep("^== .* FAILED", readLines(log, warn = FALSE), value = TRUE)
  sub("^== ", "", lines)
}

results_frame <- function(results) {
  df <- do.call(rbind, lapply(results, function(r) data.frame(
    job = r$job, shape = r$shape, n = r$n, rows = r$rows, method = r$method,
    label = r$label, reps = r$reps, time_s = r$time,
    cpu_s = if (is.null(r$cpu)) NA_real_ else r$cpu,
    runs_s = paste(sprintf("%.4f", r$times), collapse = " "),
    peak_mb = r$peak_mb, max_abs_diff = r$diff, f_max_abs_diff = r$f_diff,
    status = r$status, stringsAsFactors = FALSE)))
  df$ratio_kinwise_fastest_peer <- NA_real_
  df$fastest_peer <- NA_character_
  key <- paste(df$job, df$shape, df$n)
  for (k in unique(key)) {
    g <- which(key == k)
    kw <- g[df$method[g] %in% c("kinwise", "store")]
    peer <- g[!(df$method[g] %in% c("kinwise", "store", "store_get", "matrix0", "hugepage")) & df$status[g] == "ok"]
    if (length(kw) && length(peer)) {
      best <- peer[which.min(df$time_s[peer])]
      df$fastest_peer[g] <- df$method[best]
      df$ratio_kinwise_fastest_peer[g] <- df$time_s[kw[1]] / df$time_s[best]
    }
  }
  df
}

cell <- function(df, i) {
  if (!length(i)) return("")
  r <- df[i[1], ]
  if (r$status == "ok") return(sprintf("%s s, %s MB", fmt_time(r$time_s), fmt_mb(r$peak_mb)))
  if (startsWith(r$status, "skipped")) return(sub("^skipped: estimated (.*) from smaller sizes$", "skipped (est. \\1)",
                                                  sub("^skipped: failed at a smaller size$", "skipped (failed smaller)", r$status)))
  if (startsWith(r$status, "timeout")) return(r$status)
  "error (see notes)"
}

wide_table <- function(df, job, methods_shown) {
  d <- df[df$job == job, ]
  if (!nrow(d)) return(character())
  heads <- c("pedigree", "n", methods_shown, "fastest peer", "kinwise / fastest peer", "max abs diff vs kinwise")
  out <- c(paste("|", paste(heads, collapse = " | "), "|"),
           paste("|", paste(c("---", "---:", rep("---", length(methods_shown)), "---", "---:", "---:"), collapse = " | "), "|"))
  keys <- unique(d[, c("shape", "n")])
  for (k in seq_len(nrow(keys))) {
    g <- which(d$shape == keys$shape[k] & d$n == keys$n[k])
    cells <- vapply(methods_shown, function(m) cell(d, g[d$method[g] == m]), "")
    diffs <- d$max_abs_diff[g]
    diffs <- diffs[!is.na(diffs)]
    ratio <- d$ratio_kinwise_fastest_peer[g[1]]
    out <- c(out, paste("|", paste(c(keys$shape[k], format(keys$n[k], big.mark = ","), cells,
                                     ifelse(is.na(d$fastest_peer[g[1]]), "", d$fastest_peer[g[1]]),
                                     ifelse(is.na(ratio), "", sprintf("%.2f", ratio)),
                                     if (length(diffs)) format(max(diffs), digits = 2) else ""),
                                   collapse = " | "), "|"))
  }
  out
}

write_plot <- function(df, file, quick) {
  grDevices::png(file, width = 1400, height = 1000, res = 110)
  on.exit(grDevices::dev.off())
  graphics::par(mfrow = c(2, 2), mar = c(4.5, 4.5, 3, 1), cex.main = 1)
  cols <- c(kinwise = "black", nadiv = "#d95f02", pedigreeTools = "#1b9e77", pedigreemm = "#7570b3",
            kinship2 = "#e7298a", AGHmatrix = "#66a61e", matrix0 = "grey50", hugepage = "grey70",
            store = "black", store_get = "grey30")
  panel <- function(job, shape, title) {
    d <- df[df$status == "ok" & ((df$job == job & df$shape == shape) |
                                   (job == "dense" & df$job == "floor")), ]
    if (!nrow(d)) { graphics::plot.new(); graphics::title(title); return() }
    graphics::plot(d$n, d$time_s, log = "xy", type = "n", xlab = "individuals (n)", ylab = "seconds (median)",
                   main = title)
    ms <- unique(d$method)
    for (m in ms) {
      e <- d[d$method == m, ]
      e <- e[order(e$n), ]
      graphics::lines(e$n, e$time_s, type = "b", pch = 19, col = cols[[m]], lwd = 2,
                      lty = if (m %in% c("matrix0", "hugepage")) 2 else 1)
    }
    graphics::legend("topleft", legend = ms, col = cols[ms], lwd = 2, pch = 19, bty = "n", cex = 0.8)
  }
  q <- if (quick) "QUICK run, small sizes: " else ""
  panel("dense", "gen10", paste0(q, "dense A (gen10) and memory floors"))
  panel("inverse", "gen10", paste0(q, "sparse A-inverse + F (gen10)"))
  panel("inbreeding", "gen10", paste0(q, "inbreeding alone (gen10)"))
  d <- df[df$job == "store" & df$status == "ok", ]
  if (nrow(d)) {
    graphics::par(mar = c(4.5, 12, 3, 1))
    names <- ifelse(d$method == "store", "store: add + remove",
                    ifelse(d$method == "store_get", "store: + get(living)", paste("batch:", d$method)))
    graphics::barplot(rev(d$time_s), names.arg = rev(names), horiz = TRUE, las = 1,
                      col = rev(ifelse(d$method %in% c("store", "store_get"), "black", "grey60")),
                      xlab = "seconds for all generations", main = paste0(q, "breeding simulation ", d$shape[1]))
  } else {
    graphics::plot.new()
  }
}

write_report <- function(results, cfg, quick, out_dir, started, finished, peers, missing_peers, args, repo) {
  df <- results_frame(results)
  utils::write.csv(df, file.path(out_dir, "results.csv"), row.names = FALSE)
  write_plot(df, file.path(out_dir, "results.png"), quick)

  info <- machine_info()
  # the commit checked out when the run started and installed kinwise
  commit <- tryCatch(system2("git", c("-C", shQuote(repo), "log", "-1", "--format=%h",
                                      shQuote(paste0("--until=", format(started, "%Y-%m-%d %H:%M:%S %z")))),
                             stdout = TRUE),
                     error = function(e) "unknown")
  dirty <- tryCatch(length(system2("git", c("-C", shQuote(repo), "status", "--porcelain", "--", "src", "R"),
                                   stdout = TRUE)) > 0, error = function(e) NA)
  versions <- vapply(peers, function(p) as.character(utils::packageVersion(p, lib.loc = c(kinwise_lib, peer_lib))), "")
  command <- paste(c("Rscript bench/run.R", args), collapse = " ")
  md <- c(
    if (quick) c("# kinwise benchmarks: QUICK RUN (small sizes only)", "",
                 "**These are quick-mode figures: small sizes on a shared machine, made to check the harness. They are not the benchmark results; run `Rscript bench/run.R` on a quiet machine for those.**", "")
    else c("# kinwise benchmarks", ""),
    "## Machine and run", "",
    sprintf("- CPU: %s, %s cores; memory %s; transparent huge pages: `%s`", info[["cpu"]], info[["cores"]], info[["memory"]], info[["thp"]]),
    sprintf("- %s on %s; BLAS %s", info[["r"]], info[["os"]], info[["blas"]]),
    sprintf("- Date: %s (run took %.1f min)", format(started, "%Y-%m-%d %H:%M %Z"),
            as.numeric(difftime(finished, started, units = "mins"))),
    sprintf("- Command: `%s`", command),
    sprintf("- kinwise: commit %s%s", commit, if (isTRUE(dirty)) " plus uncommitted changes in src/ or R/" else ""),
    sprintf("- Peers: %s", paste(sprintf("%s %s", names(versions), versions), collapse = ", ")),
    if (length(missing_peers)) sprintf("- Not installed: %s (see bench/README.md)", paste(missing_peers, collapse = ", ")),
    sprintf("- Budget per measurement: %.0f s; memory limit for estimates: %.0f MB", cfg$budget, cfg$mem_limit_mb),
    "",
    "Each cell is the median wall time of the runs in one fresh `Rscript` process, and the peak resident memory above the baseline taken after loading the packages and building the pedigree (VmHWM after resetting it through /proc/self/clear_refs). 'kinwise / fastest peer' below 1 means kinwise is faster. 'max abs diff vs kinwise' is the largest difference between a peer's result and kinwise's on the same pedigree in the same process (additive scale; kinship x 2). A peer whose estimated time (power law through its two previous sizes) exceeds the budget is skipped.",
    "")
  pedigrees <- unique(df$shape[df$job %in% c("dense", "inverse", "inbreeding")])
  if (length(pedigrees)) {
    md <- c(md, "Pedigrees:", "", paste0("- `", pedigrees, "`: ", shape_description[pedigrees]), "")
  }
  floors <- df[df$job == "floor", ]
  if (nrow(floors)) {
    md <- c(md, "## Memory floors and the dense matrix", "",
            "| n | R matrix(0, n, n) | C: mmap + MADV_HUGEPAGE + memset | kinwise relatedness, 10-generation pedigree | kinwise / matrix(0) |",
            "|---:|---|---|---|---:|")
    for (n in unique(floors$n)) {
      a <- floors[floors$n == n & floors$method == "matrix0", ]
      b <- floors[floors$n == n & floors$method == "hugepage", ]
      k <- df[df$job == "dense" & df$shape == "gen10" & df$n == n & df$method == "kinwise", ]
      md <- c(md, sprintf("| %s | %s | %s | %s | %s |", format(n, big.mark = ","),
                          cell(floors, which(floors$n == n & floors$method == "matrix0")),
                          cell(floors, which(floors$n == n & floors$method == "hugepage")),
                          if (nrow(k)) cell(k, 1) else "",
                          if (nrow(k) && nrow(a) && k$status == "ok") sprintf("%.2f", k$time_s / a$time_s) else ""))
    }
    md <- c(md, "")
  }
  titles <- c(dense = "Dense relationship matrix", inverse = "Sparse inverse with inbreeding",
              inbreeding = "Inbreeding coefficients alone")
  for (job in names(titles)) {
    shown <- intersect(c("kinwise", names(methods[[job]])), unique(df$method[df$job == job]))
    tab <- wide_table(df, job, shown)
    if (length(tab)) {
      labels <- vapply(shown, function(m) methods[[job]][[m]]$label, "")
      md <- c(md, paste("##", titles[[job]]), "",
              paste0("Methods: ", paste(sprintf("%s = `%s`", shown, labels), collapse = "; "), "."), "", tab, "")
    }
  }
  st <- df[df$job == "store", ]
  if (nrow(st)) {
    md <- c(md, "## Breeding simulation: the store against batch recomputation", "",
            sprintf("Population of %s; each generation %s newcomers are born to random living parents and the %s oldest leave; %s generations. The store adds and removes (identities recorded as keys); the batch methods recompute, every generation, the relationship matrix of the pedigree that the living members need (all their ancestors) and subset it to the living members. The store's time includes creating it and adding the founders.",
                    format(cfg$store$n, big.mark = ","), format(cfg$store$newcomers, big.mark = ","),
                    format(cfg$store$newcomers, big.mark = ","), cfg$store$generations), "",
            "| method | time (s) | per generation (s) | peak MB | runs | time / store time | max abs diff vs kinwise batch |",
            "|---|---:|---:|---:|---:|---:|---:|")
    base <- st$time_s[st$method == "store"]
    for (i in seq_len(nrow(st))) {
      r <- st[i, ]
      md <- c(md, sprintf("| %s | %s | %s | %s | %d | %s | %s |", ifelse(is.na(r$label), r$method, r$label),
                          if (r$status == "ok") fmt_time(r$time_s) else cell(st, i),
                          if (r$status == "ok") fmt_time(r$time_s / cfg$store$generations) else "",
                          fmt_mb(r$peak_mb), r$reps,
                          if (r$status == "ok" && length(base) && !is.na(base)) sprintf("%.1f", r$time_s / base) else "",
                          ifelse(is.na(r$max_abs_diff), "", format(r$max_abs_diff, digits = 2))))
    }
    md <- c(md, "")
  }
  checked <- df[!is.na(df$max_abs_diff), ]
  if (nrow(checked)) {
    agg <- do.call(rbind, lapply(split(checked, paste(checked$job, checked$method)), function(g) data.frame(
      job = g$job[1], method = g$method[1], rows = nrow(g), worst = max(g$max_abs_diff),
      worst_at = paste(g$shape[which.max(g$max_abs_diff)], g$n[which.max(g$max_abs_diff)]),
      over = sum(g$max_abs_diff > 1e-10))))
    md <- c(md, "## Agreement with kinwise", "",
            "| job | method | results compared | largest abs diff | where | above 1e-10 |", "|---|---|---:|---:|---|---:|",
            sprintf("| %s | %s | %d | %s | %s | %d |", agg$job, agg$method, agg$rows, format(agg$worst, digits = 2),
                    agg$worst_at, agg$over), "")
    fd <- df[!is.na(df$f_max_abs_diff), ]
    if (nrow(fd)) md <- c(md, sprintf("Inbreeding returned with the inverse (nadiv::makeAinv()$f) against kinwise::inbreeding(): largest abs diff %s over %d pedigrees.",
                                      format(max(fd$f_max_abs_diff), digits = 2), nrow(fd)), "")
  }
  bad <- df[df$status != "ok" & !startsWith(df$status, "skipped"), ]
  if (nrow(bad)) {
    md <- c(md, "## Errors and time-outs", "", "| job | pedigree | n | method | message |", "|---|---|---:|---|---|",
            sprintf("| %s | %s | %s | %s | %s |", bad$job, bad$shape, format(bad$n, big.mark = ","), bad$method,
                    gsub("\\|", "/", gsub("\n", " ", bad$status))), "")
  }
  md <- c(md, "![results](results.png)", "")
  writeLines(md, file.path(out_dir, "results.md"))
}
