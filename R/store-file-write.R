# Writing a store file: the bytes go to a temporary file beside the target
# and are hashed from memory as they go; the file is renamed over the
# target once it is complete and its length checked.

# `put` writes one vector to the connection; tests swap it for one that
# fails part-way, as a full disk would, and `space` for a disk without room.
# Stores of more than sqrt(whole_limit) members are written a block of
# columns at a time.
write_store_file <- function(store, file, put = put_bytes, whole_limit = 2^27,
                             slot_ids = NULL, random_state = NULL, member_order = NULL,
                             space = free_bytes) {
  target <- write_target(file)
  temp <- tempfile(pattern = paste0(".", basename(target), "-"), tmpdir = dirname(target))
  # Whatever stops the write (an error, an interrupt), the target is left
  # as it was and the partial file goes.
  on.exit(unlink(temp))
  failed <- function(e) {
    if (inherits(e, "kinwise_unwritable")) stop(e)
    # R says only "problem writing to connection"; the partial file still
    # holds its bytes, so a full disk shows as (almost) no room left.
    if (isTRUE(space(dirname(target)) < 2^16)) {
      stop(sprintf("could not write store file '%s': no space is left on its disk (%s)",
                   file, if (file.exists(target)) "the old file is kept" else "nothing was written"),
           call. = FALSE)
    }
    stop(sprintf("could not write store file '%s': %s", file, conditionMessage(e)),
         call. = FALSE)
  }
  tryCatch({
    content <- store_content(store, whole_limit)
    if (!is.null(member_order)) {
      if (!identical(sort(member_order), content$members)) {
        stop("internal error: the order of the members does not list the members", call. = FALSE)
      }
      content$members <- member_order
    }
    if (!is.null(slot_ids)) content$ids <- enc2utf8(slot_ids[content$members])
    content$random_state <- random_state
    written <- write_store_body(content, temp, layout_upper, put)
    if (identical(written, "asymmetric")) {
      # A store restored from a matrix whose mirror entries differ slightly
      # is kept in full so that it reads back exactly.
      write_store_body(content, temp, layout_full, put)
    }
  }, error = failed, warning = failed)
  if (!suppressWarnings(file.rename(temp, target))) {
    stop(sprintf("could not write store file '%s': cannot replace it", file), call. = FALSE)
  }
}

put_bytes <- function(x, con) writeBin(x, con, endian = "little")

# Bytes free for an ordinary user in the file system of `dir`; NA where df
# cannot tell.
free_bytes <- function(dir) {
  if (.Platform$OS.type != "unix" || !nzchar(Sys.which("df"))) {
    return(NA_real_)
  }
  out <- tryCatch(suppressWarnings(system2("df", c("-Pk", shQuote(dir)), stdout = TRUE,
                                           stderr = FALSE)),
                  error = function(e) character(0))
  if (length(out) < 2L) {
    return(NA_real_)
  }
  fields <- strsplit(trimws(out[length(out)]), " +")[[1L]]
  if (length(fields) < 4L) {
    return(NA_real_)
  }
  1024 * suppressWarnings(as.numeric(fields[4L]))
}

# Everything the file holds but the relationships, which are fetched while
# writing.
store_content <- function(store, whole_limit) {
  order <- relstore_slot_order(store)
  list(store = store, capacity = store$capacity(), record = store$remember(),
       members = order$members, free = order$free, gone = store$gone(),
       whole_limit = whole_limit)
}

# Writes the whole file to `path`; returns "asymmetric" (leaving a partial
# file) when the upper triangle alone would not give the store back exactly.
write_store_body <- function(content, path, layout, put) {
  m <- length(content$members)
  gone <- content$gone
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
  sink <- new_sink(con, put, path)
  on.exit({
    sink_close(sink)
    close(con)
  })
  ids <- content$ids
  random_state <- content$random_state
  extended <- !is.null(ids) || !is.null(random_state)
  if (!is.null(ids)) {
    id_lengths <- nchar(ids, type = "bytes")
    id_bytes <- 4 * length(ids) + sum(as.numeric(id_lengths))
  }
  sink_write(sink, store_magic)
  sink_write(sink, as.integer(c(if (extended) 2L else 1L, content$capacity, content$record,
                                m, layout, gone_count)))
  sink_write(sink, as.double(gone_bytes))
  if (extended) {
    sink_write(sink, as.integer(c(
      (if (!is.null(ids)) holds_ids else 0L) +
        (if (!is.null(random_state)) holds_random_state else 0L),
      length(random_state))))
    sink_write(sink, as.double(if (is.null(ids)) 0 else id_bytes))
  }
  sink_write(sink, as.integer(content$members))
  sink_write(sink, as.integer(content$free))
  if (!write_relationships(content, layout, sink)) return("asymmetric")
  if (is.character(gone)) {
    sink_write(sink, as.integer(gone_lengths))
    sink_write(sink, charToRaw(paste(gone, collapse = "")))
  } else {
    sink_write(sink, gone)
  }
  if (!is.null(ids)) {
    sink_write(sink, as.integer(id_lengths))
    sink_write(sink, charToRaw(paste(ids, collapse = "")))
  }
  if (!is.null(random_state)) sink_write(sink, random_state)
  body <- sink$bytes
  put(sink_checksum(sink), con)
  on.exit()
  close(con)
  if (!identical(file.size(path), body + store_checksum_bytes)) {
    stop("the file system did not take every byte (is the disk full?)", call. = FALSE)
  }
  "written"
}

# ---- bytes on their way to the file ------------------------------------------

# Values are written as they come; the 16 MiB pieces the checksum is made
# of are hashed as soon as they are complete, read back by digest() while
# they are still in the system's cache, so the values are never copied into
# raw vectors in R (past the offsets digest() takes, through a second
# connection).
new_sink <- function(con, put, path) {
  sink <- new.env(parent = emptyenv())
  sink$con <- con
  sink$put <- put
  sink$path <- path
  sink$bytes <- 0
  sink$hashed <- 0
  sink$sums <- list()
  sink$hash_con <- NULL
  sink
}

sink_write <- function(sink, values) {
  sink$put(values, sink$con)
  sink$bytes <- sink$bytes + length(values) * switch(typeof(values), raw = 1, integer = 4, 8)
  if (sink$bytes - sink$hashed >= checksum_piece) sink_hash(sink, whole_pieces = TRUE)
  invisible()
}

sink_hash <- function(sink, whole_pieces) {
  flush(sink$con)
  while (sink$bytes - sink$hashed >= if (whole_pieces) checksum_piece else 1) {
    hash_next_piece(sink, sink$path, min(checksum_piece, sink$bytes - sink$hashed),
                    short = function() {
                      stop("the file system did not take every byte (is the disk full?)",
                           call. = FALSE)
                    })
  }
}

sink_checksum <- function(sink) {
  sink_hash(sink, whole_pieces = FALSE)
  sink_close(sink)
  xxhash64(unlist(sink$sums))
}

sink_close <- function(sink) {
  if (!is.null(sink$hash_con)) close(sink$hash_con)
  sink$hash_con <- NULL
}

# ---- relationships ------------------------------------------------------------

unwritable <- function(what) {
  stop(structure(class = c("kinwise_unwritable", "error", "condition"), list(
    message = paste0("store holds ", what, "; it cannot be written"), call = NULL)))
}

# Writes the members' relationships in file order; FALSE when a mirror
# pair differs and the layout is the upper triangle.
write_relationships <- function(content, layout, sink) {
  m <- length(content$members)
  if (m == 0L) return(TRUE)
  if (layout == layout_upper) return(stream_upper(content, sink))
  if (as.numeric(m)^2 <= content$whole_limit) {
    A <- content$store$get(content$members, 0L)
    emit_columns(A, 1L, A[seq_len(m) * (m + 1) - m], sink)
    return(TRUE)
  }
  content$diagonal <- store_diagonal(content$store, content$members)
  stream_column_blocks(content, sink)
}

# The upper triangle, a checksum piece of entries at a time (fewer with a
# small `whole_limit`), packed by the store itself: only one piece is held
# beside the store. The diagonal entries of the columns written so far are
# kept for the check of the others.
stream_upper <- function(content, sink) {
  members <- content$members
  m <- length(members)
  get <- native_method(content$store, "get")
  old <- options(kinwise.store_upper_from = NULL)
  on.exit(options(old))
  piece <- max(1, min(checksum_piece / 8, content$whole_limit))
  diagonal <- numeric(m)
  j0 <- 1L
  while (j0 <= m) {
    # Columns j0 to j1 hold about `piece` entries, at least one column.
    j1 <- max(j0, min(m, upper_column((j0 - 1) * j0 / 2 + piece + 1) - 1L))
    options(kinwise.store_upper_from = j0)
    values <- get(members[seq_len(j1)], 0L)
    options(kinwise.store_upper_from = NULL)
    if (!isTRUE(attr(values, "mirrored"))) return(FALSE)
    attr(values, "mirrored") <- NULL
    cols <- seq.int(j0, j1)
    on_diagonal <- cumsum(cols)
    own <- values[on_diagonal]
    diagonal[cols] <- own
    # The others are checked with a value in range in the diagonal's place.
    values[on_diagonal] <- 0
    others <- c(min(values), max(values))
    values[on_diagonal] <- own
    if (!is.null(value_problem(own, seq_along(own))) ||
        !is.null(value_problem(others, integer(0)))) {
      unwritable(paste("relationships that no pedigree gives (diagonal outside 1 to 2",
                       "or others outside 0 to 2)"))
    }
    if (others[2] > 1) check_geometric_mean(values, on_diagonal, cols, diagonal)
    sink_write(sink, values)
    j0 <- j1 + 1L
  }
  TRUE
}

# Refuses a piece of the upper triangle (columns `cols`, their diagonal
# entries at `on_diagonal`) with a relationship above the geometric mean
# of its two diagonal entries.
check_geometric_mean <- function(values, on_diagonal, cols, diagonal) {
  big <- above_one(values)
  k <- findInterval(big - 1, on_diagonal) + 1L
  row <- big - c(0, on_diagonal)[k]
  if (exceeds_geometric_mean(values[big], diagonal[row], diagonal[cols[k]])) {
    unwritable("a relationship above the geometric mean of its two diagonal entries")
  }
}

# Writes the relationships of columns j0 to j0 + ncol(slab) - 1 of the
# members' matrix kept in full, `slab` holding all rows of those columns, a
# checksum piece at a time. Refuses values that the reader would refuse.
emit_columns <- function(slab, j0, diagonal, sink) {
  rows <- nrow(slab)
  first <- (j0 - 1) * rows + 1
  last <- (j0 + ncol(slab) - 1) * rows
  step <- checksum_piece / 8
  for (from in seq(first, last, by = step)) {
    to <- min(last, from + step - 1)
    at <- seq(from, to) - (j0 - 1) * rows
    values <- slab[at]
    k <- full_diagonal(from, to, rows)
    if (!is.null(value_problem(values, k * (rows + 1) + 1 - from + 1))) {
      unwritable(paste("relationships that no pedigree gives (diagonal outside 1 to 2",
                       "or others outside 0 to 2)"))
    }
    big <- above_one(values)
    if (length(big)) {
      spot <- at[big] - 1
      if (exceeds_geometric_mean(values[big], diagonal[spot %% rows + 1],
                                 diagonal[spot %/% rows + j0])) {
        unwritable("a relationship above the geometric mean of its two diagonal entries")
      }
    }
    sink_write(sink, values)
  }
}

# Members per block: a block of columns of the members' matrix holds at
# most `limit` doubles (32 MB by default), and so does get() on two blocks.
column_block <- function(m, limit = 4e6) {
  max(1L, min(m, as.integer(sqrt(limit) / 2), as.integer(limit %/% max(m, 1L))))
}

# The diagonal of the members' matrix, a block of members at a time.
store_diagonal <- function(store, members) {
  b <- column_block(length(members))
  unlist(lapply(seq.int(1L, length(members), by = b), function(s) {
    diag(store$get(members[seq.int(s, min(length(members), s + b - 1L))], 0L))
  }))
}

# For a store kept in full whose members' matrix is too large to hold
# beside it: each block of columns is gathered from get() on pairs of
# blocks of members, so beyond the store only one block of columns and one
# get() result are held.
stream_column_blocks <- function(content, sink) {
  store <- content$store
  members <- content$members
  m <- length(members)
  b <- column_block(m, limit = min(4e6, max(content$whole_limit, 16)))
  starts <- seq.int(1L, m, by = b)
  blocks <- lapply(starts, function(s) seq.int(s, min(m, s + b - 1L)))
  for (J in blocks) {
    slab <- matrix(0, m, length(J))
    for (I in blocks) {
      if (identical(I, J)) {
        slab[J, ] <- store$get(members[J], 0L)
      } else {
        both <- store$get(members[c(I, J)], 0L)
        slab[I, ] <- both[seq_along(I), length(I) + seq_along(J), drop = FALSE]
        rm(both)
      }
    }
    emit_columns(slab, J[1], content$diagonal, sink)
    rm(slab)
    invisible(gc(full = FALSE))   # no pile of dead blocks
  }
  TRUE
}

# ---- slots ------------------------------------------------------------------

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
