# write_relstore() and read_relstore(): a store kept in a file.

write_relstore <- function(store, file) {
  check_store(store)
  slots <- relstore_slots(store)
  saved <- list(
    format = "kinwise RelStore", version = 1L,
    capacity = store$capacity(), record = store$remember(),
    slots = slots, relationships = store$get(slots, 0L), gone = store$gone()
  )
  saveRDS(saved, file)
  invisible(file)
}

is_saved_store <- function(saved) {
  if (!is.list(saved) || !identical(saved$format, "kinwise RelStore")) {
    return(FALSE)
  }
  capacity <- saved$capacity
  slots <- saved$slots
  relationships <- saved$relationships
  is.integer(capacity) && length(capacity) == 1 && !is.na(capacity) && capacity >= 1 &&
    is.integer(saved$record) && length(saved$record) == 1 && saved$record %in% 0:2 &&
    is.integer(slots) && !anyNA(slots) && all(slots >= 1L & slots <= capacity) &&
    !anyDuplicated(slots) &&
    is.matrix(relationships) && is.double(relationships) &&
    identical(dim(relationships), rep(length(slots), 2L)) &&
    (is.raw(saved$gone) || is.character(saved$gone))
}

read_relstore <- function(file) {
  saved <- readRDS(file)
  if (!is_saved_store(saved)) {
    stop("file does not hold a RelStore written by write_relstore()", call. = FALSE)
  }
  store <- methods::new(RelStore, saved$capacity, saved$record)
  slots <- saved$slots
  if (length(slots)) {
    # Restoring into a fresh store hands out slots 1, 2, ...; placeholder
    # members fill the gaps and leave again, so every member keeps its slot.
    extent <- max(slots)
    placeholders <- setdiff(seq_len(extent), slots)
    if (length(placeholders) || !identical(slots, seq_len(extent))) {
      full <- diag(1, extent)
      full[slots, slots] <- saved$relationships
      store$restore(full)
    } else {
      store$restore(saved$relationships)
    }
    if (length(placeholders)) {
      store$remove(rev(placeholders), character(0))
    }
  }
  store$load_gone(saved$gone)
  store
}
