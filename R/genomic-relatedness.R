# genomic_relatedness(): VanRaden's genomic relationship matrix G from allele
# counts, in blocks of markers so that memory stays near n^2 doubles plus one
# block whatever the number of markers.

genomic_methods <- c("vanraden", "vanraden2")

# Doubles in one block of genotypes: 256 MB, or as many as G holds when
# that is more (each block's product is a fresh n x n matrix, and fresh
# memory costs a page fault a page), unless the option
# kinwise.genomic_block_doubles (for tests of the block seams) says less.
genomic_block_doubles <- function(n = 0) {
  getOption("kinwise.genomic_block_doubles", max(2^25, as.double(n)^2))
}

# The pass for frequencies reads smaller blocks: its copies are freed and
# made again at the same size, which the allocator then serves from memory
# already touched.
summary_block_doubles <- function() min(genomic_block_doubles(), 2^21)

genomic_relatedness <- function(genotypes, method = "vanraden", frequencies = NULL) {
  method <- one_choice(method, genomic_methods, "method")
  source <- genotype_source(genotypes)
  markers <- marker_summary(source, frequencies)
  frequencies <- markers$p
  kept <- which(frequencies > 0 & frequencies < 1 & !markers$monomorphic)
  if (!length(kept)) {
    stop("genotypes has no polymorphic marker: all markers are monomorphic", call. = FALSE)
  }
  g <- if (method == "vanraden" && !markers$missing && !is.null(source$matrix)) {
    whole_crossproduct(source$matrix, frequencies, kept)
  } else {
    centred_crossproduct(source, frequencies, kept, scaled = method == "vanraden2")
  }
  p <- frequencies[kept]
  g <- g / if (method == "vanraden") 2 * sum(p * (1 - p)) else length(kept)
  dimnames(g) <- list(source$ids, source$ids)
  attr(g, "markers") <- length(kept)
  attr(g, "monomorphic") <- source$m - length(kept)
  g
}

# The genotypes as a source of marker blocks: a checked numeric matrix, or
# the PLINK files read through BEDMatrix. block(cols) gives the allele
# counts of those markers as a double matrix with NA.
genotype_source <- function(genotypes) {
  if (is.character(genotypes)) {
    return(plink_source(genotypes))
  }
  if (is.data.frame(genotypes)) {
    text <- names(genotypes)[!vapply(genotypes, function(x) is.numeric(x) || is.logical(x), NA)]
    if (length(text)) {
      stop(sprintf("genotypes must hold numeric allele counts; columns that do not: %s",
                   quoted_five(text)), call. = FALSE)
    }
    genotypes <- as.matrix(genotypes)
  }
  if (!is.matrix(genotypes) || !(is.numeric(genotypes) || is.logical(genotypes))) {
    stop("genotypes must be a numeric matrix of allele counts or the path of PLINK .bed file",
         call. = FALSE)
  }
  ids <- genotype_ids(rownames(genotypes))
  m <- ncol(genotypes)
  # The counts are checked block by block, as they are read (marker_summary()).
  list(ids = ids, m = m, n = nrow(genotypes), marker_names = colnames(genotypes),
       matrix = if (is.double(genotypes)) genotypes,
       block = function(cols) {
         # All markers in one block: the matrix itself, not a copy.
         out <- if (length(cols) == m && identical(cols, seq_len(m))) {
           genotypes
         } else {
           genotypes[, cols, drop = FALSE]
         }
         if (!is.double(out)) storage.mode(out) <- "double"
         out
       })
}

# Allele counts outside 0-2 in a block, named by their markers.
check_count_range <- function(block, cols, marker_names) {
  limits <- suppressWarnings(c(min(block, na.rm = TRUE), max(block, na.rm = TRUE)))
  if (all(is.finite(limits)) && limits[1] >= 0 && limits[2] <= 2) {
    return(invisible(NULL))
  }
  bad <- cols[colSums(!is.na(block) & (block < 0 | block > 2)) > 0]
  if (!length(bad)) {
    return(invisible(NULL))
  }
  shown <- if (is.null(marker_names)) bad else marker_names[bad]
  stop(sprintf("genotypes must hold allele counts from 0 to 2; markers outside: %s",
               quoted_five(shown)), call. = FALSE)
}

genotype_ids <- function(ids) {
  if (is.null(ids)) {
    stop("genotypes must have the animals' ids as row names", call. = FALSE)
  }
  repeated <- ids[duplicated(ids)]
  if (length(repeated) || anyNA(ids)) {
    stop(sprintf("genotypes has repeated or missing ids: %s",
                 quoted_five(c(repeated, ids[is.na(ids)]))), call. = FALSE)
  }
  ids
}

# Markers per block for n animals.
marker_block_width <- function(n, doubles = genomic_block_doubles(n)) {
  max(1L, as.integer(doubles %/% max(1, n)))
}

marker_blocks <- function(source, cols = seq_len(source$m), doubles = genomic_block_doubles(source$n)) {
  width <- marker_block_width(source$n, doubles)
  split(cols, ceiling(seq_along(cols) / width))
}

# Allele frequencies (the user's, checked, or half the mean count of the
# animals typed for each marker) and the markers whose typed counts are all
# the same, in one pass over the genotypes.
marker_summary <- function(source, frequencies) {
  given <- !is.null(frequencies)
  if (given) {
    if (!is.numeric(frequencies) || anyNA(frequencies) ||
        any(frequencies < 0 | frequencies > 1)) {
      stop("frequencies must be numbers from 0 to 1", call. = FALSE)
    }
    if (length(frequencies) == 1L) frequencies <- rep(frequencies, source$m)
    if (length(frequencies) != source$m) {
      stop(sprintf("frequencies must have one value per marker (%d)", source$m), call. = FALSE)
    }
  }
  p <- numeric(source$m)
  monomorphic <- logical(source$m)
  missing <- FALSE
  for (cols in marker_blocks(source, doubles = summary_block_doubles())) {
    block <- source$block(cols)
    check_count_range(block, cols, source$marker_names)
    has_missing <- anyNA(block)
    missing <- missing || has_missing
    sums <- colSums(block, na.rm = has_missing)
    squares <- colSums(block * block, na.rm = has_missing)
    typed <- if (has_missing) nrow(block) - colSums(is.na(block)) else
      rep(nrow(block), length(cols))
    mean <- sums / typed
    # Sum of squared deviations without a centred copy of the block; exact
    # for whole counts, within rounding of the squares for dosages.
    spread <- squares - sums * mean
    monomorphic[cols] <- typed == 0 | spread <= 1e-12 * squares
    p[cols] <- mean / 2
  }
  if (given) p <- as.double(frequencies)
  p[monomorphic & is.nan(p)] <- 0
  list(p = p, monomorphic = monomorphic, missing = missing)
}

# Z Z' of a whole double matrix without missing counts, from one product
# of the matrix itself (no copy): the markers left out are taken off and
# the centring applied in place, a slice of columns at a time.
whole_crossproduct <- function(m, frequencies, kept) {
  twice_p <- numeric(ncol(m))
  twice_p[kept] <- 2 * frequencies[kept]
  dropped <- seq_len(ncol(m))[-kept]
  left_out <- if (length(dropped)) unname(m[, dropped, drop = FALSE])
  shift <- drop(m %*% twice_p) - sum(twice_p * twice_p) / 2
  g <- tcrossprod(m)
  dimnames(g) <- NULL
  if (!is.null(left_out)) {
    slices <- column_slices(nrow(g))
    for (step in seq_along(slices)) {
      cols <- slices[[step]]
      g[, cols] <- g[, cols] - tcrossprod(left_out, left_out[cols, , drop = FALSE])
      tidy(step)
    }
  }
  centre_in_place(environment(), shift)
}

# Sum over blocks of Z Z' with Z the counts less 2p (0 where missing),
# each marker divided by sqrt(2p(1 - p)) when scaled.
centred_crossproduct <- function(source, frequencies, kept, scaled) {
  g <- NULL
  row_sums <- 0
  squares <- 0
  for (cols in marker_blocks(source, kept)) {
    m <- source$block(cols)
    twice_p <- 2 * frequencies[cols]
    if (anyNA(m)) {
      # A missing count is taken as its mean, 2p, so that it centres to 0.
      missing <- which(is.na(m))
      m[missing] <- twice_p[(missing - 1) %/% nrow(m) + 1]
    }
    if (scaled) {
      weight <- 1 / sqrt(twice_p * (1 - frequencies[cols]))
      m <- m * rep(weight, each = nrow(m))
      twice_p <- twice_p * weight
    }
    row_sums <- row_sums + drop(m %*% twice_p)
    squares <- squares + sum(twice_p * twice_p)
    # The sum is written over the new product; the old one is given back
    # before the next block is read.
    g <- if (is.null(g)) tcrossprod(m) else g + tcrossprod(m)
    rm(m)
    release(source$n)
  }
  # (M - 1 q')(M - 1 q')' = M M' - s 1' - 1 s' + (q'q) 1 1' with s = M q,
  # applied once to the sum, in place: no centred copy of any block.
  centre_in_place(environment(), row_sums - squares / 2)
}

# g - shift 1' - 1 shift', a slice of columns at a time; g is taken out
# of env, so that it is not shared and is written in place.
centre_in_place <- function(env, shift) {
  g <- get("g", envir = env)
  rm(list = "g", envir = env)
  k <- nrow(g)
  slices <- column_slices(k)
  for (step in seq_along(slices)) {
    cols <- slices[[step]]
    g[, cols] <- (g[, cols] - shift) - rep(shift[cols], each = k)
    tidy(step)
  }
  g
}
