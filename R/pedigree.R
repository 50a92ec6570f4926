# Translation of the pedigree arguments of the user functions into the
# 1-based parent positions that the native routines take.

unknown_parent_codes <- c("0", "", "*")

# Identifier text that never turns 1e6 into "1e+06".
id_text <- function(x, arg) {
  if (is.factor(x)) {
    return(as.character(x))
  }
  if (is.character(x)) {
    return(x)
  }
  if (is.logical(x) && all(is.na(x))) {
    return(rep(NA_character_, length(x)))
  }
  if (is.integer(x)) {
    return(as.character(x))
  }
  if (is.double(x)) {
    out <- rep(NA_character_, length(x))
    whole <- is.finite(x) & x == trunc(x)
    out[whole] <- formatC(x[whole], format = "f", digits = 0)
    other <- !whole & !is.na(x)
    out[other] <- as.character(x[other])
    return(out)
  }
  stop(sprintf("%s must be a character, factor or numeric vector", arg), call. = FALSE)
}

first_five <- function(x) {
  x <- unique(x)
  shown <- paste(utils::head(x, 5), collapse = ", ")
  if (length(x) > 5) {
    shown <- sprintf("%s and %d more", shown, length(x) - 5)
  }
  shown
}

# Returns list(mom, dad, ids): integer positions (NA unknown) and the
# identifiers, or NULL ids for positional input.
pedigree_positions <- function(pedigree = NULL, dam = NULL, sire = NULL,
                               mom = NULL, dad = NULL, add_founders = FALSE,
                               unknown = NULL) {
  if (!is.null(mom) || !is.null(dad)) {
    if (!is.null(pedigree) || !is.null(dam) || !is.null(sire)) {
      stop("give either mom and dad, or a pedigree with identifiers", call. = FALSE)
    }
    if (is.null(mom) || is.null(dad)) {
      stop("mom and dad must both be given", call. = FALSE)
    }
    return(list(mom = parent_positions(mom, "mom"),
                dad = parent_positions(dad, "dad"), ids = NULL))
  }
  if (is.null(pedigree)) {
    stop("pedigree is missing", call. = FALSE)
  }
  if (is.data.frame(pedigree)) {
    if (!is.null(dam) || !is.null(sire)) {
      stop("dam and sire must not be given with a data frame pedigree", call. = FALSE)
    }
    columns <- match(c("id", "dam", "sire"), tolower(names(pedigree)))
    if (anyNA(columns)) {
      if (ncol(pedigree) < 3) {
        stop("pedigree must have columns id, dam and sire", call. = FALSE)
      }
      columns <- 1:3
    }
    id <- pedigree[[columns[1]]]
    dam <- pedigree[[columns[2]]]
    sire <- pedigree[[columns[3]]]
  } else {
    id <- pedigree
    if (is.null(dam) || is.null(sire)) {
      stop("dam and sire must be given with an id vector", call. = FALSE)
    }
  }
  if (length(dam) != length(id) || length(sire) != length(id)) {
    stop("id, dam and sire must have the same length", call. = FALSE)
  }
  if (all(vapply(list(id, dam, sire), is_number_vector, logical(1)))) {
    positions <- numeric_positions(id, dam, sire)
    if (!is.null(positions)) {
      return(positions)
    }
  }
  codes <- if (is.null(unknown)) unknown_parent_codes else id_text(unknown, "unknown")
  id <- id_text(id, "id")
  dam <- id_text(dam, "dam")
  sire <- id_text(sire, "sire")
  if (anyNA(id) || any(id %in% codes)) {
    stop("id must not hold missing or unknown codes (NA, 0, \"\", \"*\")", call. = FALSE)
  }
  if (anyDuplicated(id)) {
    stop(sprintf("id holds duplicated values: %s", first_five(id[duplicated(id)])),
         call. = FALSE)
  }
  dam[dam %in% codes] <- NA_character_
  sire[sire %in% codes] <- NA_character_
  mom <- match(dam, id)
  dad <- match(sire, id)
  unlisted <- unique(c(dam[!is.na(dam) & is.na(mom)], sire[!is.na(sire) & is.na(dad)]))
  if (length(unlisted)) {
    if (!isTRUE(add_founders)) {
      stop(sprintf("parents not listed in id: %s (use add_founders = TRUE to add them as founders)",
                   first_five(unlisted)), call. = FALSE)
    }
    id <- c(unlisted, id)
    mom <- match(c(rep(NA_character_, length(unlisted)), dam), id)
    dad <- match(c(rep(NA_character_, length(unlisted)), sire), id)
  }
  list(mom = mom, dad = dad, ids = id)
}

is_number_vector <- function(x) {
  (is.integer(x) || is.double(x)) && !is.factor(x)
}

# Numeric identifiers are matched as numbers, which is much faster than as
# text for large pedigrees; NULL sends the unusual cases (bad ids, unlisted
# parents) to the text path, which reports or handles them.
numeric_positions <- function(id, dam, sire) {
  if (anyNA(id) || any(id == 0)) {
    return(NULL)
  }
  dam[!is.na(dam) & dam == 0] <- NA
  sire[!is.na(sire) & sire == 0] <- NA
  table <- whole_id_table(id)
  if (is.null(table)) {
    if (anyDuplicated(id)) {
      return(NULL)
    }
    mom <- match(dam, id)
    dad <- match(sire, id)
  } else {
    mom <- table_lookup(dam, table)
    dad <- table_lookup(sire, table)
  }
  if (any(is.na(mom) & !is.na(dam)) || any(is.na(dad) & !is.na(sire))) {
    return(NULL)
  }
  list(mom = mom, dad = dad, ids = id_text(id, "id"))
}

# Small positive whole-number ids (the usual 1..n numbering) are looked up
# in a plain vector indexed by id instead of a hash table. NULL when the ids
# do not suit, or repeat.
whole_id_table <- function(id) {
  if (length(id) == 0) {
    return(NULL)
  }
  top <- max(id)
  if (min(id) < 1 || top > 4 * length(id) + 1024 || any(id != trunc(id))) {
    return(NULL)
  }
  positions <- seq_along(id)
  table <- integer(top)
  table[id] <- positions
  if (any(table[id] != positions)) {
    return(NULL)
  }
  table
}

table_lookup <- function(x, table) {
  found <- rep(NA_integer_, length(x))
  inside <- which(x >= 1 & x <= length(table) & x == trunc(x))
  found[inside] <- table[x[inside]]
  found[!is.na(found) & found == 0L] <- NA_integer_
  found
}

parent_positions <- function(x, arg) {
  if (is.logical(x) && all(is.na(x))) {
    return(rep(NA_integer_, length(x)))
  }
  if (!is.numeric(x) || is.factor(x)) {
    stop(sprintf("%s must be a numeric vector of positions", arg), call. = FALSE)
  }
  if (is.double(x)) {
    known <- !is.na(x)
    if (any(!is.finite(x[known]) | x[known] != trunc(x[known]))) {
      stop(sprintf("%s must hold whole numbers", arg), call. = FALSE)
    }
    if (any(abs(x[known]) > .Machine$integer.max)) {
      stop("parent index out of range", call. = FALSE)
    }
    x <- as.integer(x)
  }
  x
}

metric_names <- c("additive", "kinship", "correlation", "row-scaled")

metric_code <- function(metric) choice_code(metric, metric_names, "metric")

# The 0-based code of a choice given by name or by code.
choice_code <- function(x, choices, arg) {
  codes <- seq_along(choices) - 1L
  if (is.character(x) && length(x) == 1 && !is.na(x)) {
    code <- match(x, choices)
    if (!is.na(code)) {
      return(codes[code])
    }
  } else if (is.numeric(x) && length(x) == 1 && x %in% codes) {
    return(as.integer(x))
  }
  stop(sprintf("%s must be one of %s or a code from 0 to %d", arg,
               paste0("\"", choices, "\"", collapse = ", "), length(choices) - 1L),
       call. = FALSE)
}

loop_message <- "Impossible pedigree: someone is their own ancestor"

# Individuals on a loop of ancestry: those left when founders-first and
# leaves-first peeling both stall. Each peeling is a queue with a counter
# per individual (known parents still there; offspring still there), so
# the work is linear in the size of the pedigree, however deep it is.
loop_members <- function(mom, dad) {
  n <- length(mom)
  mom <- as.integer(mom)
  dad <- as.integer(dad)
  mom[!is.na(mom) & (mom < 1L | mom > n)] <- NA_integer_
  dad[!is.na(dad) & (dad < 1L | dad > n)] <- NA_integer_
  parent <- c(mom, dad)
  child <- c(seq_len(n), seq_len(n))
  known <- !is.na(parent)
  parent <- parent[known]
  child <- child[known]

  # Founders first: an individual goes once all its known parents went.
  offspring <- child[order(parent, method = "radix")]
  offspring_count <- tabulate(parent, n)
  offspring_start <- cumsum(c(1L, offspring_count))[seq_len(n)]
  gone <- peel_pedigree(tabulate(child, n), offspring, offspring_start, offspring_count)

  # Then leaves first among those left: an individual goes once all its
  # offspring went.
  left <- !gone[child]
  remaining <- tabulate(parent[left], n)
  remaining[gone] <- -1L
  parent_count <- tabulate(child, n)
  gone_too <- peel_pedigree(remaining, parent[order(child, method = "radix")],
                   cumsum(c(1L, parent_count))[seq_len(n)], parent_count)
  which(!gone & !gone_too)
}

# Kahn-style peeling: `count` holds, per individual, how many others must
# go before it can go (negative: never). When individual v goes, the count
# of each of next_of[start[v] + 0:(length_of[v] - 1)] drops by one.
# Returns whether each individual went. Large batches are handled as
# vectors, one individual at a time otherwise (a chain).
peel_pedigree <- function(count, next_of, start, length_of) {
  n <- length(count)
  queue <- integer(n)
  ready <- which(count == 0L)
  tail <- length(ready)
  queue[seq_len(tail)] <- ready
  head <- 1L
  while (head <= tail) {
    if (tail - head >= 64L) {
      batch <- queue[head:tail]
      head <- tail + 1L
      reach <- sequence(length_of[batch], start[batch])
      targets <- next_of[reach]
      if (length(targets) == 0L) next
      hit <- unique(targets)
      count[hit] <- count[hit] - tabulate(match(targets, hit), length(hit))
      ready <- hit[count[hit] == 0L]
      if (length(ready)) {
        queue[tail + seq_along(ready)] <- ready
        tail <- tail + length(ready)
      }
    } else {
      v <- queue[head]
      head <- head + 1L
      k <- start[v]
      end <- k + length_of[v]
      while (k < end) {
        w <- next_of[k]
        k <- k + 1L
        left <- count[w] - 1L
        count[w] <- left
        if (left == 0L) {
          tail <- tail + 1L
          queue[tail] <- w
        }
      }
    }
  }
  went <- logical(n)
  went[queue[seq_len(tail)]] <- TRUE
  went
}

# A calling handler for the errors of a batch routine: it raises them again
# from the user's call, and gives a loop error the ids of individuals on a
# loop.
batch_error_handler <- function(positions, call) {
  function(e) {
    message <- conditionMessage(e)
    if (identical(message, loop_message)) {
      on_loop <- loop_members(positions$mom, positions$dad)
      labels <- if (is.null(positions$ids)) as.character(on_loop) else positions$ids[on_loop]
      message <- sprintf("%s (on a loop: %s)", message, first_five(labels))
    }
    stop(simpleError(message, call = call))
  }
}
