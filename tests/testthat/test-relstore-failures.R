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
