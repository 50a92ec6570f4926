# RelStore: the loops shared among threads give the same bits as one thread.

# A store fed generation by generation, with growth and removals between
# generations, under `threads` threads; every loop is shared because the
# threshold is lowered to one row.
threaded_store_run <- function(threads) {
  old <- options(kinwise.threads = threads, kinwise.store_parallel_rows = 1)
  on.exit(options(old))
  set.seed(7)
  store <- relstore(capacity = 50)
  members <- store$add(rep(NA_integer_, 40), rep(NA_integer_, 40))
  views <- list()
  for (generation in 1:6) {
    born <- 150 + 10 * generation            # more than one chunk of 128
    mom <- sample(members, born, replace = TRUE)
    dad <- sample(members, born, replace = TRUE)
    mom[sample(born, 5)] <- NA_integer_      # one or no parent known
    dad[sample(born, 8)] <- NA_integer_
    members <- c(members, store$add(mom, dad))
    leaving <- sample(members, 60)
    store$remove(leaving, as.character(leaving))
    members <- setdiff(members, leaving)
    views[[generation]] <- store$get(members, 0L)
  }
  copy <- relstore(capacity = 1)
  back <- copy$restore(views[[6]])
  list(views = views, capacity = store$capacity(),
       round_trip = copy$get(back, 0L), other_metric = store$get(rev(members), 3L))
}

test_that("shared loops give identical stores with 1, 2 and 3 threads", {
  one <- threaded_store_run(1)
  expect_gt(one$capacity, 50)                # the store grew
  expect_identical(one$round_trip, one$views[[6]])
  expect_identical(threaded_store_run(2), one)
  expect_identical(threaded_store_run(3), one)
})

test_that("the store fed with shared loops equals the batch matrix", {
  old <- options(kinwise.threads = 2, kinwise.store_parallel_rows = 1)
  on.exit(options(old))
  ped <- simulate_pedigree(generations = 3, dams = 20, sires = 5, family_size = 3)
  A <- unname(relatedness(ped))
  mom <- match(ped[[2]], ped[[1]])
  dad <- match(ped[[3]], ped[[1]])
  store <- relstore(capacity = 10)
  slot <- integer(nrow(ped))
  for (g in sort(unique(ped$generation))) {
    ready <- which(ped$generation == g)
    slot[ready] <- store$add(slot[mom[ready]], slot[dad[ready]])
  }
  expect_identical(store$get(slot, 0L), A)
})

test_that("a refused restore under shared loops leaves the store empty", {
  old <- options(kinwise.threads = 2, kinwise.store_parallel_rows = 1)
  on.exit(options(old))
  A <- diag(200)
  A[150, 3] <- 0.5
  store <- relstore(capacity = 10)
  expect_refused(store, store$restore(A), "A must be symmetric")
  A[3, 150] <- 0.5
  A[199, 199] <- NaN
  expect_refused(store, store$restore(A), "A contains missing or non-finite values")
})

test_that("an interrupt during shared loops leaves the store as it was", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  skip_if(nzchar(Sys.getenv("KINWISE_SANITIZER")), "too slow under the sanitizers")
  child <- callr::r_session$new(callr::r_session_options(libpath = .libPaths()))
  on.exit(child$close())
  # A pending interrupt: restore is long enough for the team to see it (its
  # first poll is 50 ms in); add sees it between chunks, with its team
  # running. The methods are taken first so that R's evaluator does not
  # see the interrupt before the call.
  outcome <- child$run(function() {
    library(kinwise)
    options(kinwise.threads = 2, kinwise.store_parallel_rows = 1)
    snap <- function(s) {
      slots <- relstore_slots(s)
      list(size = s$size(), capacity = s$capacity(), slots = slots,
           get = s$get(slots, 0L))
    }
    stopped <- function(s, call, argument_1, argument_2) {
      before <- snap(s)
      # A call that ends before it sees the interrupt lets R see it here.
      done <- FALSE
      outcome <- tryCatch({
        tools::pskill(Sys.getpid(), tools::SIGINT)
        call(argument_1, argument_2)
        done <- TRUE
        Sys.sleep(0.01)
        "finished"
      }, interrupt = function(i) if (done) "finished" else "interrupted")
      list(outcome = outcome, same = identical(snap(s), before))
    }
    A <- diag(7000)
    s <- relstore(7300, "nothing")
    restore <- s$restore
    first <- stopped(s, function(a, b) restore(a), A)
    rm(s, restore, A)
    gc()
    s <- relstore(2300, "nothing")
    s$restore(diag(2000))
    s$remove(c(7L, 1500L), character(0))
    set.seed(1)
    mom <- sample(setdiff(1:2000, c(7L, 1500L)), 1000, TRUE)
    second <- stopped(s, s$add, mom, rev(mom))
    list(restore = first, add = second,
         next_slots = s$add(rep(NA_integer_, 3), rep(NA_integer_, 3)))
  })
  expect_identical(outcome$add, list(outcome = "interrupted", same = TRUE))
  expect_identical(outcome$next_slots, c(1500L, 7L, 2001L))
  if (outcome$restore$outcome == "finished") skip("restore ended before its first poll")
  expect_identical(outcome$restore, list(outcome = "interrupted", same = TRUE))
})
