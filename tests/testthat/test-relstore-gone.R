# RelStore: removal, the record of identities that left, prepare.

prepare_message <- function(...) {
  paste0("some focal IDs were removed from the store earlier and cannot be added again: ",
         paste(c(...), collapse = ", "))
}

test_that("remove checks every slot before releasing any", {
  store <- founders(10, 6, record = "keys")
  store$add(c(1L, 2L), c(2L, 3L))
  store$remove(6L, "six")
  cases <- list(
    list(slots = c(1L, 0L), message = "invalid or removed slot: 0"),
    list(slots = c(2L, 11L), message = "invalid or removed slot: 11"),
    list(slots = -2L, message = "invalid or removed slot: -2"),
    list(slots = c(1L, 6L), message = "invalid or removed slot: 6"),
    list(slots = c(NA, 9L, 1L), message = "invalid or removed slot: 9"),
    # a slot listed twice is refused before anything is released
    list(slots = c(1L, 2L, 2L), message = "invalid or removed slot: 2"),
    list(slots = c(8L, NA, 3L, 8L), message = "invalid or removed slot: 8")
  )
  for (case in cases) {
    expect_refused(store, store$remove(case$slots, c("x", "y")), case$message)
  }
})

test_that("remove releases members and records ids independently of slots", {
  store <- founders(6, 4, record = "names")
  store$add(1L, 2L)
  before <- store$get(c(1:3, 5L), 0L)
  store$remove(c(NA, NA), c("a", "b"))              # records, releases nothing
  expect_identical(store$size(), 5L)
  store$remove(4L, c("c", "d", "e"))                 # lengths need not match
  store$remove(c(NA, 2L), character(0))
  expect_identical(relstore_slots(store), c(1L, 3L, 5L))
  expect_identical(sort(store$gone()), c("a", "b", "c", "d", "e"))
  expect_identical(store$get(c(1L, 3L, 5L), 0L), before[-2, -2])
  store$remove(c(5L, 1L, 3L), character(0))
  expect_identical(store$size(), 0L)
  # the slot released last is handed out first
  expect_identical(store$add(rep(NA_integer_, 4), rep(NA_integer_, 4)), c(3L, 1L, 5L, 2L))
})

test_that("a released slot gives a newcomer what a never-used slot would", {
  # members 1, 2 and 4 of `used` had companions in slots 3 and 5 that left;
  # `fresh` holds the same three members in slots 1 to 3 and never had more
  used <- founders(8, 3)
  used$add(c(1L, 1L), c(2L, 3L))
  used$remove(c(5L, 3L), character(0))
  fresh <- founders(8, 2)
  fresh$add(1L, 2L)
  expect_identical(used$get(c(1L, 2L, 4L), 0L), fresh$get(1:3, 0L))
  mom <- c(NA, 4L, NA, 1L)
  dad <- c(NA, NA, 2L, 4L)
  got <- used$add(mom, dad)
  expect_identical(got, c(3L, 5L, 6L, 7L))
  new <- fresh$add(c(NA, 3L, NA, 1L), dad = c(NA, NA, 2L, 3L))
  expect_identical(used$get(c(1L, 2L, 4L, got), 0L), fresh$get(c(1:3, new), 0L))
})

test_that("prepare refuses identities that left and makes room for the rest", {
  for (record in c("keys", "names")) {
    store <- founders(4, 3, record = record)
    store$remove(2L, "x")
    expect_refused(store, store$prepare(c("y", "x")), prepare_message("x"))
    before <- snapshot(store)
    store$prepare("y")
    store$prepare(character(0))
    expect_identical(snapshot(store), before, label = record)

    store$mark_gone(paste0("g", 1:7))
    expect_refused(store,
                   store$prepare(c("new", "g7", "g1", "g3", "other", "g2", "g6", "g5", "g4")),
                   prepare_message("g7", "g1", "g3", "g2", "g6"))
    # refused: nothing grows although 11 newcomers would need room
    expect_refused(store, store$prepare(c(paste0("n", 1:10), "x")), prepare_message("x"))
  }

  store <- founders(10, 8, record = "keys")
  A <- store$get(1:8, 0L)
  store$prepare(paste0("n", 1:2))
  expect_identical(store$capacity(), 10L)
  store$prepare(paste0("n", 1:5))                  # 8 + 5 needs 13, the floor is 16
  expect_identical(list(store$capacity(), store$size(), store$get(1:8, 0L)),
                   list(16L, 8L, A))
  store$prepare(paste0("n", 1:8))                  # 8 free already
  expect_identical(store$capacity(), 16L)
  store$prepare(paste0("n", 1:30))                 # 8 + 30 is above the floor 25
  expect_identical(store$capacity(), 38L)
})

test_that("each record mode keeps its own saved form", {
  nothing <- founders(4, 3, record = 0)
  nothing$remove(1L, "x")
  nothing$mark_gone(c("y", "z"))
  expect_identical(nothing$gone(), raw(0))
  expect_null(nothing$prepare(c("x", "y")))

  keys <- founders(4, 3, record = "keys")
  keys$remove(1:2, c("x", "y"))
  keys$mark_gone(c("z", "x", "z"))
  saved <- keys$gone()
  expect_identical(length(saved), 24L)
  expect_identical(key_set(saved), key_set(c(id_key_model("x"), id_key_model("y"),
                                              id_key_model("z"))))
  # keys handed back are consulted in modes 0 and 1 alike
  for (record in c("nothing", "keys")) {
    other <- relstore(2, record)
    other$load_gone(saved)
    other$load_gone(raw(0))
    expect_identical(key_set(other$gone()), key_set(saved))
    expect_refused(other, other$prepare(c("w", "z", "y", "x")), prepare_message("z", "y", "x"))
    expect_null(other$prepare("w"))
  }

  names <- founders(4, 3, record = "names")
  names$remove(3L, c("x", "y"))
  names$mark_gone(c("y", "z", "x"))
  expect_identical(sort(names$gone()), c("x", "y", "z"))
  other <- relstore(2, "names")
  other$load_gone(names$gone())
  expect_identical(sort(other$gone()), c("x", "y", "z"))
  expect_refused(other, other$prepare(c("y", "w")), prepare_message("y"))

  # identities arrive through R's conversion to character; NA is refused,
  # so that it never stands for an animal named "NA"
  other <- relstore(1, "names")
  other$mark_gone(factor("lvl"))
  other$mark_gone(as.name("sym"))
  other$mark_gone(12L)
  na_ids <- "ids must not hold missing values (NA): give each identity as text"
  expect_refused(other, other$mark_gone(NA_character_), na_ids)
  expect_setequal(other$gone(), c("12", "lvl", "sym"))
  other$mark_gone("NA")
  expect_setequal(other$gone(), c("12", "lvl", "NA", "sym"))
  keys <- relstore(1, "keys")
  expect_refused(keys, keys$mark_gone(NA_character_), na_ids)
  keys$mark_gone("NA")
  expect_identical(keys$gone(), id_key_model("NA"))
})

test_that("load_gone refuses a saved form of the wrong kind", {
  keys <- relstore(3, "keys")
  keys$mark_gone(c("a", "b"))
  names <- relstore(3, "names")
  names$mark_gone(c("a", "b"))
  message <- "invalid list of removed individuals"
  cases <- list(
    list(store = keys, record = raw(12)),
    list(store = keys, record = c(id_key_model("c"), raw(4))),
    list(store = keys, record = "c"),
    list(store = keys, record = NULL),
    list(store = keys, record = list(id_key_model("c"))),
    list(store = names, record = id_key_model("c")),
    list(store = names, record = 1L),
    list(store = names, record = factor("c")),
    list(store = relstore(3, "nothing"), record = "c")
  )
  for (case in cases) {
    expect_refused(case$store, case$store$load_gone(case$record), message)
  }
  # a group of zero bytes refuses the whole record, the keys before it too
  store <- relstore(3, "keys")
  store$mark_gone("a")
  expect_refused(store, store$load_gone(c(id_key_model("c"), raw(8), id_key_model("d"))),
                 message)
  expect_identical(store$gone(), id_key_model("a"))
})

test_that("keys follow the hash and the table layout of the saved form", {
  store <- relstore(1, "keys")
  store$mark_gone("")
  empty <- as.raw(c(0x2e, 0x18, 0x09, 0x95, 0x8e, 0xc9, 0x25, 0xd7))  # 0xd725c98e9509182e
  expect_identical(store$gone(), empty)
  store$mark_gone("abc")
  abc <- as.raw(c(0xba, 0x50, 0xbd, 0xd0, 0x5e, 0xb2, 0xf0, 0xc6))    # 0xc6f0b25ed0bd50ba
  # home cells 46 and 58 of 64
  expect_identical(store$gone(), c(empty, abc))
  expect_identical(id_key_model(""), empty)
  expect_identical(id_key_model("abc"), abc)

  ids <- c(paste0("animal-", 1:58), "caf\u00e9", strrep("long", 50))
  keys <- lapply(ids, id_key_model)
  for (k in c(1, 44, 45, 60)) {
    store <- relstore(1, "keys")
    store$mark_gone(ids[seq_len(k)])
    model <- key_table_model(keys[seq_len(k)])
    expect_identical(store$gone(), model$saved, label = paste(k, "keys"))
    expect_identical(model$cells, if (k <= 44) 64L else 128L)
  }
  # 44 keys are laid out differently in 64 and in 128 cells, so the
  # checks above see the doubling; recording a present key again also
  # doubles the table when it is full
  store <- relstore(1, "keys")
  store$mark_gone(ids[1:44])
  in_64 <- store$gone()
  store$mark_gone(ids[1])
  in_128 <- key_table_model(c(keys[1:44], keys[1]))
  expect_identical(in_128$cells, 128L)
  expect_false(identical(in_128$saved, in_64))
  expect_identical(store$gone(), in_128$saved)
  expect_identical(key_set(in_128$saved), key_set(in_64))
})

test_that("an identity is the same in Latin-1 and in UTF-8", {
  utf8 <- "caf\u00e9"
  latin1 <- rawToChar(as.raw(c(0x63, 0x61, 0x66, 0xe9)))
  Encoding(latin1) <- "latin1"
  expect_identical(iconv(utf8, "UTF-8", "latin1", toRaw = TRUE)[[1]], charToRaw(latin1))
  expect_false(identical(charToRaw(utf8), charToRaw(latin1)))
  for (record in c("keys", "names")) {
    for (order in list(list(utf8, latin1), list(latin1, utf8))) {
      store <- relstore(2, record)
      store$remove(NA_integer_, order[[1]])
      store$mark_gone(order[[2]])
      expect_identical(length(store$gone()), if (record == "keys") 8L else 1L)
      err <- expect_error(store$prepare(c("cafe", order[[2]])))
      expect_identical(charToRaw(conditionMessage(err)),
                       charToRaw(enc2native(prepare_message(utf8))))
    }
    saved <- store$gone()
    if (record == "keys") {
      expect_identical(saved, id_key_model(utf8))
    } else {
      expect_identical(Encoding(saved), "UTF-8")
      expect_identical(charToRaw(saved), charToRaw(utf8))
    }
  }
})

test_that("an identity in \"bytes\" encoding is refused wherever it would be read", {
  raw_id <- rawToChar(as.raw(c(0x63, 0x61, 0x66, 0xe9)))
  Encoding(raw_id) <- "bytes"
  message <- "translating strings with \"bytes\" encoding is not allowed"
  for (record in c("keys", "names")) {
    store <- founders(3, 2, record = record)
    store$mark_gone("x")
    expect_refused(store, store$remove(1L, c("y", raw_id)), message)
    expect_refused(store, store$mark_gone(c("y", raw_id)), message)
    expect_refused(store, store$prepare(c("y", raw_id)), message)
  }
  expect_refused(store, store$load_gone(c("y", raw_id)), message)
  # mode 0 records nothing and reads no identity
  store <- founders(3, 2)
  store$mark_gone(raw_id)
  store$remove(1L, raw_id)
  expect_identical(list(relstore_slots(store), store$gone()), list(2L, raw(0)))
})
