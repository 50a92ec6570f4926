# Which ids are in a store's record of identities that left. The store only
# answers "some of these left" (prepare() refuses them), so a small scratch
# store holding the same record is asked a block of ids at a time, and one
# id at a time within a block it refuses: the cost is in proportion to the
# ids and the record, never to the square of anything.

gone_among <- function(store, ids) {
  gone_in_record(store$remember(), store$gone(), ids)
}

gone_in_record <- function(record, gone, ids) {
  ids <- ids[!is.na(ids)]
  if (!length(ids) || record == 0L || !length(gone)) {
    return(character(0))
  }
  if (record == 2L) {
    return(ids[enc2utf8(ids) %in% gone])
  }
  # prepare() of at most `block` ids on a store with `block` free slots
  # never grows it.
  block <- 256L
  scratch <- methods::new(RelStore, block, record)
  load_gone_in_order(scratch, gone)
  prepare <- native_method(scratch, "prepare")
  refused <- function(x) {
    tryCatch({
      prepare(x)
      FALSE
    }, error = function(e) TRUE)
  }
  found <- character(0)
  for (start in seq(1, length(ids), by = block)) {
    part <- ids[seq.int(start, min(length(ids), start + block - 1))]
    if (refused(part)) found <- c(found, part[vapply(part, refused, TRUE)])
  }
  found
}
