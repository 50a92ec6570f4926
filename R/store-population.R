# population(): a RelStore whose members are named by ids instead of slot
# numbers. The population keeps, per slot, the id of the member in it (NA
# for a free slot) and a hashed environment from id to slot, so that a call
# costs lookups of its own ids only, not a pass over every member.

population <- function(capacity = 100, record = "names") {
  store <- relstore(capacity, record)
  new_population(store, rep(NA_character_, native_method(store, "capacity")()))
}

# A population around an existing store whose members carry the ids
# `slot_ids` (one element per slot, NA at the free ones); `arrival` lists
# the members' slots in the order they arrived (by default, slot order).
population_from_store <- function(store, slot_ids, arrival = NULL) {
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
  if (!is.null(arrival) && !identical(sort(arrival), named)) {
    stop("arrival must list every member's slot once", call. = FALSE)
  }
  new_population(store, slot_ids, arrival)
}

# The id in every slot of the population's store, NA at free slots.
population_slot_ids <- function(pop) {
  check_population(pop)
  state <- population_state(pop)
  follow_store(state)
  state$ids
}

# The class alone is not enough: the state must be the one population()
# builds.
check_population <- function(pop, arg = "pop") {
  if (!inherits(pop, "kinwise_population") || !is.environment(pop) ||
      !is.environment(get0(".state", envir = pop, inherits = FALSE))) {
    stop(sprintf("%s must be a population made by population() or read_relstore()", arg),
         call. = FALSE)
  }
}

# The members' slots in order of arrival.
population_arrival_slots <- function(pop) {
  check_population(pop)
  state <- population_state(pop)
  follow_store(state)
  arrival_slots(state)
}

arrival_slots <- function(state) {
  living <- which(!is.na(state$ids))
  living[order(state$arrival[living])]
}

# Functions that take a pedigree get a population or a store now and then.
refuse_store_as_pedigree <- function(pedigree) {
  what <- if (inherits(pedigree, "kinwise_population")) {
    c("a population", "pop$get()")
  } else if (methods::is(pedigree, "Rcpp_RelStore")) {
    c("a RelStore", "store$get(slots)")
  }
  if (!is.null(what)) {
    stop(sprintf(paste("pedigree is %s, which holds relationships but no pedigree:",
                       "use %s for the relationships of the living and solve(%s)",
                       "for their inverse, or give the pedigree (id, dam, sire) of the animals"),
                 what[1], what[2], what[2]), call. = FALSE)
  }
}

population_state <- function(pop) get(".state", envir = pop, inherits = FALSE)

new_population <- function(store, slot_ids, arrival = NULL) {
  state <- new.env(parent = emptyenv())
  state$store <- store
  # The store's own methods, called without the checks of its `$`: the
  # population hands them only slot numbers it holds.
  state$pointer <- store_pointer(store)
  state$native <- lapply(stats::setNames(nm = c("add", "remove", "get", "prepare", "size",
                                                "capacity")),
                         function(name) native_method(store, name))
  state$ids <- slot_ids
  # Order of arrival of the member in each slot (NA at free slots): slots
  # are reused, so slot order says nothing about who came first.
  if (is.null(arrival)) arrival <- which(!is.na(slot_ids))
  state$arrival <- rep(NA_real_, length(slot_ids))
  state$arrival[arrival] <- seq_along(arrival)
  state$arrived <- length(arrival)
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
follow_store <- function(state, growth = TRUE) {
  if (!is_valid_pointer(state$pointer)) {
    check_store(state$store, "pop$store")
  }
  if (state$native$size() != state$living) {
    stop(paste("pop$store was changed directly (members added or removed by slot);",
               "the population no longer knows the ids of its members"), call. = FALSE)
  }
  if (growth) follow_store_growth(state)
}

# Ids as one plain vector of UTF-8 text. A matrix is refused, not
# flattened: anyDuplicated() on a matrix compares rows.
population_ids <- function(id, arg) {
  if (is.null(id)) {
    return(character(0))
  }
  if (!is.character(id) || !is.null(attributes(id))) {
    if (!is.atomic(id) && !is.factor(id)) {
      stop(sprintf("%s must be a vector of ids", arg), call. = FALSE)
    }
    if (!is.null(dim(id))) {
      stop(sprintf("%s must be a vector of ids, not a matrix", arg), call. = FALSE)
    }
    id <- as.vector(id_text(id, arg))
  }
  utf8_ids(id, arg)
}

# Text marked as Latin-1 (or native text in another locale) is translated;
# bytes that are not UTF-8 would be rewritten ("M<fc>ller") on their way to
# the store, where they could meet an animal of that name, so they are
# refused.
utf8_ids <- function(id, arg) {
  if (!all(validUTF8(id))) {
    encoding <- Encoding(id)
    claimed <- encoding == "UTF-8" | encoding == "bytes" |
      (encoding == "unknown" & l10n_info()[["UTF-8"]])
    bad <- claimed & !is.na(id) & !validUTF8(id)
    if (any(bad)) {
      stop(sprintf('%s holds ids that are not valid UTF-8 text: %s (mark their encoding, e.g. with iconv(x, "latin1", "UTF-8"))',
                   arg, quoted_five(enc2utf8(id[bad]))), call. = FALSE)
    }
  }
  id <- enc2utf8(id)
  # Ids name entries of the index, and R's names hold at most 10000 bytes.
  long <- which(nchar(id, type = "bytes") > 10000L)
  if (length(long)) {
    shown <- sprintf("\"%s...\" (%d bytes)", substr(id[long], 1L, 20L),
                     nchar(id[long], type = "bytes"))
    stop(sprintf("%s holds ids longer than 10000 bytes, the longest a population takes: %s",
                 arg, first_five(shown)), call. = FALSE)
  }
  id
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
                 quoted_five(ids[codes])), call. = FALSE)
  }
  if (anyDuplicated(ids)) {
    stop(sprintf("%s holds duplicated values: %s", arg, quoted_five(ids[duplicated(ids)])),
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

not_living <- function(state, arg, ids) {
  stop(sprintf("%s holds ids that are not living in the population: %s%s", arg,
               quoted_five(ids), living_hint(state, ids)), call. = FALSE)
}

# Ids that equal living ones once spaces are trimmed or case is ignored
# need cleaning; worked out only once an error is being raised.
living_hint <- function(state, ids) {
  living <- state$ids[!is.na(state$ids)]
  ids <- ids[!is.na(ids)]
  near <- near_ids(ids, living)
  if (is.null(near)) {
    return("")
  }
  given <- near$given
  listed <- near$listed
  spaces <- near$spaces
  case <- near$case
  how <- if (spaces && case) {
    c("once spaces are trimmed and case is ignored",
      "remove the spaces with trimws() and make the case agree")
  } else if (spaces) {
    c("once spaces are trimmed", "remove the spaces with trimws()")
  } else {
    c("if case is ignored", "make the case agree, e.g. with toupper() or tolower()")
  }
  sprintf("; these match living ids %s: %s; %s", how[1],
          first_five(sprintf("\"%s\" (living \"%s\")", given, listed)), how[2])
}

# ---- add ----

# Parents are living members, or newcomers of the same call listed before
# their offspring; newcomers are added in waves, each wave the newcomers
# whose parents are all in the store, so one call may hold a whole family.
population_add <- function(state, id, dam, sire) {
  # Growth is followed after prepare() below.
  follow_store(state, growth = FALSE)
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
                 quoted_five(ids[living])), call. = FALSE)
  }
  dam_at <- parent_places(state, found[n + seq_len(n)], dam, ids, "dam")
  sire_at <- parent_places(state, found[2L * n + seq_len(n)], sire, ids, "sire")

  # The gone set refuses ids that left, and the store grows once, before
  # anything is added, so the adds below cannot fail half-way.
  withCallingHandlers(state$native$prepare(ids), error = function(e) {
    message <- conditionMessage(e)
    gone <- "^some focal IDs were removed from the store earlier and cannot be added again: "
    if (grepl(gone, message)) {
      message <- paste("id holds animals that left the population and cannot come back:",
                       named_ids(sub(gone, "", message), ids))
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
  set_slot_values(state, "arrival", slots, state$arrived + seq_len(n))
  state$arrived <- state$arrived + n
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
    arrival <- state$arrival
    length(arrival) <- capacity
    state$arrival <- arrival
  }
}

# The ids that the store's refusal lists (joined by ", ", in the order of
# `ids`), quoted; the list as it is when the ids cannot be told apart.
named_ids <- function(listed, ids) {
  found <- character(0)
  rest <- listed
  for (id in ids) {
    if (identical(rest, id) || startsWith(rest, paste0(id, ", "))) {
      found <- c(found, id)
      rest <- substring(rest, nchar(id, "chars") + 3L)
      if (!nzchar(rest)) break
    }
  }
  if (nzchar(rest)) listed else quoted_five(found)
}

# Changes the table in place: it is taken out of `state` first, and this
# frame, which no closure captures, lets go of it on return. (Done in the
# callers, whose error handlers keep their frames, it copied the table of
# every slot on every call.)
set_slot_ids <- function(state, slots, values) set_slot_values(state, "ids", slots, values)

set_slot_values <- function(state, name, slots, values) {
  table <- state[[name]]
  state[[name]] <- NULL
  table[slots] <- values
  state[[name]] <- table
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
parent_places <- function(state, slots, parent, ids, arg) {
  if (!any(is.na(slots) & !is.na(parent))) {
    return(list(slot = slots, newcomer = NULL))
  }
  newcomer <- match(parent, ids, incomparables = NA)
  newcomer[!is.na(slots)] <- NA_integer_
  missing <- !is.na(parent) & is.na(slots) & is.na(newcomer)
  if (any(missing)) {
    left <- departed(state, parent[missing])
    if (length(left)) {
      stop(sprintf(paste("%s holds animals that left the population: %s (a parent must be a",
                         "living member: keep an animal whose semen or embryos are still used",
                         "as a member, and remove it after its last offspring is added)"),
                   arg, quoted_five(left)), call. = FALSE)
    }
    not_living(state, arg, parent[missing])
  }
  self <- which(newcomer == seq_along(parent))
  if (length(self)) {
    stop(sprintf("%s names the animal itself: %s", arg, quoted_five(parent[self])),
         call. = FALSE)
  }
  late <- which(!is.na(newcomer) & newcomer > seq_along(parent))
  if (length(late)) {
    stop(sprintf("%s holds newcomers that are listed after their offspring: %s (list parents first)",
                 arg, quoted_five(parent[late])), call. = FALSE)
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
    stop(sprintf("id holds duplicated values: %s", quoted_five(ids[duplicated(ids)])),
         call. = FALSE)
  }
  slots <- living_slots(state, ids)
  if (anyNA(slots)) {
    not_living(state, "id", ids[is.na(slots)])
  }
  if (!length(ids)) {
    return(invisible(character(0)))
  }
  store_call(state, "remove", slots, ids)
  set_slot_ids(state, slots, NA_character_)
  set_slot_values(state, "arrival", slots, NA_real_)
  state$living <- state$living - length(ids)
  forget_ids(state, ids)
  invisible(ids)
}

population_get <- function(state, id, metric) {
  follow_store(state)
  if (is.null(id)) {
    slots <- arrival_slots(state)
    ids <- state$ids[slots]
  } else {
    ids <- population_ids(id, "id")
    slots <- living_slots(state, ids)
    if (anyNA(slots)) {
      not_living(state, "id", ids[is.na(slots)])
    }
  }
  out <- state$native$get(slots, metric_code(metric))
  dimnames(out) <- list(ids, ids)
  out
}

# In order of arrival: the first are those that have been there longest.
population_members <- function(state) {
  follow_store(state)
  state$ids[arrival_slots(state)]
}

# Which of `ids` left the population, as far as it can tell: ids whose
# entry in the index is kept for a departed member, and ids in the store's
# record of those that left.
departed <- function(state, ids) {
  found <- unlist(mget(ids[nzchar(ids)], envir = state$index, ifnotfound = list(0L)),
                  use.names = FALSE)
  left <- ids[nzchar(ids)][is.na(found)]
  left <- union(left, gone_among(state$store, setdiff(ids, left)))
  ids[ids %in% left]
}

print.kinwise_population <- function(x, ...) {
  state <- population_state(x)
  store <- state$store
  if (!is_live_store(store)) {
    cat("<population: not valid; a store does not survive saving the R session>\n")
    return(invisible(x))
  }
  members <- state$ids[arrival_slots(state)]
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
