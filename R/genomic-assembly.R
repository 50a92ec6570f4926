# H^-1 = A^-1 + [0 0; 0 B], B dense at the genotyped animals, written
# straight into the slots of the compressed result: the column of a
# genotyped animal holds the rows of B (all of them, or those up to the
# diagonal for the upper triangle) merged with A^-1's other rows; every
# other column is A^-1's. No sparse sum and no second copy of B.

# a_inverse: A^-1 as a dgCMatrix (general) or an upper dsCMatrix; block: B
# with rows and columns in the order of at, the genotyped positions.
with_dense_block <- function(a_inverse, block, at) {
  reuse_freed_memory()
  upper <- methods::is(a_inverse, "symmetricMatrix")
  n <- nrow(a_inverse)
  k <- length(at)
  p <- a_inverse@p
  i <- a_inverse@i
  x <- a_inverse@x
  sorted <- sort(at)
  by_position <- order(at)
  # Genotyped already in pedigree order (the usual case): B's columns are
  # read whole, without a gather of their rows.
  in_order <- !is.unsorted(at)
  rank <- integer(n)
  rank[sorted] <- seq_len(k)
  sizes <- column_sizes(p)
  column <- rep.int(seq_len(n), sizes)
  shared <- tabulate(column[rank[i + 1L] > 0L & rank[column] > 0L], n)
  dense <- if (upper) rank else k * (rank > 0L)
  counts <- as.double(sizes) - shared + dense
  if (sum(counts) > .Machine$integer.max) {
    stop("the single-step inverse has more entries than a sparse matrix can hold",
         call. = FALSE)
  }
  out_p <- c(0L, as.integer(cumsum(counts)))
  out_i <- integer(out_p[n + 1L])
  out_x <- numeric(out_p[n + 1L])
  # Columns of animals not genotyped, copied in one go.
  plain <- which(rank[column] == 0L)
  to <- out_p[column[plain]] + (plain - p[column[plain]])
  out_i[to] <- i[plain]
  out_x[to] <- x[plain]
  rm(plain, to, column)
  below <- sorted - 1L
  # The small vectors of each column are garbage at once; collected every
  # few million entries, they do not pile up beside the result.
  collect <- max(1L, as.integer(4 * slice_doubles %/% max(1L, k)))
  for (r in seq_len(k)) {
    if (r %% collect == 0L) release(full = FALSE)
    col <- sorted[r]
    size <- if (upper) r else k
    values <- if (in_order) {
      if (upper) block[seq_len(r), r] else block[, r]
    } else {
      block[if (upper) by_position[seq_len(r)] else by_position, by_position[r]]
    }
    entries <- seq.int(p[col] + 1L, length.out = sizes[col])
    own <- i[entries] + 1L
    inside <- rank[own] > 0L
    if (any(inside)) {
      at_block <- rank[own[inside]]
      values[at_block] <- values[at_block] + x[entries[inside]]
    }
    base <- out_p[col]
    rows <- if (upper) below[seq_len(r)] else below
    if (all(inside)) {
      to <- seq.int(base + 1L, length.out = size)
    } else {
      # A^-1's other rows (parents and mates not genotyped) slot in between.
      others <- own[!inside] - 1L
      to <- seq.int(base + 1L, length.out = size) + findInterval(rows, others)
      from <- base + seq_along(others) + findInterval(others, rows)
      out_i[from] <- others
      out_x[from] <- x[entries[!inside]]
    }
    out_i[to] <- rows
    out_x[to] <- values
  }
  # Slots assigned one by one skip the validity scan, which the
  # construction makes needless.
  out <- if (upper) methods::new("dsCMatrix") else methods::new("dgCMatrix")
  if (upper) out@uplo <- "U"
  out@Dim <- a_inverse@Dim
  out@Dimnames <- a_inverse@Dimnames
  out@p <- out_p
  out@i <- out_i
  out@x <- out_x
  out
}

# tau Gw^-1 - omega A22^-1 written over Gw^-1 a slice of columns at a
# time. Both are taken out of env (variables g_inverse and a22_inverse), so
# that the one written is not shared and no third k x k matrix is made.
genomic_block <- function(env, tau, omega) {
  block <- get("g_inverse", envir = env)
  a22_inverse <- get("a22_inverse", envir = env)
  rm(list = c("g_inverse", "a22_inverse"), envir = env)
  slices <- column_slices(ncol(block))
  for (step in seq_along(slices)) {
    cols <- slices[[step]]
    block[, cols] <- tau * block[, cols] - omega * a22_inverse[, cols]
    tidy(step)
  }
  block
}

# Slices of the k columns of a matrix (k x k unless rows says otherwise)
# for work in place, each about 2^18 entries. The loops collect their garbage every few slices
# (tidy()): R would let it grow with the live heap, while memory freed and
# asked for again at the same size is served from pages already touched,
# and fresh memory costs a page fault a page (measured: slices of 2^18
# with a collection every 4 took half the time of slices of 2^21 and of
# no collection, and no more memory than one slice).
slice_doubles <- 2^18

column_slices <- function(k, doubles = slice_doubles, rows = k) {
  reuse_freed_memory()
  width <- max(1L, as.integer(doubles %/% max(1L, rows)))
  split(seq_len(k), ceiling(seq_len(k) / width))
}

tidy <- function(step) if (step %% 4L == 0L) release(full = FALSE)

# That reuse needs one thing from glibc's allocator: blocks from 128 kB up
# are mapped afresh for each request, and the heap is trimmed as soon as
# 128 kB lie free at its top, unless a mapped block has been given back,
# which raises the first limit to its size (up to 32 MB) and the second to
# twice that. One block of 31 MB freed once a session does that; measured,
# it made the slice loops over a 10,000 x 10,000 matrix eight times faster
# (0.6 s against 4.9 s). Other allocators are not harmed by it.
allocator <- new.env(parent = emptyenv())

reuse_freed_memory <- function() {
  if (is.null(allocator$ready)) {
    spare <- numeric(3.9e6)
    spare <- NULL
    invisible(gc(verbose = FALSE, full = FALSE))
    allocator$ready <- TRUE
  }
  invisible(NULL)
}

# The inverse of a symmetric positive definite matrix held in the variable
# name of env, by its Cholesky factor; the variable is dropped once
# factored, so that only two k x k matrices are alive at a time. NULL
# when it is not positive definite. Nothing here keeps this frame alive
# (no rm() of its own variables, no handler made here), so the inverse
# returned is not shared and the caller may write over it in place.
spd_inverse_of <- function(name, env) {
  factor <- cholesky_of(name, env)
  rm(list = name, envir = env)
  if (is.null(factor)) return(NULL)
  k <- nrow(factor)
  release(k)
  inverse <- chol2inv(factor)
  factor <- NULL
  release(k)
  inverse
}

# The Cholesky factor of the variable name of env, or NULL when it is not
# positive definite. The matrix is fetched inside, not passed in: a
# handler keeps the frame that made it, and with it every argument, which
# R would then count as shared and copy before a write in place.
cholesky_of <- function(name, env) {
  tryCatch(chol(get(name, envir = env)), error = function(e) NULL)
}

# Large matrices just dropped (k x k) are given back before the next one
# is made; R would otherwise let garbage grow with the live heap. They
# have lived through collections by then, which only a full one reaches;
# the temporaries of a loop (tidy()) are young. Matrices under 128 MB are
# left to R: a full collection costs more than they take.
release <- function(k = Inf, full = TRUE) {
  if (as.double(k)^2 >= 2^24) invisible(gc(verbose = FALSE, full = full))
}
