# write_relstore() and read_relstore(): a store kept in a binary file.
# The layout is described in inst/store-format.md; the constants below and
# that file change together.

store_magic <- as.raw(c(0x89, 0x4b, 0x57, 0x53, 0x0d, 0x0a, 0x1a, 0x0a))
store_format_version <- 1L
store_header_bytes <- 40
store_checksum_bytes <- 8
layout_upper <- 0L
layout_full <- 1L

write_relstore <- function(store, file) {
  check_store(store)
  check_file_name(file)
  write_store_file(store, file)
  invisible(file)
}

read_relstore <- function(file) {
  check_file_name(file)
  if (!file.exists(file) || dir.exists(file)) {
    stop(sprintf("file '%s' does not exist", file), call. = FALSE)
  }
  saved <- read_store_file(file)
  build_store(saved)
}

check_file_name <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file)) {
    stop("file must be one file name (a character string)", call. = FALSE)
  }
}

invalid_store_file <- function(reason) {
  stop(paste("not a valid kinwise store file:", reason), call. = FALSE)
}

# ---- writing ----------------------------------------------------------------

# `put` writes one vector to the connection; tests swap it for one that
# fails part-way, as a full disk would.
write_store_file <- function(store, file, put = put_bytes) {
  temp <- tempfile(pattern = paste0(".", basename(file), "-"), tmpdir = dirname(file))
  # Whatever stops the write (an error, an interrupt), the target is left
  # as it was and the partial file goes.
  on.exit(unlink(temp))
  failed <- function(e) {
    if (inherits(e, "kinwise_unwritable")) stop(e)
    stop(sprintf("could not write store file '%s': %s", file, conditionMessage(e)),
         call. = FALSE)
  }
  written <- tryCatch(write_store_body(store, temp, layout_upper, put), error = failed,
                      warning = failed)
  if (identical(written, "asymmetric")) {
    # A store restored from a matrix whose mirror entries differ slightly
    # is kept in full so that it reads back exactly.
    written <- tryCatch(write_store_body(store, temp, layout_full, put), error = failed,
                        warning = failed)
  }
  if (!suppressWarnings(file.rename(temp, file))) {
    stop(sprintf("could not write store file '%s': cannot replace it", file), call. = FALSE)
  }
}

put_bytes <- function(x, con) writeBin(x, con, endian = "little")

# Writes the whole file to `path` and checks its length; returns
# "asymmetric" (leaving a partial file) when the upper triangle alone
# would not give the store back exactly.
write_store_body <- function(store, path, layout, put) {
  order <- relstore_slot_order(store)
  members <- order$members
  m <- length(members)
  gone <- store$gone()
  if (is.character(gone)) {
    gone <- enc2utf8(gone)
    gone_lengths <- nchar(gone, type = "bytes")
    gone_bytes <- 4 * length(gone) + sum(as.numeric(gone_lengths))
    gone_count <- length(gone)
  } else {
    gone_bytes <- length(gone)
    gone_count <- length(gone) %/% 8L
  }
  con <- file(path, "wb")
  on.exit(close(con))
  put(store_magic, con)
  put(c(store_format_version, store$capacity(), store$remember(), m, layout,
        gone_count), con)
  put(as.double(gone_bytes), con)
  put(as.integer(members), con)
  put(as.integer(order$free), con)
  if (!stream_relationships(store, members, layout, con, put)) return("asymmetric")
  if (is.character(gone)) {
    put(as.integer(gone_lengths), con)
    for (text in gone) put(charToRaw(text), con)
  } else {
    put(gone, con)
  }
  close(con)
  on.exit()
  body <- store_header_bytes + 4 * store$capacity() +
    8 * relationship_count(m, layout) + gone_bytes
  if (!identical(file.size(path), body)) {
    stop("the file system did not take every byte (is the disk full?)", call. = FALSE)
  }
  checksum <- file_checksum(path, body)
  con <- file(path, "ab")
  on.exit(close(con))
  put(checksum, con)
  close(con)
  on.exit()
  if (!identical(file.size(path), body + store_checksum_bytes)) {
    stop("the file system did not take every byte (is the disk full?)", call. = FALSE)
  }
  "written"
}

relationship_count <- function(m, layout) {
  m <- as.numeric(m)
  if (layout == layout_upper) m * (m + 1) / 2 else m * m
}

# Members per block: a block of columns of the members' matrix holds at
# most `limit` doubles (32 MB by default), and so does get() on two blocks.
column_block <- function(m, limit = 4e6) {
  max(1L, min(m, as.integer(sqrt(limit) / 2), as.integer(limit %/% max(m, 1L))))
}

# Writes the members' relationships a block of columns at a time: each
# block of columns is gathered from get() on pairs of blocks of members, so
# beyond the store only one block of columns and one get() result are held.
# Returns FALSE when a mirror pair differs and the layout is the upper
# triangle. Refuses values outside what a pedigree gives, which the reader
# would refuse.
stream_relationships <- function(store, members, layout, con, put) {
  m <- length(members)
  if (m == 0L) return(TRUE)
  b <- column_block(m)
  starts <- seq.int(1L, m, by = b)
  blocks <- lapply(starts, function(s) seq.int(s, min(m, s + b - 1L)))
  for (q in seq_along(blocks)) {
    J <- blocks[[q]]
    rows <- if (layout == layout_upper) J[length(J)] else m
    slab <- matrix(0, rows, length(J))
    for (p in seq_along(blocks)) {
      I <- blocks[[p]]
      if (layout == layout_upper && p > q) break
      if (p == q) {
        both <- store$get(members[J], 0L)
        if (layout == layout_upper && !identical(both, t(both))) return(FALSE)
        slab[J, ] <- both
      } else {
        both <- store$get(members[c(I, J)], 0L)
        upper <- both[seq_along(I), length(I) + seq_along(J), drop = FALSE]
        if (layout == layout_upper &&
            !identical(upper, t(both[length(I) + seq_along(J), seq_along(I), drop = FALSE]))) {
          return(FALSE)
        }
        slab[I, ] <- upper
      }
    }
    diagonal <- slab[cbind(J, seq_along(J))]
    if (!all(is.finite(slab)) || any(slab < 0 | slab > 2) || any(diagonal < 1)) {
      stop(structure(class = c("kinwise_unwritable", "error", "condition"), list(
        message = paste("store holds relationships that no pedigree gives (diagonal",
                        "outside 1 to 2 or others outside 0 to 2); it cannot be written"),
        call = NULL)))
    }
    if (layout == layout_upper) {
      for (k in seq_along(J)) put(slab[seq_len(J[k]), k], con)
    } else {
      put(as.vector(slab), con)
    }
    rm(slab, both)
    invisible(gc(full = FALSE))   # as when reading: no pile of dead blocks
  }
  TRUE
}

# The member slots in increasing order, and the free slots from the bottom
# of the free stack to its top (the top is handed out next). The order that
# the store object has followed is used when it is known exactly; otherwise
# every free slot is taken with add(), which lists them from the top, and
# released again, last taken first, which puts the stack back as it was.
relstore_slot_order <- function(store) {
  next_out <- relstore_free_order(store)
  if (!is.null(next_out)) {
    member <- rep(TRUE, store$capacity())
    member[next_out] <- FALSE
    return(list(members = which(member), free = rev(next_out)))
  }
  capacity <- store$capacity()
  free_count <- capacity - store$size()
  taken <- integer(0)
  on.exit(if (length(taken)) store$remove(rev(taken), character(0)))
  if (free_count > 0L) {
    taken <- store$add(rep(NA_integer_, free_count), rep(NA_integer_, free_count))
  }
  free <- rev(taken)
  member <- rep(TRUE, capacity)
  member[free] <- FALSE
  list(members = which(member), free = free)
}

# XXH64 of the XXH64 values of the file's pieces of 16 MiB: digest() takes
# a file's length as a 32-bit integer, so a file is hashed a piece at a time
# as raw vectors, which also keeps the memory to one piece.
file_checksum <- function(path, length) {
  con <- file(path, "rb")
  on.exit(close(con))
  piece <- 2^24
  sums <- vector("list", ceiling(length / piece))
  for (k in seq_along(sums)) {
    n <- min(piece, length - (k - 1) * piece)
    bytes <- readBin(con, "raw", n)
    if (length(bytes) != n) stop("the file ends early", call. = FALSE)
    sums[[k]] <- xxhash64(bytes)
  }
  xxhash64(unlist(sums))
}

xxhash64 <- function(bytes) {
  hex <- digest::digest(bytes, algo = "xxhash64", serialize = FALSE)
  as.raw(strtoi(substring(hex, seq(1, 15, 2), seq(2, 16, 2)), 16L))
}

# ---- reading ----------------------------------------------------------------

# Reads and checks the whole file; returns what build_store() needs.
# Nothing is built before every check has passed.
read_store_file <- function(file) {
  size <- file.size(file)
  con <- file(file, "rb")
  on.exit(close(con))
  header <- readBin(con, "raw", store_header_bytes)
  check_signature(header, size)
  ints <- readBin(header[9:32], "integer", 6L, size = 4L, endian = "little")
  version <- ints[1]
  if (is.na(version) || version < 1L) invalid_store_file("unknown format version")
  if (version > store_format_version) {
    invalid_store_file(sprintf(paste(
      "it has format version %d, newer than this version of kinwise reads (%d);",
      "update kinwise to read it"), version, store_format_version))
  }
  capacity <- ints[2]
  record <- ints[3]
  m <- ints[4]
  layout <- ints[5]
  gone_count <- ints[6]
  gone_bytes <- readBin(header[33:40], "double", 1L, size = 8L, endian = "little")
  if (anyNA(ints) || capacity < 1L || m < 0L || m > capacity ||
      !layout %in% c(layout_upper, layout_full) || gone_count < 0L ||
      !is.finite(gone_bytes) || gone_bytes < 0 || gone_bytes != trunc(gone_bytes)) {
    invalid_store_file("its header gives impossible sizes")
  }
  expected <- store_header_bytes + 4 * as.numeric(capacity) +
    8 * relationship_count(m, layout) + gone_bytes + store_checksum_bytes
  if (expected != size) {
    invalid_store_file(sprintf(
      "its length (%.0f bytes) differs from the %.0f bytes its header gives",
      size, expected))
  }
  seek(con, size - store_checksum_bytes)
  stored <- readBin(con, "raw", store_checksum_bytes)
  if (!identical(stored, file_checksum(file, size - store_checksum_bytes))) {
    invalid_store_file("its checksum does not match its content (damaged or incomplete)")
  }
  seek(con, store_header_bytes)
  # From here the bytes are as written; what follows checks that they
  # describe a store.
  if (!record %in% 0:2) invalid_store_file("its record mode is not 0, 1 or 2")
  members <- readBin(con, "integer", m, size = 4L, endian = "little")
  free <- readBin(con, "integer", capacity - m, size = 4L, endian = "little")
  slots <- c(members, free)
  if (anyNA(slots) || any(slots < 1L | slots > capacity)) {
    invalid_store_file("a slot number lies outside the capacity")
  }
  if (anyDuplicated(slots)) {
    invalid_store_file("a slot is listed twice among the members and free slots")
  }
  relationships <- read_relationships(con, m, layout)
  gone <- if (record == 2L) {
    read_gone_names(con, gone_count, gone_bytes)
  } else {
    read_gone_keys(con, gone_count, gone_bytes)
  }
  list(capacity = capacity, record = record, members = members, free = free,
       relationships = relationships, gone = gone)
}

check_signature <- function(header, size) {
  if (length(header) >= 2L && identical(header[1:2], as.raw(c(0x1f, 0x8b))) ||
      length(header) >= 3L && identical(rawToChar(header[1:3]), "BZh") ||
      length(header) >= 6L && identical(header[1:6], as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0))) ||
      length(header) >= 2L && rawToChar(header[1:2]) %in% c("X\n", "A\n", "B\n")) {
    invalid_store_file(paste(
      "it looks like an .rds file from an earlier version of kinwise;",
      "write the store again with this version"))
  }
  if (length(header) < length(store_magic) ||
      !identical(header[seq_along(store_magic)], store_magic)) {
    invalid_store_file("it does not start with the kinwise store signature")
  }
  if (length(header) < store_header_bytes) {
    invalid_store_file("it is shorter than its header")
  }
}

# The members' matrix, read a block of columns at a time and checked as it
# comes: finite, diagonal from 1 to 2, other entries from 0 to 2, and (when
# kept in full) symmetric within the tolerance restore() allows.
read_relationships <- function(con, m, layout) {
  A <- matrix(0, m, m)
  if (m == 0L) return(A)
  # Small blocks: the reader's only large allocation is the matrix itself.
  b <- column_block(m, limit = 1e6)
  for (start in seq.int(1L, m, by = b)) {
    J <- seq.int(start, min(m, start + b - 1L))
    n <- if (layout == layout_upper) sum(as.numeric(J)) else as.numeric(m) * length(J)
    values <- readBin(con, "double", n, size = 8L, endian = "little")
    if (length(values) != n) invalid_store_file("it ends early")
    if (!all(is.finite(values))) invalid_store_file("a relationship is not finite")
    if (any(values < 0 | values > 2)) {
      invalid_store_file("a relationship lies outside 0 to 2")
    }
    if (layout == layout_upper) {
      ends <- cumsum(as.numeric(J))
      if (any(values[ends] < 1)) invalid_store_file("a diagonal entry lies below 1")
      at <- 0
      for (j in J) {
        column <- values[at + seq_len(j)]
        A[seq_len(j), j] <- column
        A[j, seq_len(j)] <- column
        at <- at + j
      }
    } else {
      A[, J] <- values
      if (any(A[cbind(J, J)] < 1)) invalid_store_file("a diagonal entry lies below 1")
    }
    rm(values)
    # Left to itself, R lets garbage grow to a fraction of the heap, which
    # here holds the whole matrix; a young-generation collection per block
    # keeps the reader's memory at the matrix and one block.
    invisible(gc(full = FALSE))
  }
  if (layout == layout_full) {
    for (start in seq.int(1L, m, by = b)) {
      J <- seq.int(start, min(m, start + b - 1L))
      if (any(abs(A[, J, drop = FALSE] - t(A[J, , drop = FALSE])) > 1e-10)) {
        invalid_store_file("the relationships are not symmetric")
      }
    }
  }
  A
}

read_gone_keys <- function(con, count, bytes) {
  if (bytes != 8 * count) invalid_store_file("the removed keys do not fill their section")
  keys <- readBin(con, "raw", bytes)
  if (count == 0L) return(keys)
  halves <- matrix(readBin(keys, "integer", 2L * count, size = 4L, endian = "little"), 2L)
  if (any(halves[1, ] == 0L & halves[2, ] == 0L)) {
    invalid_store_file("a removed key is zero")
  }
  if (anyDuplicated(paste(halves[1, ], halves[2, ]))) {
    invalid_store_file("a removed key is listed twice")
  }
  keys
}

read_gone_names <- function(con, count, bytes) {
  lengths <- readBin(con, "integer", count, size = 4L, endian = "little")
  if (anyNA(lengths) || any(lengths < 0L) ||
      4 * as.numeric(count) + sum(as.numeric(lengths)) != bytes) {
    invalid_store_file("the removed identities do not fill their section")
  }
  texts <- readBin(con, "raw", bytes - 4 * count)
  if (any(texts == as.raw(0))) invalid_store_file("a removed identity holds a zero byte")
  if (count == 0L) return(character(0))
  joined <- rawToChar(texts)
  Encoding(joined) <- "bytes"
  ends <- cumsum(as.numeric(lengths))
  names <- substring(joined, ends - lengths + 1, ends)
  Encoding(names) <- "UTF-8"
  if (!all(validUTF8(names))) invalid_store_file("a removed identity is not valid UTF-8")
  if (anyDuplicated(names)) invalid_store_file("a removed identity is listed twice")
  names
}

# ---- rebuilding -------------------------------------------------------------

# A new store hands out slots 1, 2, ...; taking the slots it needs and
# releasing them in a chosen order sets up its free stack, so that restore()
# puts every member back in its own slot and leaves the saved free order.
build_store <- function(saved) {
  capacity <- saved$capacity
  store <- methods::new(RelStore, capacity, saved$record)
  free <- saved$free
  # Slots never handed out sit at the bottom of a new store's stack already.
  untouched <- 0L
  while (untouched < length(free) && free[untouched + 1L] == capacity - untouched) {
    untouched <- untouched + 1L
  }
  taken <- capacity - untouched
  if (taken > 0L) {
    store$add(rep(NA_integer_, taken), rep(NA_integer_, taken))
    store$remove(c(free[seq_len(length(free) - untouched) + untouched],
                   rev(saved$members)), character(0))
  }
  given <- store$restore(saved$relationships)
  if (!identical(given, saved$members)) {
    stop("internal error: restored members did not get their slots", call. = FALSE)
  }
  load_gone_in_order(store, saved$gone)
  store
}

load_gone_in_order <- function(store, gone) {
  if (is.character(gone)) {
    store$load_gone(gone)
  } else if (length(gone)) {
    for (chunk in key_load_plan(gone)) store$load_gone(chunk)
  }
}
