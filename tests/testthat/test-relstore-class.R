# RelStore as R sees it: the class however R code obtains it, the checks of
# slot numbers and metrics in the package's `$`, and the slot tracking
# behind relstore_slots().

metric_refusal <- paste("metric must be one of \"additive\", \"kinship\", \"correlation\",",
                        "\"row-scaled\" or one whole number (codes other than 0 to 3, and NA,",
                        "give the additive matrix)")

test_that("the module loaded through Rcpp::Module() works before and after library()", {
  skip_if_not_installed("callr")
  errors <- tempfile()
  on.exit(unlink(errors))
  # Everything a store can be asked, as plain values.
  child <- function() {
    use <- function(store) {
      founders <- store$add(c(NA, NA, NA), c(NA, NA, NA))
      kids <- store$add(founders[c(1, 1)], founders[c(2, 3)])
      store$remove(founders[3], "f3")
      copy <- methods::new(RelStore, 2L, 0L)
      copy$copy_from(store$.pointer)
      # Whole codes and NA reach the module as they are; what the conversion
      # to one integer would change is refused, and the module's own texts
      # come through. Refused calls leave the store as it was.
      before <- store$get(kinwise::relstore_slots(store), 0L)
      codes <- lapply(list(0L, 7L, -1, NA, NA_real_, 2L), function(metric) store$get(kids, metric))
      refused <- vapply(list(1.5, TRUE, "2", c(0L, 1L), 3e9), function(metric) {
        tryCatch({
          store$get(kids, metric)
          "accepted"
        }, error = conditionMessage)
      }, "")
      gone <- tryCatch(store$prepare(c("new", "f3")), error = conditionMessage)
      unchanged <- identical(store$get(kinwise::relstore_slots(store), 0L), before) &&
        store$size() == 4L && store$capacity() == 6L
      list(kids = kids, A = store$get(c(founders[1:2], kids), "kinship"),
           codes = codes, refused = refused, gone = gone, unchanged = unchanged,
           slots = kinwise::relstore_slots(store), copy = copy$get(kids, 0L),
           shown = utils::capture.output(print(store)))
    }
    # The methods package notes a class defined twice; Rcpp::Module() does
    # that whenever the package has loaded the module already.
    notes <- character(0)
    module <- function() withCallingHandlers(
      Rcpp::Module("relstore", PACKAGE = "kinwise")$RelStore,
      message = function(m) {
        notes <<- c(notes, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
    out <- list()
    out$unloaded <- tryCatch({
      module()
      "loaded"
    }, error = function(e) "error")
    loadNamespace("kinwise")
    before <- module()
    RelStore <- kinwise::RelStore
    out$before <- use(methods::new(before, 6L, 1L))
    out$before_package <- use(kinwise::relstore(6, "keys"))
    library(kinwise)
    after <- module()
    out$after <- use(new(after, 6L, 1L))
    out$after_class <- use(new(RelStore, 6L, 1L))
    out$after_function <- use(relstore(6, "keys"))
    out$again <- use(new(module(), 6L, 1L))
    rm(before, after)
    invisible(gc())
    out$notes <- unique(sub("'.*", "", notes))
    out
  }
  out <- callr::r(child, libpath = .libPaths(), stderr = errors)
  expect_identical(out$unloaded, "error")
  reference <- out$after_function
  expect_identical(reference$kids, 4:5)
  expect_identical(reference$slots, c(1:2, 4:5))
  expect_identical(reference$A[3, 4], 0.125)   # half sibs
  additive <- reference$codes[[1]]
  expect_identical(additive, matrix(c(1, 0.25, 0.25, 1), 2))
  expect_identical(reference$codes[2:5], rep(list(additive), 4))
  expect_identical(reference$codes[[6]], diag(2) + 0.25 * (1 - diag(2)))
  expect_identical(reference$refused, rep(metric_refusal, 5))
  expect_identical(reference$gone, paste("some focal IDs were removed from the store earlier",
                                         "and cannot be added again: f3"))
  expect_true(reference$unchanged)
  for (way in c("before", "before_package", "after", "after_class", "again")) {
    expect_identical(out[[way]], reference, label = way)
  }
  expect_true(all(grepl("^(Found more than one class \"Rcpp_RelStore\" in cache|Also defined by)",
                        out$notes)), label = paste(out$notes, collapse = "; "))
  expect_identical(readLines(errors), character(0))
})

test_that("slot numbers are checked before R converts them", {
  store <- founders(6, 4)
  refused <- list(
    list(function() store$get(factor(c("3", "2")), 0L), "slots", "a factor"),
    list(function() store$remove(1.9, "ewe-1"), "slots", "1.9"),
    list(function() store$add(3e9, 2L), "mom", "3e+09 (beyond the integer range)"),
    list(function() store$remove(Inf, "ram-7"), "slots", "Inf"),
    list(function() store$add(1L, TRUE), "dad", "TRUE or FALSE"),
    list(function() store$get(as.raw(1), "kinship"), "slots", "raw values"),
    list(function() store$add(2 + 0i, NA), "mom", "complex values")
  )
  for (case in refused) {
    expect_refused(store, case[[1]](),
                   sprintf("%s must hold slot numbers (whole numbers or NA), not %s", case[[2]], case[[3]]))
  }
  expect_identical(store$gone(), raw(0))
  # NA keeps its meaning, whole doubles are slot numbers
  expect_identical(store$add(c(NA, 1), c(NA, 2)), 5:6)
  expect_invisible(store$remove(c(NA, 5), character(0)))
  expect_refused(store, store$get(c(1, NA), 0L), "invalid or removed slot: NA")
  # metrics by name, as relatedness() takes them
  ped <- data.frame(id = 1:3, dam = c(NA, NA, 1), sire = c(NA, NA, 2))
  for (metric in c("additive", "kinship", "correlation", "row-scaled")) {
    expect_identical(store$get(c(1L, 2L, 6L), metric), unname(relatedness(ped, metric = metric)),
                     label = metric)
  }
})

test_that("relstore() names the memory a capacity cannot have", {
  expect_error(relstore(capacity = 2147483647),
               "^capacity 2147483647 needs 36,893,488,113 GB for its relationship matrix")
  skip_if(.Machine$sizeof.pointer != 8, "the largest capacity depends on the address size")
  expect_error(relstore(capacity = 2^30), "the largest capacity is 1073741823$")
})

# Follows a store through a random walk of every call that moves slots, and
# checks at each step that relstore_slots() lists exactly the slots that hold
# members and relstore_free_order() the slots that add() hands out next.
test_that("relstore_slots() and relstore_free_order() follow every call that moves slots", {
  next_slots <- function(store) {
    order <- relstore_free_order(store)
    copy <- relstore(1)
    copy$copy_from(store$.pointer)
    list(order = order, handed = copy$add(rep(NA, length(order)), rep(NA, length(order))))
  }
  for (seed in 1:3) {
    set.seed(seed)
    store <- relstore(3, "keys")
    other <- founders(4, 2)
    other$remove(1L, character(0))
    grown <- 0
    for (step in 1:60) {
      members <- relstore_slots(store)
      pick <- function(k) if (length(members)) sample(c(members, NA), k, replace = TRUE) else rep(NA, k)
      op <- sample(c("add", "add", "remove", "prepare", "restore", "copy_from", "fail"), 1)
      capacity <- store$capacity()
      switch(op,
        add = {
          k <- sample(0:6, 1)
          store$add(pick(k), pick(k))
        },
        remove = store$remove(sample(c(members, NA))[seq_len(sample(0:length(members), 1))], "x"),
        prepare = store$prepare(as.character(seq_len(sample(0:8, 1)))),
        restore = if (length(members) < 3) {
          store$remove(members, character(0))
          store$restore(diag(1 + sample(0:2, 1), sample(0:5, 1)))
        },
        copy_from = other$copy_from(store$.pointer),
        fail = try(store$remove(c(members[1], members[1]), "y"), silent = TRUE)
      )
      grown <- grown + (store$capacity() > capacity)
      where <- sprintf("seed %d, step %d (%s)", seed, step, op)
      expect_length(relstore_slots(store), store$size())
      if (step %% 5 == 0) {
        expect_identical(relstore_slots(store), probe_slots(store), label = where)
        expect_identical(relstore_slots(other), probe_slots(other), label = where)
        handed <- next_slots(store)
        expect_identical(handed$order, handed$handed, label = where)
        handed <- next_slots(other)
        expect_identical(handed$order, handed$handed, label = where)
      }
    }
    expect_gt(grown, 1)
  }
})

test_that("slots are probed when R could not follow the store", {
  store <- founders(8, 6)
  store$remove(c(2L, 5L), character(0))
  expect_identical(relstore_free_order(store), c(5L, 2L, 7L, 8L))
  # a call that bypasses the package's `$`
  native_add <- kinwise:::native_method(store, "add")
  native_remove <- kinwise:::native_method(store, "remove")
  expect_identical(native_add(1L, 3L), 5L)
  expect_identical(relstore_slots(store), c(1L, 3L, 4L, 5L, 6L))
  native_remove(c(4L, 5L), character(0))
  native_add(NA, NA)
  expect_identical(relstore_slots(store), c(1L, 3L, 5L, 6L))
  expect_null(relstore_free_order(store))
  # membership is followed again; the order is known again once the store is
  # built afresh
  expect_identical(store$add(c(NA, NA, NA, NA), c(NA, NA, NA, NA)), c(4L, 2L, 7L, 8L))
  expect_identical(relstore_slots(store), 1:8)
  copy <- relstore(2)
  copy$copy_from(store$.pointer)
  expect_identical(relstore_slots(copy), 1:8)
  expect_null(relstore_free_order(copy))
  fresh <- relstore(2)
  fresh$restore(store$get(1:8, 0L))
  expect_identical(relstore_free_order(fresh), integer(0))
})

test_that("what R keeps to follow a store goes with the store", {
  registry <- kinwise:::tracker_registry
  gc()
  before <- length(ls(registry))
  stores <- lapply(1:10, function(i) founders(3, 2))
  copies <- lapply(stores, function(s) {
    copy <- relstore(1)
    copy$copy_from(s$.pointer)
    copy
  })
  expect_identical(length(ls(registry)), before + 20L)
  rm(stores)
  gc()
  # the copies keep what they took over from their collected sources
  expect_identical(lapply(copies, function(s) kinwise:::relstore_free_order(s)), rep(list(3L), 10))
  rm(copies)
  gc()
  expect_identical(length(ls(registry)), before)
})

test_that("a failed store method names the user's call with the module's own message", {
  store <- founders(4, 2, record = "names")
  store$remove(2L, "old")
  # Each row: the call, its message; the error's call is the call itself.
  rows <- list(
    list(quote(store$add(0L, NA)), "invalid or removed slot: 0"),
    list(quote(store$get(1.5, 0L)), "slots must hold slot numbers (whole numbers or NA), not 1.5"),
    list(quote(store$get(1L, TRUE)), metric_refusal),
    list(quote(store$remove(1L, NA)), "ids must not hold missing values (NA): give each identity as text"),
    list(quote(store$prepare(c("new", "old"))),
         "some focal IDs were removed from the store earlier and cannot be added again: old"),
    list(quote(store$restore(diag(2))), "restore() requires an empty store"),
    list(quote(store$load_gone(1)), "invalid list of removed individuals")
  )
  for (row in rows) {
    before <- snapshot(store)
    err <- tryCatch(eval(row[[1]]), error = function(e) e)
    expect_identical(conditionMessage(err), row[[2]], label = deparse(row[[1]]))
    expect_identical(conditionCall(err), row[[1]], label = deparse(row[[1]]))
    expect_identical(snapshot(store), before, label = deparse(row[[1]]))
  }
  # What the user sees, as print() of the error shows it.
  expect_identical(tryCatch(store$add(0L, NA), error = function(e) format(conditionCall(e))),
                   "store$add(0L, NA)")
})

test_that("new(RelStore) names the capacity that R would have to change", {
  message <- "capacity must be a whole number from 1 to 2147483647"
  for (capacity in list(1e10, 2.5, 3e9)) {
    expect_error(new(RelStore, capacity, 0L), message, fixed = TRUE, label = format(capacity))
  }
  expect_identical(new(RelStore, 3, 0L)$capacity(), 3L)
})
