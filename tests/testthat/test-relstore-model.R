# Random sequences of store operations, valid and invalid, checked after
# every step against the plain-R model in helper-model.R.

test_that("the key of an identity matches the published constants", {
  expect_identical(model_id_key(""), "d725c98e9509182e")
  expect_identical(model_id_key("abc"), "c6f0b25ed0bd50ba")
  store <- relstore(2, "keys")
  store$mark_gone(c("", "abc"))
  saved <- store$gone()
  expect_setequal(c(bytes_key(saved[1:8]), bytes_key(saved[9:16])),
                  c("d725c98e9509182e", "c6f0b25ed0bd50ba"))
})

identity_pool <- local({
  latin1 <- "caf\xe9"
  Encoding(latin1) <- "latin1"
  c(sprintf("id%d", 1:60), "", NA, "caf\u00e9", latin1, "\u65e5\u672c", "a, b", "NA")
})

stale_pointer <- local({
  file <- tempfile(fileext = ".rds")
  saveRDS(relstore(2), file)
  readRDS(file)$.pointer
})
foreign_pointer <- getNativeSymbolInfo("_kinwise_relatedness_cpp", "kinwise")$address

pick <- function(x, k) if (length(x) == 0 || k == 0) x[0] else x[sample.int(length(x), k, replace = TRUE)]

# A slot number that names no member of m.
bad_slot <- function(m) {
  free <- setdiff(seq_len(m$cap), model_slots(m))
  choices <- c(0L, -1L, as.integer(m$cap) + 1L, 2147483647L, -2147483647L,
               if (length(free)) as.integer(pick(free, 1)))
  pick(choices, 1)
}

some_ids <- function(k) pick(identity_pool, k)

# Draws one step: a label, the model's outcome and the real call.
random_step <- function(m, store, other) {
  members <- as.integer(model_slots(m))
  op <- sample(c("add", "add", "add", "remove", "remove", "get", "prepare",
                 "mark_gone", "load_gone", "restore", "copy_from"), 1)
  invalid <- runif(1) < 0.2
  switch(op,
    add = {
      n <- sample(0:4, 1)
      mom <- ifelse(runif(n) < 0.75 & length(members) > 0, pick(members, n), NA_integer_)
      dad <- ifelse(runif(n) < 0.75 & length(members) > 0, pick(members, n), NA_integer_)
      mom <- as.integer(mom)
      dad <- as.integer(dad)
      if (invalid) {
        if (n > 0 && runif(1) < 0.7) {
          if (runif(1) < 0.5) mom[sample.int(n, 1)] <- bad_slot(m) else dad[sample.int(n, 1)] <- bad_slot(m)
        } else {
          dad <- c(dad, NA_integer_)
        }
      }
      list(label = "add", model = model_add(m, mom, dad), real = function() store$add(mom, dad))
    },
    remove = {
      slots <- pick(members, sample(0:min(3, length(members)), 1))
      slots <- as.integer(unique(slots))
      if (runif(1) < 0.2) slots <- c(slots, NA_integer_)
      if (invalid) {
        slots <- if (length(slots) && runif(1) < 0.5) c(slots, slots[1]) else c(slots, bad_slot(m))
      }
      ids <- some_ids(sample(0:3, 1))
      list(label = "remove", model = model_remove(m, slots, ids), real = function() store$remove(slots, ids))
    },
    get = {
      slots <- pick(members, sample(0:6, 1))
      if (invalid) slots <- append(slots, if (runif(1) < 0.5) NA_integer_ else bad_slot(m), sample(0:length(slots), 1))
      metric <- pick(c(0L, 1L, 2L, 3L, -1L, 4L, NA_integer_), 1)
      list(label = "get", model = model_get(m, slots, metric), real = function() store$get(slots, metric))
    },
    prepare = {
      ids <- some_ids(sample(c(0:6, 12), 1))
      list(label = "prepare", model = model_prepare(m, ids), real = function() store$prepare(ids))
    },
    mark_gone = {
      ids <- some_ids(sample(0:4, 1))
      list(label = "mark_gone", model = model_mark_gone(m, ids), real = function() store$mark_gone(ids))
    },
    load_gone = {
      ids <- some_ids(sample(0:5, 1))
      record <- if (m$remember == 2) id_text_utf8(ids) else unlist(lapply(vapply(id_text_utf8(ids), model_id_key, ""), key_bytes))
      if (is.null(record)) record <- raw(0)
      if (invalid) {
        record <- switch(sample(1:4, 1),
          if (is.raw(record)) c(record, raw(8), as.raw(1:8)) else as.raw(1:8),
          c(as.raw(1:8), as.raw(1:4)),
          if (is.raw(record)) id_text_utf8(ids) else raw(0),
          seq_along(ids))
      }
      list(label = "load_gone", model = model_load_gone(m, record), real = function() store$load_gone(record))
    },
    restore = {
      # Into this store: refused unless it is empty; bad matrices refused.
      A <- diag(1 + runif(2), 2)
      if (invalid) {
        A <- switch(sample(1:4, 1),
          matrix(1, 2, 3),
          { A[2, 1] <- NA; A },
          { A[1, 2] <- 0.5; A },
          { A[1, 2] <- Inf; A[2, 1] <- 0; A })
      }
      list(label = "restore", model = model_restore(m, A), real = function() store$restore(A))
    },
    copy_from = {
      choice <- if (invalid) sample(c("stale", "foreign", "number"), 1) else sample(c("other", "self"), 1)
      pointer <- switch(choice, stale = stale_pointer, foreign = foreign_pointer, number = 1,
                        other = other$store$.pointer, self = store$.pointer)
      model <- switch(choice,
        stale = outcome(m, error = "external pointer is not valid"),
        foreign = outcome(m, error = "other does not point to a live RelStore"),
        number = outcome(m, error = "Expecting an external pointer: [type=double]."),
        other = outcome(other$model),
        self = outcome(m))
      list(label = paste("copy_from", choice), model = model, real = function() store$copy_from(pointer))
    })
}

# Runs one sequence; returns its counts and the first disagreement, if any.
run_sequence <- function(seed, steps) {
  set.seed(seed)
  mode <- sample(0:2, 1)
  capacity <- sample(1:6, 1)
  store <- new(RelStore, capacity, mode)
  m <- model_new(capacity, mode)
  other_mode <- sample(0:2, 1)
  other <- list(store = new(RelStore, 3L, other_mode), model = model_new(3, other_mode))
  other$store$add(c(NA_integer_, NA_integer_), c(NA_integer_, NA_integer_))
  other$store$add(c(1L, 1L), c(2L, NA_integer_))
  other$model <- model_add(other$model, c(NA, NA), c(NA, NA))$m
  other$model <- model_add(other$model, c(1L, 1L), c(2L, NA))$m
  other$store$mark_gone(c("x1", "x2"))
  other$model <- model_mark_gone(other$model, c("x1", "x2"))$m
  counts <- c(steps = 0, failed_calls = 0, grown = 0)
  problem <- function(step, label, what) {
    list(counts = counts, problem = sprintf("seed %d, step %d (%s): %s", seed, step, label, what))
  }
  for (step in seq_len(steps)) {
    capacity_before <- m$cap
    if (runif(1) < 0.04) {
      # Rebuild into a fresh store from what R can save: the matrix of all
      # members and the gone set.
      label <- "restore into a fresh store"
      slots <- as.integer(model_slots(m))
      A <- store$get(slots, 0L)
      fresh_capacity <- sample(1:8, 1)
      fresh <- new(RelStore, fresh_capacity, m$remember)
      expected <- model_restore(model_new(fresh_capacity, m$remember), A)
      restored <- fresh$restore(A)
      if (!identical(restored, as.integer(expected$value))) {
        return(problem(step, label, sprintf("slots %s, model %s", toString(restored), toString(expected$value))))
      }
      fresh$load_gone(store$gone())
      store <- fresh
      m <- model_load_gone(expected$m, model_gone(m))$m
    } else {
      s <- random_step(m, store, other)
      label <- s$label
      got <- attempt(s$real())
      if (is.null(s$model$error)) {
        if (!is.null(got$error)) return(problem(step, label, paste("unexpected error:", got$error)))
        expected_value <- s$model$value
        if (is.numeric(expected_value) && !is.matrix(expected_value)) expected_value <- as.integer(expected_value)
        if (!identical(got$value, expected_value)) {
          return(problem(step, label, paste("value differs:", paste(all.equal(got$value, expected_value), collapse = "; "))))
        }
      } else {
        counts[["failed_calls"]] <- counts[["failed_calls"]] + 1
        if (!identical(charToRaw(got$error %||% ""), charToRaw(s$model$error))) {
          return(problem(step, label, sprintf("message \"%s\", expected \"%s\"", got$error %||% "<none>", s$model$error)))
        }
      }
      m <- s$model$m
    }
    if (m$cap > capacity_before) counts[["grown"]] <- counts[["grown"]] + 1
    real <- store_snapshot(store, model_slots(m))
    expected <- model_snapshot(m)
    if (!identical(real, expected)) {
      differ <- names(expected)[!mapply(identical, real, expected)]
      return(problem(step, label, paste("state differs in", toString(differ))))
    }
    counts[["steps"]] <- counts[["steps"]] + 1
  }
  # Slots that the model calls free are refused by the store too.
  if (!identical(probe_slots(store), model_slots(m))) return(problem(steps, "end", "occupied slots differ"))
  list(counts = counts, problem = NULL)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

test_that("random operation sequences agree with the model at every step", {
  seeds <- 1:40
  steps <- 150
  runs <- lapply(seeds, run_sequence, steps = steps)
  for (run in runs) expect_null(run$problem)
  totals <- Reduce(`+`, lapply(runs, `[[`, "counts"))
  # The sequences reach the paths that matter: refused calls and growth.
  expect_identical(totals[["steps"]], length(seeds) * steps)
  expect_gt(totals[["failed_calls"]], 300)
  expect_gt(totals[["grown"]], 30)
})
