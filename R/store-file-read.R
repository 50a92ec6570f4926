# Reading a store file. The file is read once, front to back, in the
# pieces its checksum is made of: each piece is hashed as it arrives and
# its bytes go straight to where they belong. Beyond the signature, no
# header field is believed and no fault of the content reported before the
# checksum holds; nothing is built before every check has passed.

checksum_fault <- "its checksum does not match its content (damaged or incomplete)"

read_store_file <- function(file) {
  size <- file.size(file)
  con <- open_for_reading(file)
  on.exit(close(con))
  header <- readBin(con, "raw", store_header_bytes)
  check_signature(header, file)
  fields <- header_fields(header)
  if (identical(fields$version, 2L)) {
    header <- c(header, readBin(con, "raw", extended_header_bytes - store_header_bytes))
    if (length(header) < extended_header_bytes) invalid_store_file("it is shorter than its header")
    fields <- header_fields(header)
  }
  fault <- header_fault(fields, size)
  if (!is.null(fault)) {
    # A length that differs from the header's is a fault whichever is
    # damaged; a version or size is only reported when the file is intact.
    if (fault$kind != "length") {
      seek(con, 0)
      source <- new_source(con, size - store_checksum_bytes)
      on.exit(if (!is.null(source$hash_con)) close(source$hash_con), add = TRUE, after = FALSE)
      if (!checksum_holds(source)) {
        invalid_store_file(checksum_fault)
      }
    }
    invalid_store_file(fault$reason)
  }
  # A header that asks for more memory than there is, or a large file, is
  # believed only once the checksum holds: the checksum is computed a piece
  # at a time, and only then is anything of the header's sizes allocated.
  need <- store_memory(fields)
  verified <- FALSE
  if (size > large_file_bytes || need > memory_bytes()) {
    if (!file_checksum_holds(con, size)) invalid_store_file(checksum_fault)
    verified <- TRUE
    if (need > memory_bytes()) too_large_store(file, fields$capacity, need)
  }
  seek(con, 0)
  source <- new_source(con, size - store_checksum_bytes)
  on.exit(if (!is.null(source$hash_con)) close(source$hash_con), add = TRUE, after = FALSE)
  if (verified) source$hashed <- source$body
  source_take(source, fields$header_bytes)
  saved <- read_store_content(source, fields)
  if (!verified && !checksum_holds(source)) invalid_store_file(checksum_fault)
  if (!is.null(saved$fault)) invalid_store_file(saved$fault)
  saved
}

# Files beyond this size are hashed whole before they are read.
large_file_bytes <- 4 * checksum_piece

file_checksum_holds <- function(con, size) {
  seek(con, 0)
  source <- new_source(con, size - store_checksum_bytes)
  on.exit(if (!is.null(source$hash_con)) close(source$hash_con))
  checksum_holds(source)
}

# Bytes that reading and rebuilding a store need: the store's matrix, the
# members' matrix as read, and the slot table.
store_memory <- function(fields) {
  capacity <- as.numeric(fields$capacity)
  if (capacity > max_capacity()) {
    return(Inf)
  }
  8 * capacity^2 + 8 * as.numeric(fields$m)^2 + 4 * capacity
}

# Physical memory and swap where the system tells (Linux), else no limit
# beyond what one array can hold.
memory_bytes <- function() {
  total <- sum(meminfo_bytes(c("MemTotal", "SwapTotal")))
  if (is.na(total)) Inf else total
}

too_large_store <- function(file, capacity, need) {
  gb <- function(bytes) format(bytes / 1e9, big.mark = ",", digits = 3, scientific = FALSE)
  available <- memory_bytes()
  stop(sprintf(paste("file '%s' holds a store of capacity %s, whose relationships need %s GB,",
                     "more than %s"),
               file, format(capacity, scientific = FALSE),
               if (is.finite(need)) gb(need) else "more",
               if (is.finite(available)) sprintf("this computer's memory (%s GB)", gb(available))
               else "one array can hold here"),
       call. = FALSE)
}

header_fields <- function(header) {
  ints <- readBin(header[9:32], "integer", 6L, size = 4L, endian = "little")
  fields <- list(version = ints[1], capacity = ints[2], record = ints[3], m = ints[4],
                 layout = ints[5], gone_count = ints[6],
                 gone_bytes = readBin(header[33:40], "double", 1L, size = 8L,
                                      endian = "little"),
                 header_bytes = store_header_bytes, holds = 0L, random_count = 0L, id_bytes = 0)
  if (length(header) >= extended_header_bytes) {
    more <- readBin(header[41:48], "integer", 2L, size = 4L, endian = "little")
    fields$header_bytes <- extended_header_bytes
    fields$holds <- more[1]
    fields$random_count <- more[2]
    fields$id_bytes <- readBin(header[49:56], "double", 1L, size = 8L, endian = "little")
  }
  fields
}

# Whether the header describes a file of this length, checked before
# anything is allocated.
header_fault <- function(fields, size) {
  version <- fields$version
  fault <- function(kind, reason) list(kind = kind, reason = reason)
  if (is.na(version) || version < 1L) return(fault("version", "unknown format version"))
  if (version > store_format_version) {
    return(fault("version", sprintf(paste(
      "it has format version %d, newer than this version of kinwise reads (%d);",
      "update kinwise to read it"), version, store_format_version)))
  }
  f <- fields
  whole <- function(x) is.finite(x) && x >= 0 && x == trunc(x)
  counts <- c(f$capacity, f$record, f$m, f$layout, f$gone_count, f$holds, f$random_count)
  if (anyNA(counts) || f$capacity < 1L || f$m < 0L || f$m > f$capacity ||
      !f$layout %in% c(layout_upper, layout_full) || f$gone_count < 0L ||
      !whole(f$gone_bytes) || !f$holds %in% 0:3 || f$random_count < 0L ||
      !whole(f$id_bytes) ||
      (f$holds %/% holds_random_state == 0L && f$random_count != 0L) ||
      (f$holds %% 2L == 0L && f$id_bytes != 0) ||
      (f$holds %% 2L == 1L && f$id_bytes < 4 * as.numeric(f$m))) {
    return(fault("sizes", "its header gives impossible sizes"))
  }
  expected <- f$header_bytes + 4 * as.numeric(f$capacity) +
    8 * relationship_count(f$m, f$layout) + f$gone_bytes + f$id_bytes +
    4 * as.numeric(f$random_count) + store_checksum_bytes
  if (expected != size) {
    return(fault("length", sprintf(
      "its length (%.0f bytes) differs from the %.0f bytes its header gives", size, expected)))
  }
  NULL
}

# Reads everything after the header; the first fault of the content is
# kept, not raised, until the checksum is known.
read_store_content <- function(source, fields) {
  capacity <- fields$capacity
  m <- fields$m
  record <- fields$record
  fault <- if (!record %in% 0:2) "its record mode is not 0, 1 or 2"
  slots <- source_read(source, "integer", capacity, 4L)
  if (is.null(fault)) fault <- slot_fault(slots, capacity)
  read <- read_relationships(source, m, fields$layout, skip = !is.null(fault))
  if (is.null(fault)) fault <- read$fault
  gone <- NULL
  if (!is.null(fault) || !record %in% 0:2) {
    source_skip(source, fields$gone_bytes)
  } else if (record == 2L) {
    gone <- read_gone_names(source, fields$gone_count, fields$gone_bytes)
  } else {
    gone <- read_gone_keys(source, fields$gone_count, fields$gone_bytes)
  }
  if (is.null(fault) && !is.null(attr(gone, "fault"))) {
    fault <- attr(gone, "fault")
  }
  ids <- NULL
  if (fields$holds %% 2L == 1L) {
    ids <- read_texts(source, m, fields$id_bytes, "member id", "member ids")
    if (is.null(fault) && !is.null(attr(ids, "fault"))) fault <- attr(ids, "fault")
  }
  random_state <- if (fields$holds %/% holds_random_state == 1L) {
    source_read(source, "integer", fields$random_count, 4L)
  }
  list(capacity = capacity, record = record, members = slots[seq_len(m)],
       free = slots[seq_len(capacity - m) + m], relationships = read$A, gone = gone,
       ids = ids, random_state = random_state, fault = fault)
}

slot_fault <- function(slots, capacity) {
  if (anyNA(slots) || any(slots < 1L | slots > capacity)) {
    return("a slot number lies outside the capacity")
  }
  if (anyDuplicated(slots)) return("a slot is listed twice among the members and free slots")
  NULL
}

# ---- the file a piece at a time ---------------------------------------------

# The body of the file (all but the checksum) is read in any amounts and
# types through one connection, and hashed by digest() from the file in
# the pieces the checksum is made of, kept just ahead of the connection:
# each byte comes from the file once and from the system's cache once, and
# is never cut out of a raw vector in R (past the offsets digest() takes,
# the pieces are read through a second connection).
new_source <- function(con, body) {
  source <- new.env(parent = emptyenv())
  source$con <- con
  source$body <- body
  source$read <- 0           # bytes served
  source$hashed <- 0         # bytes hashed
  source$sums <- list()
  source$hash_con <- NULL
  source
}

# Hashes the pieces that hold the next `n` bytes.
source_ahead <- function(source, n) {
  want <- min(source$body, source$read + n)
  if (source$hashed >= want) return(invisible())
  path <- summary(source$con)$description
  while (source$hashed < want) {
    hash_next_piece(source, path, min(checksum_piece, source$body - source$hashed),
                    short = function() invalid_store_file("it ends early"))
  }
  invisible()
}

source_read <- function(source, what, n, size) {
  if (n == 0) return(vector(what, 0L))
  source_ahead(source, n * size)
  values <- readBin(source$con, what, n, size = size, endian = "little")
  if (length(values) != n) invalid_store_file("it ends early")
  source$read <- source$read + n * size
  values
}

source_take <- function(source, n) source_read(source, "raw", n, 1L)

source_skip <- function(source, n) {
  if (n == 0) return(invisible())
  source_ahead(source, n)
  seek(source$con, source$read + n)
  source$read <- source$read + n
  invisible()
}

# Hashes the rest of the body and compares with the stored checksum.
checksum_holds <- function(source) {
  source_ahead(source, source$body - source$read)
  if (!is.null(source$hash_con)) close(source$hash_con)
  source$hash_con <- NULL
  seek(source$con, source$body)
  stored <- readBin(source$con, "raw", store_checksum_bytes)
  identical(stored, xxhash64(unlist(source$sums)))
}

# ---- relationships ------------------------------------------------------------

# The members' matrix, filled as the pieces come: each entry of the upper
# triangle goes to its place and to its mirror's, and is checked (finite,
# diagonal from 1 to 2, others from 0 to 2, within the geometric mean of
# its two diagonal entries; kept in full, symmetric within the tolerance
# restore() allows). Beyond the matrix only a piece and its positions are
# held. With `skip` (or once a fault is found) the bytes are only hashed.
read_relationships <- function(source, m, layout, skip = FALSE) {
  total <- relationship_count(m, layout)
  A <- if (!skip) matrix(0, m, m)
  fault <- NULL
  waiting <- list(value = numeric(0), row = numeric(0), col = numeric(0))
  done <- 0
  step <- checksum_piece / 8
  while (done < total) {
    n <- min(step, total - done)
    from <- done + 1
    if (skip || !is.null(fault)) {
      source_skip(source, 8 * (total - done))
      break
    }
    values <- source_read(source, "double", n, 8L)
    done <- done + n
    if (layout == layout_upper) {
      runs <- upper_runs(from, done)
      on_diagonal <- upper_diagonal(runs)
      at <- upper_positions(runs, m)
      complete <- runs$cols[length(runs$cols)] -
        (runs$start[length(runs$start)] + runs$count[length(runs$count)] - 1 <
           runs$cols[length(runs$cols)])
    } else {
      at <- seq(from, done)
      on_diagonal <- full_diagonal(from, done, m) * (m + 1) + 1 - from + 1
      complete <- 0
    }
    fault <- value_problem(values, on_diagonal)
    if (!is.null(fault)) next
    A[at] <- values
    if (layout == layout_upper) A[mirror_positions(runs, m)] <- values
    big <- above_one(values)
    if (length(big)) {
      spot <- at[big] - 1
      row <- spot %% m + 1
      col <- spot %/% m + 1
      off <- row != col
      waiting <- list(value = c(waiting$value, values[big][off]),
                      row = c(waiting$row, row[off]), col = c(waiting$col, col[off]))
    }
    # Entries of complete columns have both diagonal entries in place.
    ready <- waiting$col <= complete & waiting$row <= complete
    if (any(ready)) {
      if (exceeds_geometric_mean(waiting$value[ready], A[waiting$row[ready] * (m + 1) - m],
                                 A[waiting$col[ready] * (m + 1) - m])) {
        fault <- geometric_problem
      }
      waiting <- lapply(waiting, function(x) x[!ready])
    }
    rm(values, at)
    # Left to itself, R lets garbage grow to a fraction of the heap, which
    # here holds the whole matrix; a collection after each piece keeps the
    # reader's memory at the matrix and one piece (at 10,000 members about
    # 65 MB instead of 360 MB, for about a fifth of the reading time).
    invisible(gc(full = FALSE))
  }
  if (is.null(fault) && !skip && m > 0L) fault <- final_fault(A, m, layout, waiting)
  list(A = A, fault = fault)
}

# Checks that need the whole matrix: the waiting geometric means, and the
# symmetry of a matrix kept in full.
final_fault <- function(A, m, layout, waiting) {
  if (layout == layout_full) {
    b <- column_block(m, limit = 1e6)
    for (start in seq.int(1L, m, by = b)) {
      J <- seq.int(start, min(m, start + b - 1L))
      if (any(abs(A[, J, drop = FALSE] - t(A[J, , drop = FALSE])) > 1e-10)) {
        return("the relationships are not symmetric")
      }
    }
  }
  if (exceeds_geometric_mean(waiting$value, A[waiting$row * (m + 1) - m],
                             A[waiting$col * (m + 1) - m])) {
    return(geometric_problem)
  }
  NULL
}

# ---- removed identities -------------------------------------------------------

# Each returns the identities, or a string with a "fault" attribute; counts
# are checked against the section's size before anything is allocated.
gone_fault <- function(reason) structure(NA_character_, fault = reason)

read_gone_keys <- function(source, count, bytes) {
  if (bytes != 8 * count) {
    source_skip(source, bytes)
    return(gone_fault("the removed keys do not fill their section"))
  }
  keys <- source_take(source, bytes)
  if (count == 0L) return(keys)
  halves <- matrix(readBin(keys, "integer", 2L * count, size = 4L, endian = "little"), 2L)
  if (any(halves[1, ] == 0L & halves[2, ] == 0L)) return(gone_fault("a removed key is zero"))
  if (anyDuplicated(paste(halves[1, ], halves[2, ]))) {
    return(gone_fault("a removed key is listed twice"))
  }
  keys
}

read_gone_names <- function(source, count, bytes) {
  read_texts(source, count, bytes, "removed identity", "removed identities")
}

# `count` texts saved as their byte lengths followed by their UTF-8 bytes.
read_texts <- function(source, count, bytes, one, many) {
  unfilled <- gone_fault(sprintf("the %s do not fill their section", many))
  if (4 * as.numeric(count) > bytes) {
    source_skip(source, bytes)
    return(unfilled)
  }
  lengths <- source_read(source, "integer", count, 4L)
  texts <- source_take(source, bytes - 4 * count)
  if (anyNA(lengths) || any(lengths < 0L) ||
      4 * as.numeric(count) + sum(as.numeric(lengths)) != bytes) {
    return(unfilled)
  }
  if (any(texts == as.raw(0))) return(gone_fault(sprintf("a %s holds a zero byte", one)))
  if (count == 0L) return(character(0))
  joined <- rawToChar(texts)
  Encoding(joined) <- "bytes"
  ends <- cumsum(as.numeric(lengths))
  names <- substring(joined, ends - lengths + 1, ends)
  Encoding(names) <- "UTF-8"
  if (!all(validUTF8(names))) return(gone_fault(sprintf("a %s is not valid UTF-8", one)))
  if (anyDuplicated(names)) return(gone_fault(sprintf("a %s is listed twice", one)))
  names
}

# ---- rebuilding -------------------------------------------------------------

# A new store hands out slots 1, 2, ...; taking the slots it needs and
# releasing them in a chosen order sets up its free stack, so that restore()
# puts every member back in its own slot and leaves the saved free order.
build_store <- function(saved) {
  capacity <- saved$capacity
  check_capacity_memory(capacity)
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
