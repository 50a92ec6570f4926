# population(): a store named by ids, checked against relatedness() of the
# whole pedigree.

small_pedigree <- function() {
  p <- simulate_pedigree(3, dams = 5, sires = 2, family_size = 2, seed = 11)
  data.frame(id = paste0("an", p$id), dam = ifelse(is.na(p$dam), NA, paste0("an", p$dam)),
             sire = ifelse(is.na(p$sire), "0", paste0("an", p$sire)),
             generation = p$generation)
}

# Everything R can observe of a population.
population_snapshot <- function(pop) {
  list(members = pop$members(), get = pop$get(), slot_ids = population_slot_ids(pop),
       store = snapshot(pop$store))
}

expect_population_refused <- function(pop, expr, message) {
  before <- population_snapshot(pop)
  expect_error(expr, message, fixed = TRUE)
  expect_identical(population_snapshot(pop), before)
}

test_that("a whole pedigree in one call, parents first, gives relatedness() by id", {
  ped <- small_pedigree()
  A <- relatedness(ped[, 1:3])
  pop <- population(10)
  slots <- pop$add(ped$id, ped$dam, ped$sire)
  expect_identical(names(slots), ped$id)
  expect_identical(sort(unname(slots)), seq_len(nrow(ped)))
  expect_equal(pop$get(), A)
  expect_identical(pop$members(), ped$id)
  asked <- sample(ped$id, 12)
  expect_equal(pop$get(asked, "kinship"), A[asked, asked] / 2)
})

test_that("generations added and culled call by call keep the relationships of the living", {
  ped <- small_pedigree()
  A <- relatedness(ped[, 1:3])
  pop <- population(5, record = "keys")
  for (g in sort(unique(ped$generation))) {
    born <- ped[ped$generation == g, ]
    # Newborns one by one, in reverse order: one call per animal.
    for (i in rev(seq_len(nrow(born)))) pop$add(born$id[i], born$dam[i], born$sire[i])
    if (g >= 2) pop$remove(ped$id[ped$generation == g - 2])
    living <- ped$id[ped$generation %in% c(g - 1, g)]
    expect_setequal(pop$members(), living)
    expect_equal(pop$get(living), A[living, living])
  }
  # The store's slot tracker followed every call the population made.
  expect_false(is.null(relstore_free_order(pop$store)))
  expect_identical(relstore_slots(pop$store), which(!is.na(population_slot_ids(pop))))
})

test_that("ids are kept as text, numbers without exponents", {
  pop <- population(3)
  pop$add(c(1e6, 2e6))
  pop$add(3e6, dam = 1e6, sire = "2000000")
  expect_identical(pop$members(), c("1000000", "2000000", "3000000"))
  expect_equal(pop$get(3e6)[1, 1], 1)
  expect_equal(pop$get(c("3000000", "1000000"))[1, 2], 0.5)
  pop$add(factor("x"), dam = factor("3000000"))
  expect_equal(unname(pop$get(c("x", "1000000"))[1, 2]), 0.25)
})

test_that("failed calls name the ids at fault and leave the population unchanged", {
  pop <- population(4, record = "names")
  pop$add(c("a", "b", "c"))
  pop$add("d", dam = "a", sire = "b")
  pop$remove("c")
  left <- paste("(a parent must be a living member: keep an animal whose semen or embryos",
                "are still used as a member, and remove it after its last offspring is added)")
  cases <- list(
    list(quote(pop$add("a")), 'id holds animals already living in the population: "a"'),
    list(quote(pop$add(c("x", "c"))),
         'id holds animals that left the population and cannot come back: "c"'),
    list(quote(pop$add("x", dam = "zz")), 'dam holds ids that are not living in the population: "zz"'),
    # A sire that left ("frozen semen").
    list(quote(pop$add("x", sire = "c")),
         paste('sire holds animals that left the population: "c"', left)),
    list(quote(pop$add(c("x", "y"), dam = c("y", NA))),
         'dam holds newcomers that are listed after their offspring: "y" (list parents first)'),
    list(quote(pop$add("x", dam = "x")), 'dam names the animal itself: "x"'),
    list(quote(pop$add(c("x", "y"), sire = c(NA, "y"))), 'sire names the animal itself: "y"'),
    list(quote(pop$add(c("x", "x"))), 'id holds duplicated values: "x"'),
    list(quote(pop$add(c("x", NA))), "id holds missing values"),
    list(quote(pop$add(c("x", "0"))),
         'id holds codes of an unknown parent, which cannot be ids: "0"'),
    list(quote(pop$add(c("x", "y", "z"), dam = c("a", "b"))),
         "dam must have length 1 or the length of id"),
    list(quote(pop$add(list("x"))), "id must be a vector of ids"),
    # A matrix would be compared by rows: its ids are refused, not flattened.
    list(quote(pop$add(matrix(c("m1", "m1"), 1))), "id must be a vector of ids, not a matrix"),
    list(quote(pop$add("x", dam = matrix("a"))), "dam must be a vector of ids, not a matrix"),
    list(quote(pop$remove(matrix(c("a", "a"), 1))), "id must be a vector of ids, not a matrix"),
    list(quote(pop$remove(c("a", "zz", "c"))),
         'id holds ids that are not living in the population: "zz", "c"'),
    list(quote(pop$remove(c("a", "a"))), 'id holds duplicated values: "a"'),
    list(quote(pop$get(c("a", "zz"))), 'id holds ids that are not living in the population: "zz"'),
    list(quote(pop$get(c("", NA))), 'id holds ids that are not living in the population: "", NA'),
    list(quote(pop$remove("")), 'id holds ids that are not living in the population: ""'),
    # Spaces and case, as relatedness() hints at them.
    list(quote(pop$remove(c("a ", "zz"))),
         paste('id holds ids that are not living in the population: "a ", "zz";',
               'these match living ids once spaces are trimmed: "a " (living "a");',
               'remove the spaces with trimws()')),
    list(quote(pop$add("x", sire = " B")),
         paste('sire holds ids that are not living in the population: " B";',
               'these match living ids once spaces are trimmed and case is ignored:',
               '" B" (living "b"); remove the spaces with trimws() and make the case agree')),
    # Text that is not UTF-8 would be rewritten ("M<fc>ller") on its way
    # to the store, where it could meet an animal really called so.
    list(quote(pop$add(c("x", "M\xfcller"))),
         'id holds ids that are not valid UTF-8 text: "M<fc>ller" (mark their encoding, e.g. with iconv(x, "latin1", "UTF-8"))'),
    list(quote(pop$add("x", dam = "M\xfcller")),
         'dam holds ids that are not valid UTF-8 text: "M<fc>ller" (mark their encoding, e.g. with iconv(x, "latin1", "UTF-8"))'),
    list(quote(pop$add(c("x", strrep("y", 10001)))),
         paste('id holds ids longer than 10000 bytes, the longest a population takes:',
               '"yyyyyyyyyyyyyyyyyyyy..." (10001 bytes)')),
    list(quote(pop$get("a", "bogus")),
         "metric must be one of \"additive\", \"kinship\", \"correlation\", \"row-scaled\" or a code from 0 to 3")
  )
  for (case in cases) expect_population_refused(pop, eval(case[[1]]), case[[2]])
  # One bad parent among more newcomers than free slots: nobody is added
  # and the store does not grow.
  expect_population_refused(pop, pop$add(paste0("n", 1:6), dam = c(rep("a", 5), "gone")),
                            'dam holds ids that are not living in the population: "gone"')
})

test_that("ids in Latin-1 and UTF-8 name the same animal; the bytes of an id are kept", {
  pop <- population(3)
  latin <- iconv("M\u00fcller", "UTF-8", "latin1")
  pop$add(latin)
  pop$add("kid", dam = "M\u00fcller")
  expect_identical(pop$members(), c("M\u00fcller", "kid"))
  expect_identical(charToRaw(pop$members()[1]), charToRaw("M\u00fcller"))
  expect_error(pop$add(paste0("M\u00fc", "ller")),
               'id holds animals already living in the population: "M\u00fcller"', fixed = TRUE)
})

test_that("members() lists the living in order of arrival, also where slots are reused", {
  pop <- population(3, record = "nothing")
  pop$add(c("a", "b", "c"))
  pop$remove(c("a", "b"))
  pop$add("d", dam = "c")
  pop$add("e")
  pop$remove("c")
  pop$add(c("f", "g"), dam = c("d", "e"))
  expect_identical(pop$members(), c("d", "e", "f", "g"))
  expect_identical(pop$get(), pop$get(c("d", "e", "f", "g")))
  # Arrival outlasts the file, and the store's slots are as they were.
  file <- tempfile()
  on.exit(unlink(file))
  write_relstore(pop, file)
  back <- read_relstore(file)
  expect_identical(back$members(), pop$members())
  expect_identical(back$get(), pop$get())
  expect_identical(population_slot_ids(back), population_slot_ids(pop))
  back$add("h", sire = "d")
  expect_identical(back$members(), c("d", "e", "f", "g", "h"))
})

test_that("an object that is only classed as a population is refused by name", {
  fake <- structure(new.env(), class = "kinwise_population")
  file <- tempfile()
  message <- "pop must be a population made by population() or read_relstore()"
  expect_error(write_relstore(fake, file), sub("^pop", "store", message), fixed = TRUE)
  expect_false(file.exists(file))
  expect_error(population_slot_ids(fake), message, fixed = TRUE)
  expect_error(population_slot_ids(structure(list(), class = "kinwise_population")), message,
               fixed = TRUE)
})

test_that("a population given as a pedigree says it holds none", {
  pop <- population(3)
  pop$add(c("a", "b"))
  pop$add("c", "a", "b")
  message <- paste("pedigree is a population, which holds relationships but no pedigree:",
                   "use pop$get() for the relationships of the living and solve(pop$get())",
                   "for their inverse, or give the pedigree (id, dam, sire) of the animals")
  expect_error(precision(pop), message, fixed = TRUE)
  expect_error(relatedness(pop), message, fixed = TRUE)
  expect_error(inbreeding(pop), message, fixed = TRUE)
  expect_error(pedigree_summary(pop), message, fixed = TRUE)
  expect_error(effective_size(pop), message, fixed = TRUE)
  expect_equal(solve(pop$get()), as.matrix(precision(data.frame(id = c("a", "b", "c"),
                                                                dam = c(NA, NA, "a"),
                                                                sire = c(NA, NA, "b")))),
               ignore_attr = TRUE)
})

test_that("unknown parents: NA and the usual codes", {
  pop <- population(2)
  pop$add(c("a", "b"), dam = c(NA, "0"), sire = c("*", ""))
  pop$add("c", dam = "a", sire = "NA")
  expect_equal(unname(pop$get()), matrix(c(1, 0, 0.5, 0, 1, 0, 0.5, 0, 1), 3))
})

test_that("the record mode decides whether an id that left can come back", {
  for (record in c("keys", "names")) {
    pop <- population(3, record = record)
    pop$add(c("a", "b"))
    pop$remove("a")
    expect_error(pop$add(c("b, a", "a")),
                 'id holds animals that left the population and cannot come back: "a"',
                 fixed = TRUE)
    # A parent that left is named as such, also by a population read from a
    # file, which knows the departed only from the store's record.
    file <- tempfile()
    write_relstore(pop, file)
    back <- read_relstore(file)
    unlink(file)
    for (p in list(pop, back)) {
      expect_error(p$add("x", sire = c("a")),
                   'sire holds animals that left the population: "a" (a parent must be',
                   fixed = TRUE, label = record)
    }
    expect_error(back$add("x", sire = "z"),
                 'sire holds ids that are not living in the population: "z"', fixed = TRUE)
  }
  pop <- population(3, record = "nothing")
  pop$add(c("a", "b"))
  pop$remove("a")
  pop$add("a", dam = "b")
  expect_equal(pop$get(c("a", "b"))[1, 2], 0.5)
})

test_that("population_from_store() rebuilds a population from its slot ids", {
  pop <- population(5)
  pop$add(c("a", "b", "c"))
  pop$add("d", "a", "b")
  pop$remove("b")
  ids <- population_slot_ids(pop)
  expect_identical(ids, c("a", NA, "c", "d", NA))
  copy <- population_from_store(pop$store, ids)
  expect_identical(copy$members(), pop$members())
  expect_identical(copy$get(), pop$get())
  cases <- list(
    list(ids[-1], "slot_ids must be a character vector with one element per slot (5)"),
    list(c("a", "b", "c", "d", NA), "slot_ids must hold an id at every member's slot and NA at every free slot"),
    list(c("a", NA, NA, "d", NA), "slot_ids must hold an id at every member's slot and NA at every free slot"),
    list(c("a", NA, "a", "d", NA), 'slot_ids holds duplicated values: "a"'),
    list(c("a", NA, "0", "d", NA), 'slot_ids holds codes of an unknown parent, which cannot be ids: "0"')
  )
  for (case in cases) {
    expect_error(population_from_store(pop$store, case[[1]]), case[[2]], fixed = TRUE)
  }
  expect_error(population_from_store(1, ids), "store must be a RelStore", fixed = TRUE)
})

test_that("the slot table follows growth, and changes made by slot are caught", {
  pop <- population(2)
  pop$add(c("a", "b", "c"))
  expect_length(population_slot_ids(pop), pop$store$capacity())
  pop$store$prepare(rep("x", 10))
  expect_length(population_slot_ids(pop), pop$store$capacity())
  pop$store$add(NA, NA)
  expect_error(pop$members(), "pop$store was changed directly", fixed = TRUE)
  expect_error(pop$store <- relstore(3), "locked binding", fixed = TRUE)
})

test_that("print shows the size and the first ids", {
  pop <- population(10)
  pop$add(letters[1:10])
  pop$remove("a")
  expect_output(print(pop), "<population> 9 living, capacity 10, records names, 1 gone identities",
                fixed = TRUE)
  expect_output(print(pop), "ids: b c d e f g h i ...", fixed = TRUE)
})

test_that("many departures keep the ids of the living", {
  pop <- population(50, record = "nothing")
  pop$add(paste0("a", 1:20))
  for (round in 1:120) {
    born <- paste0("b", round, "-", 1:20)
    pop$add(born, dam = sample(pop$members(), 20, replace = TRUE))
    pop$remove(setdiff(pop$members(), born))
  }
  expect_identical(sort(pop$members()), sort(paste0("b120-", 1:20)))
  expect_error(pop$get("b119-1"), 'id holds ids that are not living in the population: "b119-1"',
               fixed = TRUE)
  pop$add("b119-1", dam = "b120-1")
  expect_equal(pop$get(c("b119-1", "b120-1"))[1, 2], 0.5)
  expect_lte(length(ls(population_state(pop)$index, all.names = TRUE)), 1024 + 2 * 21)
})
