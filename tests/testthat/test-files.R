# Hand-off files for ASReml, BLUPF90, WOMBAT and DMU.
#
# Layouts as their manuals give them:
# - ASReml User Guide (Gilmour et al., release 4.1/4.2), "G-inverse files"
#   (.giv, in the chapter on variance models): "row column value" lines of
#   the lower triangle, row >= column, sorted with column within row; and
#   "The pedigree file": animal, sire, dam, with 0, * or . for an unknown
#   parent, alphanumeric ids, parents before offspring.
# - Manual for BLUPF90 family of programs (Misztal et al.), "Parameter
#   file", random types: user_file reads the inverse of the covariance
#   matrix as "row column value", one triangle only; RENUMF90's renadd
#   pedigree: animal, sire, dam (renumbered, 0 unknown) and the parent code
#   (1 both parents known, 2 one, 3 none).
# - WOMBAT manual (Meyer), "General inverse file" (.gin): "row column
#   value" lines of the lower triangle, with the .codes file giving each
#   running number its original code; "Pedigree file": animal, sire, dam,
#   integer codes, 0 unknown.
# - DMU user's guide (Madsen & Jensen), "Pedigree file": animal, sire, dam
#   and a birth date or other order key; integer codes.
#
# The fixtures are Mrode's (2005, Example 2.3) pedigree and its inverse
# with inbreeding, written in those layouts.

mrode <- data.frame(id = 1001:1006, dam = c(NA, NA, 1002, NA, 1003, 1002),
                    sire = c(NA, NA, 1001, 1001, 1004, 1005))

files_dir <- function() {
  dir <- tempfile("kw-files-")
  dir.create(dir)
  dir
}

# Reads a written pedigree file back as an id pedigree, through the map.
read_written_pedigree <- function(file, format) {
  fields <- utils::read.table(file, colClasses = "character")
  if (format == "asreml") {
    ids <- fields[[1]]
    parent <- function(x) ifelse(x == "0", NA, x)
    return(data.frame(id = ids, dam = parent(fields[[3]]), sire = parent(fields[[2]])))
  }
  map <- readLines(paste0(file, ".ids"))
  ids <- sub("^[0-9]+ ", "", map)
  parent <- function(x) {
    code <- as.integer(x)
    code[code == 0L] <- NA
    ids[code]
  }
  data.frame(id = ids[as.integer(fields[[1]])], dam = parent(fields[[3]]),
             sire = parent(fields[[2]]))
}

test_that("every form of precision() comes back identical from every format", {
  dir <- files_dir()
  ped <- simulate_pedigree(generations = 4, dams = 12, sires = 3, seed = 11)
  # A sire with two offspring of his own daughter: their contributions
  # cancel and the matrix keeps an explicit zero, which must survive.
  selfish <- data.frame(id = c("s", "d", "x", "y", "z"), dam = c(NA, NA, "d", "x", "x"),
                        sire = c(NA, NA, "s", "s", "s"))
  cases <- list(simulated = list(pedigree = ped), zero = list(pedigree = selfish),
                positions = list(mom = c(NA, NA, 1, 3), dad = c(NA, NA, 2, 2)),
                empty = list(pedigree = selfish[0, ]))
  expect_true(any(precision(selfish)@x == 0))
  for (case in names(cases)) {
    forms <- if (case == "simulated") c("general", "symmetric", "triplets", "asreml") else "general"
    for (form in forms) {
      P <- do.call(precision, cases[[case]])
      given <- do.call(precision, c(cases[[case]], format = form))
      # The "asreml" form always names its rows, by number when there
      # are no ids.
      if (form == "asreml") dimnames(P) <- list(attr(given, "rowNames"), attr(given, "rowNames"))
      for (format in c("asreml", "blupf90", "wombat")) {
        file <- file.path(dir, paste0(case, ".", format))
        expect_identical(write_precision(given, file, format), file)
        expect_identical(read_precision(file, format), P,
                         label = paste(case, form, format))
      }
    }
  }
})

test_that("a matrix without ids replaces the map of the one it overwrites", {
  dir <- files_dir()
  for (format in c("asreml", "wombat")) {
    file <- file.path(dir, paste0("animal.", if (format == "wombat") "gin" else "giv"))
    write_precision(precision(mrode), file, format)
    P <- precision(mom = c(NA, NA, 1), dad = c(NA, NA, 2))
    write_precision(P, file, format)
    expect_identical(read_precision(file, format), P)
  }
  expect_setequal(list.files(dir), c("animal.giv", "animal.giv.sha256",
                                     "animal.gin", "animal.gin.sha256"))
})

test_that("the fixtures written from the manuals give Mrode's inverse", {
  A <- relatedness(mrode)
  dense <- solve(A)
  unnamed <- unname(dense)
  cases <- list(list("mrode.giv", "asreml", unnamed),
                list("mrode-blupf90.txt", "blupf90", unnamed),
                list("mrode.gin", "wombat", dense))
  for (case in cases) {
    P <- read_precision(test_path("fixtures", case[[1]]), case[[2]])
    expect_s4_class(P, "dgCMatrix")
    expect_equal(as.matrix(P), case[[3]], tolerance = 1e-12, label = case[[1]])
    expect_equal(as.matrix(P %*% A), diag(6), tolerance = 1e-12, ignore_attr = TRUE)
  }
  # Lines ended the Windows way read the same.
  crlf <- file.path(files_dir(), "crlf.giv")
  con <- file(crlf, "wb")
  writeLines(readLines(test_path("fixtures", "mrode.giv")), con, sep = "\r\n")
  close(con)
  expect_identical(read_precision(crlf), read_precision(test_path("fixtures", "mrode.giv")))
  # Written from precision(), the files give what the fixtures hold.
  dir <- files_dir()
  by_position <- function(x) x[order(x[[1]], x[[2]]), ]
  for (case in cases[1:2]) {
    file <- file.path(dir, case[[1]])
    write_precision(precision(mrode, format = "symmetric"), file, case[[2]])
    expect_equal(by_position(utils::read.table(file)),
                 by_position(utils::read.table(test_path("fixtures", case[[1]]))),
                 tolerance = 1e-15, ignore_attr = TRUE)
  }
})

test_that("the ASReml file has nadiv's giv layout and values", {
  skip_if_not_installed("nadiv") # a peer's A-inverse in ASReml's layout
  ped <- simulate_pedigree(generations = 4, dams = 12, sires = 3, seed = 5)
  ours <- file.path(files_dir(), "animal.giv")
  write_precision(precision(ped), ours, "asreml")
  peer <- suppressWarnings(nadiv::makeAinv(ped[, c("id", "dam", "sire")]))$listAinv
  written <- utils::read.table(ours)
  # nadiv keeps explicit zeros out; so does a pedigree without them.
  expect_identical(written[[1]], as.integer(peer$row))
  expect_identical(written[[2]], as.integer(peer$column))
  expect_equal(written[[3]], peer$Ainv, tolerance = 1e-14)
  expect_identical(readLines(paste0(ours, ".ids")),
                   paste(seq_along(attr(peer, "rowNames")), attr(peer, "rowNames")))
})

test_that("each format keeps its own triangle, rows in order, and the map in its place", {
  dir <- files_dir()
  P <- precision(simulate_pedigree(generations = 3, dams = 8, sires = 2, seed = 3))
  for (format in c("asreml", "blupf90", "wombat")) {
    file <- file.path(dir, paste0("animal.", if (format == "wombat") "gin" else format))
    write_precision(P, file, format)
    lines <- utils::read.table(file)
    if (format == "blupf90") lines <- lines[, c(2, 1, 3)]
    expect_true(all(lines[[1]] >= lines[[2]]), label = format)
    expect_false(is.unsorted(lines[[1]] * 1e6 + lines[[2]], strictly = TRUE))
    map <- if (format == "wombat") file.path(dir, "animal.codes") else paste0(file, ".ids")
    expect_identical(readLines(map), paste(seq_len(nrow(P)), rownames(P)))
  }
})

test_that("bad files are refused with the file and line named", {
  dir <- files_dir()
  map <- paste(1:3, c("a", "b", "c"))
  cases <- list(
    list("two fields", c("1 1 2", "2 1"), "asreml",
         "line 2: expected 3 fields (row, column, value), found 2"),
    list("text index", c("1 1 2", "x 1 0.5"), "asreml",
         "line 2: row and column must be whole numbers from 1"),
    list("zero index", c("0 0 2"), "wombat", "line 1: row and column must be whole numbers from 1"),
    list("fractional index", c("1.5 1 2"), "blupf90",
         "line 1: row and column must be whole numbers from 1"),
    list("value", c("1 1 2", "", "2 2 Inf"), "asreml", "line 3: the value is not a finite number"),
    list("text value", c("1 1 2", "2 2 1,5"), "asreml", "line 2: the value is not a finite number"),
    list("beyond the map", c("1 1 2", "4 1 0.5"), "asreml", "line 2: index 4 beyond the 3 ids of its map"),
    list("upper in giv", c("1 1 2", "1 2 0.5"), "asreml",
         "line 2: entry above the diagonal; a ASReml .giv file holds the lower triangle"),
    list("upper in gin", c("1 2 0.5"), "wombat",
         "line 1: entry above the diagonal; a WOMBAT .gin file holds the lower triangle"),
    list("both triangles", c("1 1 2", "1 2 0.5", "3 1 0.5"), "blupf90",
         "line 3: entries from both triangles (also line 2)"),
    list("duplicate", c("2 1 0.5", "1 1 2", "2 1 0.5"), "asreml",
         "line 3: row 2, column 1 repeats line 1"))
  for (case in cases) {
    file <- file.path(dir, "bad.gin")
    writeLines(case[[2]], file)
    writeLines(map, if (case[[3]] == "wombat") file.path(dir, "bad.codes") else paste0(file, ".ids"))
    expect_error(read_precision(file, case[[3]]), paste0("file '", file, "' ", case[[4]]),
                 fixed = TRUE, label = case[[1]])
    unlink(c(paste0(file, ".ids"), file.path(dir, "bad.codes")))
  }
  file <- file.path(dir, "ok.giv")
  writeLines("1 1 1", file)
  expect_error(read_precision(file, "giv"),
               "format must be one of \"asreml\", \"blupf90\", \"wombat\"", fixed = TRUE)
  writeLines(c("1 a", "3 c"), paste0(file, ".ids"))
  expect_error(read_precision(file), sprintf("map file '%s.ids' line 2: expected \"2 id\"", file),
               fixed = TRUE)
  expect_error(read_precision(file.path(dir, "none.giv")),
               sprintf("file '%s' does not exist", file.path(dir, "none.giv")), fixed = TRUE)
})

test_that("a file that no longer matches its checksum is refused", {
  dir <- files_dir()
  file <- file.path(dir, "animal.giv")
  P <- precision(mrode)
  write_precision(P, file)
  lines <- readLines(file)
  lines[3] <- sub("2.03", "2.04", lines[3], fixed = TRUE)
  writeLines(lines, file)
  expect_error(read_precision(file),
               sprintf("file '%s' does not match its checksum in '%s.sha256' (changed or damaged)",
                       file, file), fixed = TRUE)
  # Without its sidecar the edited file reads, and gives the edit.
  unlink(paste0(file, ".sha256"))
  expect_equal(read_precision(file)[2, 2], P[2, 2] + 0.01, tolerance = 1e-12)
  # The map is checked against its own sidecar.
  write_precision(P, file)
  cat("7 extra\n", file = paste0(file, ".ids"), append = TRUE)
  expect_error(read_precision(file), "does not match its checksum", fixed = TRUE)
})

test_that("the checksum sidecars are what sha256sum checks", {
  skip_if(!nzchar(Sys.which("sha256sum")), "no sha256sum to check the sidecars with")
  dir <- files_dir()
  write_pedigree(mrode, file.path(dir, "mrode.ped"), "dmu")
  write_precision(precision(mrode), file.path(dir, "mrode.gin"), "wombat")
  sidecars <- list.files(dir, "[.]sha256$")
  expect_length(sidecars, 4)
  out <- system2("sh", c("-c", shQuote(paste("cd", shQuote(dir), "&& sha256sum -c",
                                              paste(sidecars, collapse = " ")))),
                 stdout = TRUE)
  expect_setequal(out, paste0(sub("[.]sha256$", "", sidecars), ": OK"))
})

test_that("bad input to the writers leaves existing files as they were", {
  dir <- files_dir()
  file <- file.path(dir, "animal.giv")
  write_precision(precision(mrode), file)
  before <- lapply(list.files(dir, full.names = TRUE), readLines)
  asymmetric <- precision(mrode)
  asymmetric[1, 2] <- 0.25
  not_finite <- precision(mrode)
  not_finite[3, 3] <- NaN
  cases <- list(
    list(quote(write_precision(precision(mrode), file, "dmu")),
         "format must be one of \"asreml\", \"blupf90\", \"wombat\""),
    list(quote(write_precision(asymmetric, file)), "P must be symmetric"),
    list(quote(write_precision(not_finite, file)), "P must hold finite numbers only"),
    list(quote(write_precision(relatedness(mrode), file)),
         "P must be a square numeric Matrix from precision(), its triplets or its \"asreml\" data frame"),
    list(quote(write_pedigree(mrode, file, "giv")),
         "format must be one of \"blupf90\", \"wombat\", \"dmu\", \"asreml\""),
    list(quote(write_pedigree(data.frame(id = c("a b", "c"), dam = NA, sire = NA), file, "asreml")),
         paste("pedigree ids \"a b\" cannot stand in an ASReml pedigree file",
               "(spaces, commas, quotes, or the unknown codes 0, * and .)")))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  }
})

test_that("a write refused part-way replaces nothing and leaves no temporary file", {
  skip_on_os("windows") # symbolic links
  dir <- files_dir()
  file <- file.path(dir, "animal.giv")
  write_precision(precision(mrode), file)
  # The map's target has become a folder (through a link): the whole
  # write is refused before anything is replaced.
  before <- lapply(c(file, paste0(file, ".sha256")), readLines)
  dir.create(file.path(dir, "folder"))
  unlink(paste0(file, ".ids"))
  file.symlink(file.path(dir, "folder"), paste0(file, ".ids"))
  expect_error(write_precision(precision(mrode[1:3, ]), file),
               sprintf("could not write file '%s.ids': it is a directory", file), fixed = TRUE)
  expect_identical(lapply(c(file, paste0(file, ".sha256")), readLines), before)
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE),
                  c("animal.giv", "animal.giv.sha256", "animal.giv.ids",
                    "animal.giv.ids.sha256", "folder"))
})

test_that("pedigree files put parents first and map back to the same pedigree", {
  dir <- files_dir()
  ped <- simulate_pedigree(generations = 4, dams = 10, sires = 3, seed = 7)
  ped$id <- paste0("A", ped$id)
  ped$dam <- ifelse(is.na(ped$dam), NA, paste0("A", ped$dam))
  ped$sire <- ifelse(is.na(ped$sire), NA, paste0("A", ped$sire))
  shuffled <- ped[sample(nrow(ped)), c("id", "dam", "sire")]
  P <- precision(shuffled)
  for (format in c("blupf90", "wombat", "dmu", "asreml")) {
    file <- file.path(dir, format)
    map <- write_pedigree(shuffled, file, format)
    fields <- utils::read.table(file, colClasses = "character")
    expect_identical(ncol(fields), if (format %in% c("blupf90", "dmu")) 4L else 3L)
    back <- read_written_pedigree(file, format)
    expect_identical(back$id, map$id)
    # Every parent on an earlier line than its offspring.
    line_of <- stats::setNames(seq_along(back$id), back$id)
    expect_true(all(line_of[c(back$dam, back$sire)] < rep(seq_along(back$id), 2), na.rm = TRUE),
                label = format)
    # Sums in another order: equal to rounding.
    expect_equal(precision(back)[rownames(P), rownames(P)], P, tolerance = 1e-13, label = format)
    if (format == "blupf90") {
      known <- (fields[[2]] != "0") + (fields[[3]] != "0")
      expect_identical(as.integer(fields[[4]]), 3L - known)
    }
  }
})

test_that("Mrode's pedigree, given backwards, gives the BLUPF90 renumbering", {
  file <- file.path(files_dir(), "mrode.ped")
  map <- write_pedigree(mrode[6:1, ], file, "blupf90")
  # Founders first (1002 before 1001 as the input lists them), then each
  # generation in the input's order.
  expect_identical(map$id, c("1002", "1001", "1004", "1003", "1005", "1006"))
  expect_identical(readLines(file),
                   c("1 0 0 3", "2 0 0 3", "3 2 0 2", "4 2 1 1", "5 3 4 1", "6 5 1 1"))
  expect_identical(readLines(paste0(file, ".ids")), paste(1:6, map$id))
  # Parents missing from the list become founders only when asked.
  expect_error(write_pedigree(mrode[3:6, ], file, "wombat"), "1001", fixed = TRUE)
  map <- write_pedigree(mrode[3:6, ], file, "wombat", add_founders = TRUE)
  expect_setequal(map$id, as.character(mrode$id))
})
