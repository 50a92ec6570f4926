# Longest path from a founder, by plain recursion.
reference_generations <- function(id, dam, sire) {
  gen <- rep(NA_integer_, length(id))
  depth <- function(k) {
    if (is.na(k)) return(-1L)
    if (is.na(gen[k])) {
      gen[k] <<- 1L + max(depth(match(dam[k], id)), depth(match(sire[k], id)))
    }
    gen[k]
  }
  vapply(seq_along(id), depth, integer(1))
}

test_that("the prepared pedigree gives the same results, permuted, as the raw one", {
  raw <- simulate_pedigree(generations = 4, dams = 6, sires = 3, family_size = 3,
                           selfing = 0.2, unknown = 0.15, shuffle = TRUE, seed = 7)
  raw$id <- sprintf("x%03d", raw$id)
  raw$dam <- ifelse(is.na(raw$dam), "0", sprintf("x%03d", raw$dam))
  raw$sire <- ifelse(is.na(raw$sire), "-", sprintf("x%03d", raw$sire))
  raw$weight <- seq_len(nrow(raw))
  # Selfing makes some dams sires too; the sexes of the simulation are
  # not checked here.
  prepared <- prepare_pedigree(raw, roles = "ignore")
  expect_identical(names(prepared), c("id", "dam", "sire", "generation", "sex", "weight"))
  expect_identical(sort(prepared$id), sort(raw$id))
  # Parents first, unknown parents NA, the other columns carried along.
  row <- seq_len(nrow(prepared))
  expect_true(all(match(prepared$dam, prepared$id) < row, na.rm = TRUE))
  expect_true(all(match(prepared$sire, prepared$id) < row, na.rm = TRUE))
  at <- match(prepared$id, raw$id)
  expect_identical(is.na(prepared$dam), raw$dam[at] == "0")
  expect_identical(prepared$weight, raw$weight[at])
  expect_identical(prepared$generation,
                   reference_generations(prepared$id, prepared$dam, prepared$sire))
  # The generation of the simulation is the same longest path when no parent
  # is missing; here it bounds it.
  expect_true(all(prepared$generation <= raw$generation[at]))

  ids <- prepared$id
  expect_identical(relatedness(prepared), relatedness(raw)[ids, ids])
  expect_identical(inbreeding(prepared), inbreeding(raw)[ids])
  # Entries of the inverse are sums whose order follows the rows.
  expect_equal(as.matrix(precision(prepared)), as.matrix(precision(raw))[ids, ids],
               tolerance = 1e-12)
  # Preparing twice changes nothing.
  expect_identical(prepare_pedigree(prepared, roles = "ignore"), prepared)
})

test_that("generation numbers follow the longest path, also in deep and selfed pedigrees", {
  # A chain with shortcuts: every individual's dam is the previous one and
  # every third one's sire is from seven back; every tenth is selfed.
  n <- 60
  k <- seq_len(n)
  dam <- c(NA, k[-n])
  sire <- ifelse(k %% 3 == 0, pmax(1, k - 7), NA)
  sire[k %% 10 == 0] <- dam[k %% 10 == 0]
  ped <- data.frame(id = k, dam = dam, sire = sire)[order(k %% 7, -k), ]
  prepared <- prepare_pedigree(ped)
  expect_identical(prepared$generation,
                   reference_generations(prepared$id, prepared$dam, prepared$sire))
  expect_identical(prepared$id, seq_len(n))
  expect_identical(prepared$generation, seq_len(n) - 1L)
  expect_identical(error_message(prepare_pedigree(data.frame(id = 1:3, dam = c(NA, 3, 2),
                                                             sire = NA))),
                   "Impossible pedigree: someone is their own ancestor (on a loop: 2, 3)")
})

test_that("ids keep the user's type, added founders come first with NA parents", {
  cases <- list(
    list("character", c("c", "d"), c("a", "a"), c("b", "c"), c("a", "b", "c", "d")),
    list("integer", c(13L, 14L), c(11L, 11L), c(12L, 13L), 11:14),
    list("double", c(1e6 + 3, 1e6 + 4), c(1e6 + 1, 1e6 + 1), c(1e6 + 2, 1e6 + 3),
         1e6 + 1:4),
    list("factor", factor(c("c", "d")), factor(c("a", "a")), factor(c("b", "c")),
         factor(c("a", "b", "c", "d")))
  )
  for (case in cases) {
    prepared <- prepare_pedigree(case[[2]], case[[3]], case[[4]], add_founders = TRUE)
    ids <- case[[5]]
    expect_identical(prepared$id, ids, label = case[[1]])
    expect_identical(prepared$dam, ids[c(NA, NA, 1, 1)], label = case[[1]])
    expect_identical(prepared$sire, ids[c(NA, NA, 2, 3)], label = case[[1]])
    expect_identical(prepared$generation, c(0L, 0L, 1L, 2L), label = case[[1]])
  }
  expect_identical(error_message(prepare_pedigree(c("c", "d"), c("a", "a"), c("b", "c"))),
                   "parents not listed in id: \"a\", \"b\" (use add_founders = TRUE to add them as founders)")
  # Unknown codes become NA; an id "000" stays an id when unknown leaves it out.
  ped <- data.frame(Animal = c("002", "000"), Mother = c("000", "*"), Father = c("-", "NA"))
  prepared <- prepare_pedigree(ped)
  expect_identical(prepared[1:3], data.frame(id = c("000", "002"), dam = c(NA, "000"),
                                             sire = NA_character_))
  expect_identical(error_message(prepare_pedigree(ped[1, ])), paste0(
    "parents not listed in id (column \"Animal\") look like codes of an unknown parent: \"000\" ",
    "(add them to unknown =, e.g. unknown = c(NA, \"0\", \"\", \"*\", \"NA\", \".\", \"-\", \"000\"))"))
  expect_identical(prepare_pedigree(ped[1, ], unknown = c("000", "-"))$dam, NA_character_)
})

test_that("dams used as sires are reported as the user chooses, silently for plants", {
  # 1 is dam of 3 and sire of 4; 2 selfs to give 5.
  ped <- data.frame(id = 1:5, dam = c(NA, NA, 1, 2, 2), sire = c(NA, NA, 2, 1, 2))
  both <- "individuals used both as dam and as sire: \"1\", \"2\""
  sexed <- cbind(ped, sex = c("F", "M", "F", "M", "F"))
  cases <- list(
    list("no sex: silent by default", list(ped), NULL, NULL),
    list("no sex, roles warn", list(ped, roles = "warn"), both, NULL),
    list("no sex, roles error", list(ped, roles = "error"), NULL, both),
    list("sex column: a warning by default", list(sexed), paste0(both,
         "; dams recorded as male in sex (column \"sex\"): \"2\"",
         "; sires recorded as female in sex (column \"sex\"): \"1\""), NULL),
    list("sex column, roles ignore", list(sexed, roles = "ignore"), NULL, NULL),
    list("sex as numbers (1 male, 2 female)", list(ped, sex = c(2, 2, 1, 1, 1),
                                                  roles = "error"), NULL,
         paste(both, "; sires recorded as female in sex: \"1\", \"2\"", sep = "")),
    list("sex column named in the argument", list(cbind(ped, Gender = "f"), sex = "Gender"),
         paste0(both, "; sires recorded as female in sex (column \"Gender\"): \"1\", \"2\""), NULL)
  )
  for (case in cases) {
    warned <- NULL
    failed <- tryCatch(
      withCallingHandlers({
        prepared <- do.call(prepare_pedigree, case[[2]])
        NULL
      }, warning = function(w) {
        warned <<- conditionMessage(w)
        invokeRestart("muffleWarning")
      }),
      error = conditionMessage)
    expect_identical(warned, case[[3]], label = case[[1]])
    expect_identical(failed, case[[4]], label = case[[1]])
  }
  # A sex given as an argument becomes a column of the result.
  prepared <- prepare_pedigree(ped, sex = c("f", "m", "f", "m", "m"), roles = "ignore")
  expect_identical(prepared$sex, c("f", "m", "f", "m", "m"))
  expect_identical(error_message(prepare_pedigree(ped, sex = "kind")),
                   "sex names no column of pedigree: \"kind\"")
  expect_identical(error_message(prepare_pedigree(ped, sex = c("f", "m"))),
                   "sex must be a column name or a vector with one value per individual")
})

test_that("every function that reads a table with sexes warns about parents in the wrong role", {
  # 1 (female) sires 4; 2 (male) is dam of 4 and 5, and selfs to give 5.
  ped <- data.frame(id = 1:5, dam = c(NA, NA, 1, 2, 2), sire = c(NA, NA, 2, 1, 2))
  sexed <- cbind(ped, sex = c("F", "M", "F", "M", "F"))
  expected <- paste0("individuals used both as dam and as sire: \"1\", \"2\"",
                     "; dams recorded as male in sex (column \"sex\"): \"2\"",
                     "; sires recorded as female in sex (column \"sex\"): \"1\"")
  calls <- list(
    relatedness = function(p) relatedness(p),
    among = function(p) relatedness(p, among = 5),
    precision = function(p) precision(p),
    inbreeding = function(p) inbreeding(p),
    relatedness_factor = function(p) relatedness_factor(p),
    relatedness_product = function(p) relatedness_product(p, rep(1, 5)),
    pedigree_ancestors = function(p) pedigree_ancestors(p, 5),
    prepare_pedigree = function(p) prepare_pedigree(p)
  )
  for (label in names(calls)) {
    expect_warning(got <- calls[[label]](sexed), expected, fixed = TRUE, label = label)
    # Without sexes selfing and both roles are allowed, silently (plants).
    expect_silent(plain <- calls[[label]](ped))
    if (label != "prepare_pedigree") expect_identical(got, plain, label = label)
  }
  # Sexes that fit the roles give no warning.
  fitting <- data.frame(id = 1:4, dam = c(NA, NA, 1, 1), sire = c(NA, NA, 2, 2),
                        Gender = c("female", "male", "m", "f"))
  expect_silent(inbreeding(fitting))
})

test_that("sex codes that say nothing of roles, and hermaphrodites, give no role warning", {
  # 0/1 without 2 is no PLINK code (nadiv's FG90 has dams coded 1).
  zero_one <- data.frame(id = 1:4, dam = c(NA, NA, 2, 2), sire = c(NA, NA, 1, 1),
                         sex = c(0, 1, 0, 1))
  expect_silent(inbreeding(zero_one))
  plink <- transform(zero_one, sex = c(2, 1, 0, 2))
  expect_warning(inbreeding(plink), "dams recorded as male in sex (column \"sex\"): \"2\"",
                 fixed = TRUE)
  # Simulated pedigrees with selfing record their selfers without a sex.
  selfed <- simulate_pedigree(generations = 3, dams = 6, sires = 2, selfing = 0.5, seed = 3)
  expect_true(anyNA(selfed$sex))
  expect_silent(inbreeding(selfed))
  expect_silent(prepare_pedigree(selfed))
})

test_that("prepare_pedigree(born =) names offspring born before a parent", {
  ped <- data.frame(id = c("a", "b", "c", "d"), dam = c(NA, NA, "a", "c"),
                    sire = c(NA, NA, "b", "b"),
                    birth = as.Date(c("2020-03-01", "2018-01-01", "2019-05-01", NA)))
  early <- "offspring born before a parent in born (column \"birth\"): \"c\""
  expect_warning(prepared <- prepare_pedigree(ped, born = "birth"), early, fixed = TRUE)
  expect_identical(prepared$birth, ped$birth)
  expect_identical(error_message(prepare_pedigree(ped, born = "birth", roles = "error")), early)
  expect_silent(prepare_pedigree(ped, born = "birth", roles = "ignore"))
  # A vector of years, in the pedigree's rows; it becomes a column.
  years <- c(2020, 2018, 2021, 2019)
  expect_warning(prepared <- prepare_pedigree(ped[1:3], born = years),
                 "offspring born before a parent in born: \"d\"", fixed = TRUE)
  expect_identical(prepared$born, years)
  expect_silent(prepare_pedigree(ped[1:3], born = c(2017, 2018, 2019, 2020)))
  # Added founders have no date.
  expect_silent(prepare_pedigree(ped[3:4, ], born = "birth", add_founders = TRUE))
  rows <- list(
    list("year", "born names no column of pedigree: \"year\""),
    list(1:3, "born must be a column name or a vector of dates or numbers with one value per individual"),
    list(c("2020", "2018", "2019", "2019"),
         "born holds text that is not a date written as YYYY-MM-DD: \"2020\", \"2018\", \"2019\" (rows 1, 2, 3, 4)")
  )
  for (row in rows) {
    expect_identical(error_message(prepare_pedigree(ped, born = row[[1]])), row[[2]])
  }
})

test_that("roles must be one of its choices", {
  ped <- data.frame(id = 1:2, dam = NA, sire = NA)
  message <- "roles must be one of \"default\", \"ignore\", \"warn\", \"error\""
  for (roles in list(NA, "loud", c("warn", "error"), 1, NULL, character(0))) {
    expect_identical(error_message(prepare_pedigree(ped, roles = roles)), message,
                     label = deparse(roles))
  }
  expect_identical(prepare_pedigree(ped, roles = "warn")$id, 1:2)
})

test_that("ISO text dates are read as dates, and rows that are not are named", {
  ped <- data.frame(id = c("a", "b", "c", "d"), dam = c(NA, NA, "a", "a"), sire = c(NA, NA, "b", "b"),
                    stringsAsFactors = FALSE)
  dates <- as.Date(c("2011-05-03", "2010-04-01", "2013-06-30", NA))
  # As read.csv(colClasses = "character") gives them.
  ped$birth <- c("2011-05-03", "2010-04-01", " 2013-06-30", "")
  expect_identical(prepare_pedigree(ped, born = "birth")$birth, ped$birth)
  expect_identical(prepare_pedigree(ped[1:3], born = ped$birth)$born, dates)
  expect_equal(pedigree_summary(ped, born = "birth", reference = "c"),
               pedigree_summary(ped[1:3], born = dates, reference = "c"))
  ped$birth[c(2, 4)] <- c("01/04/2010", "2013-02-30")
  message <- "holds text that is not a date written as YYYY-MM-DD: \"01/04/2010\", \"2013-02-30\" (rows 2, 4)"
  expect_error(prepare_pedigree(ped, born = "birth"), paste0("born (column \"birth\") ", message),
               fixed = TRUE)
  expect_error(generation_intervals(ped, born = ped$birth, sex = c("F", "M", "F", "M")),
               paste0("born ", message), fixed = TRUE)
})

test_that("a one-animal pedigree looks its columns up by name as a larger one does", {
  one <- data.frame(id = "a", dam = NA, sire = NA, sex = "F", birth = as.Date("2011-05-03"),
                    year = 2011)
  prepared <- prepare_pedigree(one, born = "birth", sex = "sex")
  expect_identical(prepared$birth, one$birth)
  expect_identical(prepared$sex, "F")
  expect_null(prepared$born)
  expect_identical(prepare_pedigree(one[1:3], born = "2011-05-03")$born, one$birth)
  expect_identical(pedigree_summary(one, born = "year")$cohorts$born, 2011)
  expect_identical(pedigree_summary(rbind(one, transform(one, id = "b")), born = "year")$cohorts$born, 2011)
  expect_error(prepare_pedigree(one, born = "birthday"),
               "born holds text that is not a date written as YYYY-MM-DD: \"birthday\" (rows 1)",
               fixed = TRUE)
})
