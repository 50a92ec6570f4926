# Hostile input for every entry point: each call either works or fails with
# a clear R error, R keeps running, and a store is unchanged after every
# failed call.

int_min <- -.Machine$integer.max - 1
relatedness_routine <- kinwise:::`_kinwise_relatedness_cpp`
precision_routine <- kinwise:::`_kinwise_precision_cpp`

# Objects of every kind that R code could pass by mistake.
junk <- list(
  "NULL" = NULL, list = list(1L, 2L), "function" = sum, closure = function(x) x,
  environment = new.env(), symbol = quote(x), character = c("1", "2"),
  data_frame = data.frame(a = 1:2)
)

method_of <- function(store, name) eval(call("$", store, name))

slot_message <- function(arg, what) sprintf("%s must hold slot numbers (whole numbers or NA), not %s", arg, what)
metric_message <- paste("metric must be one of \"additive\", \"kinship\", \"correlation\",",
                        "\"row-scaled\" or one whole number (codes other than 0 to 3, and NA,",
                        "give the additive matrix)")

caught <- function(expr) {
  tryCatch({
    suppressWarnings(expr)
    NULL
  }, error = function(e) conditionMessage(e))
}

not_integer <- function(type) sprintf("Not compatible with requested type: [type=%s; target=integer].", type)

test_that("the .Call routines refuse objects that are not vectors with Rcpp's messages", {
  types <- c("NULL" = "NULL", list = "list", "function" = "builtin", closure = "closure",
             environment = "environment", symbol = "symbol", character = "character",
             data_frame = "list")
  for (label in names(junk)) {
    x <- junk[[label]]
    expect_identical(caught(.Call(relatedness_routine, x, x, 0L)), not_integer(types[[label]]), label = label)
    expect_identical(caught(.Call(relatedness_routine, NA, NA, 0L)), NULL, label = label)
    expect_identical(caught(.Call(precision_routine, x, x)), not_integer(types[[label]]), label = label)
  }
})

test_that("the .Call routines coerce other vectors and then check the pedigree", {
  # Each row: mom and dad as passed, and the integer vectors R's coercion
  # makes of them (NULL where the routine must refuse the pedigree).
  rows <- list(
    logical = list(c(NA, NA, TRUE), c(NA, NA, TRUE), c(NA, NA, 1L), c(NA, NA, 1L)),
    complex = list(c(0i, 0i, 1 + 2i), c(0i, 0i, 2 + 0i), c(0L, 0L, 1L), c(0L, 0L, 2L)),
    raw = list(as.raw(c(0, 0, 1)), as.raw(c(0, 0, 2)), c(0L, 0L, 1L), c(0L, 0L, 2L)),
    factor = list(factor(c("b", "a", "a")), factor(c("b", "a", "a")), NULL, NULL),
    matrix = list(matrix(c(NA, NA, 1L, 2L), 2), matrix(NA_integer_, 2, 2), c(NA, NA, 1L, 2L), rep(NA_integer_, 4)),
    double_fractions = list(c(NA, NA, 1.9), c(NA, NA, 2.2), c(NA, NA, 1L), c(NA, NA, 2L)),
    NaN_and_Inf = list(c(NaN, Inf, -Inf), c(NA, NaN, Inf), rep(NA_integer_, 3), rep(NA_integer_, 3)),
    int_min = list(c(int_min, NA), c(NA, int_min), c(NA_integer_, NA), c(NA_integer_, NA)),
    huge = list(c(NA, 1e300), c(NA, -1e300), c(NA_integer_, NA), c(NA_integer_, NA)),
    zero_length = list(integer(0), numeric(0), integer(0), integer(0))
  )
  for (label in names(rows)) {
    row <- rows[[label]]
    if (is.null(row[[3]])) {
      # factor codes 2, 1, 1: individual 2 is its own dam.
      expect_identical(caught(.Call(relatedness_routine, row[[1]], row[[2]], 0L)),
                       "Impossible pedigree: someone is their own ancestor", label = label)
      next
    }
    expect_identical(suppressWarnings(.Call(relatedness_routine, row[[1]], row[[2]], 0L)),
                     .Call(relatedness_routine, as.integer(row[[3]]), as.integer(row[[4]]), 0L), label = label)
    expect_identical(suppressWarnings(.Call(precision_routine, row[[1]], row[[2]])),
                     .Call(precision_routine, as.integer(row[[3]]), as.integer(row[[4]])), label = label)
  }
})

test_that("the .Call routines give the pedigree messages for bad positions", {
  rows <- list(
    different_lengths = list(c(NA, 1L), NA_integer_, "mom and dad must have the same length"),
    lengths_before_values = list(c(-5L, 9L), 7L, "mom and dad must have the same length"),
    negative = list(c(NA, -1L), c(NA, NA), "parent index out of range"),
    most_negative = list(c(NA, -.Machine$integer.max), c(NA, NA), "parent index out of range"),
    beyond_n = list(c(NA, 3L), c(NA, NA), "parent index out of range"),
    largest_int = list(c(NA, NA), c(NA, .Machine$integer.max), "parent index out of range"),
    own_dam = list(1L, NA_integer_, "Impossible pedigree: someone is their own ancestor"),
    two_cycle = list(c(2L, 1L, NA), c(NA, NA, NA), "Impossible pedigree: someone is their own ancestor"),
    cycle_below_founders = list(c(NA, 3L, 2L), c(NA, 1L, 1L), "Impossible pedigree: someone is their own ancestor")
  )
  for (label in names(rows)) {
    row <- rows[[label]]
    expect_identical(caught(.Call(relatedness_routine, row[[1]], row[[2]], 0L)), row[[3]], label = label)
    expect_identical(caught(.Call(precision_routine, row[[1]], row[[2]])), row[[3]], label = label)
  }
})

test_that("the metric argument of the relatedness routine needs one value", {
  a <- .Call(relatedness_routine, c(NA, NA, 1L), c(NA, NA, 2L), 0L)
  rows <- list(
    two_values = list(1:2, "Expecting a single value: [extent=2]."),
    zero_length = list(integer(0), "Expecting a single value: [extent=0]."),
    "NULL" = list(NULL, "Expecting a single value: [extent=0]."),
    character = list("kinship", not_integer("character")),
    list = list(list(1L), not_integer("list")),
    # One value of any number type: codes outside 0..3 leave A additive.
    "NA" = list(NA, a), "NaN" = list(NaN, a), "Inf" = list(Inf, a), int_min = list(int_min, a),
    huge = list(1e300, a), negative = list(-1L, a), four = list(4L, a),
    double_two = list(2, .Call(relatedness_routine, c(NA, NA, 1L), c(NA, NA, 2L), 2L)),
    complex_one = list(1 + 0i, a * 0.5), raw_one = list(as.raw(1), a * 0.5)
  )
  for (label in names(rows)) {
    row <- rows[[label]]
    if (is.character(row[[2]])) {
      expect_identical(caught(.Call(relatedness_routine, c(NA, NA, 1L), c(NA, NA, 2L), row[[1]])), row[[2]], label = label)
    } else {
      expect_identical(suppressWarnings(.Call(relatedness_routine, c(NA, NA, 1L), c(NA, NA, 2L), row[[1]])), row[[2]], label = label)
    }
  }
})

test_that("the .Call routines refuse wrong argument counts", {
  expect_error(.Call(relatedness_routine, NA, NA), "Incorrect number of arguments (2), expecting 3", fixed = TRUE)
  expect_error(.Call(relatedness_routine, NA, NA, 0L, 0L), "Incorrect number of arguments (4), expecting 3", fixed = TRUE)
  expect_error(.Call(precision_routine, NA), "Incorrect number of arguments (1), expecting 2", fixed = TRUE)
  expect_error(.Call(precision_routine), "Incorrect number of arguments (0), expecting 2", fixed = TRUE)
})

test_that("the user functions refuse junk with a message naming the argument", {
  one <- data.frame(id = "a", dam = NA, sire = NA)
  # Each row: a call and the argument its message must name.
  junk_rows <- function(x) list(
    "relatedness mom" = list(function() relatedness(mom = x, dad = NA), "mom|pedigree"),
    "relatedness metric" = list(function() relatedness(mom = NA, dad = NA, metric = x), "metric"),
    "precision dad" = list(function() precision(mom = NA, dad = x), "dad|pedigree"),
    "inbreeding pedigree" = list(function() inbreeding(x), "pedigree|dam|sire|id"),
    "simulate generations" = list(function() simulate_pedigree(generations = x), "generations"),
    "simulate unknown" = list(function() simulate_pedigree(unknown = x), "unknown"),
    "relstore capacity" = list(function() relstore(capacity = x), "capacity"),
    "relstore record" = list(function() relstore(record = x), "record"),
    "relstore_slots" = list(function() relstore_slots(x), "store"),
    "write_relstore" = list(function() write_relstore(x, tempfile()), "store"),
    "relatedness add_founders" = list(function() relatedness(one, add_founders = x), "add_founders"),
    "prepare roles" = list(function() prepare_pedigree(one, roles = x), "roles")
  )
  number_rows <- function(x) list(
    "relstore capacity" = list(function() relstore(capacity = x), "capacity"),
    "relstore record" = list(function() relstore(record = x), "record"),
    "relatedness metric" = list(function() relatedness(mom = NA, dad = NA, metric = x), "metric"),
    "simulate selfing" = list(function() simulate_pedigree(selfing = x), "selfing"),
    "simulate dams" = list(function() simulate_pedigree(dams = x), "dams"),
    "simulate generations" = list(function() simulate_pedigree(generations = x), "generations"),
    "simulate n" = list(function() simulate_pedigree(n = x), "\\bn\\b"),
    "relatedness add_founders" = list(function() relatedness(one, add_founders = x), "add_founders"),
    "prepare roles" = list(function() prepare_pedigree(one, roles = x), "roles")
  )
  numbers <- list("NA" = NA, "NaN" = NaN, "Inf" = Inf, int_min = int_min, negative = -3,
                  huge = 1e300, fraction = 2.5, zero_length = numeric(0), two = c(1, 2))
  rows <- c(unlist(lapply(names(junk), function(label) {
              rows <- junk_rows(junk[[label]])
              setNames(rows, paste(names(rows), label))
            }), recursive = FALSE),
            unlist(lapply(names(numbers), function(label) {
              rows <- number_rows(numbers[[label]])
              setNames(rows, paste(names(rows), label))
            }), recursive = FALSE))
  for (label in names(rows)) {
    message <- caught(rows[[label]][[1]]())
    expect_true(is.character(message) && grepl(rows[[label]][[2]], message),
                label = sprintf("%s gives an error naming the argument (got: %s)", label, format(message)))
  }
  expect_length(rows, 12 * length(junk) + 9 * length(numbers))
})

test_that("positional pedigrees with impossible values are refused by the user functions", {
  rows <- list(
    int_min = list(c(NA, int_min), "parent index out of range"),
    huge = list(c(NA, 1e300), "parent index out of range"),
    negative = list(c(NA, -1), "parent index out of range"),
    beyond_n = list(c(NA, 3), "parent index out of range"),
    own_dam = list(c(NA, 2), "Impossible pedigree: someone is their own ancestor (on a loop: 2)")
  )
  for (label in names(rows)) {
    row <- rows[[label]]
    for (f in list(relatedness, precision, inbreeding)) {
      expect_identical(caught(f(mom = row[[1]], dad = c(NA, NA))), row[[2]], label = label)
    }
  }
})

test_that("read_relstore refuses files that do not hold a saved store", {
  good <- list(format = "kinwise RelStore", version = 1L, capacity = 5L, record = 1L,
               slots = c(1L, 3L), relationships = diag(2), gone = raw(0))
  rows <- list(
    not_a_list = "hello",
    other_list = list(a = 1),
    capacity_missing = modifyList(good, list(capacity = NULL)),
    capacity_text = modifyList(good, list(capacity = "a")),
    record_bad = modifyList(good, list(record = 9L)),
    slot_zero = modifyList(good, list(slots = c(0L, 3L))),
    slot_negative = modifyList(good, list(slots = c(-1L, 3L))),
    slot_na = modifyList(good, list(slots = c(NA, 3L))),
    slot_repeated = modifyList(good, list(slots = c(3L, 3L))),
    slot_beyond_capacity = modifyList(good, list(slots = c(1L, 30L))),
    matrix_wrong_size = modifyList(good, list(relationships = diag(3))),
    matrix_na = modifyList(good, list(relationships = matrix(NA_real_, 2, 2))),
    gone_bad = modifyList(good, list(gone = as.raw(1:3)))
  )
  # .rds files, as earlier versions wrote, are never deserialised
  old_format <- paste("not a valid kinwise store file: it looks like an .rds file from an",
                      "earlier version of kinwise; write the store again with this version")
  for (label in names(rows)) {
    for (compress in list(TRUE, FALSE, "bzip2", "xz")) {
      file <- tempfile(fileext = ".rds")
      saveRDS(rows[[label]], file, compress = compress)
      expect_error(read_relstore(file), old_format, fixed = TRUE, label = label)
    }
  }
  garbage <- tempfile()
  writeLines("not an rds file", garbage)
  expect_error(read_relstore(garbage), paste("not a valid kinwise store file: it does not",
                                             "start with the kinwise store signature"),
               fixed = TRUE)
  missing <- tempfile()
  expect_error(read_relstore(missing), sprintf("file '%s' does not exist", missing),
               fixed = TRUE)
})

test_that("the constructor refuses bad arguments with the module's messages", {
  rows <- list(
    one_argument = list(list(10L), "no valid constructor available for the argument list"),
    three_arguments = list(list(10L, 1L, 1L), "no valid constructor available for the argument list"),
    capacity_two_values = list(list(1:2, 1L), "Expecting a single value: [extent=2]."),
    capacity_empty = list(list(integer(0), 1L), "Expecting a single value: [extent=0]."),
    capacity_NULL = list(list(NULL, 1L), "Expecting a single value: [extent=0]."),
    capacity_text = list(list("5", 1L), not_integer("character")),
    capacity_list = list(list(list(5), 1L), not_integer("list")),
    capacity_function = list(list(sum, 1L), not_integer("builtin")),
    capacity_environment = list(list(new.env(), 1L), "Expecting a single value: [extent=0]."),
    capacity_zero = list(list(0L, 0L), "capacity must be at least 1"),
    capacity_NA = list(list(NA, 0L), "capacity must be at least 1"),
    capacity_NaN = list(list(NaN, 0L), "capacity must be at least 1"),
    capacity_int_min = list(list(int_min, 0L), "capacity must be at least 1"),
    capacity_huge = list(list(1e300, 0L), "capacity must be a whole number from 1 to 2147483647"),
    capacity_beyond_integers = list(list(1e10, 0L), "capacity must be a whole number from 1 to 2147483647"),
    capacity_fraction = list(list(2.5, 0L), "capacity must be a whole number from 1 to 2147483647"),
    capacity_negative = list(list(-5L, 0L), "capacity must be at least 1"),
    remember_three = list(list(5L, 3L), "invalid `remember`"),
    remember_negative = list(list(5L, -1L), "invalid `remember`"),
    remember_checked_first = list(list(0L, 3L), "invalid `remember`"),
    remember_NA = list(list(5L, NA), "invalid `remember`"),
    remember_int_min = list(list(5L, int_min), "invalid `remember`"),
    remember_text = list(list(5L, "keys"), not_integer("character"))
  )
  for (label in names(rows)) {
    row <- rows[[label]]
    expect_identical(caught(do.call(methods::new, c(list(RelStore), row[[1]]))), row[[2]], label = label)
  }
  # Coercions that are accepted.
  expect_identical(new(RelStore, 5, 2)$capacity(), 5L)
  expect_identical(suppressWarnings(new(RelStore, 3 + 0i, TRUE))$remember(), 1L)
  expect_identical(new(RelStore, as.raw(4), as.raw(2))$capacity(), 4L)
})

test_that("the constructor and growth report a failed allocation as an R error", {
  expect_error(new(RelStore, .Machine$integer.max, 0L))
  expect_error(new(RelStore, 5e8, 0L))
})

# A store with members in slots 1, 2 and 4, slot 3 free, and a gone set.
hostile_store <- function(mode) {
  store <- new(RelStore, 5L, mode)
  store$add(c(NA_integer_, NA_integer_, NA_integer_), c(NA_integer_, NA_integer_, NA_integer_))
  store$add(c(1L, 1L), c(2L, 1L))
  store$remove(3L, "left")
  store$mark_gone(c("x", "y"))
  store
}

test_that("store methods refuse hostile arguments and leave the store unchanged", {
  stale <- local({
    file <- tempfile(fileext = ".rds")
    saveRDS(relstore(2), file)
    readRDS(file)
  })
  foreign <- getNativeSymbolInfo("_kinwise_relatedness_cpp", "kinwise")$address
  dll_info <- getLoadedDLLs()[["kinwise"]][["info"]]
  gone_message <- "some focal IDs were removed from the store earlier and cannot be added again: "
  na_ids <- "ids must not hold missing values (NA): give each identity as text"
  # Each row: method, arguments, exact message (NULL: any error).
  rows <- list(
    add_NULL = list("add", list(NULL, NULL), slot_message("mom", "NULL")),
    add_list = list("add", list(list(1L), list(1L)), slot_message("mom", "a list")),
    add_function = list("add", list(sum, sum), slot_message("mom", "a function")),
    add_environment = list("add", list(new.env(), new.env()), slot_message("mom", "an environment")),
    add_character = list("add", list("1", "1"), slot_message("mom", "text")),
    add_character_dad = list("add", list(1L, "1"), slot_message("dad", "text")),
    add_symbol = list("add", list(quote(x), quote(x)), slot_message("mom", "a symbol")),
    add_complex_zero = list("add", list(0i, NA), slot_message("mom", "complex values")),
    add_raw_zero = list("add", list(as.raw(0), NA), slot_message("mom", "raw values")),
    add_factor_level_three = list("add", list(factor(c("a", "b", "c"))[3], NA), slot_message("mom", "a factor")),
    add_free_slot = list("add", list(c(1L, 2L, 1L), c(2L, 1L, 3L)), "invalid or removed slot: 3"),
    add_zero = list("add", list(0L, NA), "invalid or removed slot: 0"),
    add_negative = list("add", list(NA, -1L), "invalid or removed slot: -1"),
    add_most_negative = list("add", list(NA, -.Machine$integer.max), "invalid or removed slot: -2147483647"),
    add_largest = list("add", list(.Machine$integer.max, NA), "invalid or removed slot: 2147483647"),
    add_beyond_capacity = list("add", list(6L, 1L), "invalid or removed slot: 6"),
    add_fraction_rounds_to_free = list("add", list(3.9, NA), slot_message("mom", "3.9")),
    add_whole_double_largest = list("add", list(2147483647, NA), "invalid or removed slot: 2147483647"),
    add_whole_double_most_negative = list("add", list(NA, -2147483647), "invalid or removed slot: -2147483647"),
    add_lengths = list("add", list(1:2, 1:3), "mom and dad must have the same length"),
    add_matrix_lengths = list("add", list(matrix(1L, 2, 2), 1:3), "mom and dad must have the same length"),
    add_one_argument = list("add", list(1L), "could not find valid method"),
    add_three_arguments = list("add", list(1L, 1L, 1L), "could not find valid method"),
    add_many_newcomers = list("add", list(rep(NA_integer_, 5e6), rep(NA_integer_, 5e6)), NULL),
    remove_NULL = list("remove", list(NULL, "a"), slot_message("slots", "NULL")),
    remove_NA_id = list("remove", list(1L, NA), na_ids),
    remove_NA_among_ids = list("remove", list(1L, c("a", NA_character_)), na_ids),
    remove_NA_factor_id = list("remove", list(1L, factor(NA)), na_ids),
    remove_ids_list = list("remove", list(1L, list("a")), "Not compatible with STRSXP: [type=list]."),
    remove_ids_function = list("remove", list(1L, sum), "Not compatible with STRSXP: [type=builtin]."),
    remove_ids_environment = list("remove", list(1L, new.env()), "Not compatible with STRSXP: [type=environment]."),
    remove_ids_NULL = list("remove", list(1L, NULL), "Not compatible with STRSXP: [type=NULL]."),
    remove_free = list("remove", list(c(1L, 3L), "a"), "invalid or removed slot: 3"),
    remove_repeated = list("remove", list(c(2L, 4L, 2L), "a"), "invalid or removed slot: 2"),
    remove_zero = list("remove", list(c(NA, 0L), "a"), "invalid or removed slot: 0"),
    remove_int_min_then_bad = list("remove", list(c(int_min, 9), "a"),
                                   slot_message("slots", "-2147483648 (beyond the integer range)")),
    remove_NA_then_bad = list("remove", list(c(NA, 9), "a"), "invalid or removed slot: 9"),
    remove_character = list("remove", list("1", "a"), slot_message("slots", "text")),
    remove_largest = list("remove", list(.Machine$integer.max, "a"), "invalid or removed slot: 2147483647"),
    remove_one_argument = list("remove", list(1L), "could not find valid method"),
    get_NA = list("get", list(c(1L, NA), 0L), "invalid or removed slot: NA"),
    get_bad_before_NA = list("get", list(c(7L, NA), 0L), "invalid or removed slot: 7"),
    get_NaN = list("get", list(NaN, 0L), slot_message("slots", "NaN")),
    get_Inf = list("get", list(Inf, 0L), slot_message("slots", "Inf")),
    get_int_min = list("get", list(int_min, 0L), slot_message("slots", "-2147483648 (beyond the integer range)")),
    get_logical_NA = list("get", list(c(NA, NA), 0L), "invalid or removed slot: NA"),
    get_free = list("get", list(3L, 0L), "invalid or removed slot: 3"),
    get_negative = list("get", list(-2L, 0L), "invalid or removed slot: -2"),
    get_character = list("get", list("1", 0L), slot_message("slots", "text")),
    get_metric_two_values = list("get", list(1L, 0:1), metric_message),
    get_metric_two_doubles = list("get", list(1L, c(0, 1)), metric_message),
    get_metric_empty = list("get", list(1L, integer(0)), metric_message),
    get_metric_NULL = list("get", list(1L, NULL), metric_message),
    get_metric_fraction = list("get", list(1L, 1.5), metric_message),
    get_metric_TRUE = list("get", list(1L, TRUE), metric_message),
    get_metric_huge = list("get", list(1L, 1e300), metric_message),
    get_metric_int_min = list("get", list(1L, int_min), metric_message),
    get_metric_unknown_name = list("get", list(1L, "relationship"), metric_message),
    get_metric_two_names = list("get", list(1L, c("additive", "kinship")), metric_message),
    get_metric_NA_name = list("get", list(1L, NA_character_), metric_message),
    get_metric_list = list("get", list(1L, list(1L)), metric_message),
    get_huge_result = list("get", list(rep(1L, 5e6), 0L), NULL),
    get_one_argument = list("get", list(1L), "could not find valid method"),
    restore_not_matrix = list("restore", list(c(1, 0, 0, 1)), "Not a matrix."),
    restore_NULL = list("restore", list(NULL), "Not compatible with requested type: [type=NULL; target=double]."),
    restore_list = list("restore", list(list(1)), "Not compatible with requested type: [type=list; target=double]."),
    restore_character_matrix = list("restore", list(matrix("1")), "Not compatible with requested type: [type=character; target=double]."),
    restore_array = list("restore", list(array(1, c(1, 1, 1))), "Not a matrix."),
    restore_not_square = list("restore", list(matrix(0, 2, 3)), "A must be a square matrix"),
    restore_non_empty = list("restore", list(diag(2)), "restore() requires an empty store"),
    restore_empty_into_non_empty = list("restore", list(matrix(0, 0, 0)), "restore() requires an empty store"),
    restore_two_arguments = list("restore", list(diag(2), diag(2)), NULL),
    copy_from_number = list("copy_from", list(1), "Expecting an external pointer: [type=double]."),
    copy_from_NULL = list("copy_from", list(NULL), "Expecting an external pointer: [type=NULL]."),
    copy_from_character = list("copy_from", list("store"), "Expecting an external pointer: [type=character]."),
    copy_from_environment = list("copy_from", list(new.env()), "Expecting an external pointer: [type=environment]."),
    copy_from_store_object = list("copy_from", list(relstore(2)), "Expecting an external pointer: [type=S4]."),
    copy_from_stale = list("copy_from", list(stale$.pointer), "external pointer is not valid"),
    copy_from_native_symbol = list("copy_from", list(foreign), "other does not point to a live RelStore"),
    copy_from_dll_info = list("copy_from", list(dll_info), "other does not point to a live RelStore"),
    mark_gone_list = list("mark_gone", list(list("a")), "Not compatible with STRSXP: [type=list]."),
    mark_gone_function = list("mark_gone", list(function() 1), "Not compatible with STRSXP: [type=closure]."),
    mark_gone_environment = list("mark_gone", list(new.env()), "Not compatible with STRSXP: [type=environment]."),
    mark_gone_two_arguments = list("mark_gone", list("a", "b"), NULL),
    mark_gone_NA = list("mark_gone", list(NA), na_ids),
    mark_gone_NA_among = list("mark_gone", list(c("a", NA)), na_ids),
    prepare_NA = list("prepare", list(c("new", NA)), na_ids),
    prepare_gone = list("prepare", list(c("new", "x")), paste0(gone_message, "x")),
    prepare_gone_removed = list("prepare", list(c("left", "new")), paste0(gone_message, "left")),
    prepare_list = list("prepare", list(list("a")), "Not compatible with STRSXP: [type=list]."),
    prepare_NULL = list("prepare", list(NULL), "Not compatible with STRSXP: [type=NULL]."),
    prepare_many_newcomers = list("prepare", list(rep("fresh", 5e6)), NULL),
    prepare_many_with_a_gone_one = list("prepare", list(c(rep("fresh", 5e6), "y")), paste0(gone_message, "y")),
    load_gone_NULL = list("load_gone", list(NULL), "invalid list of removed individuals"),
    load_gone_function = list("load_gone", list(sum), "invalid list of removed individuals"),
    load_gone_environment = list("load_gone", list(new.env()), "invalid list of removed individuals"),
    load_gone_list = list("load_gone", list(list(as.raw(1:8))), "invalid list of removed individuals"),
    load_gone_external_pointer = list("load_gone", list(foreign), "invalid list of removed individuals"),
    load_gone_numbers = list("load_gone", list(1:8), "invalid list of removed individuals"),
    size_one_argument = list("size", list(1L), NULL),
    capacity_one_argument = list("capacity", list(1L), NULL),
    gone_one_argument = list("gone", list(NULL), NULL)
  )
  # Rows that depend on the record mode.
  by_mode <- list(
    "0" = list(load_gone_12_bytes = list("load_gone", list(as.raw(1:12)), "invalid list of removed individuals"),
               load_gone_zero_key = list("load_gone", list(raw(8)), "invalid list of removed individuals"),
               load_gone_character = list("load_gone", list("x"), "invalid list of removed individuals")),
    "1" = list(load_gone_12_bytes = list("load_gone", list(as.raw(1:12)), "invalid list of removed individuals"),
               load_gone_zero_key = list("load_gone", list(raw(8)), "invalid list of removed individuals"),
               load_gone_character = list("load_gone", list("x"), "invalid list of removed individuals"),
               load_gone_factor = list("load_gone", list(factor("x")), "invalid list of removed individuals")),
    "2" = list(load_gone_raw = list("load_gone", list(as.raw(1:8)), "invalid list of removed individuals"),
               load_gone_factor = list("load_gone", list(factor("x")), "invalid list of removed individuals"),
               load_gone_numbers = list("load_gone", list(1), "invalid list of removed individuals"))
  )
  # Every slot or parent value that R's conversion to integer would change
  # is refused, whichever argument holds it, even after valid values.
  converted <- list(
    fraction = list(c(1, 1.9), "1.9"), plus_Inf = list(Inf, "Inf"), minus_Inf = list(-Inf, "-Inf"),
    not_a_number = list(c(NA, NaN), "NaN"), beyond = list(3e9, "3e+09 (beyond the integer range)"),
    int_min = list(int_min, "-2147483648 (beyond the integer range)"),
    huge = list(-1e300, "-1e+300 (beyond the integer range)"),
    factor = list(factor(c("13", "12")), "a factor"), factor_NA = list(factor(NA), "a factor"),
    true = list(TRUE, "TRUE or FALSE"), false = list(c(NA, FALSE), "TRUE or FALSE"),
    raw = list(as.raw(1), "raw values"), raw_empty = list(raw(0), "raw values"),
    complex = list(1 + 0i, "complex values"), complex_fraction = list(2 + 3i, "complex values")
  )
  places <- list(
    add_mom = list("add", function(x) list(x, NA), "mom"),
    add_dad = list("add", function(x) list(1L, x), "dad"),
    add_both = list("add", function(x) list(x, x), "mom"),
    remove = list("remove", function(x) list(x, "ram-7"), "slots"),
    get = list("get", function(x) list(x, 0L), "slots"),
    get_by_name = list("get", function(x) list(x, "kinship"), "slots")
  )
  for (place in names(places)) {
    for (value in names(converted)) {
      p <- places[[place]]
      rows[[paste(place, value, sep = "_")]] <-
        list(p[[1]], p[[2]](converted[[value]][[1]]), slot_message(p[[3]], converted[[value]][[2]]))
    }
  }
  tried <- 0
  for (mode in 0:2) {
    mode_rows <- c(rows, by_mode[[as.character(mode)]])
    if (mode == 0) {
      # Mode 0 records nothing, so no identity is gone.
      mode_rows <- mode_rows[!grepl("^prepare_(gone|many_with)", names(mode_rows))]
    }
    for (label in names(mode_rows)) {
      row <- mode_rows[[label]]
      store <- hostile_store(mode)
      before <- store_snapshot(store)
      message <- caught(do.call(method_of(store, row[[1]]), row[[2]], quote = TRUE))
      where <- sprintf("mode %d, %s", mode, label)
      if (is.null(row[[3]])) {
        expect_true(is.character(message) && nzchar(message), label = paste(where, "fails"))
      } else {
        expect_identical(message, row[[3]], label = where)
      }
      expect_identical(store_snapshot(store), before, label = paste(where, "leaves the store unchanged"))
      tried <- tried + 1
    }
  }
  expect_gt(tried, 500)
})

test_that("store methods accept coerced vectors as their integer equivalents", {
  # Each row: method, hostile arguments, the equivalent arguments.
  rows <- list(
    add_logical_NA_is_unknown = list("add", list(c(NA, NA), c(NA, NA)), list(rep(NA_integer_, 2), rep(NA_integer_, 2))),
    add_whole_doubles = list("add", list(c(4, NA), c(1, 2)), list(c(4L, NA), c(1L, 2L))),
    add_matrix = list("add", list(matrix(c(1L, 2L, 4L, NA), 2), matrix(c(2L, 1L, NA, 4L), 2)),
                      list(c(1L, 2L, 4L, NA), c(2L, 1L, NA, 4L))),
    add_nothing = list("add", list(numeric(0), logical(0)), list(integer(0), integer(0))),
    remove_NA_only = list("remove", list(c(NA, NA_real_), "gone"), list(NA_integer_, "gone")),
    remove_factor_ids = list("remove", list(1L, factor("b")), list(1L, "b")),
    remove_numeric_ids = list("remove", list(2.0, 12L), list(2L, "12")),
    remove_symbol_ids = list("remove", list(4L, quote(sym)), list(4L, "sym")),
    mark_gone_logical = list("mark_gone", list(TRUE), list("TRUE")),
    mark_gone_empty = list("mark_gone", list(character(0)), list(character(0))),
    get_metric_double = list("get", list(c(2, 4), 2.0), list(c(2L, 4L), 2L)),
    get_empty = list("get", list(numeric(0), 0L), list(integer(0), 0L)),
    # Codes other than 0 to 3, and NA, give the additive matrix.
    get_metric_NA = list("get", list(c(4L, 1L), NA), list(c(4L, 1L), 0L)),
    get_metric_unknown_code = list("get", list(c(4L, 1L), 7L), list(c(4L, 1L), 0L)),
    get_metric_negative = list("get", list(c(4L, 1L), -1), list(c(4L, 1L), 0L)),
    get_metric_additive = list("get", list(c(4L, 1L), "additive"), list(c(4L, 1L), 0L)),
    get_metric_kinship = list("get", list(c(4L, 1L), "kinship"), list(c(4L, 1L), 1L)),
    get_metric_correlation = list("get", list(c(4L, 1L), "correlation"), list(c(4L, 1L), 2L)),
    get_metric_row_scaled = list("get", list(c(4L, 1L), "row-scaled"), list(c(4L, 1L), 3L)),
    prepare_empty_skips_gone_check = list("prepare", list(character(0)), list(character(0)))
  )
  for (mode in 0:2) {
    for (label in names(rows)) {
      row <- rows[[label]]
      hostile <- hostile_store(mode)
      plain <- hostile_store(mode)
      where <- sprintf("mode %d, %s", mode, label)
      got <- suppressWarnings(do.call(method_of(hostile, row[[1]]), row[[2]], quote = TRUE))
      expected <- do.call(method_of(plain, row[[1]]), row[[3]], quote = TRUE)
      expect_identical(got, expected, label = where)
      expect_identical(store_snapshot(hostile), store_snapshot(plain), label = where)
    }
  }
})

test_that("a store saved with saveRDS is refused without touching live stores", {
  live <- hostile_store(1)
  before <- store_snapshot(live)
  file <- tempfile(fileext = ".rds")
  saveRDS(live, file)
  stale <- readRDS(file)
  for (method in c("size", "capacity", "gone", "remember")) {
    expect_error(method_of(stale, method)(), label = method)
  }
  expect_error(stale$add(NA_integer_, NA_integer_))
  expect_error(stale$copy_from(live$.pointer))
  expect_error(stale$load_gone(live$gone()))
  invalid <- "store is not valid: a RelStore does not survive saving the R session; use write_relstore() and read_relstore()"
  expect_identical(caught(relstore_slots(stale)), invalid)
  expect_identical(caught(write_relstore(stale, tempfile())), invalid)
  expect_output(print(stale), "not valid")
  expect_identical(caught(live$copy_from(stale$.pointer)), "external pointer is not valid")
  expect_identical(store_snapshot(live), before)
  # The saved object's pointer is null, not the live store's address.
  rm(stale)
  gc()
  expect_identical(store_snapshot(live), before)
})

test_that("stores survive garbage collection in any order, copies stay independent", {
  source_store <- hostile_store(2)
  copies <- lapply(1:20, function(i) {
    s <- new(RelStore, i, i %% 3)
    s$copy_from(source_store$.pointer)
    s
  })
  expected <- store_snapshot(source_store)
  rm(source_store)
  gc()
  for (copy in copies) expect_identical(store_snapshot(copy), expected)
  copies[[1]]$add(NA_integer_, NA_integer_)
  expect_identical(store_snapshot(copies[[2]]), expected)
  copies <- NULL
  gc()
  expect_identical(relstore(2)$size(), 0L)
})

test_that("an object made by new(RelStore) without arguments does not crash the package's functions", {
  skip_if_not_installed("callr")
  # Rcpp gives such an object a placeholder instead of a store; the
  # package's own functions must refuse it with an R error.
  calls <- list(
    print = function() { library(kinwise); utils::capture.output(print(methods::new(RelStore))) },
    relstore_slots = function() {
      library(kinwise)
      tryCatch(relstore_slots(methods::new(RelStore)), error = conditionMessage)
    },
    write_relstore = function() { library(kinwise); try(write_relstore(methods::new(RelStore), tempfile()), silent = TRUE); "returned" },
    copy_from = function() {
      library(kinwise)
      store <- relstore(2)
      try(store$copy_from(methods::new(RelStore)$.pointer), silent = TRUE)
      store$size()
    },
    method_then_collection = function() {
      library(kinwise)
      empty <- methods::new(RelStore)
      message <- tryCatch(empty$size(), error = conditionMessage)
      rm(empty)
      invisible(gc())
      message
    }
  )
  expected <- list(
    print = "<RelStore: holds no store; made by new(RelStore) without arguments>",
    relstore_slots = paste("store holds no store: it was made by new(RelStore) without arguments;",
                           "create one with relstore(capacity, record)"),
    write_relstore = "returned", copy_from = 0L,
    method_then_collection = paste(
      "this RelStore holds no store: it was made by new(RelStore) without",
      "arguments; create one with relstore(capacity, record)"
    )
  )
  errors <- tempfile()
  on.exit(unlink(errors))
  for (label in names(calls)) {
    result <- tryCatch(callr::r(calls[[label]], libpath = .libPaths(), stderr = errors),
                       error = function(e) paste("child process died:", conditionMessage(e)))
    expect_identical(result, expected[[label]], label = label)
    # the finalizer of such an object must not report errors either
    expect_identical(readLines(errors), character(0), label = label)
  }
})

test_that("failed allocations raise R errors and do not leak the working vectors", {
  n <- 1.2e7
  unknown <- rep(NA_integer_, n)
  expect_error(.Call(relatedness_routine, unknown, unknown, 0L), "^cannot allocate")
  expect_error(relatedness(mom = unknown, dad = unknown), "^cannot allocate")
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(nzchar(Sys.getenv("KINWISE_SANITIZER")), "the sanitizer's allocator keeps freed memory")
  resident_kb <- function() {
    line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line))
  }
  # Each failed call works on two index vectors of n integers (96 MB).
  before <- resident_kb()
  for (k in 1:3) try(.Call(relatedness_routine, unknown, unknown, 0L), silent = TRUE)
  grown_mb <- (resident_kb() - before) / 1024
  expect_lt(grown_mb, 150, label = "resident memory growth (MB) after three failed calls")
})
