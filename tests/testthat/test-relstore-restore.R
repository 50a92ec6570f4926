# RelStore: restore, copy_from, saving and reading back, collection.

# A store with grown capacity, gaps among its slots and a gone set.
used_store <- function(record) {
  ped <- simulate_pedigree(generations = 2, dams = 6, sires = 2, family_size = 2,
                           selfing = 0.1, seed = 3)
  store <- relstore(5, record)
  slot <- rep(NA_integer_, nrow(ped))
  for (g in 0:2) {
    born <- which(ped$generation == g)
    slot[born] <- store$add(slot[ped$dam[born]], slot[ped$sire[born]])
  }
  leaving <- c(2L, 9L, 5L, 14L)
  store$remove(slot[leaving], paste0("animal ", leaving))
  store$mark_gone(c("caf\u00e9", "other"))
  store
}

test_that("restore loads a checked matrix into an empty store", {
  A <- unname(relatedness(simulate_pedigree(generations = 1, dams = 2, sires = 1,
                                            family_size = 1, selfing = 1, seed = 1)))
  expect_identical(dim(A), c(5L, 5L))

  store <- relstore(2, "keys")
  before <- snapshot(store)
  expect_identical(store$restore(matrix(numeric(0), 0, 0)), integer(0))
  expect_identical(snapshot(store), before)
  expect_identical(store$restore(A), 1:5)       # 1.5 x 2 + 1 = 4 is too small
  expect_identical(store$capacity(), 5L)
  expect_identical(store$get(1:5, 0L), A)

  store <- relstore(3)
  expect_identical(store$restore(A[1:4, 1:4]), 1:4)
  expect_identical(store$capacity(), 5L)        # 1.5 x 3 + 1, truncated
  store <- relstore(10)
  expect_identical(store$restore(A[1:3, 1:3]), 1:3)
  expect_identical(store$capacity(), 10L)
  expect_identical(store$add(NA_integer_, NA_integer_), 4L)

  # mirror entries within 1e-10 are both kept as given
  B <- matrix(c(1, 0.5 + 5e-11, 0.5, 1), 2)
  store <- relstore(2)
  store$restore(B)
  expect_identical(store$get(1:2, 0L), B)
  store <- relstore(2)
  store$restore(matrix(c(2L, 1L, 1L, 2L), 2))
  expect_identical(store$get(1:2, 0L), matrix(c(2, 1, 1, 2), 2))

  # a store whose members all left hands out the slot released last first;
  # its gone set and record mode stay
  store <- founders(4, 3, record = "keys")
  store$remove(c(1L, 3L), "x")
  store$remove(2L, "y")
  gone <- store$gone()
  expect_identical(store$restore(A[1:3, 1:3]), c(2L, 3L, 1L))
  expect_identical(store$get(c(2L, 3L, 1L), 0L), A[1:3, 1:3])
  expect_identical(list(store$gone(), store$remember(), store$capacity()),
                   list(gone, 1L, 4L))
})

test_that("restore refuses a bad matrix or a store with members", {
  with_entries <- function(...) {
    M <- diag(3)
    entries <- list(...)
    for (e in entries) M[e[1], e[2]] <- e[3]
    M
  }
  missing <- "A contains missing or non-finite values"
  cases <- list(
    list(A = matrix(0, 2, 3), message = "A must be a square matrix"),
    list(A = 1:4, message = "Not a matrix."),
    list(A = matrix("1", 1, 1),
         message = "Not compatible with requested type: [type=character; target=double]."),
    list(A = with_entries(c(3, 1, NA)), message = missing),
    list(A = with_entries(c(1, 3, NA)), message = missing),
    list(A = with_entries(c(2, 2, NaN)), message = missing),
    list(A = with_entries(c(3, 1, Inf)), message = missing),
    list(A = with_entries(c(1, 1, -Inf)), message = missing),
    list(A = with_entries(c(1, 3, Inf)), message = "A must be symmetric"),
    list(A = with_entries(c(1, 2, 0.5), c(2, 1, 0.5 + 1e-9)), message = "A must be symmetric"),
    # the lower triangle is checked column by column: the first bad pair decides
    list(A = with_entries(c(1, 2, 0.5), c(3, 1, NA)), message = "A must be symmetric"),
    list(A = with_entries(c(2, 3, 0.5), c(3, 1, NA)), message = missing)
  )
  for (case in cases) {
    store <- relstore(2, "keys")
    store$mark_gone("x")
    expect_refused(store, store$restore(case$A), case$message)
  }
  store <- founders(4, 1)
  for (A in list(diag(2), matrix(numeric(0), 0, 0))) {
    expect_refused(store, store$restore(A), "restore() requires an empty store")
  }
})

test_that("copy_from makes an independent exact copy", {
  for (record in c("keys", "names")) {
    source <- used_store(record)
    source$mark_gone(paste0("id", 1:50))     # a key table of 128 cells
    target <- founders(40, 30, record = "nothing")
    target$copy_from(source$.pointer)
    expect_identical(snapshot(target), snapshot(source), label = record)
    before <- snapshot(source)
    # free slots come in the same order, and the two stores go separate ways
    expect_identical(target$add(c(1L, NA, NA, 3L), c(3L, NA, NA, 1L)),
                     source$add(c(1L, NA, NA, 3L), c(3L, NA, NA, 1L)))
    expect_identical(snapshot(target), snapshot(source), label = record)
    target$remove(1L, "z")
    target$mark_gone("w")
    expect_false(identical(snapshot(target)$slots, snapshot(source)$slots))
    expect_error(target$prepare("w"), paste("some focal IDs were removed from the store",
                                            "earlier and cannot be added again: w"),
                 fixed = TRUE)
    expect_null(source$prepare("w"))

    before <- snapshot(source)
    expect_null(source$copy_from(source$.pointer))
    expect_identical(snapshot(source), before)
  }
})

test_that("copy_from refuses anything but a live store", {
  f <- tempfile(fileext = ".rds")
  on.exit(unlink(f))
  saveRDS(founders(2), f)
  stale <- readRDS(f)
  store <- used_store("keys")
  live <- "other does not point to a live RelStore"
  cases <- list(
    list(other = 1, message = "Expecting an external pointer: [type=double]."),
    list(other = "a", message = "Expecting an external pointer: [type=character]."),
    list(other = NULL, message = "Expecting an external pointer: [type=NULL]."),
    list(other = founders(2), message = "Expecting an external pointer: [type=S4]."),
    list(other = new("externalptr"), message = "external pointer is not valid"),
    list(other = stale$.pointer, message = "external pointer is not valid"),
    list(other = RelStore@module, message = live),
    list(other = RelStore@pointer, message = live),
    list(other = getNativeSymbolInfo("CppObject__finalize", "Rcpp")$address, message = live)
  )
  for (case in cases) {
    expect_refused(store, store$copy_from(case$other), case$message)
  }
})

test_that("a store written to a file reads back the same, also in a new R process", {
  skip_if_not_installed("callr")
  stores <- list(keys = used_store("keys"), names = used_store("names"),
                 empty = relstore(7, "nothing"))
  files <- vapply(names(stores), function(x) tempfile(x, fileext = ".rds"), "")
  on.exit(unlink(files))
  for (k in names(stores)) write_relstore(stores[[k]], files[[k]])
  describe <- function(store) {
    slots <- kinwise::relstore_slots(store)
    list(slots = slots, A = store$get(slots, 0L), gone = store$gone(),
         record = store$remember(), capacity = store$capacity())
  }
  # the gone set as a set: its order in the saved form is not kept
  as_set <- function(description) {
    gone <- description$gone
    description$gone <- if (is.raw(gone)) key_set(gone) else sort(gone, method = "radix")
    description
  }
  expected <- lapply(lapply(stores, describe), as_set)
  expect_gt(max(expected$keys$slots), length(expected$keys$slots))  # there are gaps
  expect_identical(lapply(files, function(f) as_set(describe(read_relstore(f)))), expected)

  environment(describe) <- globalenv()
  elsewhere <- callr::r(function(files, describe) {
    lapply(files, function(f) describe(kinwise::read_relstore(f)))
  }, args = list(files, describe), libpath = .libPaths())
  expect_identical(lapply(elsewhere, as_set), expected)

  # the read store goes on like the original
  copy <- read_relstore(files[["keys"]])
  slots <- relstore_slots(copy)
  mom <- c(slots[3], NA, slots[1])
  dad <- c(slots[5], slots[2], slots[1])
  expect_identical(copy$get(c(slots, copy$add(mom, dad)), 3L),
                   stores$keys$get(c(slots, stores$keys$add(mom, dad)), 3L))

  bad <- tempfile(fileext = ".rds")
  on.exit(unlink(bad), add = TRUE)
  saveRDS(list(capacity = 3), bad)
  expect_error(read_relstore(bad), paste(
    "not a valid kinwise store file: it looks like an .rds file from an earlier",
    "version of kinwise; write the store again with this version"), fixed = TRUE)
})

test_that("a store saved as an R object fails cleanly when read back", {
  store <- founders(3, 2, record = "keys")
  expect_output(print(store),
                "<RelStore> 2 members, capacity 3, records keys, 0 gone identities",
                fixed = TRUE)
  f <- tempfile(fileext = ".rds")
  on.exit(unlink(f))
  saveRDS(store, f)
  stale <- readRDS(f)
  # every method, called before saving or not, names the problem
  stale_message <- paste(
    "this RelStore is no longer valid: a store does not survive saving and",
    "reloading R objects; use write_relstore() and read_relstore()"
  )
  calls <- list(
    list(call = function() stale$size(), message = stale_message),
    list(call = function() stale$add(NA_integer_, NA_integer_), message = stale_message),
    list(call = function() stale$get(1L, 0L), message = stale_message),
    list(call = function() stale$restore(diag(2)), message = stale_message),
    list(call = function() store$copy_from(stale$.pointer),
         message = "external pointer is not valid")
  )
  for (case in calls) {
    expect_identical(conditionMessage(expect_error(case$call())), case$message)
  }
  expect_output(print(stale),
                "<RelStore: not valid; a store does not survive saving the R session>",
                fixed = TRUE)
  message <- paste("store is not valid: a RelStore does not survive saving the R session;",
                   "use write_relstore() and read_relstore()")
  expect_error(write_relstore(stale, f), message, fixed = TRUE)
  expect_error(relstore_slots(stale), message, fixed = TRUE)
  # the original is untouched
  expect_identical(store$size(), 2L)
})

test_that("dropping the last reference to a store releases its memory", {
  skip_if_not(file.exists("/proc/self/status"))
  skip_if(nzchar(Sys.getenv("KINWISE_SANITIZER")), "the sanitizer's allocator keeps freed memory")
  resident_mb <- function() {
    gc()
    gc()
    line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  start <- resident_mb()
  store <- relstore(4000)            # 4000 x 4000 doubles: 122 MB
  store$add(NA_integer_, NA_integer_)
  held <- resident_mb()
  rm(store)
  released <- resident_mb()
  expect_gt(held - start, 100)
  expect_lt(released - start, 30)
})
