record_modes <- c("nothing", "keys", "names")

relstore <- function(capacity = 100, record = "nothing") {
  if (!is.numeric(capacity) || length(capacity) != 1 || is.na(capacity) ||
      capacity < 1 || capacity > .Machine$integer.max || capacity != trunc(capacity)) {
    stop("capacity must be a whole number from 1 to 2147483647", call. = FALSE)
  }
  code <- record_code(record)
  check_capacity_memory(capacity)
  methods::new(RelStore, as.integer(capacity), code)
}

record_code <- function(record) choice_code(record, record_modes, "record")

# One array holds the capacity^2 doubles of the matrix; no process can hold
# more than half its address space in one array.
max_capacity <- function() 2^(4 * .Machine$sizeof.pointer - 2) - 1

check_capacity_memory <- function(capacity) {
  if (capacity > max_capacity()) {
    stop(sprintf(paste("capacity %s needs %s GB for its relationship matrix",
                       "(8 x capacity^2 bytes), more than one array can hold here;",
                       "the largest capacity is %s"),
                 format(capacity, scientific = FALSE),
                 format(8 * capacity^2 / 1e9, big.mark = ",", scientific = FALSE, digits = 3),
                 format(max_capacity(), scientific = FALSE)),
         call. = FALSE)
  }
}

# ---- the class, however R code obtained it ----

# Every store starts with its slots followed in R (see store-slots.R).
initialize_relstore <- function(.Object, ...) {
  if (...length() == 2L) check_constructor_capacity(..1)
  .Object <- methods::callNextMethod()
  start_tracking(.Object)
  .Object
}

# A capacity that R's conversion to an integer would change (1e10 becomes
# NA, 2.5 becomes 2); the module refuses the others itself.
check_constructor_capacity <- function(capacity) {
  if (is.numeric(capacity) && !is.factor(capacity) && length(capacity) == 1L &&
      !is.na(capacity) && capacity >= 1 &&
      (capacity > .Machine$integer.max || capacity != trunc(capacity))) {
    stop("capacity must be a whole number from 1 to 2147483647", call. = FALSE)
  }
}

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
  typeof(pointer) == "externalptr" && !identical(pointer, null_pointer())
}

null_pointer <- local({
  pointer <- NULL
  function() {
    if (is.null(pointer)) pointer <<- methods::new("externalptr")
    pointer
  }
})

# `new(RelStore)` without arguments gets a placeholder environment from
# Rcpp instead of a store's pointer.
is_placeholder <- function(store) is.environment(store_pointer(store))

stale_store_message <- paste(
  "this RelStore is no longer valid: a store does not survive saving and",
  "reloading R objects; use write_relstore() and read_relstore()"
)

placeholder_message <- paste(
  "this RelStore holds no store: it was made by new(RelStore) without",
  "arguments; create one with relstore(capacity, record)"
)

# The native methods, without the checks of the package's `$`; a method
# called once before is found in the object itself.
native_method <- function(store, name, env = as.environment(store)) {
  method <- get0(name, envir = env, inherits = FALSE)
  if (is.function(method)) method else do.call(reference_dollar(), list(store, name))
}

reference_dollar <- local({
  method <- NULL
  function() {
    if (is.null(method)) method <<- methods::getMethod("$", "envRefClass")
    method
  }
})

# `$` for stores: a stale object gets a clear error instead of whatever the
# method closures cached in it would do with a null address, and the
# methods that take slot numbers check them first.
relstore_dollar <- function(x, name) {
  what <- substitute(name)
  what <- if (is.symbol(what)) as.character(what) else name
  pointer <- store_pointer(x)
  if (!is.null(pointer) && !is_valid_pointer(pointer) && !startsWith(what, ".")) {
    # Nothing to release; the garbage collector calls this on such objects too.
    if (what == "finalize") {
      return(function() invisible(NULL))
    }
    stop(if (is.environment(pointer)) placeholder_message else stale_store_message,
         call. = FALSE)
  }
  method <- do.call(reference_dollar(), list(x, what))
  if (is.null(pointer) || !what %in% store_methods) {
    return(method)
  }
  wrap <- checked_methods[[what]]
  from_user_call(if (is.null(wrap)) method else wrap(x, method))
}

store_methods <- c("add", "remove", "get", "restore", "copy_from", "mark_gone", "gone",
                   "load_gone", "remember", "prepare", "size", "capacity")

# Errors of a store method name the user's call (`store$add(...)`), not the
# module's internals; their texts are the module's own.
from_user_call <- function(method) {
  function(...) {
    call <- sys.call()
    withCallingHandlers(method(...), error = function(e) {
      stop(simpleError(conditionMessage(e), call))
    })
  }
}

# Wrappers of the methods whose arguments R would silently convert. A call
# with the wrong number of arguments goes to the native method unchecked, so
# that it gets the module's own message.
checked_methods <- list(
  add = function(store, method) function(...) {
    if (...length() == 2L) {
      check_slot_numbers(..1, "mom")
      check_slot_numbers(..2, "dad")
    }
    tracked_call(store, "add", function() method(...))
  },
  remove = function(store, method) function(...) {
    if (...length() == 2L) {
      check_slot_numbers(..1, "slots")
      check_identities(..2, "ids")
    }
    tracked_call(store, "remove", function() method(...), if (...length() == 2L) ..1)
  },
  get = function(store, method) function(...) {
    if (...length() != 2L) {
      return(method(...))
    }
    check_slot_numbers(..1, "slots")
    # The packed pieces of the store file are asked for by an option that
    # only the writer sets.
    if (!is.null(getOption("kinwise.store_upper_from"))) {
      old <- options(kinwise.store_upper_from = NULL)
      on.exit(options(old))
    }
    method(..1, store_metric(..2))
  },
  mark_gone = function(store, method) function(...) {
    if (...length() == 1L) check_identities(..1, "ids")
    method(...)
  },
  restore = function(store, method) function(...) {
    tracked_call(store, "restore", function() method(...))
  },
  prepare = function(store, method) function(...) {
    if (...length() == 1L) check_identities(..1, "ids")
    tracked_call(store, "prepare", function() method(...))
  },
  copy_from = function(store, method) function(...) {
    tracked_call(store, "copy_from", function() method(...), if (...length() == 1L) ..1)
  }
)

# Slot numbers reach the store as R integers; refuse every value that the
# conversion would change (NA stays NA: an unknown parent, a skipped slot).
check_slot_numbers <- function(x, arg) {
  what <- if (is.factor(x)) {
    "a factor"
  } else {
    switch(typeof(x),
      logical = if (!all(is.na(x))) "TRUE or FALSE",
      raw = "raw values",
      complex = "complex values",
      character = "text",
      list = "a list",
      closure = , builtin = , special = "a function",
      environment = "an environment",
      symbol = "a symbol",
      S4 = "an S4 object",
      "NULL" = "NULL",
      double = {
        bad <- which(is.nan(x) | (!is.na(x) & (abs(x) > .Machine$integer.max | x != trunc(x))))
        if (length(bad)) {
          value <- x[bad[1]]
          paste0(format(value, digits = 15),
                 if (is.finite(value) && value == trunc(value)) " (beyond the integer range)")
        }
      },
      NULL)
  }
  if (!is.null(what)) {
    stop(sprintf("%s must hold slot numbers (whole numbers or NA), not %s", arg, what),
         call. = FALSE)
  }
}

# The metric of get(): a name as relatedness() takes it, or one whole number
# or NA, passed on as it is (codes other than 0 to 3, and NA, give the
# additive matrix); nothing that the conversion to one integer would change.
store_metric <- function(metric) {
  if (is.character(metric) && length(metric) == 1L && metric %in% metric_names) {
    return(metric_code(metric))
  }
  whole <- length(metric) == 1L && !is.object(metric) &&
    ((is.logical(metric) && is.na(metric)) ||
       (is.numeric(metric) && (is.na(metric) ||
                                 (abs(metric) <= .Machine$integer.max && metric == trunc(metric)))))
  if (!whole) {
    stop(paste("metric must be one of", paste0("\"", metric_names, "\"", collapse = ", "),
               "or one whole number (codes other than 0 to 3, and NA, give the additive matrix)"),
         call. = FALSE)
  }
  metric
}

# Identities become text: NA would be recorded as the text "NA", which
# then names a real animal called NA.
check_identities <- function(x, arg) {
  if (is.atomic(x) && anyNA(x)) {
    stop(sprintf("%s must not hold missing values (NA): give each identity as text", arg),
         call. = FALSE)
  }
}

check_store <- function(store, arg = "store") {
  if (!methods::is(store, "Rcpp_RelStore")) {
    stop(sprintf("%s must be a RelStore", arg), call. = FALSE)
  }
  if (is_placeholder(store)) {
    stop(sprintf("%s holds no store: it was made by new(RelStore) without arguments; create one with relstore(capacity, record)", arg),
         call. = FALSE)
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
  if (is_placeholder(object)) {
    cat("<RelStore: holds no store; made by new(RelStore) without arguments>\n")
    return(invisible(object))
  }
  if (!is_live_store(object)) {
    cat("<RelStore: not valid; a store does not survive saving the R session>\n")
    return(invisible(object))
  }
  cat(sprintf("<RelStore> %d members, capacity %d, records %s, %d gone identities\n",
              object$size(), object$capacity(), record_modes[object$remember() + 1L],
              gone_count(object)))
  invisible(object)
}
