loop <- "Impossible pedigree: someone is their own ancestor"

test_that("bad parent vectors are refused natively and by the user functions", {
  cases <- list(
    list("lengths differ, values also out of range", c(NA, NA, 9L), c(NA, 9L),
         "mom and dad must have the same length", NULL),
    list("dam n + 1", c(NA, NA, 4L), c(NA, NA, NA), "parent index out of range", NULL),
    list("sire -1", c(NA, NA), c(NA, -1L), "parent index out of range", NULL),
    list("sire out of range, dam fine", c(NA, 1L), c(NA, 3L),
         "parent index out of range", NULL),
    list("own dam", 1L, NA, loop, "1"),
    list("each other's dam", c(2L, 1L), c(NA, NA), loop, "1, 2"),
    list("loop below a founder, with a descendant", c(NA, 3L, 2L, 3L),
         c(NA, 1L, 1L, NA), loop, "2, 3")
  )
  for (case in cases) {
    mom <- case[[2]]
    dad <- case[[3]]
    native <- case[[4]]
    user <- if (is.null(case[[5]])) native else sprintf("%s (on a loop: %s)", native, case[[5]])
    expect_identical(error_message(.Call(kinwise:::`_kinwise_relatedness_cpp`,
                                         mom, dad, 0L)), native, label = case[[1]])
    expect_identical(error_message(.Call(kinwise:::`_kinwise_precision_cpp`, mom, dad)),
                     native, label = case[[1]])
    expect_identical(error_message(relatedness(mom = mom, dad = dad)), user,
                     label = case[[1]])
    expect_identical(error_message(precision(mom = mom, dad = dad)), user,
                     label = case[[1]])
    expect_identical(error_message(inbreeding(mom = mom, dad = dad)), user,
                     label = case[[1]])
  }
})

test_that("the loop error names the ids on the loop, at most five", {
  # f is an ancestor and c a descendant of the loop a -> b -> a.
  expect_identical(
    error_message(relatedness(c("f", "a", "b", "c"), c(NA, "b", "a", "a"),
                              c(NA, "f", NA, NA))),
    paste(loop, "(on a loop: a, b)"))
  ring <- paste0("r", 1:7)
  expect_identical(
    error_message(precision(data.frame(id = ring, dam = ring[c(7, 1:6)], sire = NA))),
    paste(loop, "(on a loop: r1, r2, r3, r4, r5 and 2 more)"))
})

# Founders a and b, c = a x b, d = a x c.
four_a <- matrix(c(
  1.00, 0.00, 0.50, 0.75,
  0.00, 1.00, 0.50, 0.25,
  0.50, 0.50, 1.00, 0.75,
  0.75, 0.25, 0.75, 1.25
), 4, 4, byrow = TRUE)

test_that("ids of every type and every unknown code give the same pedigree", {
  abcd <- c("a", "b", "c", "d")
  frame <- data.frame(id = abcd, dam = c(NA, "", "a", "a"), sire = c("*", "0", "b", "c"))
  cases <- list(
    list("data frame of characters", list(frame), abcd, four_a),
    list("data frame of factors", list(as.data.frame(lapply(frame, factor))), abcd, four_a),
    list("columns found by name", list(data.frame(Sire = frame$sire, breed = "x",
                                                  ID = abcd, Dam = frame$dam)),
         abcd, four_a),
    list("first three columns", list(data.frame(animal = abcd, mother = frame$dam,
                                                father = frame$sire, year = 1:4)),
         abcd, four_a),
    list("integer vectors", list(11:14, c(NA, 0L, 11L, 11L), c(0L, NA, 12L, 13L)),
         c("11", "12", "13", "14"), four_a),
    list("numeric vectors", list(c(1e6, 2, 3, 4), c(NA, 0, 1e6, 1e6), c(0, NA, 2, 3)),
         c("1000000", "2", "3", "4"), four_a),
    list("numeric ids 1..n in another order", list(c(2, 4, 1, 3), c(NA, 0, 2, 2), c(0, NA, 4, 1)),
         c("2", "4", "1", "3"), four_a),
    list("rows out of order", list(frame[c(4, 2, 3, 1), ]), abcd[c(4, 2, 3, 1)],
         four_a[c(4, 2, 3, 1), c(4, 2, 3, 1)]),
    list("unlisted parents added as founders",
         list(c("c", "d"), c("a", "a"), c("b", "c"), add_founders = TRUE), abcd, four_a),
    list("logical NA parents", list(data.frame(id = c("x", "y"), dam = NA, sire = NA)),
         c("x", "y"), diag(2)),
    list("positional numeric", list(mom = c(NA, 0, 1, 1), dad = c(0, NA, 2, 3)),
         NULL, four_a)
  )
  for (case in cases) {
    args <- case[[2]]
    ids <- case[[3]]
    expected <- case[[4]]
    if (!is.null(ids)) dimnames(expected) <- list(ids, ids)
    f <- diag(expected) - 1
    expect_identical(do.call(relatedness, args), expected, label = case[[1]])
    expect_identical(do.call(inbreeding, args), f, label = case[[1]])
    expect_identical(do.call(precision, args)@Dimnames,
                     if (is.null(ids)) list(NULL, NULL) else list(ids, ids),
                     label = case[[1]])
  }
})

test_that("bad pedigree arguments give errors naming the argument", {
  frame <- data.frame(id = "a", dam = NA, sire = NA)
  cases <- list(
    list(list(c("a", "b", "a", "c", "c"), c(NA, NA, "b", NA, "b"), rep(NA, 5)),
         "id holds ids listed twice with different parents: \"a\", \"c\""),
    list(list(rep(letters[16:22], 2), rep(c(NA, "z"), each = 7), rep(NA, 14)),
         "id holds ids listed twice with different parents: \"p\", \"q\", \"r\", \"s\", \"t\" and 2 more"),
    list(list(c("c", "d"), c("a", "a"), c("b", "c")),
         "parents not listed in id: \"a\", \"b\" (use add_founders = TRUE to add them as founders)"),
    list(list(c(1, 2, 2, 3, 3), c(NA, NA, 1, NA, 1), rep(NA, 5)),
         "id holds ids listed twice with different parents: \"2\", \"3\""),
    list(list(1:4, c(NA, 1, 7, -2), c(NA, NA, 1.5, 1e9)),
         "parents not listed in id: \"7\", \"-2\", \"1.5\", \"1000000000\" (use add_founders = TRUE to add them as founders)"),
    list(list(paste0("k", 1:7), paste0("m", 1:7), rep(NA, 7)),
         "parents not listed in id: \"m1\", \"m2\", \"m3\", \"m4\", \"m5\" and 2 more (use add_founders = TRUE to add them as founders)"),
    list(list(c("a", "0"), c(NA, NA), c(NA, NA)),
         "id holds codes of an unknown parent: \"0\" (set unknown = to use them as ids)"),
    list(list(c("a", NA), c(NA, NA), c(NA, NA)), "id holds missing values"),
    list(list(c("a", "b"), NA, c(NA, NA)), "id, dam and sire must have the same length"),
    list(list(c("a", "b")), "dam and sire must be given with an id vector"),
    list(list(frame, dam = NA), "dam and sire must not be given with a data frame pedigree"),
    list(list(frame[1:2]), "pedigree must have columns id, dam and sire (found the columns \"id\", \"dam\")"),
    list(list(frame, add_founders = NA), "add_founders must be TRUE or FALSE"),
    list(list(frame, add_founders = "yes"), "add_founders must be TRUE or FALSE"),
    list(list(mom = NA, dad = NA, add_founders = c(TRUE, FALSE)), "add_founders must be TRUE or FALSE"),
    list(list(as.Date("2020-01-01"), NA, NA), "id must be a character, factor or numeric vector, not dates"),
    list(list(data.frame(id = 1, dam = as.Date(NA), sire = NA)),
         "dam (column \"dam\") must be a character, factor or numeric vector, not dates"),
    list(list("a", TRUE, NA), "dam must be a character, factor or numeric vector"),
    list(list("a", mom = NA, dad = NA), "give either mom and dad, or a pedigree with identifiers"),
    list(list(mom = NA), "mom and dad must both be given"),
    list(list(), "pedigree is missing"),
    list(list(mom = c(NA, 1.5), dad = c(NA, NA)), "mom must hold whole numbers"),
    list(list(mom = NA, dad = "1"), "dad must be a numeric vector of positions"),
    list(list(mom = c(NA, 3e9), dad = c(NA, NA)), "parent index out of range")
  )
  for (case in cases) {
    expect_identical(error_message(do.call(relatedness, case[[1]])), case[[2]],
                     label = case[[2]])
  }
})

test_that("simulated pedigrees hold integer ids with parents listed first", {
  ped <- simulate_pedigree(generations = 2, dams = 4, sires = 2, family_size = 2,
                           selfing = 0.5, unknown = 0.2, seed = 1)
  expect_identical(vapply(ped[c("id", "dam", "sire")], typeof, ""),
                   c(id = "integer", dam = "integer", sire = "integer"))
  expect_identical(ped$id, seq_len(22))
  expect_true(all(ped$dam < ped$id, ped$sire < ped$id, na.rm = TRUE))
  shuffled <- simulate_pedigree(generations = 2, dams = 4, sires = 2, family_size = 2,
                                selfing = 0.5, unknown = 0.2, seed = 1, shuffle = TRUE)
  shuffled <- shuffled[order(shuffled$id), ]
  rownames(shuffled) <- NULL
  expect_identical(shuffled, ped)
})

test_that("every unknown code, alone or mixed, means an unknown parent", {
  abcd <- c("a", "b", "c", "d")
  expected <- four_a
  dimnames(expected) <- list(abcd, abcd)
  founder_parents <- function(codes) {
    data.frame(id = abcd, dam = c(codes[1], codes[2], "a", "a"),
               sire = c(codes[2], codes[1], "b", "c"))
  }
  for (code in list(NA, "0", "", "*", "NA", ".", "-")) {
    expect_identical(relatedness(founder_parents(c(code, code))), expected, label = code)
  }
  expect_identical(relatedness(founder_parents(c("NA", "."))), expected)
  expect_identical(relatedness(founder_parents(c("-", ""))), expected)
  # Codes given by the user replace the default ones; NA always means unknown.
  expect_identical(relatedness(founder_parents(c("000", NA)), unknown = "000"), expected)
  expect_identical(relatedness(founder_parents(c("??", "unk")), unknown = c("??", "unk")),
                   expected)
  expect_identical(relatedness(11:14, c(-9, -9, 11, 11), c(NA, -9, 12, 13), unknown = -9),
                   `dimnames<-`(four_a, list(11:14, 11:14)))
  expect_identical(relatedness(data.frame(id = c(5, 0, 7, 8), dam = c(-1, -1, 5, 5),
                                          sire = c(-1, -1, 0, 7)), unknown = -1),
                   `dimnames<-`(four_a, list(c(5, 0, 7, 8), c(5, 0, 7, 8))))
})

test_that("an id that is an unknown code elsewhere works once unknown leaves it out", {
  # Founders 000 and 001; 002 = 000 x 001; 003 = 000 x 002.
  ped <- data.frame(id = c("000", "001", "002", "003"), dam = c("0", "-", "000", "000"),
                    sire = c("0", "0", "001", "002"))
  ids <- ped$id
  expect_identical(relatedness(ped), `dimnames<-`(four_a, list(ids, ids)))
  zero <- data.frame(id = c("0", "001", "002", "003"), dam = c("-", "-", "0", "0"),
                     sire = c(NA, "-", "001", "002"))
  expect_identical(error_message(relatedness(zero)),
                   "id (column \"id\") holds codes of an unknown parent: \"0\" (set unknown = to use them as ids)")
  expect_identical(relatedness(zero, unknown = "-"),
                   `dimnames<-`(four_a, list(zero$id, zero$id)))
})

test_that("unlisted parents that look like unknown codes point to unknown =, not add_founders", {
  # The trap: founders 001 and 002 with parent "000" became half sibs.
  ped <- data.frame(id = c("001", "002", "003"), dam = c("000", "000", "001"),
                    sire = c("000", "000", "002"))
  codes <- "c(NA, \"0\", \"\", \"*\", \"NA\", \".\", \"-\", \"000\")"
  message <- paste0("parents not listed in id (column \"id\") look like codes of an unknown ",
                    "parent: \"000\" (add them to unknown =, e.g. unknown = ", codes, ")")
  expect_identical(error_message(relatedness(ped)), message)
  expect_identical(error_message(inbreeding(ped, add_founders = TRUE)), message)
  expect_identical(inbreeding(ped, unknown = c("000")), c(`001` = 0, `002` = 0, `003` = 0))
  cases <- list(
    list(c("00", "--"), "00, --"),
    list(c("N/A", "x"), "N/A"),
    list(c("...", "unknown"), "..., unknown")
  )
  for (case in cases) {
    message <- error_message(precision(c("p", "q"), case[[1]], c(NA, NA), unknown = "0"))
    expect_identical(message, sprintf(paste0(
      "parents not listed in id look like codes of an unknown parent: %s (add them to ",
      "unknown =, e.g. unknown = %s)"), paste0("\"", strsplit(case[[2]], ", ")[[1]], "\"", collapse = ", "),
      sprintf("c(NA, \"0\", %s)", paste0("\"", strsplit(case[[2]], ", ")[[1]], "\"",
                                         collapse = ", "))), label = case[[2]])
  }
  # Real parents that are missing still point to add_founders.
  expect_identical(error_message(relatedness(c("p", "q"), c("m", "000x"), c(NA, NA))),
                   "parents not listed in id: \"m\", \"000x\" (use add_founders = TRUE to add them as founders)")
})

test_that("columns are found by name in any case, else the first three, and named in messages", {
  ids <- c("a", "b", "c", "d")
  dams <- c(NA, "0", "a", "a")
  sires <- c("0", NA, "b", "c")
  # Each case: column names, the role of each column, the column named as id.
  cases <- list(
    list(c("id", "dam", "sire"), c("id", "dam", "sire"), "\"id\""),
    list(c("ped", "id", "father", "mother", "sex"), c("x", "id", "sire", "dam", "x"), "\"id\""),
    list(c("Animal", "Mother", "Father"), c("id", "dam", "sire"), "\"Animal\""),
    list(c("Sire", "breed", "ID", "Dam"), c("sire", "x", "id", "dam"), "\"ID\""),
    list(c("animal_id", "sire.id", "DamID"), c("id", "sire", "dam"), "\"animal_id\""),
    list(c("IND", "MUM", "DAD"), c("id", "dam", "sire"), "\"IND\""),
    list(c("individual", "mom", "dad"), c("id", "dam", "sire"), "\"individual\""),
    list(c("ID", "AnimalID", "dam", "sire"), c("id", "x", "dam", "sire"), "\"ID\""),
    list(c("tag", "mother_tag", "father_tag", "year"), c("id", "dam", "sire", "x"), "\"tag\""),
    list(c("id", "m", "f"), c("id", "dam", "sire"), "\"id\"")
  )
  for (case in cases) {
    values <- list(id = ids, dam = dams, sire = sires, x = rep("z", 4))
    frame <- as.data.frame(stats::setNames(values[case[[2]]], case[[1]]))
    label <- paste(case[[1]], collapse = ",")
    # Columns taken by position are named in a message, tested on its own.
    expect_identical(suppressMessages(relatedness(frame)), `dimnames<-`(four_a, list(ids, ids)),
                     label = label)
    frame[[which(case[[2]] == "id")]] <- c("a", "b", "c", "a")
    expect_identical(suppressMessages(error_message(inbreeding(frame))),
                     sprintf("id (column %s) holds ids listed twice with different parents: \"a\"", case[[3]]),
                     label = label)
  }
  bad <- list(
    list(data.frame(ID = 1, Sire = 0, x = 0),
         "pedigree column \"Sire\" would be taken as dam: name the columns id, dam and sire"),
    list(data.frame(tag = 1, m = 0, f = 0, Dam = 0),
         "pedigree column \"Dam\" would not be taken as dam: name the columns id, dam and sire"),
    list(data.frame(animal = 1, individual = 2, dam = 0, sire = 0),
         "pedigree has more than one id column: \"animal\", \"individual\""),
    list(data.frame(id = 1:2, mother = 0, mum = 0, sire = 0),
         "pedigree has more than one dam column: \"mother\", \"mum\""),
    list(data.frame(Animal = c("a", NA), Mother = NA, Father = NA),
         "id (column \"Animal\") holds missing values"),
    list(data.frame(tag = 1:2, dam = 0, sire = c(0, 9)),
         "parents not listed in id (column \"tag\"): \"9\" (use add_founders = TRUE to add them as founders)"),
    list(data.frame(id = "a", dam = NA, sire = TRUE),
         "sire (column \"sire\") must be a character, factor or numeric vector"),
    list(matrix(c("a", "a", NA, "a", NA, NA), 2),
         "id (column 1) holds ids listed twice with different parents: \"a\"")
  )
  for (case in bad) {
    expect_identical(error_message(relatedness(case[[1]])), case[[2]], label = case[[2]])
  }
})

test_that("matrices of three columns work like data frames", {
  ids <- c("1", "2", "3", "4")
  expected <- `dimnames<-`(four_a, list(ids, ids))
  kinship2_style <- data.frame(ped = 1, id = 1:4, father = c(0, 0, 2, 3), mother = c(0, 0, 1, 1))
  cases <- list(
    list("numeric, no names", cbind(1:4, c(0, 0, 1, 1), c(0, 0, 2, 3))),
    list("integer, names in another order",
         cbind(sire = c(NA, NA, 2L, 3L), id = 1:4, dam = c(NA, NA, 1L, 1L))),
    list("character, no names", cbind(ids, c("0", "0", "1", "1"), c(NA, NA, "2", "3"))),
    list("as.matrix of a kinship2 frame", as.matrix(kinship2_style)),
    list("as.matrix of a mixed frame",
         as.matrix(data.frame(id = c(1, 2, 3, 4), dam = c(NA, NA, 1, 1),
                              sire = c("", "", "2", "3"))))
  )
  for (case in cases) {
    expect_identical(relatedness(case[[2]]), expected, label = case[[1]])
    expect_identical(inbreeding(case[[2]]), diag(expected) - 1, label = case[[1]])
  }
  # as.matrix() pads numbers to one width in a character matrix.
  padded <- as.matrix(data.frame(id = c(1, 2, 3, 10), dam = c(NA, NA, 1, 1),
                                 sire = c("", "", "2", "3")))
  expect_identical(unname(padded[1, "id"]), " 1")
  ids <- c("1", "2", "3", "10")
  expect_identical(relatedness(padded), `dimnames<-`(four_a, list(ids, ids)))
})

test_that("whole-number ids from any start, in any order, give the same pedigree", {
  ped <- simulate_pedigree(generations = 3, dams = 5, sires = 2, family_size = 2,
                           unknown = 0.1, shuffle = TRUE, seed = 3)
  reference <- unname(inbreeding(as.character(ped$id), as.character(ped$dam),
                                 as.character(ped$sire)))
  for (start in list(0L, 1e9, -40L, 2^40)) {
    shifted <- lapply(ped[c("id", "dam", "sire")], function(x) x + start)
    shifted$dam[is.na(shifted$dam)][1] <- 0  # an unknown code, below every id
    f <- inbreeding(shifted$id, shifted$dam, shifted$sire)
    expect_identical(unname(f), reference, label = format(start))
    expect_identical(names(f), format(shifted$id, scientific = FALSE, trim = TRUE),
                     label = format(start))
  }
})

test_that("parents that match listed ids once trimmed or case-folded get the fix, not add_founders", {
  listed <- c("A1", "B2", "C3")
  # Each row: dam and sire of C3, the message.
  rows <- list(
    spaces = list("A1 ", "B2", paste(
      "parents not listed in id (column \"id\") match listed ids once spaces are trimmed:",
      "\"A1 \" (listed \"A1\"); remove the spaces with trimws() in the id, dam and sire columns")),
    case = list("a1", "b2", paste(
      "parents not listed in id (column \"id\") match listed ids if case is ignored:",
      "\"a1\" (listed \"A1\"), \"b2\" (listed \"B2\"); make the case agree, e.g. with toupper()",
      "in the id, dam and sire columns")),
    both = list(" a1", "X9", paste(
      "parents not listed in id (column \"id\") match listed ids once spaces are trimmed and",
      "case is ignored: \" a1\" (listed \"A1\"); clean them with trimws() and toupper() in the",
      "id, dam and sire columns; other parents not listed: \"X9\""))
  )
  for (label in names(rows)) {
    row <- rows[[label]]
    ped <- data.frame(id = listed, dam = c(NA, NA, row[[1]]), sire = c(NA, NA, row[[2]]))
    for (f in list(relatedness, inbreeding, prepare_pedigree)) {
      message <- error_message(f(ped))
      expect_identical(message, row[[3]], label = label)
      expect_false(grepl("add_founders", message), label = label)
    }
    # The fix the message gives works.
    if (label == "spaces") {
      ped[] <- lapply(ped, trimws)
      expect_identical(relatedness(ped)["C3", "A1"], 0.5)
    }
  }
  # An id with a space: the listed one is shown in quotes.
  ped <- data.frame(id = c("A1 ", "C3"), dam = c(NA, "A1"), sire = NA)
  expect_identical(error_message(relatedness(ped)), paste(
    "parents not listed in id (column \"id\") match listed ids once spaces are trimmed:",
    "\"A1\" (listed \"A1 \"); remove the spaces with trimws() in the id, dam and sire columns"))
})

test_that("rows repeated exactly are dropped with a warning, ids with other parents refused", {
  clean <- data.frame(id = c("a", "b", "c"), dam = c(NA, NA, "a"), sire = c(NA, NA, "b"),
                      w = 1:3)
  # Repeats of a and c; the unknown parent of a is written as "0" once.
  repeated <- clean[c(1, 2, 3, 1, 3), ]
  repeated$sire[4] <- "0"
  repeated$w <- c(1:3, 9L, 9L)
  warning_text <- "id (column \"id\") lists the same rows more than once: \"a\", \"c\" (the repeats were dropped)"
  for (f in list(relatedness, precision, inbreeding, relatedness_factor)) {
    expect_warning(got <- f(repeated), warning_text, fixed = TRUE)
    expect_identical(got, f(clean))
  }
  expect_warning(prepared <- prepare_pedigree(repeated), warning_text, fixed = TRUE)
  expect_identical(prepared, prepare_pedigree(clean))
  # Positions stay those of the rows kept, with added founders in front.
  with_founder <- rbind(repeated, data.frame(id = "d", dam = "z", sire = "c", w = 4L))
  expect_warning(prepared <- prepare_pedigree(with_founder, add_founders = TRUE), warning_text,
                 fixed = TRUE)
  expect_identical(prepared$id, c("z", "a", "b", "c", "d"))
  expect_identical(prepared$w, c(NA, 1:4))
  conflicting <- rbind(clean, data.frame(id = "c", dam = "b", sire = "a", w = 4L))
  expect_identical(error_message(relatedness(conflicting)),
                   "id (column \"id\") holds ids listed twice with different parents: \"c\"")
})

test_that("a table with too few columns names the columns found", {
  file <- tempfile(fileext = ".csv")
  on.exit(unlink(file))
  writeLines(c("id;dam;sire", "a;NA;NA", "b;a;NA"), file)
  hint <- paste0("; if it was read from a file, give read.table() or read.csv() the file's ",
                 "separator, e.g. sep = \";\" or sep = \"\\t\"")
  rows <- list(
    list(read.csv(file), paste0("pedigree must have columns id, dam and sire ",
                                "(found the column \"id.dam.sire\")", hint)),
    list(read.csv(file, check.names = FALSE), paste0("pedigree must have columns id, dam and sire ",
                                                     "(found the column \"id;dam;sire\")", hint)),
    list(matrix(1:4, 2), "pedigree must have columns id, dam and sire (found 2 columns without names)")
  )
  for (row in rows) {
    expect_identical(error_message(relatedness(row[[1]])), row[[2]])
  }
  expect_identical(dim(relatedness(read.csv(file, sep = ";"))), c(2L, 2L))
})

test_that("studbook exports are read by their column names, and columns taken by position are named", {
  ids <- c("a", "b", "c", "d")
  dams <- c(NA, NA, "a", "c")
  sires <- c(NA, NA, "b", "b")
  expected <- relatedness(data.frame(id = ids, dam = dams, sire = sires))
  # Each case: column names in the order id, dam, sire.
  cases <- list(
    "studbook id with a suffix" = c("StudbookID", "Dam_ID", "Sire_ID"),
    "studbook id with a space" = c("Studbook ID", "Dam ID", "Sire ID"),
    "animal id" = c("Animal_ID", "DamID", "SireID"),
    "animal id run together" = c("AnimalID", "MotherID", "FatherID"),
    "registration numbers" = c("Reg No", "Dam Reg No", "Sire Reg No"),
    "parents named with the id's name" = c("Studbook", "Dam Studbook", "SireStudbookID")
  )
  for (label in names(cases)) {
    frame <- stats::setNames(data.frame(ids, dams, sires), cases[[label]])
    expect_silent(got <- relatedness(frame[c(3, 1, 2)]))
    expect_identical(got, expected, label = label)
  }
  frame <- data.frame(Animal = ids, P1 = dams, P2 = sires)
  expect_message(relatedness(frame),
                 "pedigree columns taken by position: dam as \"P1\", sire as \"P2\"", fixed = TRUE)
})

test_that("unlisted codes of an unknown parent are named as such, never as founders to add", {
  # "UNK" is dam and sire of every founder of a studbook.
  studbook <- data.frame(id = c("a", "b", "c", "d", "e"), dam = c("UNK", "UNK", "a", "a", "c"),
                         sire = c("UNK", "UNK", "b", "b", "d"), sex = c("F", "M", "F", "M", "F"))
  codes <- "c(NA, \"0\", \"\", \"*\", \"NA\", \".\", \"-\", \"UNK\")"
  cases <- list(
    "used as dam and sire" = list(studbook[1:4], "UNK",
      sprintf("each used both as dam and as sire); give them as unknown, e.g. unknown = %s", codes)),
    "named like a code" = list(transform(studbook[1:4], sire = c("X1", "X1", "b", "b", "d")), "UNK",
      sprintf("named like a code); give them as unknown, e.g. unknown = %s", codes)),
    "wild-caught" = list(transform(studbook[1:4], dam = c("WILD", NA, "a", "a", "c"), sire = NA), "WILD",
      "named like a code)")
  )
  for (label in names(cases)) {
    case <- cases[[label]]
    message <- error_message(inbreeding(case[[1]]))
    expect_match(message, sprintf("are most likely codes of an unknown parent: \"%s\"", case[[2]]),
                 fixed = TRUE, label = label)
    expect_match(message, case[[3]], fixed = TRUE, label = label)
    expect_no_match(message, "add_founders", fixed = TRUE, label = label)
  }
  expect_identical(inbreeding(studbook, unknown = "UNK"), c(a = 0, b = 0, c = 0, d = 0, e = 0.25))
  # Followed anyway, the hint would make one founder the parent of both
  # sexes: refused while sexes are recorded, with the way out.
  expect_error(inbreeding(studbook, add_founders = TRUE),
               paste("add_founders = TRUE would add founders used both as dam and as sire while",
                     "sexes are recorded: \"UNK\"; if they are codes of an unknown parent, give",
                     sprintf("unknown = %s", codes)), fixed = TRUE)
  expect_warning(inbreeding(cases[["wild-caught"]][[1]], add_founders = TRUE),
                 "founders added for parents named like codes of an unknown parent: \"WILD\"",
                 fixed = TRUE)
  # A real unlisted parent still gets the add_founders hint.
  expect_error(inbreeding(data.frame(id = "c", dam = "a", sire = "b")),
               "parents not listed in id (column \"id\"): \"a\", \"b\" (use add_founders = TRUE to add them as founders)",
               fixed = TRUE)
})

test_that("a list is refused as a pedigree with what is expected instead", {
  ped <- list(id = c("a", "b", "c"), dam = c(NA, NA, "a"), sire = c(NA, NA, "b"))
  message <- "pedigree must be a data frame or matrix with columns id, dam and sire, not a list"
  for (call in list(quote(inbreeding(ped)), quote(pedigree_completeness(ped)),
                    quote(effective_size(ped, reference = "c")),
                    quote(founder_contributions(ped, reference = "c")),
                    quote(pedigree_summary(ped)))) {
    expect_error(eval(call), message, fixed = TRUE)
  }
})

test_that("a missing heterogametic value lists the sexes found; NA in fuzzy is named as such", {
  ped <- data.frame(id = c("a", "b", "c"), dam = c(NA, NA, "a"), sire = c(NA, NA, "b"),
                    sex = c("F", "M", "M"))
  found <- "heterogametic must be one value of sex (column \"sex\") (found \"F\", \"M\")"
  cases <- list("not given" = NULL, "NA" = NA, "two values" = c("M", "F"), "a list" = list("M"))
  for (label in names(cases)) {
    expect_error(inbreeding(ped, chromosome = "X", heterogametic = cases[[label]]), found,
                 fixed = TRUE, label = label)
  }
  expect_error(inbreeding(ped[1:3], chromosome = "X", sex = c(1, 2, 2)),
               "heterogametic must be one value of sex (found \"1\", \"2\")", fixed = TRUE)
  fped <- data.frame(id = c("p", "q", "a", "b"), dam = c(NA, NA, "p", "a"), sire = c(NA, NA, "q", "q"))
  fuzz <- matrix(c(0.3, 0.5, 0.7, 0.5), 2, dimnames = list(c("p", "q"), c("g1", "g2")))
  for (at in list(c(1, 1), c(2, 2))) {
    wrong <- fuzz
    wrong[at[1], at[2]] <- NA
    expect_error(precision(fped, fuzzy = wrong),
                 sprintf("fuzzy holds NA, which is no probability: give every group a value (rows \"%s\")",
                         rownames(fuzz)[at[1]]), fixed = TRUE)
  }
})
