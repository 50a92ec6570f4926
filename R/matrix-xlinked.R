# X-linked (sex-linked) relationships of Fernando and Grossman (1990), on
# the dosage scale: an individual of the homogametic sex carries two copies
# (relationship 1 + F with itself), one of the heterogametic sex one copy
# (0.5). The parent of the homogametic sex passes one of its two copies at
# random, the parent of the heterogametic sex its single copy, and only to
# offspring of the homogametic sex.

chromosome_choice <- function(chromosome) {
  if (is.character(chromosome) && length(chromosome) == 1 && !is.na(chromosome) &&
      chromosome %in% c("autosomal", "X")) {
    return(chromosome)
  }
  stop("chromosome must be \"autosomal\" or \"X\"", call. = FALSE)
}

# Whether a call asks for sex-linked relationships; refuses sexes given for
# the autosomes, which would be silently ignored otherwise, and autosomal
# extensions (groups, metafounders: ...) given for the X.
wants_xlinked <- function(chromosome, sex, heterogametic, ...) {
  if (chromosome_choice(chromosome) == "X") {
    if (!all(vapply(list(...), is.null, logical(1)))) {
      stop("groups, fuzzy and metafounders are not used with chromosome = \"X\"",
           call. = FALSE)
    }
    return(TRUE)
  }
  if (!is.null(sex) || !is.null(heterogametic)) {
    stop("sex and heterogametic are used only with chromosome = \"X\"", call. = FALSE)
  }
  FALSE
}

# The pedigree for sex-linked relationships: list(mom, dad, ids, het) where
# mom is the parent of the homogametic sex (the one passing a random copy),
# dad the parent of the heterogametic sex, kept only for offspring of the
# homogametic sex, and het TRUE for individuals of the heterogametic sex.
xlinked_pedigree <- function(pedigree, dam, sire, mom, dad, add_founders, unknown,
                             sex, heterogametic) {
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders, unknown,
                                  roles = FALSE)
  ped <- checked_parents(positions)
  n <- length(ped$mom)
  n_added <- length(positions$added)
  if (is.null(ped$ids)) {
    if (is.null(sex)) {
      stop("sex must be given with chromosome = \"X\"", call. = FALSE)
    }
    if (length(sex) != n || !is.atomic(sex)) {
      stop("sex must be a vector with one value per individual", call. = FALSE)
    }
    sexes <- list(value = sex, label = "sex")
  } else {
    sexes <- sex_column(pedigree, sex, pedigree_input(pedigree, dam, sire))
    if (is.null(sexes$value)) {
      stop("sex must be given with chromosome = \"X\"", call. = FALSE)
    }
  }
  text <- as.character(sexes$value)
  values <- unique(text[!is.na(text)])
  if (is.null(heterogametic) || length(heterogametic) != 1 || !is.atomic(heterogametic) ||
      is.na(heterogametic)) {
    stop(sprintf("heterogametic must be one value of %s (found %s)", sexes$label,
                 quoted_five(values)), call. = FALSE)
  }
  het_text <- as.character(heterogametic)
  if (length(values) > 2) {
    stop(sprintf("%s must hold at most two values: %s", sexes$label, first_five(values)),
         call. = FALSE)
  }
  if (!het_text %in% values) {
    stop(sprintf("heterogametic (\"%s\") is not a value of %s", het_text, sexes$label),
         call. = FALSE)
  }
  het <- c(rep(NA, n_added), text == het_text)
  labels <- if (is.null(ped$ids)) as.character(seq_len(n)) else ped$ids
  mom <- ped$mom
  dad <- ped$dad
  # Mammals (XX/XY) have sires of the heterogametic sex, birds (ZZ/ZW)
  # dams; the roles most parents agree with decide, the others are named.
  dams <- unique(mom[!is.na(mom)])
  sires <- unique(dad[!is.na(dad)])
  birds <- sum(het[dams], !het[sires], na.rm = TRUE) >
    sum(!het[dams], het[sires], na.rm = TRUE)
  if (n_added) {
    added <- seq_len(n_added)
    het[added] <- if (birds) added %in% dams else added %in% sires
  }
  missing <- which(is.na(het))
  if (length(missing)) {
    stop(sprintf("%s is missing for: %s", sexes$label, first_five(labels[missing])),
         call. = FALSE)
  }
  wrong <- function(who, rows, of) {
    if (length(rows)) {
      stop(sprintf("%s %s the heterogametic sex (\"%s\") in %s: %s", who,
                   if (of) "of" else "not of", het_text, sexes$label,
                   first_five(labels[sort(rows)])), call. = FALSE)
    }
  }
  if (birds) {
    wrong("dams", dams[!het[dams]], FALSE)
    wrong("sires", sires[het[sires]], TRUE)
    copying <- dad
    single <- mom
  } else {
    wrong("dams", dams[het[dams]], TRUE)
    wrong("sires", sires[!het[sires]], FALSE)
    copying <- mom
    single <- dad
  }
  single[het] <- NA_integer_
  index <- seq_len(n)
  if (!all(is.na(ped$mom) | ped$mom < index) || !all(is.na(ped$dad) | ped$dad < index)) {
    # Refuse loops of ancestry as the other functions do; the links to
    # heterogametic offspring that the computations drop are checked too.
    generation_numbers(ped$mom, ped$dad, labels)
  }
  list(mom = copying, dad = single, ids = ped$ids, het = het)
}

# Sex-linked inbreeding, generation by generation: a homogametic individual
# with both parents has S_ii = 1 + F_i = sum_j T_ij^2 v_j over its
# ancestors j on the X (a heterogametic individual has its copying parent
# only), with v_j the Mendelian sampling variances, which need only the
# inbreeding of the copying parents, all of earlier generations. The rows
# of T of a batch come from one sparse triangular solve with unit columns
# in (T^-1)' whose column j is divided by sqrt(v_j), as for metafounders;
# each solve visits the ancestors only, and on the X these are fewer than
# the autosomal ones that the native routine traces. `wanted` flags the
# individuals whose inbreeding is asked for (NULL: all); the copying
# parents are always computed, as the sampling variances need them.
xlinked_inbreeding <- function(xped, wanted = NULL) {
  n <- length(xped$mom)
  mom <- xped$mom
  dad <- xped$dad
  f <- numeric(n)
  if (is.null(wanted)) {
    wanted <- rep(TRUE, n)
  }
  wanted[mom[!is.na(mom)]] <- TRUE
  # Heterogametic individuals have no single-copy parent, so this keeps
  # the homogametic with both parents: the others are not inbred.
  wanted <- wanted & !is.na(mom) & !is.na(dad)
  if (!any(wanted)) {
    return(f)
  }
  generation <- generation_numbers(mom, dad, seq_len(n))
  first <- order(generation, method = "radix")
  rank <- integer(n)
  rank[first] <- seq_len(n)
  upper <- xlinked_columns(rank[mom[first]], rank[dad[first]])
  counts <- column_sizes(upper@p)
  ends <- cumsum(tabulate(generation + 1L))
  starts <- c(1L, ends[-length(ends)] + 1L)
  budget <- 2.5e5
  chunk <- 1024
  for (g in seq_along(ends)) {
    ranks <- seq.int(starts[g], ends[g])
    at <- first[ranks]
    sampling <- xlinked_sampling(xped, f, at)
    entries <- seq.int(upper@p[ranks[1]] + 1L, upper@p[ranks[length(ranks)] + 1L])
    upper@x[entries] <- upper@x[entries] / rep.int(sqrt(sampling), counts[ranks])
    rest <- ranks[wanted[at]]
    while (length(rest)) {
      take <- rest[seq_len(min(length(rest), chunk))]
      rest <- rest[-seq_along(take)]
      rows <- Matrix::solve(upper, unit_columns(n, take))
      # The next batch sized by the ancestors found in this one.
      chunk <- max(16, floor(budget / max(1, length(rows@x) / length(take))))
      rows@x <- rows@x * rows@x
      f[first[take]] <- Matrix::colSums(rows) - 1.0
    }
  }
  f
}

# (T^-1)' in a parents-first order as an upper triangular compressed
# matrix: column j holds -0.5 at the copying parent, -1 at the other one
# and 1 on the diagonal (mom and dad are ranks in that order, never equal).
xlinked_columns <- function(mom, dad) {
  n <- length(mom)
  low <- pmin(mom, dad)
  high <- pmax(mom, dad)
  one <- is.na(low)
  low[one] <- ifelse(is.na(mom[one]), dad[one], mom[one])
  mom_first <- !is.na(mom) & (is.na(dad) | mom < dad)
  low_value <- ifelse(mom_first | (!is.na(mom) & is.na(dad)), -0.5, -1.0)
  high_value <- ifelse(mom_first, -1.0, -0.5)
  rows <- rbind(low, high, seq_len(n))
  values <- rbind(low_value, high_value, 1.0)
  kept <- !is.na(rows)
  upper <- methods::new("dtCMatrix")
  upper@Dim <- c(n, n)
  upper@uplo <- "U"
  upper@p <- c(0L, cumsum(as.integer(colSums(kept))))
  upper@i <- rows[kept] - 1L
  upper@x <- values[kept]
  upper
}

# Mendelian sampling variances on the dosage scale: the part of an
# individual's value not predicted by its parents' values.
xlinked_sampling <- function(xped, f, at = seq_along(xped$mom)) {
  mom <- xped$mom[at]
  het <- xped$het[at]
  has_mom <- !is.na(mom)
  has_dad <- !is.na(xped$dad[at])
  fm <- f[mom]
  v <- ifelse(het, 0.5, 1.0)
  # One copy drawn from the mother: 0.5 - (1 + Fm) / 4.
  v[has_mom] <- 0.25 - fm[has_mom] * 0.25
  only_mom <- has_mom & !has_dad & !het
  v[only_mom] <- v[only_mom] + 0.5
  v[!has_mom & has_dad] <- 0.5
  v
}

# The upper-triangle triplets of S^-1 by Henderson's rules: the value of
# an individual is half its copying parent's, all of its other parent's,
# plus Mendelian sampling.
xlinked_triplets <- function(xped, f) {
  n <- length(xped$mom)
  r <- 1.0 / xlinked_sampling(xped, f)
  self <- seq_len(n)
  mom <- xped$mom
  dad <- xped$dad
  m <- which(!is.na(mom))
  d <- which(!is.na(dad))
  b <- d[!is.na(mom[d])]
  # Both parents are of different sexes, so never the same individual.
  low <- pmin(mom[b], dad[b])
  list(i = c(self, pmin(mom[m], m), mom[m], pmin(dad[d], d), dad[d], low),
       j = c(self, pmax(mom[m], m), mom[m], pmax(dad[d], d), dad[d], pmax(mom[b], dad[b])),
       x = c(r, -0.5 * r[m], 0.25 * r[m], -r[d], r[d], 0.5 * r[b]),
       f = stats::setNames(f, xped$ids))
}

xlinked_precision <- function(pedigree, dam, sire, format, mom, dad, add_founders,
                              unknown, sex, heterogametic, call) {
  format <- precision_format(format)
  xped <- xlinked_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown,
                           sex, heterogametic)
  # Only the triplets carry every inbreeding coefficient; otherwise those
  # of the copying parents suffice.
  wanted <- if (format == "triplets") NULL else logical(length(xped$mom))
  triplets <- xlinked_triplets(xped, xlinked_inbreeding(xped, wanted))
  switch(format,
    triplets = triplets,
    general = general_precision(triplets, xped$ids),
    symmetric = symmetric_precision(triplets, xped$ids),
    asreml = asreml_precision(triplets, xped$ids)
  )
}

xlinked_inbreeding_of <- function(pedigree, dam, sire, mom, dad, add_founders,
                                  unknown, sex, heterogametic, call) {
  xped <- xlinked_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown,
                           sex, heterogametic)
  stats::setNames(xlinked_inbreeding(xped), xped$ids)
}
