# Store files: the binary format, its checks, atomic replacement, restarts.

invalid <- function(reason) paste("not a valid kinwise store file:", reason)

# A store that has grown, lost members and gained some, with a key table
# that has doubled.
grown_store <- function(record = "keys", seed = 1) {
  set.seed(seed)
  store <- relstore(4, record)
  slots <- store$add(rep(NA_integer_, 6), rep(NA_integer_, 6))
  for (g in 1:4) {
    leaving <- sample(slots, 3)
    store$remove(leaving, paste0("g", g, "-", leaving))
    slots <- setdiff(slots, leaving)
    kids <- store$add(sample(slots, 5, TRUE), sample(c(slots, NA), 5, TRUE))
    slots <- c(slots, kids)
  }
  store$mark_gone(paste0("old-", 1:60))
  store
}

# Everything R can see of a store, with the gone set of names as a set.
observe <- function(store) {
  slots <- relstore_slots(store)
  gone <- store$gone()
  if (is.character(gone)) gone <- sort(gone, method = "radix")
  list(capacity = store$capacity(), record = store$remember(), slots = slots,
       A = store$get(slots, 0L), gone = gone)
}

file_bytes <- function(path) readBin(path, "raw", file.size(path))

xxh64 <- function(bytes) {
  hex <- digest::digest(bytes, algo = "xxhash64", serialize = FALSE)
  as.raw(strtoi(substring(hex, seq(1, 15, 2), seq(2, 16, 2)), 16L))
}

# The checksum of a file: XXH64 of the XXH64 values of its 16 MiB pieces.
checksum <- function(body) {
  starts <- seq(1, length(body), by = 2^24)
  xxh64(unlist(lapply(starts, function(at) {
    xxh64(body[at:min(length(body), at + 2^24 - 1)])
  })))
}

# Replaces the checksum so that edited fields reach the content checks.
reseal <- function(bytes) {
  body <- bytes[seq_len(length(bytes) - 8L)]
  c(body, checksum(body))
}

int_bytes <- function(x) writeBin(as.integer(x), raw(), endian = "little")
double_bytes <- function(x) writeBin(as.double(x), raw(), endian = "little")

# Offsets (0-based) of the fields of a written file, from its header.
layout_of <- function(bytes) {
  ints <- readBin(bytes[9:32], "integer", 6L, endian = "little")
  capacity <- ints[2]
  m <- ints[4]
  relationships <- 40 + 4 * capacity
  n <- if (ints[5] == 0L) m * (m + 1) / 2 else m * m
  list(capacity = capacity, m = m, members = 40, free = 40 + 4 * m,
       relationships = relationships, gone = relationships + 8 * n,
       checksum = length(bytes) - 8)
}

poke <- function(bytes, offset, value) {
  bytes[offset + seq_along(value)] <- value
  bytes
}

test_that("file arguments are checked and named", {
  store <- relstore(3)
  for (file in list(c("a", "b"), NA, NA_character_, 1, "", character(0), NULL)) {
    expect_error(write_relstore(store, file),
                 "file must be one file name (a character string)", fixed = TRUE)
    expect_error(read_relstore(file),
                 "file must be one file name (a character string)", fixed = TRUE)
  }
  expect_error(write_relstore(store, file.path(tempfile(), "x.kws")),
               "could not write store file '.*x\\.kws': cannot open file")
})

test_that("stores of every record mode read back as they were", {
  rows <- list(
    keys = grown_store("keys"),
    names = grown_store("names"),
    nothing = grown_store("nothing"),
    empty = relstore(7, "keys"),
    full = relstore(3),
    loaded_keys = relstore(2)
  )
  rows$full$add(c(NA, NA, NA), c(NA, NA, NA))
  rows$names$mark_gone(c("caf\u00e9", "", "NA", "\u6771\u4eac"))
  rows$loaded_keys$load_gone(grown_store("keys")$gone())
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  for (label in names(rows)) {
    write_relstore(rows[[label]], path)
    copy <- read_relstore(path)
    expect_identical(observe(copy), observe(rows[[label]]), label = label)
    if (label != "names") expect_identical(copy$gone(), rows[[label]]$gone(), label = label)
  }
  # mirror entries that differ within restore()'s tolerance come back exactly
  A <- matrix(c(1, 0.5, 0.5 + 5e-11, 1.25), 2)
  store <- relstore(3)
  store$restore(A)
  write_relstore(store, path)
  expect_identical(read_relstore(path)$get(1:2, 0L), A)
  expect_identical(file.size(path), 40 + 4 * 3 + 8 * 4 + 8)   # kept in full
})

test_that("the checksum covers a file of several pieces", {
  skip_on_cran()
  store <- relstore(2100)
  store$add(rep(NA_integer_, 2100), rep(NA_integer_, 2100))
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  write_relstore(store, path)
  bytes <- file_bytes(path)
  expect_gt(length(bytes), 2^24)
  n <- length(bytes)
  expect_identical(bytes[n - 7:0], checksum(bytes[seq_len(n - 8)]))
  expect_identical(observe(read_relstore(path)), observe(store))
  bytes[2^24 + 100] <- as.raw(0x3f)     # a diagonal 1 becomes another value
  writeBin(bytes, path)
  expect_error(read_relstore(path), invalid(
    "its checksum does not match its content (damaged or incomplete)"), fixed = TRUE)
})

test_that("restarting from a file gives the run that was not interrupted", {
  for (record in c("keys", "names")) {
    original <- grown_store(record, seed = 7)
    path <- tempfile(fileext = ".kws")
    write_relstore(original, path)
    copy <- read_relstore(path)
    unlink(path)
    set.seed(11)
    for (g in 1:3) {
      slots <- relstore_slots(original)
      leaving <- sample(slots, 4)
      ids <- paste0(record, "-next-", g, "-", seq_len(30))
      for (store in list(original, copy)) store$remove(leaving, ids)
      slots <- setdiff(slots, leaving)
      mom <- sample(slots, 8, TRUE)
      dad <- sample(c(slots, NA), 8, TRUE)
      expect_identical(copy$add(mom, dad), original$add(mom, dad))
      expect_identical(observe(copy), observe(original), label = paste(record, g))
      if (record == "keys") expect_identical(copy$gone(), original$gone())
    }
  }
})

test_that("a large store, written a block of columns at a time, gives the same file", {
  asymmetric <- relstore(3)
  asymmetric$restore(matrix(c(1, 0.5, 0.5 + 5e-11, 1.25), 2))
  paths <- c(tempfile(fileext = ".kws"), tempfile(fileext = ".kws"))
  on.exit(unlink(paths))
  for (store in list(grown_store("keys"), grown_store("names"), asymmetric)) {
    write_relstore(store, paths[1])
    kinwise:::write_store_file(store, paths[2], whole_limit = 0)
    expect_identical(file_bytes(paths[2]), file_bytes(paths[1]))
  }
})

test_that("a key table doubled by a repeated key keeps its layout", {
  store <- relstore(2, "keys")
  store$mark_gone(paste0("k", 1:44))
  store$mark_gone("k1")            # 44 keys in 64 cells: the repeat doubles the table
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  write_relstore(store, path)
  copy <- read_relstore(path)
  expect_identical(copy$gone(), store$gone())
  for (s in list(store, copy)) s$mark_gone(paste0("more", 1:100))
  expect_identical(copy$gone(), store$gone())
})

test_that("relationships no pedigree gives are not written", {
  no_pedigree <- paste(
    "store holds relationships that no pedigree gives (diagonal outside 1 to 2 or",
    "others outside 0 to 2); it cannot be written")
  above_mean <- paste("store holds a relationship above the geometric mean of its two",
                      "diagonal entries; it cannot be written")
  beyond <- function(d, a13, a31 = a13) {
    A <- diag(d)
    A[1, 3] <- a13
    A[3, 1] <- a31
    A
  }
  cases <- list(
    negative = list(matrix(c(1, -0.1, -0.1, 1), 2), no_pedigree),
    `diagonal below 1` = list(diag(c(1, 0.9, 1)), no_pedigree),
    `off-diagonal above 2` = list(beyond(c(2, 1, 2), 2.5), no_pedigree),
    # a_13 lies above sqrt(a_11 a_33); a_11 is in an earlier column
    `above the geometric mean` = list(beyond(c(1, 1.5, 1.3), 1.2), above_mean),
    `kept in full` = list(beyond(c(1, 1.5, 1.3), 1.2, 1.2 + 5e-11), above_mean)
  )
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  for (case in names(cases)) {
    store <- relstore(4)
    store$restore(cases[[case]][[1]])
    # whole_limit = 0 writes a column at a time
    for (whole_limit in c(2^27, 0)) {
      writeLines("old content", path)
      expect_error(kinwise:::write_store_file(store, path, whole_limit = whole_limit),
                   cases[[case]][[2]], fixed = TRUE, label = case)
      expect_identical(readLines(path), "old content")
      expect_identical(list.files(dirname(path), all.files = TRUE,
                                  pattern = basename(path)), basename(path))
    }
  }
})

test_that("a store file is written from its own pieces whatever the option says", {
  store <- grown_store("keys")
  slots <- relstore_slots(store)
  expected <- store$get(slots, 0L)
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  write_relstore(store, path)
  bytes <- file_bytes(path)
  old <- options(kinwise.store_upper_from = 2L)
  on.exit(options(old), add = TRUE)
  expect_identical(store$get(slots, 0L), expected)
  write_relstore(store, path)
  expect_identical(file_bytes(path), bytes)
  expect_identical(getOption("kinwise.store_upper_from"), 2L)
})

test_that("damaged and edited files are refused", {
  keys <- relstore(6, "keys")
  slots <- keys$add(c(NA, NA, NA, NA), c(NA, NA, NA, NA))
  keys$add(slots[1], slots[2])
  keys$remove(slots[3], c("x", "y"))
  names <- relstore(3, "names")
  names$add(c(NA, NA), c(NA, NA))
  names$remove(1L, c("ab", "cd"))
  full <- relstore(2)
  full$restore(matrix(c(1, 0.5, 0.5 + 5e-11, 1.25), 2))
  good <- list()
  for (label in c("keys", "names", "full")) {
    path <- tempfile(fileext = ".kws")
    write_relstore(get(label), path)
    good[[label]] <- file_bytes(path)
    unlink(path)
  }
  k <- layout_of(good$keys)
  n <- layout_of(good$names)
  f <- layout_of(good$full)
  K <- length(good$keys)
  b_names <- good$names
  wrong_length <- function(actual, expected) {
    sprintf("its length (%d bytes) differs from the %d bytes its header gives", actual, expected)
  }
  at_diagonal <- function(j) k$relationships + 8 * (j * (j + 1) / 2 - 1)
  # file, edit, reseal (recompute the checksum), reason
  edits <- list(
    list("keys", function(b) poke(b, 0, as.raw(0x88)), FALSE,
         "it does not start with the kinwise store signature"),
    list("keys", function(b) poke(b, 8, int_bytes(3)), TRUE,
         "it has format version 3, newer than this version of kinwise reads (2); update kinwise to read it"),
    list("keys", function(b) poke(b, 8, int_bytes(0)), TRUE, "unknown format version"),
    list("keys", function(b) poke(b, 12, int_bytes(7)), TRUE, wrong_length(K, K + 4)),
    list("keys", function(b) poke(b, 12, int_bytes(0)), TRUE, "its header gives impossible sizes"),
    list("keys", function(b) poke(b, 12, int_bytes(NA)), TRUE, "its header gives impossible sizes"),
    list("keys", function(b) poke(b, 16, int_bytes(3)), TRUE, "its record mode is not 0, 1 or 2"),
    list("keys", function(b) poke(b, 16, int_bytes(0)), FALSE,
         "its checksum does not match its content (damaged or incomplete)"),
    list("keys", function(b) poke(b, 16, int_bytes(2)), TRUE,
         "the removed identities do not fill their section"),
    list("keys", function(b) poke(b, 20, int_bytes(3)), TRUE, wrong_length(K, K - 32)),
    list("keys", function(b) poke(b, 20, int_bytes(7)), TRUE, "its header gives impossible sizes"),
    list("keys", function(b) poke(b, 24, int_bytes(2)), TRUE, "its header gives impossible sizes"),
    list("keys", function(b) poke(b, 24, int_bytes(1)), TRUE, wrong_length(K, K + 48)),
    list("keys", function(b) poke(b, 28, int_bytes(3)), TRUE,
         "the removed keys do not fill their section"),
    list("keys", function(b) poke(b, 28, int_bytes(-1)), TRUE, "its header gives impossible sizes"),
    list("keys", function(b) poke(b, 32, double_bytes(24)), TRUE, wrong_length(K, K + 8)),
    list("keys", function(b) poke(b, 32, double_bytes(NaN)), TRUE, "its header gives impossible sizes"),
    list("keys", function(b) poke(b, 32, double_bytes(0.5)), TRUE, "its header gives impossible sizes"),
    list("keys", function(b) poke(b, k$members, int_bytes(0)), TRUE,
         "a slot number lies outside the capacity"),
    list("keys", function(b) poke(b, k$members, int_bytes(7)), TRUE,
         "a slot number lies outside the capacity"),
    list("keys", function(b) poke(b, k$free, int_bytes(NA)), TRUE,
         "a slot number lies outside the capacity"),
    list("keys", function(b) poke(b, k$members + 4, int_bytes(1)), TRUE,
         "a slot is listed twice among the members and free slots"),
    list("keys", function(b) poke(b, k$free, int_bytes(1)), TRUE,
         "a slot is listed twice among the members and free slots"),
    # two member slots swapped: another valid store, which the checksum catches
    list("keys", function(b) poke(b, k$members, c(b[k$members + 5:8], b[k$members + 1:4])),
         FALSE, "its checksum does not match its content (damaged or incomplete)"),
    list("keys", function(b) poke(b, at_diagonal(2), double_bytes(0.2)), TRUE,
         "a diagonal entry lies below 1"),
    list("keys", function(b) poke(b, at_diagonal(2), double_bytes(-1)), TRUE,
         "a relationship lies outside 0 to 2"),
    list("keys", function(b) poke(b, at_diagonal(3), double_bytes(2.5)), TRUE,
         "a relationship lies outside 0 to 2"),
    list("keys", function(b) poke(b, at_diagonal(2) - 8, double_bytes(-0.5)), TRUE,
         "a relationship lies outside 0 to 2"),
    list("keys", function(b) poke(b, at_diagonal(2) - 8, double_bytes(NaN)), TRUE,
         "a relationship is not finite"),
    list("keys", function(b) poke(b, at_diagonal(1), double_bytes(Inf)), TRUE,
         "a relationship is not finite"),
    list("keys", function(b) poke(b, at_diagonal(1), double_bytes(NA)), TRUE,
         "a relationship is not finite"),
    list("keys", function(b) poke(b, k$gone, raw(8)), TRUE, "a removed key is zero"),
    list("keys", function(b) poke(b, k$gone + 8, b[k$gone + 1:8]), TRUE,
         "a removed key is listed twice"),
    list("keys", function(b) poke(b, k$checksum, as.raw(0)), FALSE,
         "its checksum does not match its content (damaged or incomplete)"),
    list("keys", function(b) c(b, as.raw(0)), FALSE, wrong_length(K + 1, K)),
    list("keys", function(b) c(b, as.raw(0)), TRUE, wrong_length(K + 1, K)),
    list("names", function(b) poke(b, n$gone, int_bytes(-1)), TRUE,
         "the removed identities do not fill their section"),
    list("names", function(b) poke(b, n$gone, int_bytes(1)), TRUE,
         "the removed identities do not fill their section"),
    list("names", function(b) poke(b, n$gone, int_bytes(NA)), TRUE,
         "the removed identities do not fill their section"),
    list("names", function(b) poke(b, n$gone + 8, as.raw(0xff)), TRUE,
         "a removed identity is not valid UTF-8"),
    list("names", function(b) poke(b, n$gone + 8, as.raw(0)), TRUE,
         "a removed identity holds a zero byte"),
    list("names", function(b) poke(b, n$gone + 8, b[n$gone + 11:12]), TRUE,
         "a removed identity is listed twice"),
    list("names", function(b) poke(b, 28, int_bytes(3)), TRUE,
         "the removed identities do not fill their section"),
    list("names", function(b) poke(b, 32, double_bytes(12 + 8)), TRUE,
         wrong_length(length(b_names), length(b_names) + 8)),
    list("full", function(b) poke(b, f$relationships + 8, double_bytes(0.5 + 2e-10)), TRUE,
         "the relationships are not symmetric"),
    list("full", function(b) poke(b, f$relationships + 24, double_bytes(1 - 1e-12)), TRUE,
         "a diagonal entry lies below 1"),
    list("full", function(b) poke(b, 20, int_bytes(0)), TRUE,
         wrong_length(length(good$full), 40 + 4 * 2 + 8)),
    # a damaged header field is only believed once the checksum holds
    list("keys", function(b) poke(b, 8, int_bytes(9)), FALSE,
         "its checksum does not match its content (damaged or incomplete)"),
    list("keys", function(b) poke(b, 8, int_bytes(0)), FALSE,
         "its checksum does not match its content (damaged or incomplete)"),
    list("keys", function(b) poke(b, 12, int_bytes(0)), FALSE,
         "its checksum does not match its content (damaged or incomplete)"),
    list("keys", function(b) poke(b, 24, int_bytes(5)), FALSE,
         "its checksum does not match its content (damaged or incomplete)"),
    # counts that would make the reader allocate far more than the file holds
    list("names", function(b) poke(b, 28, int_bytes(2e8)), TRUE,
         "the removed identities do not fill their section"),
    list("keys", function(b) poke(b, 28, int_bytes(2e8)), TRUE,
         "the removed keys do not fill their section"),
    # two unrelated founders (diagonal 1) cannot be related by more than 1
    list("keys", function(b) poke(b, at_diagonal(2) - 8, double_bytes(1.5)), TRUE,
         "a relationship exceeds the geometric mean of the two diagonal entries"),
    list("keys", function(b) poke(b, at_diagonal(3) - 8, double_bytes(1 + 1e-9)), TRUE,
         "a relationship exceeds the geometric mean of the two diagonal entries"),
    list("full", function(b) poke(poke(b, f$relationships + 8, double_bytes(1.2)),
                                  f$relationships + 16, double_bytes(1.2)), TRUE,
         "a relationship exceeds the geometric mean of the two diagonal entries")
  )
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  for (i in seq_along(edits)) {
    e <- edits[[i]]
    bytes <- e[[2]](good[[e[[1]]]])
    if (e[[3]]) bytes <- reseal(bytes)
    writeBin(bytes, path)
    expect_error(read_relstore(path), invalid(e[[4]]), fixed = TRUE,
                 label = paste("edit", i))
  }
  # the untouched files are fine, also resealed
  for (label in names(good)) {
    writeBin(reseal(good[[label]]), path)
    expect_identical(observe(read_relstore(path)), observe(get(label)))
  }
  # truncated anywhere
  size <- length(good$keys)
  cuts <- c(0, 1, 7, 8, 20, 39, 40, 41, k$free, k$relationships + 3, k$gone, size - 8, size - 1)
  for (cut in cuts) {
    writeBin(good$keys[seq_len(cut)], path)
    reason <- if (cut < 8) "it does not start with the kinwise store signature" else
      if (cut < 40) "it is shorter than its header" else
        sprintf("its length (%d bytes) differs from the %d bytes its header gives", cut, size)
    expect_error(read_relstore(path), invalid(reason), fixed = TRUE, label = paste("cut", cut))
  }
})

test_that("the largest relationships a pedigree gives are written and read", {
  # offspring of a fully inbred parent selfed: A[i, j] = sqrt(A[i, i] A[j, j]) = 2
  store <- relstore(6)
  founder <- store$add(NA, NA)
  line <- founder
  for (g in 1:40) line <- store$add(line, line)
  store$remove(founder, character(0))
  sibs <- store$add(c(line, line), c(line, line))
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  write_relstore(store, path)
  expect_identical(observe(read_relstore(path)), observe(store))
})

test_that("a crafted count does not make the reader allocate", {
  names <- relstore(3, "names")
  names$add(c(NA, NA), c(NA, NA))
  names$remove(1L, c("ab", "cd"))
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  write_relstore(names, path)
  # 2e8 lengths of 4 bytes would be 800 MB; the file holds 8 + 4 bytes of them
  writeBin(reseal(poke(file_bytes(path), 28, int_bytes(2e8))), path)
  used <- gc(reset = TRUE)[2, 2]
  expect_error(read_relstore(path),
               invalid("the removed identities do not fill their section"), fixed = TRUE)
  expect_lt(gc()[2, 6] - used, 100)      # megabytes at the peak
})

test_that("compressed files are told apart by what they hold, without deserialising", {
  path <- tempfile()
  on.exit(unlink(path))
  store_file <- tempfile(fileext = ".kws")
  on.exit(unlink(store_file), add = TRUE)
  write_relstore(grown_store(), store_file)
  opener <- list(gzip = gzfile, bzip2 = bzfile, xz = xzfile)
  for (kind in names(opener)) {
    for (content in list(charToRaw("id,dam,sire\n"), file_bytes(store_file))) {
      con <- opener[[kind]](path, "wb")
      writeBin(content, con)
      close(con)
      expect_error(read_relstore(path), invalid(sprintf(
        "it is a %s-compressed file, not a saved store", kind)), fixed = TRUE, label = kind)
    }
  }
})

test_that("only regular files are read, and only regular files are replaced", {
  dir <- tempfile("kinds")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  store <- grown_store("keys")
  expect_error(read_relstore(dir), sprintf("file '%s' is a directory", dir), fixed = TRUE)
  expect_error(write_relstore(store, dir),
               sprintf("could not write store file '%s': it is a directory", dir), fixed = TRUE)
  expect_true(dir.exists(dir))
  skip_if_not(.Platform$OS.type == "unix", "FIFOs and device files are Unix files")
  if (file.exists("/dev/null")) {
    expect_error(read_relstore("/dev/null"), "file '/dev/null' is not a regular file",
                 fixed = TRUE)
  }
  fifo <- file.path(dir, "pipe")
  skip_if_not(nzchar(Sys.which("mkfifo")) && system2("mkfifo", shQuote(fifo)) == 0,
              "cannot make a FIFO here")
  is_fifo <- function(path) system2("test", c("-p", shQuote(path))) == 0
  # Opening a FIFO waits for a writer, so the read runs in a child that is
  # stopped if it does not answer.
  answer <- tryCatch(callr::r(function(path) {
    tryCatch({
      kinwise::read_relstore(path)
      "read"
    }, error = conditionMessage)
  }, args = list(fifo), libpath = .libPaths(), timeout = 30),
  error = function(e) "no answer: the reader waited on the FIFO")
  expect_identical(answer, sprintf("file '%s' is not a regular file", fifo))
  expect_error(write_relstore(store, fifo),
               sprintf("could not write store file '%s': it is not a regular file", fifo),
               fixed = TRUE)
  expect_true(is_fifo(fifo))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "pipe")
})

test_that("paths: a home directory, a socket and a loop of links", {
  skip_if_not(.Platform$OS.type == "unix", "sockets and symbolic links")
  skip_if_not_installed("callr")
  home <- tempfile("home")
  dir.create(home)
  on.exit(unlink(home, recursive = TRUE))
  # R reads HOME once per session, so a child with its own home writes,
  # replaces and reads "~/pop.kws".
  answer <- callr::r(function() {
    library(kinwise)
    write_relstore(relstore(2), "~/pop.kws")
    write_relstore(relstore(3, "keys"), "~/pop.kws")
    read_relstore("~/pop.kws")$capacity()
  }, libpath = .libPaths(), env = c(callr::rcmd_safe_env(), HOME = home))
  expect_identical(answer, 3L)
  expect_identical(list.files(home, all.files = TRUE, no.. = TRUE), "pop.kws")
  # links in a loop
  loop <- file.path(home, "loop-a")
  file.symlink("loop-b", loop)
  file.symlink("loop-a", file.path(home, "loop-b"))
  expect_error(read_relstore(loop), sprintf("file '%s' is a symbolic link in a loop of links", loop),
               fixed = TRUE)
  missing <- file.path(home, "nowhere")
  file.symlink("not-there", missing)
  expect_error(read_relstore(missing), sprintf("file '%s' does not exist", missing), fixed = TRUE)
  # a Unix socket (file.info() takes it for a directory)
  socket <- file.path(home, "sock")
  skip_if_not(nzchar(Sys.which("python3")), "python3 makes the socket")
  system2("python3", c("-c", shQuote(sprintf(
    "import socket; socket.socket(socket.AF_UNIX).bind('%s')", socket))))
  skip_if_not(system2("test", c("-S", shQuote(socket))) == 0, "cannot make a socket here")
  expect_error(read_relstore(socket), sprintf("file '%s' is not a regular file", socket),
               fixed = TRUE)
  expect_error(write_relstore(relstore(2), socket),
               sprintf("could not write store file '%s': it is not a regular file", socket),
               fixed = TRUE)
})

test_that("a file that cannot be opened is named with the reason", {
  skip_if_not(.Platform$OS.type == "unix")
  skip_if(identical(unname(Sys.info()[["effective_user"]]), "root"), "root reads any file")
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  write_relstore(relstore(2), path)
  Sys.chmod(path, "000")
  expect_error(read_relstore(path),
               sprintf("could not read store file '%s': Permission denied", path), fixed = TRUE)
})

test_that("writing through a symbolic link updates its target and keeps the link", {
  skip_if_not(.Platform$OS.type == "unix", "symbolic links")
  targets <- tempfile("targets")
  links <- tempfile("links")
  dir.create(targets)
  dir.create(links)
  on.exit(unlink(c(targets, links), recursive = TRUE))
  target <- file.path(targets, "pop.kws")
  write_relstore(grown_store("keys"), target)
  link <- file.path(links, "link.kws")
  chain <- file.path(links, "chain.kws")
  file.symlink(target, link)
  file.symlink("link.kws", chain)              # relative, to the other link
  new <- grown_store("names", seed = 3)
  write_relstore(new, chain)
  expect_identical(Sys.readlink(chain), "link.kws")
  expect_identical(Sys.readlink(link), target)
  expect_identical(observe(read_relstore(target)), observe(new))
  expect_identical(list.files(targets, all.files = TRUE, no.. = TRUE), "pop.kws")
  expect_identical(sort(list.files(links, all.files = TRUE, no.. = TRUE)),
                   c("chain.kws", "link.kws"))
  # a link to a file not there yet: the file is made where it points
  later <- file.path(targets, "later.kws")
  dangling <- file.path(links, "later.kws")
  file.symlink(later, dangling)
  write_relstore(new, dangling)
  expect_identical(Sys.readlink(dangling), later)
  expect_identical(observe(read_relstore(later)), observe(new))
  # links in a loop name no file
  file.symlink("loop-b", file.path(links, "loop-a"))
  file.symlink("loop-a", file.path(links, "loop-b"))
  expect_error(write_relstore(new, file.path(links, "loop-a")), sprintf(
    "could not write store file '%s': too many levels of symbolic links",
    file.path(links, "loop-a")), fixed = TRUE)
})

test_that("every flipped byte is refused, and R never crashes", {
  skip_if_not_installed("callr")
  store <- relstore(5, "keys")
  slots <- store$add(c(NA, NA, NA), c(NA, NA, NA))
  store$add(slots[1], slots[2])
  store$remove(slots[3], c("x", "y"))
  names <- relstore(3, "names")
  names$add(c(NA, NA), c(NA, NA))
  names$remove(2L, c("a", "\u00e9t\u00e9"))
  paths <- c(tempfile(fileext = ".kws"), tempfile(fileext = ".kws"))
  on.exit(unlink(paths))
  write_relstore(store, paths[1])
  write_relstore(names, paths[2])
  # one child for every case: R is not asked to survive a crash here
  messages <- callr::r(function(paths) {
    library(kinwise)
    unlist(lapply(paths, function(path) {
      good <- readBin(path, "raw", file.size(path))
      damaged <- tempfile()
      on.exit(unlink(damaged))
      # the lowest bit, the highest bit or all bits, in turn
      masks <- as.raw(rep_len(c(0x01, 0x80, 0xff), length(good)))
      vapply(seq_along(good), function(i) {
        bad <- good
        bad[i] <- xor(bad[i], masks[i])
        writeBin(bad, damaged)
        tryCatch({
          read_relstore(damaged)
          "accepted"
        }, error = conditionMessage)
      }, "")
    }))
  }, args = list(paths), libpath = .libPaths())
  expect_length(messages, sum(file.size(paths)))
  expect_true(all(startsWith(messages, "not a valid kinwise store file: ")))
})

test_that("a failing write leaves the old file as it was", {
  old <- grown_store("keys")
  new <- grown_store("names", seed = 3)
  dir <- tempfile("store-dir")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  path <- file.path(dir, "pop.kws")
  write_relstore(old, path)
  before <- file_bytes(path)
  # a connection that takes `room` bytes and then fails, as a full disk does
  full_disk <- function(room) {
    used <- 0
    function(x, con) {
      size <- length(writeBin(x, raw(), endian = "little"))
      if (used + size > room) stop("error writing to connection", call. = FALSE)
      used <<- used + size
      writeBin(x, con, endian = "little")
    }
  }
  for (room in c(0, 10, 40, 100, 1000, file.size(path) - 8)) {
    expect_error(kinwise:::write_store_file(new, path, put = full_disk(room)),
                 sprintf("could not write store file '%s': error writing to connection", path),
                 fixed = TRUE, label = paste("room", room))
    expect_identical(file_bytes(path), before)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "pop.kws")
  }
  expect_identical(observe(read_relstore(path)), observe(old))
  # A disk left without room is named as such.
  for (room in c(0, 1000)) {
    expect_error(kinwise:::write_store_file(new, path, put = full_disk(room),
                                            space = function(dir) 0),
                 sprintf("could not write store file '%s': no space is left on its disk (the old file is kept)",
                         path), fixed = TRUE)
    expect_identical(file_bytes(path), before)
  }
  fresh <- file.path(dir, "fresh.kws")
  expect_error(kinwise:::write_store_file(new, fresh, put = full_disk(10), space = function(dir) 0),
               sprintf("could not write store file '%s': no space is left on its disk (nothing was written)",
                       fresh), fixed = TRUE)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "pop.kws")
})

test_that("a full file system leaves the old file as it was", {
  skip_on_cran()
  skip_if_not(.Platform$OS.type == "unix" && Sys.info()[["sysname"]] == "Linux" &&
                identical(unname(Sys.info()[["effective_user"]]), "root"),
              "mounting a small tmpfs needs root on Linux")
  dir <- tempfile("tiny-fs")
  dir.create(dir)
  mounted <- system2("mount", c("-t", "tmpfs", "-o", "size=64k", "tmpfs", dir),
                     stdout = FALSE, stderr = FALSE) == 0
  on.exit({
    if (mounted) system2("umount", dir)
    unlink(dir, recursive = TRUE)
  })
  skip_if_not(mounted, "cannot mount a tmpfs here")
  small <- grown_store("keys")
  path <- file.path(dir, "pop.kws")
  write_relstore(small, path)
  before <- file_bytes(path)
  big <- relstore(150, "keys")
  big$add(rep(NA_integer_, 150), rep(NA_integer_, 150))   # 91 kB: more than the 64 kB
  expect_error(write_relstore(big, path),
               sprintf("could not write store file '%s': no space is left on its disk (the old file is kept)",
                       path), fixed = TRUE)
  expect_identical(file_bytes(path), before)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "pop.kws")
  expect_identical(observe(read_relstore(path)), observe(small))
})

test_that("a writer killed during the write leaves the old file as it was", {
  skip_on_cran()
  skip_if_not_installed("callr")
  dir <- tempfile("store-dir")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  path <- file.path(dir, "pop.kws")
  old <- grown_store("keys")
  write_relstore(old, path)
  before <- file_bytes(path)
  writer <- callr::r_bg(function(path) {
    library(kinwise)
    store <- relstore(2000, "keys")
    founders <- store$add(rep(NA_integer_, 1000), rep(NA_integer_, 1000))
    store$add(founders, rev(founders))
    write_relstore(store, path)
  }, args = list(path), libpath = .libPaths())
  on.exit(writer$kill(), add = TRUE)
  # kill it once its temporary file holds part of the new store
  deadline <- Sys.time() + 60
  repeat {
    temp <- list.files(dir, pattern = "^\\.pop\\.kws-", all.files = TRUE, full.names = TRUE)
    if (length(temp) && isTRUE(file.size(temp[1]) > 1e6)) break
    if (Sys.time() > deadline || !writer$is_alive()) break
    Sys.sleep(0.01)
  }
  writer$kill()
  expect_true(length(temp) == 1 && file.exists(temp))   # it died mid-write
  expect_identical(file_bytes(path), before)
  expect_identical(observe(read_relstore(path)), observe(old))
})

test_that("files of the first format version, as written before, still read", {
  fixtures <- list(list("store-v1-keys.kws", grown_store("keys")),
                   list("store-v1-names.kws", grown_store("names", seed = 3)))
  for (row in fixtures) {
    expect_identical(observe(read_relstore(test_path("fixtures", row[[1]]))),
                     observe(row[[2]]), label = row[[1]])
  }
  # a plain store is still written in that version, byte for byte
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  write_relstore(grown_store("keys"), path)
  expect_identical(file_bytes(path), file_bytes(test_path("fixtures", "store-v1-keys.kws")))
})

# A population that grew, lost members and gained some.
small_population <- function() {
  pop <- population(5, record = "names")
  pop$add(c("A", "B", "C", "D"))
  pop$add(c("E", "F"), dam = c("A", "C"), sire = c("B", "B"))
  pop$remove(c("A", "D"))
  pop$add("G", "E", "F")
  pop
}

test_that("a population comes back with its ids, and goes on as it would have", {
  pop <- small_population()
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  write_relstore(pop, path)
  expect_identical(readBin(file_bytes(path)[9:12], "integer", endian = "little"), 2L)
  copy <- read_relstore(path)
  expect_s3_class(copy, "kinwise_population")
  expect_identical(copy$members(), pop$members())
  expect_identical(kinwise:::population_slot_ids(copy), kinwise:::population_slot_ids(pop))
  expect_identical(copy$get(), pop$get())
  expect_identical(observe(copy$store), observe(pop$store))
  refusal <- function(p) tryCatch(p$add("A"), error = conditionMessage)
  expect_identical(refusal(copy), refusal(pop))            # "A" left: still refused
  expect_true(is.character(refusal(pop)))
  for (p in list(pop, copy)) p$add(c("H", "I"), c("E", "G"), c("G", "F"))
  expect_identical(kinwise:::population_slot_ids(copy), kinwise:::population_slot_ids(pop))
  expect_identical(copy$get(metric = "kinship"), pop$get(metric = "kinship"))
})

test_that("a checkpoint carries the random number state when asked", {
  pop <- small_population()
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  set.seed(9)
  stats::runif(3)
  write_relstore(pop, path, random_seed = TRUE)
  expected <- stats::runif(5)
  set.seed(1)
  copy <- read_relstore(path)                     # the session's state is left alone
  expect_false(identical(stats::runif(5), expected))
  copy <- read_relstore(path, random_seed = TRUE)
  expect_identical(stats::runif(5), expected)
  expect_identical(copy$members(), pop$members())
  # a store with a random number state reads back as a store
  write_relstore(pop$store, path, random_seed = TRUE)
  expect_s4_class(read_relstore(path), "Rcpp_RelStore")
  write_relstore(pop, path)
  expect_error(read_relstore(path, random_seed = TRUE), sprintf(
    "file '%s' holds no random number state (written without random_seed = TRUE)", path),
    fixed = TRUE)
  for (bad in list(NA, 1, "yes", c(TRUE, TRUE))) {
    expect_error(write_relstore(pop, path, random_seed = bad),
                 "random_seed must be TRUE or FALSE", fixed = TRUE)
    expect_error(read_relstore(path, random_seed = bad),
                 "random_seed must be TRUE or FALSE", fixed = TRUE)
  }
})

test_that("a header's capacity is checked against memory, and its checksum before anything large", {
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  header <- function(capacity) {
    c(kinwise:::store_magic, int_bytes(c(1, capacity, 0, 0, 0, 0)), double_bytes(0))
  }
  # An intact file of an empty store of capacity 2e6 (8 MB): its matrix
  # would need 32,000 GB.
  capacity <- 2e6
  writeBin(reseal(c(header(capacity), int_bytes(seq.int(capacity, 1)), raw(8))), path)
  expect_error(read_relstore(path), sprintf(paste(
    "file '%s' holds a store of capacity 2000000, whose relationships need 32,000 GB,",
    "more than"), path), fixed = TRUE)
  # A sparse file of 120 MB whose header claims capacity 3e7: the checksum
  # fails before its slot table is read.
  capacity <- 3e7
  con <- file(path, "wb")
  writeBin(header(capacity), con)
  seek(con, 40 + 4 * capacity, rw = "write")
  writeBin(raw(8), con)
  close(con)
  expect_identical(file.size(path), 48 + 4 * capacity)
  before <- gc(reset = TRUE)[2, 2]
  expect_error(read_relstore(path), invalid(
    "its checksum does not match its content (damaged or incomplete)"), fixed = TRUE)
  expect_lt(gc()[2, 6] - before, 40)      # MB at most; the slot table alone is 120
})

test_that("an id both living and gone is refused by the writer and the reader", {
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  for (record in c("keys", "names")) {
    pop <- population(4, record = record)
    pop$add(c("m1", "m2", "m3"))
    pop$remove("m3")
    write_relstore(pop, path)
    before <- file_bytes(path)
    pop$store$mark_gone(c("m2", "m9"))
    expect_error(write_relstore(pop, path), sprintf(paste(
      "could not write store file '%s': member ids are also among the removed identities",
      "(recorded through pop$store): \"m2\""), path), fixed = TRUE, label = record)
    expect_identical(file_bytes(path), before)
    # The same file made by hand: the reader refuses it.
    members <- which(!is.na(kinwise:::population_slot_ids(pop)))
    kinwise:::write_store_file(pop$store, path, slot_ids = kinwise:::population_slot_ids(pop),
                               member_order = members)
    expect_error(read_relstore(path),
                 invalid('member ids are also among the removed identities: "m2"'),
                 fixed = TRUE, label = record)
  }
})

test_that("a random number state is installed only if R can use it as it is", {
  pop <- small_population()
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  set.seed(5)
  good <- .Random.seed
  set.seed(7)
  session <- .Random.seed
  mersenne <- good[-(1:2)]
  # Each row: the state in the file, the reason given.
  cases <- list(
    empty = list(integer(0), "it is empty"),
    kind = list(c(99L, good[-1]), "its kind code 99 names no generator R can restore"),
    user = list(c(10405L, good[-1]), "its kind code 10405 names no generator R can restore"),
    normal = list(c(10303L, good[-1]), "its kind code 10303 names no generator R can restore"),
    short = list(good[-626], "Mersenne-Twister needs 626 numbers, not 625"),
    zeros = list(c(good[1], 624L, integer(624)), "all its state words are zero"),
    position = list(c(good[1], 0L, mersenne),
                    "its position in the Mersenne-Twister state is not from 1 to 624"),
    wichmann = list(c(10400L, 0L, 0L, 0L), "all its state words are zero")
  )
  for (label in names(cases)) {
    kinwise:::write_store_file(pop$store, path, slot_ids = kinwise:::population_slot_ids(pop),
                               member_order = kinwise:::population_arrival_slots(pop),
                               random_state = cases[[label]][[1]])
    assign(".Random.seed", session, envir = globalenv())
    expect_error(read_relstore(path, random_seed = TRUE), sprintf(paste(
      "file '%s' holds a random number state that R cannot use (%s); nothing was installed"),
      path, cases[[label]][[2]]), fixed = TRUE, label = label)
    expect_identical(.Random.seed, session, label = label)
    # The store itself reads without the state.
    expect_identical(read_relstore(path)$members(), pop$members(), label = label)
  }
  # Other generators' states are installed.
  RNGkind("L'Ecuyer-CMRG")
  on.exit(RNGkind("default", "default", "default"), add = TRUE)
  set.seed(3)
  write_relstore(pop, path, random_seed = TRUE)
  expected <- stats::runif(3)
  RNGkind("default")
  read_relstore(path, random_seed = TRUE)
  expect_identical(RNGkind()[1], "L'Ecuyer-CMRG")
  expect_identical(stats::runif(3), expected)
})

test_that("damaged member ids are refused", {
  pop <- small_population()
  path <- tempfile(fileext = ".kws")
  on.exit(unlink(path))
  write_relstore(pop, path)
  good <- file_bytes(path)
  m <- readBin(good[21:24], "integer", endian = "little")
  id_bytes <- readBin(good[49:56], "double", endian = "little")
  ids <- length(good) - 8 - id_bytes          # offset of the ids' lengths
  texts <- ids + 4 * m                         # each id is one byte long
  edits <- list(
    list(function(b) poke(b, texts + 1, b[texts + 1]), TRUE, "a member id is listed twice"),
    # "A" left the population: it cannot be living as well
    list(function(b) poke(b, texts, charToRaw("A")), TRUE,
         'member ids are also among the removed identities: "A"'),
    list(function(b) poke(b, texts + 1, as.raw(0)), TRUE, "a member id holds a zero byte"),
    list(function(b) poke(b, texts + 1, as.raw(0xff)), TRUE, "a member id is not valid UTF-8"),
    list(function(b) poke(b, ids, int_bytes(2)), TRUE,
         "the member ids do not fill their section"),
    list(function(b) poke(b, ids, int_bytes(-1)), TRUE,
         "the member ids do not fill their section"),
    list(function(b) poke(b, 40, int_bytes(4)), TRUE, "its header gives impossible sizes"),
    list(function(b) poke(b, 40, int_bytes(0)), TRUE, "its header gives impossible sizes"),
    list(function(b) poke(b, 44, int_bytes(3)), TRUE, "its header gives impossible sizes"),
    list(function(b) poke(b, 48, double_bytes(4 * m - 1)), TRUE,
         "its header gives impossible sizes"),
    list(function(b) poke(b, 44, int_bytes(3)), FALSE,
         "its checksum does not match its content (damaged or incomplete)"),
    list(function(b) poke(b, texts + 1, as.raw(0x41)), FALSE,
         "its checksum does not match its content (damaged or incomplete)"),
    list(function(b) b[seq_len(50)], FALSE, "it is shorter than its header")
  )
  for (i in seq_along(edits)) {
    e <- edits[[i]]
    bytes <- e[[1]](good)
    if (e[[2]]) bytes <- reseal(bytes)
    writeBin(bytes, path)
    expect_error(read_relstore(path), invalid(e[[3]]), fixed = TRUE, label = paste("edit", i))
  }
})
