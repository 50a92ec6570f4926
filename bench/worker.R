# One measurement in a fresh R process: Rscript bench/worker.R TASK.rds
# Reads a task written by run.R, times it, reads the peak resident memory
# above the baseline, checks agreement with kinwise, and saves the result
# to task$out.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "common.R"))
use_libraries()
task <- readRDS(commandArgs(TRUE)[1])

status_kb <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", s[startsWith(s, paste0(field, ":"))]))
}
# Writing 5 to clear_refs resets VmHWM to the current resident size, so the
# high-water mark afterwards belongs to the measured code alone.
reset_peak <- function() {
  ok <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE, warning = function(w) FALSE)
  ok
}

result <- list(job = task$job, shape = task$shape, n = task$n, method = task$method,
               label = NA_character_, rows = NA_integer_, reps = 0L, times = numeric(),
               time = NA_real_, cpu = NA_real_, peak_mb = NA_real_, diff = NA_real_,
               f_diff = NA_real_, status = "ok")
save_result <- function() saveRDS(result, task$out)

max_abs_dense <- function(a, b) {
  # a and b dense with the same ids; compare in column blocks to keep memory low
  ia <- match(rownames(b), rownames(a))
  if (anyNA(ia)) return(Inf)
  m <- 0
  for (cols in split(seq_len(ncol(b)), ceiling(seq_len(ncol(b)) / 1000))) {
    m <- max(m, abs(as.matrix(a[ia, ia[cols], drop = FALSE]) - as.matrix(b[, cols, drop = FALSE])))
  }
  m
}

max_abs_sparse <- function(a, b) {
  ia <- match(rownames(b), rownames(a))
  if (anyNA(ia)) return(Inf)
  d <- methods::as(a[ia, ia], "generalMatrix") - methods::as(b, "generalMatrix")
  d <- methods::as(d, "CsparseMatrix")
  if (length(d@x)) max(abs(d@x)) else 0
}

max_abs_vec <- function(a, b) {
  ia <- match(names(b), names(a))
  if (anyNA(ia)) return(Inf)
  max(abs(a[ia] - b))
}

measure <- function(run, input, reps, budget) {
  invisible(gc())
  have_reset <- reset_peak()
  base <- if (have_reset) status_kb("VmRSS") else status_kb("VmHWM")
  times <- cpu <- numeric()
  keep <- NULL
  for (r in seq_len(reps)) {
    c0 <- proc.time()
    t0 <- as.numeric(Sys.time())
    out <- run(input)
    t <- as.numeric(Sys.time()) - t0
    c1 <- proc.time() - c0
    cpu <- c(cpu, c1[["user.self"]] + c1[["sys.self"]])
    if (is.list(out) && !is.null(out$.time)) t <- out$.time
    times <- c(times, t)
    # keep only the last result, so that no earlier result inflates the peak
    if (r == reps || sum(times) > budget) {
      keep <- out
      break
    }
    rm(out)
    invisible(gc())
  }
  list(times = times, cpu = cpu, peak_mb = (status_kb("VmHWM") - base) / 1024, value = keep)
}

run_task <- function() {
  suppressPackageStartupMessages({
    loadNamespace("Matrix")
    loadNamespace("kinwise")
  })
  budget <- task$budget
  if (task$job == "floor") {
    result$label <<- c(matrix0 = "R: matrix(0, n, n)",
                       hugepage = "C: mmap + MADV_HUGEPAGE + memset")[[task$method]]
    result$rows <<- task$n
    if (task$method == "matrix0") {
      run <- function(n) matrix(0, n, n)
    } else {
      dyn.load(task$floor_so)
      run <- function(n) list(.time = .Call("floor_hugepage_zero", as.double(n)))
    }
    m <- measure(run, task$n, task$reps, budget)
  } else if (task$job == "store") {
    m <- run_store(budget)
  } else {
    entry <- methods[[task$job]][[task$method]]
    result$label <<- entry$label
    if (entry$pkg != "kinwise") suppressPackageStartupMessages(loadNamespace(entry$pkg))
    ped <- make_pedigree(task$shape, task$n, task$seed)
    result$rows <<- nrow(ped)
    input <- if (is.null(entry$prep)) ped else entry$prep(ped)
    m <- measure(entry$run, input, task$reps, budget)
    if (task$check && task$method != "kinwise") {
      raw <- m$value
      std <- if (is.null(entry$std)) raw else entry$std(raw)
      if (task$job == "inbreeding" && is.null(names(std))) names(std) <- ids_chr(ped)
      m$value <- NULL
      if (task$job == "dense") {
        result$diff <<- max_abs_dense(std, kinwise::relatedness(ped))
      } else if (task$job == "inverse") {
        result$diff <<- max_abs_sparse(std, kinwise::precision(ped))
        if (task$method == "nadiv") {
          result$f_diff <<- max_abs_vec(raw$f, kinwise::inbreeding(ped))
        }
      } else {
        result$diff <<- max_abs_vec(std, kinwise::inbreeding(ped))
      }
      rm(raw, std)
    }
  }
  result$times <<- m$times
  result$reps <<- length(m$times)
  result$time <<- stats::median(m$times)
  result$cpu <<- stats::median(m$cpu)
  result$peak_mb <<- m$peak_mb
}

# ---------------------------------------------------------------------------
ancestors_needed <- function(living, dam, sire) {
  need <- logical(length(dam))
  frontier <- living
  while (length(frontier)) {
    need[frontier] <- TRUE
    p <- c(dam[frontier], sire[frontier])
    p <- unique(p[!is.na(p)])
    frontier <- p[!need[p]]
  }
  which(need)
}

batch_living <- function(sch, g, relate) {
  living <- if (g == 0) seq_len(sch$pop) else {
    ev <- sch$events[[g]]
    # living after generation g: the newest pop ids born up to then
    last <- ev$born[length(ev$born)]
    seq.int(last - sch$pop + 1L, last)
  }
  sub <- ancestors_needed(living, sch$dam, sch$sire)
  ped <- data.frame(id = sub, dam = sch$dam[sub], sire = sch$sire[sub])
  A <- relate(ped)
  idx <- match(as.character(living), rownames(A))
  A[idx, idx, drop = FALSE]
}

run_store <- function(budget) {
  sch <- breeding_schedule(task$n, task$newcomers, task$generations, task$seed)
  result$rows <<- task$n
  G <- task$generations
  method <- task$method
  if (method %in% c("store", "store_get")) {
    result$label <<- if (method == "store") "kinwise relstore: add + remove" else
      "kinwise relstore: add + remove + get(living)"
    run <- function(sch) {
      store <- kinwise::relstore(capacity = sch$pop + length(sch$events[[1]]$born), record = "keys")
      slot <- integer(length(sch$dam))
      slot[seq_len(sch$pop)] <- store$add(rep(NA_integer_, sch$pop), rep(NA_integer_, sch$pop))
      living <- seq_len(sch$pop)
      A <- NULL
      for (ev in sch$events) {
        b <- ev$born
        slot[b] <- store$add(slot[sch$dam[b]], slot[sch$sire[b]])
        store$remove(slot[ev$leaving], as.character(ev$leaving))
        living <- c(living[-seq_along(ev$leaving)], b)
        if (method == "store_get") A <- store$get(slot[living], 0L)
      }
      list(store = store, slot = slot, living = living)
    }
    m <- measure(run, sch, task$reps, budget)
    if (task$check) {
      v <- m$value
      got <- v$store$get(v$slot[v$living], 0L)
      dimnames(got) <- list(v$living, v$living)
      m$value <- NULL
      ref <- batch_living(sch, G, kinwise::relatedness)
      result$diff <<- max_abs_dense(got, ref)
    }
  } else {
    entry <- methods$dense[[method]]
    result$label <<- paste("batch each generation:", entry$label, "of the ancestors, then subset")
    if (entry$pkg != "kinwise") suppressPackageStartupMessages(loadNamespace(entry$pkg))
    relate <- function(ped) {
      r <- entry$run(if (is.null(entry$prep)) ped else entry$prep(ped))
      if (is.null(rownames(r))) dimnames(r) <- list(ped$id, ped$id)
      r
    }
    run <- function(sch) {
      A <- NULL
      for (g in seq_len(G)) A <- batch_living(sch, g, relate)
      A
    }
    m <- measure(run, sch, task$reps, budget)
    if (task$check && method != "kinwise") {
      got <- m$value
      m$value <- NULL
      result$diff <<- max_abs_dense(got, batch_living(sch, G, kinwise::relatedness))
    }
  }
  m
}

res <- tryCatch(run_task(), error = function(e) {
  result$status <<- paste("error:", conditionMessage(e))
})
save_result()
