# A plain-R model of a RelStore, kept apart from the C++ code: slots,
# growth, the relationship matrix, the gone set with its 64-bit key table,
# and snapshots for comparing a model with a real store.

# ---- 64-bit arithmetic on four 16-bit limbs (least significant first) ----
# Every intermediate is an integer below 2^53, so doubles are exact.

u64 <- function(hex) {
  hex <- paste0(strrep("0", 16 - nchar(hex)), hex)
  vapply(c(13, 9, 5, 1), function(at) strtoi(substr(hex, at, at + 3), 16L), numeric(1))
}

u64_hex <- function(x) sprintf("%04x%04x%04x%04x", x[4], x[3], x[2], x[1])

u64_mul <- function(a, b) {
  out <- numeric(4)
  carry <- 0
  for (k in 1:4) {
    total <- carry
    for (i in 1:k) total <- total + a[i] * b[k - i + 1]
    out[k] <- total %% 65536
    carry <- total %/% 65536
  }
  out
}

u64_xor <- function(a, b) as.numeric(bitwXor(as.integer(a), as.integer(b)))

# h XOR (h >> 33)
u64_fold33 <- function(h) {
  shifted <- c(bitwOr(bitwShiftR(as.integer(h[3]), 1L),
                      bitwShiftL(bitwAnd(as.integer(h[4]), 1L), 15L)),
               bitwShiftR(as.integer(h[4]), 1L), 0, 0)
  u64_xor(h, shifted)
}

fnv_basis <- u64("14650fb0739d0383")
fnv_prime <- u64("100000001b3")
mix_1 <- u64("ff51afd7ed558ccd")
mix_2 <- u64("c4ceb9fe1a85ec53")

# Text of an identity as the store sees it: UTF-8 bytes, NA as "NA".
id_text_utf8 <- function(x) {
  x <- as.character(x)
  x[is.na(x)] <- "NA"
  enc2utf8(x)
}

# Key of one identity, as 16 hex digits.
model_id_key <- function(text) {
  h <- fnv_basis
  for (byte in as.integer(charToRaw(text))) {
    h[1] <- bitwXor(as.integer(h[1]), byte)
    h <- u64_mul(h, fnv_prime)
  }
  h <- u64_fold33(h)
  h <- u64_mul(h, mix_1)
  h <- u64_fold33(h)
  h <- u64_mul(h, mix_2)
  h <- u64_fold33(h)
  if (all(h == 0)) h <- c(1, 0, 0, 0)
  u64_hex(h)
}

key_bytes <- function(hex) {
  as.raw(strtoi(substring(hex, seq(15, 1, -2), seq(16, 2, -2)), 16L))
}

bytes_key <- function(bytes) paste(sprintf("%02x", as.integer(rev(bytes))), collapse = "")

key_home <- function(hex, cells) {
  low <- strtoi(substr(hex, 13, 16), 16L) + 65536 * strtoi(substr(hex, 9, 12), 16L)
  low %% cells + 1
}

# ---- the model ----

model_new <- function(capacity, remember) {
  if (remember < 0 || remember > 2) stop("invalid `remember`")
  if (capacity < 1) stop("capacity must be at least 1")
  list(cap = capacity, rel = matrix(0, capacity, capacity),
       occ = rep(FALSE, capacity), free = rev(seq_len(capacity)),
       remember = remember, keys = character(0), key_count = 0,
       names = character(0), extent = 0)
}

model_size <- function(m) m$cap - length(m$free)
model_slots <- function(m) which(m$occ)

# Result of an operation: the model afterwards plus a value or an error.
outcome <- function(m, value = NULL, error = NULL) list(m = m, value = value, error = error)

valid_slot <- function(m, v) !is.na(v) && v >= 1 && v <= m$cap && m$occ[v]

slot_error <- function(v) sprintf("invalid or removed slot: %s", if (is.na(v)) "NA" else v)

model_take <- function(m) {
  s <- m$free[length(m$free)]
  m$free <- m$free[-length(m$free)]
  m$occ[s] <- TRUE
  m$extent <- max(m$extent, s)
  list(m = m, slot = s)
}

model_grow <- function(m, n) {
  g <- max(model_size(m) + n, 1.5 * m$cap + 1)
  if (g > 2147483647) stop("the store cannot grow any further")
  big <- trunc(g)
  rel <- matrix(0, big, big)
  block <- seq_len(m$extent)
  rel[block, block] <- m$rel[block, block]
  m$free <- c(seq.int(big, m$cap + 1), m$free)
  m$rel <- rel
  m$occ <- c(m$occ, rep(FALSE, big - m$cap))
  m$cap <- big
  m
}

model_add <- function(m, mom, dad) {
  if (length(mom) != length(dad)) return(outcome(m, error = "mom and dad must have the same length"))
  for (i in seq_along(mom)) {
    for (v in c(mom[i], dad[i])) {
      if (!is.na(v) && !valid_slot(m, v)) return(outcome(m, error = slot_error(v)))
    }
  }
  n <- length(mom)
  result <- integer(n)
  if (length(m$free) < n) m <- model_grow(m, n)
  for (i in seq_len(n)) {
    taken <- model_take(m)
    m <- taken$m
    e <- taken$slot
    result[i] <- e
    rows <- seq_len(m$extent)
    md <- mom[i]
    dd <- dad[i]
    if (!is.na(md) && !is.na(dd)) {
      m$rel[rows, e] <- (m$rel[rows, md] + m$rel[rows, dd]) * 0.5
    } else if (!is.na(md) || !is.na(dd)) {
      p <- if (is.na(md)) dd else md
      m$rel[rows, e] <- m$rel[rows, p] * 0.5
    }
    m$rel[e, rows] <- m$rel[rows, e]
    m$rel[e, e] <- if (!is.na(md) && !is.na(dd)) 1 + 0.5 * m$rel[md, dd] else 1
  }
  outcome(m, value = result)
}

model_has_key <- function(m, key) {
  cells <- length(m$keys)
  if (cells == 0) return(FALSE)
  at <- key_home(key, cells)
  while (!is.na(m$keys[at])) {
    if (m$keys[at] == key) return(TRUE)
    at <- at %% cells + 1
  }
  FALSE
}

model_insert <- function(m, key) {
  cells <- length(m$keys)
  if (10 * (m$key_count + 1) > 7 * cells) {
    old <- m$keys
    m$keys <- rep(NA_character_, if (cells == 0) 64 else 2 * cells)
    m$key_count <- 0
    for (k in old[!is.na(old)]) m <- model_insert(m, k)
  }
  cells <- length(m$keys)
  at <- key_home(key, cells)
  while (!is.na(m$keys[at])) {
    if (m$keys[at] == key) return(m)
    at <- at %% cells + 1
  }
  m$keys[at] <- key
  m$key_count <- m$key_count + 1
  m
}

# The package's `$` refuses NA identities before the store sees them.
ids_na_error <- "ids must not hold missing values (NA): give each identity as text"

model_mark_gone <- function(m, ids) {
  if (anyNA(ids)) return(outcome(m, error = ids_na_error))
  texts <- id_text_utf8(ids)
  if (m$remember == 1) {
    for (text in texts) m <- model_insert(m, model_id_key(text))
  } else if (m$remember == 2) {
    m$names <- union(m$names, texts)
  }
  outcome(m)
}

# A slot listed twice is refused in the checking pass, store unchanged.
model_remove <- function(m, slots, ids) {
  if (anyNA(ids)) return(outcome(m, error = ids_na_error))
  seen <- integer(0)
  for (v in slots) {
    if (is.na(v)) next
    if (!valid_slot(m, v) || v %in% seen) return(outcome(m, error = slot_error(v)))
    seen <- c(seen, v)
  }
  block <- seq_len(m$extent)
  for (s in seen) {
    m$rel[block, s] <- 0
    m$rel[s, block] <- 0
    m$occ[s] <- FALSE
    m$free <- c(m$free, s)
  }
  while (m$extent > 0 && !m$occ[m$extent]) m$extent <- m$extent - 1
  model_mark_gone(m, ids)
}

model_metric <- function(a, metric) {
  n <- nrow(a)
  if (n == 0 || is.na(metric) || !(metric %in% 1:3)) return(a)
  if (metric == 1) return(a * 0.5)
  s <- if (metric == 2) 1 / sqrt(diag(a)) else 1 / diag(a)
  for (c in seq_len(n)) {
    a[, c] <- if (metric == 2) (s * s[c]) * a[, c] else a[, c] * s
    a[c, c] <- 1
  }
  a
}

# Any whole code other than 0 to 3, and NA, gives the additive matrix.
model_get <- function(m, slots, metric) {
  for (v in slots) {
    if (!valid_slot(m, v)) return(outcome(m, error = slot_error(v)))
  }
  a <- m$rel[slots, slots, drop = FALSE]
  dim(a) <- c(length(slots), length(slots))
  outcome(m, value = model_metric(a, metric))
}

model_restore <- function(m, A) {
  n <- nrow(A)
  if (ncol(A) != n) return(outcome(m, error = "A must be a square matrix"))
  if (length(m$free) != m$cap) return(outcome(m, error = "restore() requires an empty store"))
  for (j in seq_len(n)) {
    for (i in seq_len(j)) {
      if (!is.finite(A[j, i]) || is.nan(A[i, j]) || is.na(A[i, j])) {
        return(outcome(m, error = "A contains missing or non-finite values"))
      }
      if (abs(A[j, i] - A[i, j]) > 1e-10) return(outcome(m, error = "A must be symmetric"))
    }
  }
  if (m$cap < n) m <- model_grow(m, n)
  slot <- integer(n)
  for (k in seq_len(n)) {
    taken <- model_take(m)
    m <- taken$m
    slot[k] <- taken$slot
  }
  m$rel[slot, slot] <- A
  outcome(m, value = slot)
}

model_prepare <- function(m, ids) {
  if (anyNA(ids)) return(outcome(m, error = ids_na_error))
  n <- length(ids)
  if (n == 0) return(outcome(m))
  if (m$key_count > 0 || length(m$names) > 0) {
    found <- character(0)
    for (text in id_text_utf8(ids)) {
      gone <- if (m$remember == 2) text %in% m$names else model_has_key(m, model_id_key(text))
      if (gone) found <- c(found, text)
      if (length(found) == 5) break
    }
    if (length(found)) {
      return(outcome(m, error = enc2utf8(paste0(
        "some focal IDs were removed from the store earlier and cannot be added again: ",
        paste(found, collapse = ", ")))))
    }
  }
  if (n > length(m$free)) m <- model_grow(m, n)
  outcome(m)
}

model_gone <- function(m) {
  if (m$remember == 2) return(m$names)
  keys <- m$keys[!is.na(m$keys)]
  if (!length(keys)) return(raw(0))
  unlist(lapply(keys, key_bytes))
}

model_load_gone <- function(m, record) {
  bad <- "invalid list of removed individuals"
  if (m$remember == 2) {
    if (!is.character(record)) return(outcome(m, error = bad))
    m$names <- union(m$names, id_text_utf8(record))
    return(outcome(m))
  }
  if (!is.raw(record) || length(record) %% 8 != 0) return(outcome(m, error = bad))
  # A group of zero bytes refuses the whole record: nothing is added.
  groups <- lapply(seq_len(length(record) %/% 8), function(g) record[(8 * g - 7):(8 * g)])
  for (group in groups) {
    if (all(group == as.raw(0))) return(outcome(m, error = bad))
  }
  for (group in groups) m <- model_insert(m, bytes_key(group))
  outcome(m)
}

# ---- snapshots ----

sorted_gone <- function(g) if (is.character(g)) sort(enc2utf8(g), method = "radix") else g

# What R can see of a store: the occupied slots are found by probing every
# slot with get(), so nothing depends on the code under test listing them.
probe_slots <- function(store) {
  Filter(function(k) tryCatch({
    store$get(k, 0L)
    TRUE
  }, error = function(e) FALSE), seq_len(store$capacity()))
}

store_snapshot <- function(store, slots = probe_slots(store)) {
  list(size = store$size(), capacity = store$capacity(),
       remember = store$remember(), slots = as.integer(slots),
       gone = sorted_gone(store$gone()), rel = store$get(as.integer(slots), 0L))
}

model_snapshot <- function(m) {
  slots <- model_slots(m)
  rel <- m$rel[slots, slots, drop = FALSE]
  dim(rel) <- c(length(slots), length(slots))
  list(size = as.integer(model_size(m)), capacity = as.integer(m$cap),
       remember = as.integer(m$remember), slots = as.integer(slots),
       gone = sorted_gone(model_gone(m)), rel = rel)
}

# Result of a real call: its value, or its error message, warnings muffled.
attempt <- function(expr) {
  tryCatch(list(value = suppressWarnings(expr), error = NULL),
           error = function(e) list(value = NULL, error = conditionMessage(e)))
}
