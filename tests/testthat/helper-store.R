# Helpers for the RelStore tests.

# Everything R can observe of a store, to check that a failed call left it
# as it was.
snapshot <- function(store) {
  slots <- relstore_slots(store)
  list(size = store$size(), capacity = store$capacity(),
       remember = store$remember(), gone = store$gone(), slots = slots,
       get = store$get(slots, 0L))
}

# `expr` must fail with exactly `message` and leave `store` unchanged.
expect_refused <- function(store, expr, message) {
  before <- snapshot(store)
  err <- tryCatch({
    expr
    NULL
  }, error = function(e) e)
  expect_true(inherits(err, "error"), label = paste("an error:", message))
  if (inherits(err, "error")) expect_identical(conditionMessage(err), message)
  expect_identical(snapshot(store), before)
}

# A store holding `n` founders in slots 1..n.
founders <- function(capacity, n = capacity, record = "nothing") {
  store <- relstore(capacity, record)
  store$add(rep(NA_integer_, n), rep(NA_integer_, n))
  store
}

# 64-bit unsigned arithmetic on four 16-bit limbs, least significant first,
# enough to compute identity keys independently of the package.
hex64 <- function(hex) {
  digits <- substring(hex, seq(13, 1, -4), seq(16, 4, -4))
  strtoi(digits, 16L)
}

xor64 <- function(a, b) bitwXor(as.integer(a), as.integer(b))

mul64 <- function(a, b) {
  acc <- numeric(4)
  for (i in 1:4) for (j in 1:(5 - i)) acc[i + j - 1] <- acc[i + j - 1] + as.numeric(a[i]) * b[j]
  out <- integer(4)
  carry <- 0
  for (k in 1:4) {
    total <- acc[k] + carry
    out[k] <- as.integer(total %% 65536)
    carry <- total %/% 65536
  }
  out
}

shr64_33 <- function(a) {
  s <- c(a[3], a[4], 0L, 0L)
  as.integer(s[1:4] %/% 2 + (c(s[2:4], 0L) %% 2) * 32768)
}

raw64 <- function(a) as.raw(as.vector(rbind(a %% 256L, a %/% 256L)))

# Key of an identity as the store computes it (FNV-1a from a custom basis,
# then the MurmurHash3 finaliser), as 8 raw bytes, least significant first.
id_key_model <- function(text) {
  bytes <- as.integer(charToRaw(enc2utf8(text)))
  h <- hex64("14650fb0739d0383")
  prime <- hex64("00000100000001b3")
  for (b in bytes) {
    h[1] <- bitwXor(h[1], b)
    h <- mul64(h, prime)
  }
  h <- xor64(h, shr64_33(h))
  h <- mul64(h, hex64("ff51afd7ed558ccd"))
  h <- xor64(h, shr64_33(h))
  h <- mul64(h, hex64("c4ceb9fe1a85ec53"))
  h <- xor64(h, shr64_33(h))
  if (all(h == 0)) h <- c(1L, 0L, 0L, 0L)
  raw64(h)
}

# Open-addressing table of keys (8-byte raw vectors): home cell is the key
# modulo the number of cells, linear probing upwards, 64 cells at first,
# doubled (re-inserting in cell order) before an insertion would pass 70%.
# Returns the saved form: the keys in cell order.
key_table_model <- function(keys) {
  cells <- list()
  count <- 0
  home <- function(key, size) {
    (as.integer(key[1]) + 256 * as.integer(key[2])) %% size
  }
  put <- function(cells, key) {
    size <- length(cells)
    at <- home(key, size)
    while (!is.null(cells[[at + 1]])) {
      if (identical(cells[[at + 1]], key)) return(list(cells, FALSE))
      at <- (at + 1) %% size
    }
    cells[at + 1] <- list(key)
    list(cells, TRUE)
  }
  for (key in keys) {
    if (10 * (count + 1) > 7 * length(cells)) {
      old <- cells
      cells <- vector("list", if (length(old)) 2 * length(old) else 64)
      count <- 0
      for (k in Filter(Negate(is.null), old)) {
        cells <- put(cells, k)[[1]]
        count <- count + 1
      }
    }
    placed <- put(cells, key)
    cells <- placed[[1]]
    count <- count + placed[[2]]
  }
  list(saved = do.call(c, c(list(raw(0)), Filter(Negate(is.null), cells))),
       cells = length(cells))
}

# The keys of a saved form, as hex strings, sorted: the gone set as a set.
key_set <- function(saved) {
  groups <- split(saved, rep(seq_len(length(saved) %/% 8), each = 8))
  sort(vapply(groups, function(g) paste(rev(as.character(g)), collapse = ""), "",
              USE.NAMES = FALSE), method = "radix")
}
