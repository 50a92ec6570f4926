# population(): a RelStore whose members are named by ids instead of slot
# numbers. The population keeps, per slot, the id of the member in it (NA
# for a free slot) and a hashed environment from id to slot, so that a call
# costs lookups of its own ids only, not a pass over every member.

population <- function(capacity = 100, record = "names") {
  store <- relstore(capacity, record)
  new_population(store, rep(NA_character_, native_method(store, "capacity")()))
}

# A population around an existing store whose members carry the ids
# `slot_ids` (one element per slot, NA at the free ones).
population_from_store <- function(store, slot_ids) {
  check_store(store)
  capacity <- store$capacity()
  if (!is.character(slot_ids) || length(slot_ids) != capacity) {
    stop(sprintf("slot_ids must be a character vector with one element per slot (%d)",
                 capacity), call. = FALSE)
  }
  slot_ids <- enc2utf8(as.vector(slot_ids))
  named <- which(!is.na(slot_ids))
  if (!identical(named, relstore_slots(store))) {
    stop("slot_ids must hold an id at every member's slot and NA at every free slot",
         call. = FALSE)
  }
  check_new_ids(slot_ids[named], "slot_ids")
  new_population(store, slot_ids)
}

# The id in every slot of the population's store, NA at free slots.
population_slot_ids <- function(pop) {
  check_population(pop)
  state <- population_state(pop)
  follow_store(state)
  state$ids
}

check_population <- function(pop, arg = "pop") {
  if (!inherits(pop, "kinwise_population")) {
    stop(sprintf("%s must be a population", arg), call. = FALSE)
  }
}

population_state <- function(pop) get(".state", envir = pop, inherits = FALSE)

new_population <- function(store, slot_ids) {
  state <- new.env(parent = emptyenv())
  state$store <- store
  # The store's own methods, called without the checks of its `$`: the
  # population hands them only slot numbers it holds.
  state$pointer <- store_pointer(store)
  state$native <- lapply(stats::setNames(nm = c("add", "remove", "get", "prepare", "size",
                                                "capacity")),
                         function(name) native_method(store, name))
  state$ids <- slot_ids
  build_index(state)

  pop <- new.env(parent = emptyenv())
  pop$store <- store
  pop$add <- function(id, dam = NA, sire = NA) population_add(state, id, dam, sire)
  pop$remove <- function(id) population_remove(state, id)
  pop$get <- function(id = NULL, metric = "additive") population_get(state, id, metric)
  pop$members <- function() population_members(state)
  pop$.state <- state
  lockEnvironment(pop, bindings = TRUE)
  class(pop) <- "kinwise_population"
  pop
}

# ---- checks shared by the methods ----

# The store must still be the one the population filled: a stale object
# cannot be used, and members added or removed through pop$store directly
# are not known by id. Growth (by prepare(), say) only lengthens the table.
follow_store <- function(state) {
  if (!is_valid_pointer(state$pointer)) {
    check_store(state$store, "pop$store")
  }
  if (state$native$size() != state$living) {
    stop(paste("pop$store was changed directly (members added or removed by slot);",
               "the population no longer knows the ids of its members"), call. = FALSE)
  }
  follow_store_growth(state)
}

population_ids <- function(id, arg) {
  if (is.character(id) && is.null(attributes(id))) {
    return(enc2utf8(id))
  }
  if (is.null(id)) {
    return(character(0))
  }
  if (!is.atomic(id) && !is.factor(id)) {
    stop(sprintf("%s must be a vector of ids", arg), call. = FALSE)
  }
  enc2utf8(id_text(id, arg))
}

# The ids of newcomers: no NA, no code that means an unknown parent (they
# could not be named as parents later), no repeats.
check_new_ids <- function(ids, arg) {
  if (anyNA(ids)) {
    stop(sprintf("%s holds missing values", arg), call. = FALSE)
  }
  codes <- ids %in% default_unknown
  if (any(codes)) {
    stop(sprintf("%s holds codes of an unknown parent, which cannot be ids: %s", arg,
                 first_five(ids[codes])), call. = FALSE)
  }
  if (anyDuplicated(ids)) {
    stop(sprintf("%s holds duplicated values: %s", arg, first_five(ids[duplicated(ids)])),
         call. = FALSE)
  }
}

# The index from id to slot. An id that leaves keeps its entry, set to NA,
# since rm() costs more than the rest of a removal; the index is built
# again once such entries outnumber the living, so it stays in proportion
# to the population at a constant cost per removal.
build_index <- function(state) {
  slot_ids <- state$ids
  living <- which(!is.na(slot_ids))
  state$index <- new.env(hash = TRUE, parent = emptyenv(), size = max(29L, 2L * length(living)))
  list2env(stats::setNames(as.list(living), slot_ids[living]), envir = state$index)
  state$living <- length(living)
  state$departed <- 0L
}

forget_ids <- function(state, ids) {
  list2env(stats::setNames(rep(list(NA_integer_), length(ids)), ids), envir = state$index)
  state$departed <- state$departed + length(ids)
  if (state$departed > max(1024L, state$living)) build_index(state)
}

# Slots of ids, NA for ids that are not living members.
living_slots <- function(state, ids) {
  if (!length(ids)) {
    return(integer(0))
  }
  # "" cannot name a variable; like NA (looked up as "NA"), it is no id.
  ids[!nzchar(ids)] <- NA_character_
  unlist(mget(ids, envir = state$index, ifnotfound = list(NA_integer_)), use.names = FALSE)
}

not_living <- function(arg, ids) {
  stop(sprintf("%s holds ids that are not living in the population: %s", arg,
               first_five(ids)), call. = FALSE)
}

# ---- add ----

# Parents are living members, or newcomers of the same call listed before
# their offspring; newcomers are added in waves, each wave the newcomers
# whose parents are all in the store, so one call may hold a whole family.
population_add <- function(state, id, dam, sire) {
  follow_store(state)
  ids <- population_ids(id, "id")
  n <- length(ids)
  check_new_ids(ids, "id")
  dam <- parent_ids(dam, n, "dam")
  sire <- parent_ids(sire, n, "sire")
  if (n == 0L) {
    return(invisible(stats::setNames(integer(0), character(0))))
  }
  # One lookup for the newcomers and both parents.
  asked <- c(ids, dam, sire)
  known <- !is.na(asked)
  found <- rep(NA_integer_, 3L * n)
  found[known] <- living_slots(state, asked[known])
  living <- !is.na(found[seq_len(n)])
  if (any(living)) {
    stop(sprintf("id holds animals already living in the population: %s",
                 first_five(ids[living])), call. = FALSE)
  }
  dam_at <- parent_places(found[n + seq_len(n)], dam, ids, "dam")
  sire_at <- parent_places(found[2L * n + seq_len(n)], sire, ids, "sire")

  # The gone set refuses ids that left, and the store grows once, before
  # anything is added, so the adds below cannot fail half-way.
  tryCatch(state$native$prepare(ids), error = function(e) {
    message <- conditionMessage(e)
    gone <- "^some focal IDs were removed from the store earlier and cannot be added again: "
    if (grepl(gone, message)) {
      message <- paste("id holds animals that left the population and cannot come back:",
                       sub(gone, "", message))
    }
    stop(message, call. = FALSE)
  })

  follow_store_growth(state)

  wave <- add_waves(dam_at$newcomer, sire_at$newcomer)
  if (is.null(wave)) {
    slots <- store_call(state, "add", dam_at$slot, sire_at$slot)
  } else {
    slots <- integer(n)
    for (w in seq_len(max(wave))) {
      now <- which(wave == w)
      mom <- dam_at$slot[now]
      dad <- sire_at$slot[now]
      from_call <- dam_at$newcomer[now]
      mom[!is.na(from_call)] <- slots[from_call[!is.na(from_call)]]
      from_call <- sire_at$newcomer[now]
      dad[!is.na(from_call)] <- slots[from_call[!is.na(from_call)]]
      slots[now] <- store_call(state, "add", mom, dad)
    }
  }

  set_slot_ids(state, slots, ids)
  list2env(stats::setNames(as.list(slots), ids), envir = state$index)
  state$living <- state$living + n
  invisible(stats::setNames(slots, ids))
}

# A native call that changes the slots, followed by the store's slot
# tracker as the store's `$` would (see store-slots.R).
store_call <- function(state, op, slots, other) {
  method <- state$native[[op]]
  tracked_call(state$store, op, function() method(slots, other), if (op == "remove") slots)
}

follow_store_growth <- function(state) {
  capacity <- state$native$capacity()
  if (capacity > length(state$ids)) {
    ids <- state$ids
    length(ids) <- capacity
    state$ids <- ids
  }
}

# Changes the table in place: it is taken out of `state` first, and this
# frame, which no closure captures, lets go of it on return. (Done in the
# callers, whose error handlers keep their frames, it copied the table of
# every slot on every call.)
set_slot_ids <- function(state, slots, values) {
  table <- state$ids
  state$ids <- NULL
  table[slots] <- values
  state$ids <- table
}

parent_ids <- function(parent, n, arg) {
  parent <- population_ids(parent, arg)
  if (length(parent) == 1L && n != 1L) {
    parent <- rep(parent, n)
  }
  if (length(parent) != n) {
    stop(sprintf("%s must have length 1 or the length of id", arg), call. = FALSE)
  }
  parent[parent %in% default_unknown] <- NA_character_
  parent
}

# Each parent as a living member's slot (`slots`, looked up already) or as
# the position of an earlier newcomer of the call (NA both for an unknown
# parent; `newcomer` is NULL when no parent is a newcomer).
parent_places <- function(slots, parent, ids, arg) {
  if (!any(is.na(slots) & !is.na(parent))) {
    return(list(slot = slots, newcomer = NULL))
  }
  newcomer <- match(parent, ids, incomparables = NA)
  newcomer[!is.na(slots)] <- NA_integer_
  missing <- !is.na(parent) & is.na(slots) & is.na(newcomer)
  if (any(missing)) {
    not_living(arg, parent[missing])
  }
  late <- which(!is.na(newcomer) & newcomer >= seq_along(parent))
  if (length(late)) {
    stop(sprintf("%s holds newcomers that are listed after their offspring: %s (list parents first)",
                 arg, first_five(parent[late])), call. = FALSE)
  }
  list(slot = slots, newcomer = newcomer)
}

# Wave of each newcomer: 1 when both parents are in the store, otherwise one
# more than the later wave of its parents among the newcomers (who come
# earlier in the call, so waves settle in as many rounds as there are
# waves). NULL when every newcomer is in the first wave.
add_waves <- function(dam_newcomer, sire_newcomer) {
  if (is.null(dam_newcomer) && is.null(sire_newcomer)) {
    return(NULL)
  }
  n <- max(length(dam_newcomer), length(sire_newcomer))
  if (is.null(dam_newcomer)) dam_newcomer <- rep(NA_integer_, n)
  if (is.null(sire_newcomer)) sire_newcomer <- rep(NA_integer_, n)
  wave <- rep(1L, n)
  repeat {
    next_wave <- pmax(wave, wave[dam_newcomer] + 1L, wave[sire_newcomer] + 1L, na.rm = TRUE)
    if (identical(next_wave, wave)) break
    wave <- next_wave
  }
  wave
}

# ---- remove, get, members ----

population_remove <- function(state, id) {
  follow_store(state)
  ids <- population_ids(id, "id")
  if (anyNA(ids)) {
    stop("id holds missing values", call. = FALSE)
  }
  if (anyDuplicated(ids)) {
    stop(sprintf("id holds duplicated values: %s", first_five(ids[duplicated(ids)])),
         call. = FALSE)
  }
  slots <- living_slots(state, ids)
  if (anyNA(slots)) {
    not_living("id", ids[is.na(slots)])
  }
  if (!length(ids)) {
    return(invisible(character(0)))
  }
  store_call(state, "remove", slots, ids)
  set_slot_ids(state, slots, NA_character_)
  state$living <- state$living - length(ids)
  forget_ids(state, ids)
  invisible(ids)
}

population_get <- function(state, id, metric) {
  follow_store(state)
  if (is.null(id)) {
    slots <- which(!is.na(state$ids))
    ids <- state$ids[slots]
  } else {
    ids <- population_ids(id, "id")
    slots <- living_slots(state, ids)
    if (anyNA(slots)) {
      not_living("id", ids[is.na(slots)])
    }
  }
  out <- state$native$get(slots, metric_code(metric))
  dimnames(out) <- list(ids, ids)
  out
}

population_members <- function(state) {
  follow_store(state)
  ids <- state$ids
  ids[!is.na(ids)]
}

print.kinwise_population <- function(x, ...) {
  state <- population_state(x)
  store <- state$store
  if (!is_live_store(store)) {
    cat("<population: not valid; a store does not survive saving the R session>\n")
    return(invisible(x))
  }
  members <- state$ids[!is.na(state$ids)]
  cat(sprintf("<population> %d living, capacity %d, records %s, %d gone identities\n",
              length(members), store$capacity(), record_modes[store$remember() + 1L],
              gone_count(store)))
  if (length(members)) {
    shown <- paste(utils::head(members, 8), collapse = " ")
    if (length(members) > 8) shown <- paste(shown, "...")
    cat("ids:", shown, "\n")
  }
  invisible(x)
}
