# RelStore: calls that fail part way (a refused record, memory that cannot
# be had, an interrupt) leave the store as it was.

test_that("a refused saved form of the gone set adds nothing, not even the keys before the fault", {
  keys <- relstore(5, "keys")
  keys$mark_gone("a")
  names <- relstore(5, "names")
  names$mark_gone("a")
  message <- "invalid list of removed individuals"
  expect_refused(keys, keys$load_gone(as.raw(c(1:8, rep(0, 8)))), message)
  expect_refused(keys, keys$load_gone(c(id_key_model("b"), id_key_model("c"), raw(8))),
                 message)
  # a text R cannot translate, after texts it can
  bytes <- "\xff"
  Encoding(bytes) <- "bytes"
  expect_refused(names, names$load_gone(c("b", "c", bytes)),
                 "translating strings with \"bytes\" encoding is not allowed")
  fresh <- relstore(5, "keys")
  try(fresh$load_gone(as.raw(c(1:8, rep(0, 8)))), silent = TRUE)
  expect_length(fresh$gone(), 0)
})

test_that("a store too large to allocate says how large, and no store is made", {
  cases <- list(
    # more entries than one array may hold
    list(capacity = 2147483647L,
         message = "cannot allocate 36893488113.1 GB for a store of capacity 2147483647; no store was created"),
    # beyond any address space
    list(capacity = 1000000000L,
         message = "cannot allocate 8000000000.0 GB for a store of capacity 1000000000; no store was created")
  )
  for (case in cases) {
    expect_identical(conditionMessage(expect_error(new(RelStore, case$capacity, 0L))),
                     case$message)
  }
})

# A child R process for the cases that need one: `setup` runs in its global
# environment first.
store_child <- function(setup) {
  child <- callr::r_session$new(callr::r_session_options(libpath = .libPaths()))
  child$run(setup)
  child
}

# What R can see of a store, in a child process.
child_snapshot <- function(s) {
  slots <- kinwise::relstore_slots(s)
  list(size = s$size(), capacity = s$capacity(), remember = s$remember(),
       gone = s$gone(), slots = slots, get = s$get(slots, 0L))
}

test_that("growth, prepare, restore and copy_from that cannot allocate say so and leave the store unchanged", {
  skip_if_not_installed("callr")
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("prlimit") == "", "prlimit is needed to limit a child's memory")
  skip_if(nzchar(Sys.getenv("KINWISE_SANITIZER")), "the sanitizers need more address space")
  child <- store_child(function() {
    library(kinwise)
    # 3,000 slots (72 MB), 6 members, 2 of them removed: slots 5 and 2 are
    # handed out next, then 7, 8, ...
    big <<- relstore(3000, "keys")
    big$add(rep(NA_integer_, 6), rep(NA_integer_, 6))
    big$remove(c(2L, 5L), c("x", "y"))
    empty <<- relstore(1, "names")
    empty$add(NA_integer_, NA_integer_)
    empty$remove(1L, "z")
    small <<- relstore(3, "nothing")
    small$add(c(NA, NA), c(NA, NA))
    A <<- diag(3000)
    NULL
  })
  on.exit(child$close())
  # From here on the child may take 40 MB more address space: any new
  # store matrix of 3,000 slots or more (72 MB) is refused.
  status <- readLines(sprintf("/proc/%d/status", child$get_pid()))
  size_kb <- as.numeric(gsub("[^0-9]", "", grep("^VmSize:", status, value = TRUE)))
  limit <- sprintf("--as=%.0f:", (size_kb + 40 * 1024) * 1024)
  expect_identical(system2("prlimit", c("--pid", child$get_pid(), limit)), 0L)

  environment(child_snapshot) <- globalenv()
  results <- child$run(function(snapshot) {
    stores <- list(big = big, empty = empty, small = small)
    before <- lapply(stores, snapshot)
    calls <- list(
      add = function() big$add(rep(1L, 2999), rep(NA_integer_, 2999)),
      prepare = function() big$prepare(as.character(1:3000)),
      restore = function() empty$restore(A),
      copy_from = function() small$copy_from(big$.pointer),
      new = function() relstore(3000)
    )
    messages <- lapply(calls, function(call) tryCatch({
      call()
      "no error"
    }, error = conditionMessage))
    list(messages = messages,
         unchanged = identical(lapply(stores, snapshot), before),
         # the free slots are still handed out in their old order
         next_slots = big$add(rep(NA_integer_, 3), rep(NA_integer_, 3)))
  }, list(child_snapshot))

  expect_identical(results$messages, list(
    add = "cannot allocate 0.2 GB to grow the store to capacity 4501; the store is unchanged",
    prepare = "cannot allocate 0.2 GB to grow the store to capacity 4501; the store is unchanged",
    restore = "cannot allocate 0.1 GB to grow the store to capacity 3000; the store is unchanged",
    copy_from = "cannot allocate 0.1 GB to copy the store; the store is unchanged",
    new = "cannot allocate 0.1 GB for a store of capacity 3000; no store was created"
  ))
  expect_true(results$unchanged)
  expect_identical(results$next_slots, c(5L, 2L, 7L))
})

# Seconds of CPU time that process `pid` has used.
cpu_seconds <- function(pid) {
  stat <- readLines(sprintf("/proc/%d/stat", pid), warn = FALSE)
  fields <- strsplit(sub("^.*\\) ", "", stat), " ")[[1]]
  sum(as.numeric(fields[12:13])) / 100
}

# Runs `call` in the child and sends it SIGINT once it has worked for `cpu`
# seconds. TRUE when the call ended by the interrupt.
interrupted <- function(child, call, cpu) {
  start <- cpu_seconds(child$get_pid())
  child$call(call)
  while (cpu_seconds(child$get_pid()) - start < cpu) {
    # finished too early: no interrupt, which would hit the next call
    if (child$poll_process(5) == "ready") break
  }
  if (child$poll_process(0) != "ready") child$interrupt()
  child$poll_process(120000)
  inherits(child$read()$error$parent, "interrupt")
}

test_that("an interrupt pending when add starts leaves the store as it was", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  child <- store_child(function() {
    library(kinwise)
    set.seed(3)
    NULL
  })
  on.exit(child$close())
  environment(child_snapshot) <- globalenv()
  # An interrupt pending when add starts is seen after its first chunk of
  # newcomers: without growth their slots must be cleared and freed again;
  # after a growth too small to be polled, the old matrix must come back.
  pending <- child$run(function(snap) {
    lapply(c(without_growth = 2000L, with_growth = 1000L), function(capacity) {
      s <- relstore(capacity, "nothing")
      s$add(rep(NA_integer_, 1000), rep(NA_integer_, 1000))
      s$remove(c(10L, 300L), character(0))
      mom <- sample(setdiff(1:1000, c(10L, 300L)), 500, TRUE)
      before <- snap(s)
      add <- s$add
      outcome <- tryCatch({
        tools::pskill(Sys.getpid(), tools::SIGINT)
        add(mom, rev(mom))
        "finished"
      }, interrupt = function(i) "interrupted")
      list(outcome = outcome, same = identical(snap(s), before),
           next_slots = s$add(rep(NA_integer_, 3), rep(NA_integer_, 3)))
    })
  }, list(child_snapshot))
  expected <- list(outcome = "interrupted", same = TRUE, next_slots = c(300L, 10L, 1001L))
  expect_identical(pending, list(without_growth = expected, with_growth = expected))
})

test_that("an add or restore stopped by SIGINT leaves the store exactly as it was", {
  skip_if_not_installed("callr")
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(nzchar(Sys.getenv("KINWISE_SANITIZER")), "too slow under the sanitizers")
  child <- store_child(function() {
    library(kinwise)
    # 4,000 members, 3 removed: their slots go first, 250 first of all.
    set.seed(7)
    s <<- relstore(4000, "keys")
    s$add(rep(NA_integer_, 4000), rep(NA_integer_, 4000))
    s$remove(c(17L, 3L, 250L), c("a", "b", "c"))
    members <- setdiff(1:4000, c(3L, 17L, 250L))
    mom <<- sample(members, 2000, TRUE)
    dad <<- sample(members, 2000, TRUE)
    NULL
  })
  on.exit(child$close())
  environment(child_snapshot) <- globalenv()
  child$run(function(snapshot) {
    snap <<- snapshot
    before <<- snap(s)
    NULL
  }, list(child_snapshot))
  same <- function() child$run(function() identical(snap(s), before))

  # SIGINT from outside, early in an add that grows to 6,001 slots
  expect_true(interrupted(child, function() s$add(mom, dad), 0.05), label = "add stopped")
  expect_true(same(), label = "store after add stopped")
  done <- child$run(function() {
    slots <- s$add(mom, dad)
    list(slots = slots, capacity = s$capacity(),
         old = identical(s$get(before$slots, 0L), before$get))
  })
  expect_identical(done$slots, c(250L, 3L, 17L, 4001:5997))
  expect_identical(done$capacity, 6001L)
  expect_true(done$old)

  # SIGINT early in a restore into an emptied store, which grows to 6,000
  # slots
  child$run(function() {
    s <<- relstore(10, "names")
    s$add(rep(NA_integer_, 10), rep(NA_integer_, 10))
    s$remove(c(4L, 9L, 2L, 1L, 3L, 5L, 6L, 7L, 8L, 10L), "q")
    A <<- diag(6000) + 0.25
    before <<- snap(s)
    invisible(gc())
    NULL
  })
  expect_true(interrupted(child, function() s$restore(A), 0.03), label = "restore stopped")
  expect_true(same(), label = "store after restore stopped")
  done <- child$run(function() {
    slots <- s$restore(A)
    list(slots = slots, same = identical(s$get(slots, 0L), A))
  })
  expect_identical(done$slots, c(10L, 8L, 7L, 6L, 5L, 3L, 1L, 2L, 9L, 4L, 11:6000))
  expect_true(done$same)
})
