# RelStore: construction, slots, growth, add and get.

test_that("a store fed a pedigree generation by generation holds the batch matrix", {
  ped <- simulate_pedigree(generations = 5, dams = 10, sires = 4, family_size = 3,
                           selfing = 0.05, unknown = 0.05, seed = 11)
  n <- nrow(ped)
  batch <- lapply(0:3, function(m) unname(relatedness(ped, metric = m)))
  store <- relstore(4, record = "keys")
  slot <- rep(NA_integer_, n)
  removed <- integer(0)
  capacities <- integer(0)
  for (g in sort(unique(ped$generation))) {
    born <- which(ped$generation == g)
    store$prepare(as.character(born))
    # two calls per generation: the second one meets a store that changed
    for (part in split(born, seq_along(born) > length(born) / 2)) {
      slot[part] <- store$add(slot[ped$dam[part]], slot[ped$sire[part]])
    }
    later <- ped$generation > g
    needed <- unique(c(ped$dam[later], ped$sire[later]))
    leaving <- rev(which(!is.na(slot) & !(seq_len(n) %in% needed) &
                           seq_len(n) %% 3 != 0))
    store$remove(c(slot[leaving], NA), as.character(leaving))
    slot[leaving] <- NA
    removed <- c(removed, leaving)

    living <- which(!is.na(slot))
    if (g == 2) {
      # rebuild from what R can save: the matrix of all members and the gone set
      fresh <- relstore(2, record = "keys")
      slot[living] <- fresh$restore(store$get(slot[living], 0L))
      fresh$load_gone(store$gone())
      store <- fresh
    }
    if (g == 3) {
      copy <- relstore(3, record = "names")
      copy$mark_gone("someone")
      copy$copy_from(store$.pointer)
      expect_identical(snapshot(copy), snapshot(store))
      store <- copy
    }
    capacities <- c(capacities, store$capacity())
    label <- paste("generation", g)
    for (m in 0:3) {
      expect_identical(store$get(slot[living], m), batch[[m + 1]][living, living],
                       label = paste(label, "metric", m))
    }
    expect_identical(relstore_slots(store), sort(slot[living]), label = label)
    expect_identical(key_set(store$gone()),
                     key_set(do.call(c, lapply(as.character(removed), id_key_model))),
                     label = label)
  }
  expect_gt(length(unique(capacities)), 2)
  expect_gt(length(removed), n / 3)
  expect_error(store$prepare(as.character(c(n + 1, removed[2], removed[1]))),
               paste0("^some focal IDs were removed from the store earlier and cannot ",
                      "be added again: ", removed[2], ", ", removed[1], "$"))
})

test_that("construction checks the record mode before the capacity", {
  cases <- list(
    list(capacity = 0L, remember = 0L, message = "capacity must be at least 1"),
    list(capacity = -4L, remember = 2L, message = "capacity must be at least 1"),
    list(capacity = 5L, remember = 3L, message = "invalid `remember`"),
    list(capacity = 5L, remember = -1L, message = "invalid `remember`"),
    list(capacity = 0L, remember = 3L, message = "invalid `remember`")
  )
  for (case in cases) {
    expect_identical(
      conditionMessage(expect_error(new(RelStore, case$capacity, case$remember))),
      case$message, label = paste(case$capacity, case$remember))
  }
  for (mode in 0:2) {
    store <- new(RelStore, 5L, mode)
    expect_identical(list(store$size(), store$capacity(), store$remember()),
                     list(0L, 5L, mode))
    expect_identical(store$add(rep(NA_integer_, 5), rep(NA_integer_, 5)), 1:5)
    expect_identical(store$capacity(), 5L)
  }
})

test_that("the module checks arity and converts arguments", {
  expect_error(new(RelStore, 10L), "^no valid constructor available for the argument list$")
  expect_error(new(RelStore, 10L, 1L, 1L),
               "^no valid constructor available for the argument list$")
  expect_identical(new(RelStore, 10L, 2L)$remember(), 2L)
  expect_identical(new(RelStore, 5, 1)$capacity(), 5L)
  expect_error(new(RelStore, c(5, 6), 1L), "Expecting a single value: [extent=2].",
               fixed = TRUE)
  expect_error(new(RelStore, 5L, 1:2), "Expecting a single value: [extent=2].",
               fixed = TRUE)

  store <- founders(4, 2)
  expect_error(store$size(1), "^unused argument \\(1\\)$")
  expect_refused(store, store$remove(1L), "could not find valid method")
  expect_refused(store, store$add(1L), "could not find valid method")
  expect_refused(store, store$get(1L), "could not find valid method")
  expect_refused(store, store$add(list(1L), 2L),
                 "mom must hold slot numbers (whole numbers or NA), not a list")
  expect_refused(store, store$get(1L, "kinship "),
                 paste("metric must be one of \"additive\", \"kinship\", \"correlation\",",
                       "\"row-scaled\" or one whole number (codes other than 0 to 3, and NA,",
                       "give the additive matrix)"))
  expect_refused(store, store$get(1:2, 1:2),
                 paste("metric must be one of \"additive\", \"kinship\", \"correlation\",",
                       "\"row-scaled\" or one whole number (codes other than 0 to 3, and NA,",
                       "give the additive matrix)"))
  expect_refused(store, store$mark_gone(list("a")), "Not compatible with STRSXP: [type=list].")
  # whole doubles are taken as integer slot numbers; TRUE is not slot 1
  expect_refused(store, store$add(c(TRUE, NA), c(2, 2.0)),
                 "mom must hold slot numbers (whole numbers or NA), not TRUE or FALSE")
  expect_identical(store$add(c(1, NA), c(2, 2.0)), 3:4)
  expect_identical(store$get(c(1, 3), 0.0), matrix(c(1, 0.5, 0.5, 1), 2))
})

test_that("add fills relationships by the tabular method", {
  store <- relstore(10)
  expect_identical(store$add(c(NA, NA), c(NA_integer_, NA)), 1:2)
  expect_identical(store$get(1:2, 0L), diag(2))
  expect_identical(store$add(1L, 2L), 3L)           # offspring of 1 and 2
  expect_identical(store$add(c(1L, 1L), c(2L, 2L)), 4:5)  # two full sibs at once
  expect_identical(store$add(1L, 3L), 6L)           # dam mated to her son
  expect_identical(store$add(1L, 1L), 7L)           # selfed
  expect_identical(store$add(1L, NA), 8L)           # dam only
  expect_identical(store$add(NA, 6L), 9L)           # sire only, inbred sire
  expected <- data.frame(
    a = c(3, 3, 3, 4, 4, 6, 6, 6, 6, 7, 7, 8, 8, 8, 9, 9, 9, 9),
    b = c(3, 1, 2, 5, 3, 6, 1, 3, 2, 7, 1, 8, 1, 2, 9, 6, 1, 2),
    value = c(1, 0.5, 0.5, 0.5, 0.5, 1.25, 0.75, 0.75, 0.25, 1.5, 1, 1, 0.5, 0,
              1, 0.625, 0.375, 0.125))
  A <- store$get(1:9, 0L)
  expect_identical(A[cbind(expected$a, expected$b)], expected$value)
  expect_identical(A, t(A))
  expect_identical(store$size(), 9L)

  before <- snapshot(store)
  expect_identical(store$add(integer(0), integer(0)), integer(0))
  expect_identical(snapshot(store), before)
})

test_that("add refuses bad parents and then adds nothing", {
  store <- founders(10, 4)
  store$add(1L, 2L)
  store$remove(4L, character(0))
  cases <- list(
    list(mom = 1:2, dad = 1:3, message = "mom and dad must have the same length"),
    list(mom = c(1L, 2L, 1L), dad = c(2L, 1L, 9L), message = "invalid or removed slot: 9"),
    list(mom = c(1L, 4L), dad = c(2L, 1L), message = "invalid or removed slot: 4"),
    list(mom = 0L, dad = NA_integer_, message = "invalid or removed slot: 0"),
    list(mom = NA_integer_, dad = -1L, message = "invalid or removed slot: -1"),
    list(mom = 11L, dad = NA_integer_, message = "invalid or removed slot: 11"),
    list(mom = c(NA, 12L), dad = c(13L, 1L), message = "invalid or removed slot: 13"),
    list(mom = c(1L, 12L), dad = c(2L, 13L), message = "invalid or removed slot: 12"),
    # slot 4 is the one the first newcomer would take
    list(mom = c(1L, 2L), dad = c(2L, 4L), message = "invalid or removed slot: 4")
  )
  for (case in cases) {
    expect_refused(store, store$add(case$mom, case$dad), case$message)
  }
  # a refused call that would have needed growth does not grow
  full <- founders(3)
  expect_refused(full, full$add(c(1L, 2L, 3L, 1L), c(2L, 3L, 1L, 7L)),
                 "invalid or removed slot: 7")
})

test_that("slots are handed out in stack order and growth follows the rule", {
  # a full store of `capacity` members with varied relationships
  full_store <- function(capacity, spare = 0) {
    store <- relstore(capacity + spare)
    for (k in seq_len(capacity)) {
      store$add(if (k > 2) k - 1L else NA_integer_, if (k > 2) k - 2L else NA_integer_)
    }
    store
  }
  cases <- list(
    list(capacity = 1, released = integer(0), newcomers = 1, grown = 2, slots = 2L),
    list(capacity = 2, released = integer(0), newcomers = 1, grown = 4, slots = 3L),
    list(capacity = 3, released = integer(0), newcomers = 1, grown = 5, slots = 4L),
    list(capacity = 10, released = integer(0), newcomers = 3, grown = 16, slots = 11:13),
    list(capacity = 10, released = integer(0), newcomers = 50, grown = 60, slots = 11:60),
    list(capacity = 100, released = integer(0), newcomers = 1, grown = 151, slots = 101L),
    list(capacity = 10, released = c(3L, 7L), newcomers = 5, grown = 16,
         slots = c(7L, 3L, 11L, 12L, 13L)),
    list(capacity = 10, released = c(7L, 3L), newcomers = 2, grown = 10, slots = c(3L, 7L))
  )
  for (case in cases) {
    label <- sprintf("capacity %d, %d newcomers", case$capacity, case$newcomers)
    store <- full_store(case$capacity)
    # the same members in a store that never needs to grow
    control <- full_store(case$capacity, spare = 100)
    for (s in list(store, control)) s$remove(case$released, character(0))
    kept <- setdiff(seq_len(case$capacity), case$released)
    before <- store$get(kept, 0L)
    mom <- rep(case$capacity, case$newcomers)
    dad <- rep(max(1, case$capacity - 1), case$newcomers)
    got <- store$add(mom, dad)
    expect_identical(got, case$slots, label = label)
    expect_identical(store$capacity(), as.integer(case$grown), label = label)
    expect_identical(store$get(kept, 0L), before, label = label)
    expect_identical(store$get(c(kept, got), 0L),
                     control$get(c(kept, control$add(mom, dad)), 0L), label = label)
  }
  # members released one call after another: the last released comes first
  store <- full_store(10)
  store$remove(3L, character(0))
  store$remove(7L, character(0))
  expect_identical(store$add(rep(NA_integer_, 5), rep(NA_integer_, 5)),
                   c(7L, 3L, 11L, 12L, 13L))
})

test_that("get reads chosen members in any metric and changes nothing", {
  store <- relstore(6)
  store$add(c(NA, NA), c(NA_integer_, NA))
  store$add(c(1L, 1L, 1L), c(2L, 2L, 1L))  # full sibs 3 and 4, selfed 5
  for (m in 0:3) {
    expect_identical(store$get(integer(0), m), matrix(numeric(0), 0, 0))
  }
  expect_identical(lapply(0:3, function(m) store$get(5L, m)),
                   list(matrix(1.5), matrix(0.75), matrix(1), matrix(1)))
  expect_identical(vapply(0:2, function(m) store$get(3:4, m)[1, 2], 0),
                   c(0.5, 0.25, 0.5))
  A <- store$get(1:5, 0L)
  expect_identical(attributes(A), list(dim = c(5L, 5L)))
  expect_identical(store$get(5:1, 0L), A[5:1, 5:1])
  expect_identical(store$get(c(2L, 5L, 2L), 3L), store$get(1:5, 3L)[c(2, 5, 2), c(2, 5, 2)])
  # codes other than 0..3, and NA, give the additive matrix
  for (code in list(7L, -1L, NA, .Machine$integer.max)) {
    expect_identical(store$get(1:5, code), A, label = format(code))
  }

  store$remove(2L, character(0))
  cases <- list(
    list(slots = c(1L, NA), message = "invalid or removed slot: NA"),
    list(slots = c(NA, 9L), message = "invalid or removed slot: NA"),
    list(slots = c(9L, NA), message = "invalid or removed slot: 9"),
    list(slots = 0L, message = "invalid or removed slot: 0"),
    list(slots = c(1L, -3L), message = "invalid or removed slot: -3"),
    list(slots = 7L, message = "invalid or removed slot: 7"),
    list(slots = c(1L, 2L), message = "invalid or removed slot: 2"),
    list(slots = 6L, message = "invalid or removed slot: 6")
  )
  for (case in cases) {
    expect_refused(store, store$get(case$slots, 0L), case$message)
  }
})
