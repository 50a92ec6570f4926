record_modes <- c("nothing", "keys", "names")

relstore <- function(capacity = 100, record = "nothing") {
  if (!is.numeric(capacity) || length(capacity) != 1 || is.na(capacity) ||
      capacity < 1 || capacity > .Machine$integer.max || capacity != trunc(capacity)) {
    stop("capacity must be a whole number from 1 to 2147483647", call. = FALSE)
  }
  methods::new(RelStore, as.integer(capacity), record_code(record))
}

record_code <- function(record) choice_code(record, record_modes, "record")

# The address of a store's external pointer; NULL once the object was
# saved and read back, since the store lived in the old session's memory.
store_pointer <- function(store) {
  env <- as.environment(store)
  if (exists(".pointer", envir = env, inherits = FALSE)) get(".pointer", envir = env)
}

is_live_store <- function(store) {
  methods::is(store, "Rcpp_RelStore") && is_valid_pointer(store_pointer(store))
}

is_valid_pointer <- function(pointer) {
  typeof(pointer) == "externalptr" && !identical(pointer, methods::new("externalptr"))
}

stale_store_message <- paste(
  "this RelStore is no longer valid: a store does not survive saving and",
  "reloading R objects; use write_relstore() and read_relstore()"
)

# `$` for stores: a stale object gets a clear error instead of whatever the
# method closures cached in it would do with a null address.
relstore_dollar <- function(x, name) {
  what <- substitute(name)
  what <- if (is.symbol(what)) as.character(what) else name
  pointer <- store_pointer(x)
  if (!is.null(pointer) && !is_valid_pointer(pointer) && !startsWith(what, ".")) {
    # Nothing to release; the garbage collector calls this on such objects too.
    if (what == "finalize") {
      return(function() invisible(NULL))
    }
    stop(stale_store_message, call. = FALSE)
  }
  do.call(reference_dollar(), list(x, what))
}

reference_dollar <- local({
  method <- NULL
  function() {
    if (is.null(method)) method <<- methods::getMethod("$", "envRefClass")
    method
  }
})

check_store <- function(store, arg = "store") {
  if (!methods::is(store, "Rcpp_RelStore")) {
    stop(sprintf("%s must be a RelStore", arg), call. = FALSE)
  }
  if (!is_live_store(store)) {
    stop(sprintf("%s is not valid: a RelStore does not survive saving the R session; use write_relstore() and read_relstore()", arg),
         call. = FALSE)
  }
}

gone_count <- function(store) {
  saved <- store$gone()
  if (is.raw(saved)) length(saved) %/% 8L else length(saved)
}

show_relstore <- function(object) {
  if (!is_live_store(object)) {
    cat("<RelStore: not valid; a store does not survive saving the R session>\n")
    return(invisible(object))
  }
  cat(sprintf("<RelStore> %d members, capacity %d, records %s, %d gone identities\n",
              object$size(), object$capacity(), record_modes[object$remember() + 1L],
              gone_count(object)))
  invisible(object)
}

relstore_slots <- function(store) {
  check_store(store)
  capacity <- store$capacity()
  members <- integer(0)
  start <- 1L
  block <- 256L
  # get() names the first slot that holds no member, so free slots are
  # found without probing every slot alone.
  size <- store$size()
  while (start <= capacity && length(members) < size) {
    candidates <- seq.int(start, min(capacity, start + block - 1L))
    failed <- tryCatch({
      store$get(candidates, 0L)
      NA_integer_
    }, error = function(e) {
      as.integer(sub("^invalid or removed slot: ", "", conditionMessage(e)))
    })
    if (is.na(failed)) {
      members <- c(members, candidates)
      start <- candidates[length(candidates)] + 1L
    } else {
      members <- c(members, seq_len(failed - start) + start - 1L)
      start <- failed + 1L
    }
  }
  members
}
