# Which slots of a store hold members, and in which order the free ones will
# be handed out. The store can only tell, slot by slot, whether a slot holds
# a member, so R follows the free stack itself: every call that changes the
# slots goes through the package's `$` (add, remove, restore, prepare,
# copy_from), and each of them moves the same slots as the store does:
#
# - a new store hands out slots 1, 2, 3, ...: its stack is capacity:1, the
#   last element on top;
# - add() and restore() take slots from the top, in order;
# - remove() puts the released slots on top, the last one released on top;
# - growth to N slots puts the new slots below the old free ones, N first.
#
# The tracker is checked against the store before it is used (number of
# members and capacity, then every tracked member with a few bulk get()
# calls); when it cannot be trusted the slots are probed instead.

# Trackers of live stores by pointer address, so that copy_from(), which
# gets only a pointer, can take over the tracker of its source.
tracker_registry <- new.env(parent = emptyenv())

store_tracker <- function(store) {
  get0(".slot_tracker", envir = as.environment(store), inherits = FALSE)
}

start_tracking <- function(store) {
  if (!is_valid_pointer(store_pointer(store))) {
    return(invisible(NULL))
  }
  capacity <- native_method(store, "capacity")()
  empty <- native_method(store, "size")() == 0L
  new_tracker(store, capacity, seq.int(capacity, 1L), valid = empty, exact = empty)
}

new_tracker <- function(store, capacity, free, valid, exact) {
  tracker <- new.env(parent = emptyenv())
  set_tracker(tracker, capacity, free, valid, exact)
  assign(".slot_tracker", tracker, envir = as.environment(store))
  pointer <- store_pointer(store)
  key <- format(pointer)
  assign(key, tracker, envir = tracker_registry)
  reg.finalizer(pointer, forget_tracker(key, tracker))
  invisible(tracker)
}

forget_tracker <- function(key, tracker) {
  function(pointer) {
    if (identical(get0(key, envir = tracker_registry, inherits = FALSE), tracker)) {
      rm(list = key, envir = tracker_registry)
    }
  }
}

# The free stack is tracker$free[1:top], its top last; entries above `top`
# are spare room, so that taking and releasing slots does not copy it.
set_tracker <- function(tracker, capacity, free, valid, exact) {
  tracker$capacity <- capacity
  tracker$free <- free
  tracker$top <- length(free)
  tracker$valid <- valid
  tracker$exact <- valid && exact
}

free_stack <- function(tracker) tracker$free[seq_len(tracker$top)]

invalidate <- function(tracker) {
  tracker$valid <- FALSE
  tracker$exact <- FALSE
  invisible(NULL)
}

# Runs one native call that may change the slots and follows it in the
# tracker; `arg` is the slot vector of remove() or the pointer of copy_from().
tracked_call <- function(store, op, call, arg = NULL) {
  env <- as.environment(store)
  tracker <- get0(".slot_tracker", envir = env, inherits = FALSE)
  if (is.null(tracker) || (!tracker$valid && op != "copy_from")) {
    return(call())
  }
  done <- FALSE
  on.exit(if (!done) after_failure(store, env, tracker, op, arg))
  returned <- withVisible(call())
  done <- TRUE
  capacity <- native_method(store, "capacity", env)()
  switch(op,
    add = , restore = {
      grow_tracker(tracker, capacity)
      take_slots(tracker, returned$value)
    },
    prepare = grow_tracker(tracker, capacity),
    remove = release_slots(tracker, arg),
    copy_from = copy_tracker(tracker, arg)
  )
  check_tracker(tracker, capacity, native_method(store, "size", env)())
  if (returned$visible) returned$value else invisible(returned$value)
}

# A failed call leaves the store as it was, but a copy_from() that failed
# after it began to copy, or a store that changed anyway, cannot be followed.
after_failure <- function(store, env, tracker, op, arg) {
  if (op == "copy_from" && typeof(arg) == "externalptr" &&
      !is.null(get0(format(arg), envir = tracker_registry, inherits = FALSE))) {
    invalidate(tracker)
  }
  check_tracker(tracker, native_method(store, "capacity", env)(),
                native_method(store, "size", env)())
}

check_tracker <- function(tracker, capacity, size) {
  if (tracker$valid && (capacity != tracker$capacity || size != capacity - tracker$top)) {
    invalidate(tracker)
  }
}

grow_tracker <- function(tracker, capacity) {
  if (!tracker$valid || capacity == tracker$capacity) {
    return()
  }
  if (capacity < tracker$capacity) {
    return(invalidate(tracker))
  }
  free <- c(seq.int(capacity, tracker$capacity + 1L), free_stack(tracker))
  set_tracker(tracker, capacity, free, TRUE, tracker$exact)
}

take_slots <- function(tracker, slots) {
  if (!tracker$valid) {
    return()
  }
  n <- length(slots)
  top <- tracker$top
  if (tracker$exact) {
    if (n <= top && identical(tracker$free[top + 1L - seq_len(n)], slots)) {
      tracker$top <- top - n
      return()
    }
    tracker$exact <- FALSE
  }
  free <- free_stack(tracker)
  at <- match(slots, free)
  if (anyNA(at) || anyDuplicated(at)) {
    return(invalidate(tracker))
  }
  set_tracker(tracker, tracker$capacity, if (n) free[-at] else free, TRUE, FALSE)
}

# Released slots go on top in order. A slot the store accepted as a member is
# not on the stack unless the tracker is wrong already, which the store's
# count or confirmed_members() then shows.
release_slots <- function(tracker, slots) {
  if (!tracker$valid) {
    return()
  }
  slots <- as.integer(slots[!is.na(slots)])
  top <- tracker$top
  free <- tracker$free
  tracker$free <- NULL                   # so that `free` is changed in place
  free[top + seq_along(slots)] <- slots
  tracker$free <- free
  tracker$top <- top + length(slots)
}

copy_tracker <- function(tracker, other) {
  source <- if (typeof(other) == "externalptr") {
    get0(format(other), envir = tracker_registry, inherits = FALSE)
  }
  if (identical(source, tracker)) {
    return()
  }
  if (is.null(source)) {
    return(invalidate(tracker))
  }
  set_tracker(tracker, source$capacity, free_stack(source), source$valid, source$exact)
}

# The tracked members, if the store confirms them: as many as it holds, and
# each of them a member (get() fails on the first slot that is not).
confirmed_members <- function(store) {
  tracker <- store_tracker(store)
  if (is.null(tracker) || !tracker$valid) {
    return(NULL)
  }
  capacity <- native_method(store, "capacity")()
  if (capacity != tracker$capacity) {
    return(invalidate(tracker))
  }
  occupied <- rep(TRUE, capacity)
  occupied[free_stack(tracker)] <- FALSE
  members <- which(occupied)
  get <- native_method(store, "get")
  confirmed <- length(members) == native_method(store, "size")() &&
    all(vapply(split(members, (seq_along(members) - 1L) %/% 32L), function(block) {
      tryCatch({
        get(block, 0L)
        TRUE
      }, error = function(e) FALSE)
    }, TRUE))
  if (!confirmed) {
    return(invalidate(tracker))
  }
  members
}

relstore_slots <- function(store) {
  check_store(store)
  members <- confirmed_members(store)
  if (is.null(members)) {
    members <- probe_members(store)
    capacity <- native_method(store, "capacity")()
    free <- setdiff(seq.int(capacity, 1L), members)
    tracker <- store_tracker(store)
    if (is.null(tracker)) {
      new_tracker(store, capacity, free, valid = TRUE, exact = FALSE)
    } else {
      set_tracker(tracker, capacity, free, valid = TRUE, exact = FALSE)
    }
  }
  members
}

# The free slots in the order in which the next add() calls would hand them
# out (after them, growth adds capacity + 1, capacity + 2, ...); NULL when
# the order is not known, as after copy_from() of a store the package did not
# follow or a call that bypassed the package's `$`.
relstore_free_order <- function(store) {
  check_store(store)
  if (is.null(confirmed_members(store)) || !store_tracker(store)$exact) {
    return(NULL)
  }
  rev(free_stack(store_tracker(store)))
}

# get() names the first slot that holds no member, so a run of members costs
# one call, and each free slot below the last member one failing call.
probe_members <- function(store) {
  get <- native_method(store, "get")
  capacity <- native_method(store, "capacity")()
  size <- native_method(store, "size")()
  members <- integer(0)
  start <- 1L
  block <- 256L
  while (start <= capacity && length(members) < size) {
    candidates <- seq.int(start, min(capacity, start + block - 1L))
    failed <- tryCatch({
      get(candidates, 0L)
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
