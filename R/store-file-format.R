# The store file's format, shared by the writer and the reader: constants,
# the signature, the checksum, the order of the relationships and the
# values a pedigree can give.

store_magic <- as.raw(c(0x89, 0x4b, 0x57, 0x53, 0x0d, 0x0a, 0x1a, 0x0a))
store_format_version <- 2L
# Version 1 holds a store; version 2 adds to the header what follows the
# removed identities: the members' ids of a population and a random
# number state. A plain store is still written as version 1.
store_header_bytes <- 40
extended_header_bytes <- 56
holds_ids <- 1L
holds_random_state <- 2L
store_checksum_bytes <- 8
layout_upper <- 0L
layout_full <- 1L
checksum_piece <- 2^24

relationship_count <- function(m, layout) {
  m <- as.numeric(m)
  if (layout == layout_upper) m * (m + 1) / 2 else m * m
}

# ---- signature --------------------------------------------------------------

check_signature <- function(header, file) {
  compression <- compression_of(header)
  if (!is.na(compression)) {
    if (holds_r_data(file)) old_rds_file()
    invalid_store_file(sprintf("it is a %s-compressed file, not a saved store", compression))
  }
  if (length(header) >= 2L && rawToChar(header[1:2]) %in% c("X\n", "A\n", "B\n")) {
    old_rds_file()
  }
  if (length(header) < length(store_magic) ||
      !identical(header[seq_along(store_magic)], store_magic)) {
    invalid_store_file("it does not start with the kinwise store signature")
  }
  if (length(header) < store_header_bytes) {
    invalid_store_file("it is shorter than its header")
  }
}

old_rds_file <- function() {
  invalid_store_file(paste(
    "it looks like an .rds file from an earlier version of kinwise;",
    "write the store again with this version"))
}

compression_of <- function(header) {
  starts <- function(bytes) {
    length(header) >= length(bytes) && identical(header[seq_along(bytes)], bytes)
  }
  if (starts(as.raw(c(0x1f, 0x8b)))) return("gzip")
  if (starts(charToRaw("BZh"))) return("bzip2")
  if (starts(as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0)))) return("xz")
  NA_character_
}

# Whether a compressed file starts, once decompressed, as saveRDS() and
# save() files do. Only its first bytes are decompressed; nothing is
# deserialised.
holds_r_data <- function(file) {
  con <- gzfile(file, "rb")
  on.exit(close(con))
  first <- tryCatch(readBin(con, "raw", 3L), error = function(e) raw(0))
  starts <- function(text) {
    bytes <- charToRaw(text)
    length(first) >= length(bytes) && identical(first[seq_along(bytes)], bytes)
  }
  any(vapply(c("X\n", "A\n", "B\n", "RDX", "RDA", "RDB"), starts, logical(1)))
}

# ---- checksum ---------------------------------------------------------------

# XXH64 of the XXH64 values of the file's pieces of 16 MiB: digest() takes
# a file's length as a 32-bit integer, so a file is hashed a piece at a
# time, from memory as the bytes are written or read.
xxhash64 <- function(bytes, skip = 0, length = Inf) {
  hex <- digest::digest(bytes, algo = "xxhash64", serialize = FALSE, skip = skip,
                        length = length)
  as.raw(strtoi(substring(hex, seq(1, 15, 2), seq(2, 16, 2)), 16L))
}

# The same of `length` bytes of a file from byte `skip`, which digest()
# reads itself into a small buffer of its own; it takes the offset as an
# R integer.
xxhash64_file <- function(path, skip, length) {
  hex <- digest::digest(path, algo = "xxhash64", serialize = FALSE, file = TRUE,
                        skip = skip, length = length)
  as.raw(strtoi(substring(hex, seq(1, 15, 2), seq(2, 16, 2)), 16L))
}
file_offset_limit <- .Machine$integer.max

# Hashes the next `size` bytes of the file at `path` from `state$hashed`
# on, adding the piece's sum to `state$sums`; `short()` reports a file that
# holds fewer. Past the offsets digest() takes, the piece is read through
# a connection kept in `state$hash_con`.
hash_next_piece <- function(state, path, size, short) {
  if (state$hashed + size <= file_offset_limit) {
    if (file.size(path) < state$hashed + size) short()
    sum <- xxhash64_file(path, state$hashed, size)
  } else {
    if (is.null(state$hash_con)) {
      state$hash_con <- file(path, "rb")
      seek(state$hash_con, state$hashed)
    }
    piece <- readBin(state$hash_con, "raw", size)
    if (length(piece) != size) short()
    sum <- xxhash64(piece)
  }
  state$sums[[length(state$sums) + 1L]] <- sum
  state$hashed <- state$hashed + size
}

# ---- the order of the relationships ---------------------------------------

# Entries `first` to `last` (1-based, in file order) of the upper triangle
# of a matrix stored column by column (rows 1 to j of column j), as runs:
# for each column touched, its first row and the number of rows.
upper_runs <- function(first, last) {
  j0 <- upper_column(first)
  j1 <- upper_column(last)
  cols <- seq.int(j0, j1)
  start <- rep(1, length(cols))
  end <- as.numeric(cols)
  start[1] <- first - (j0 - 1) * j0 / 2
  end[length(cols)] <- last - (j1 - 1) * j1 / 2
  list(cols = cols, start = start, count = end - start + 1)
}

# The column of entry e: the smallest j with j (j + 1) / 2 >= e.
upper_column <- function(e) {
  j <- ceiling((sqrt(8 * e + 1) - 1) / 2)
  while (j * (j + 1) / 2 < e) j <- j + 1
  while (j > 1 && (j - 1) * j / 2 >= e) j <- j - 1
  j
}

# Positions in a column-major matrix with `rows` rows: runs of `count`
# positions from `from`, `by` apart. Integers while they fit.
run_positions <- function(from, count, by = 1) {
  if (!length(count)) return(integer(0))
  top <- max(from + (count - 1) * by)
  if (top <= .Machine$integer.max) {
    sequence(count, from = as.integer(from), by = as.integer(by))
  } else {
    rep(from, count) + (sequence(count) - 1) * by
  }
}

# The column-major positions, in a matrix with `rows` rows, of the runs of
# upper-triangle entries, and of their mirror images below the diagonal.
upper_positions <- function(runs, rows) {
  run_positions((runs$cols - 1) * rows + runs$start, runs$count)
}

mirror_positions <- function(runs, rows) {
  run_positions((runs$start - 1) * rows + runs$cols, runs$count, rows)
}

# Where the diagonal entries fall among the values of the runs.
upper_diagonal <- function(runs) {
  cumsum(runs$count)[runs$start + runs$count - 1 == runs$cols]
}

# The diagonal entries k (0-based) among entries `first` to `last` of a
# square matrix with `rows` rows, kept in full.
full_diagonal <- function(first, last, rows) {
  low <- ceiling((first - 1) / (rows + 1))
  high <- floor((last - 1) / (rows + 1))
  if (low > high) numeric(0) else seq(low, high)
}

# ---- values a pedigree gives ------------------------------------------------

# The first problem with a stretch of relationships, or NULL: finite,
# from 0 to 2, and at `diagonal` (positions within `values`) at least 1.
value_problem <- function(values, diagonal) {
  if (!length(values)) return(NULL)
  # min() and max() are NA or NaN when any value is, infinite when one is
  bounds <- c(min(values), max(values))
  if (anyNA(bounds) || any(is.infinite(bounds))) return("a relationship is not finite")
  if (bounds[1] < 0 || bounds[2] > 2) return("a relationship lies outside 0 to 2")
  if (length(diagonal) && any(values[diagonal] < 1)) return("a diagonal entry lies below 1")
  NULL
}

# A relationship no greater than 1 is within the geometric mean of two
# diagonal entries of at least 1; only larger ones need those entries.
above_one <- function(values) which(values > 1)

# Whether any relationship a_ij exceeds sqrt(a_ii a_jj), which no
# pedigree gives (the matrix is positive semidefinite). The margin covers rounding where a_ij equals the
# bound, as between offspring of a selfed inbred line.
exceeds_geometric_mean <- function(value, diagonal_row, diagonal_col) {
  length(value) > 0L && any(value > sqrt(diagonal_row * diagonal_col) + 1e-10)
}

geometric_problem <- "a relationship exceeds the geometric mean of the two diagonal entries"
