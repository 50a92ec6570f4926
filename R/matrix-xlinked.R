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

# Selfing generations that stand for the single copy of an individual of
# the heterogametic sex. After k of them an autosomal individual's
# relationship with itself is within 2^-(k+2) of 2 (full inbreeding), and
# no sex-linked inbreeding is off by more than that: 50 takes it to the
# rounding of a double.
copy_generations <- 50L

# Sex-linked inbreeding from the registered routine: a pedigree in which
# each individual of the heterogametic sex is its copying parent selfed,
# and in which its homogametic offspring take as sire the end of a line of
# selfing from it (a single, fully inbred copy), has the autosomal
# inbreeding of every homogametic individual equal to its sex-linked one.
xlinked_inbreeding <- function(xped, call) {
  n <- length(xped$mom)
  het <- xped$het
  passes <- logical(n)
  passes[xped$dad[!is.na(xped$dad)]] <- TRUE
  # The single copy needs to be fully inbred only for the descendants of
  # the offspring it goes to (their own inbreeding is their other parent's
  # relationship with it): a parent whose homogametic offspring have no
  # offspring of their own is their parent itself, without a line.
  lined <- logical(n)
  mothers <- logical(n)
  mothers[xped$mom[!is.na(xped$mom)]] <- TRUE
  with_father <- which(!is.na(xped$dad))
  lined[xped$dad[with_father[mothers[with_father]]]] <- TRUE
  k <- copy_generations
  # Each line of selfing comes right after the individual it copies, so a
  # pedigree with parents first keeps them first and is not reordered.
  at <- seq_len(n) + k * (cumsum(lined) - lined)
  line <- rep(at[lined], each = k) + seq_len(k)
  mom <- at[xped$mom]
  dad <- at[xped$dad] + ifelse(lined[xped$dad], k, 0L)
  # Only the copies that are passed on need the selfing; the others stay
  # out of the traversals, as their sex-linked inbreeding is 0.
  mom[het & !passes] <- NA_integer_
  dad[het] <- mom[het]
  total <- n + length(line)
  selfed_mom <- rep(NA_integer_, total)
  selfed_dad <- rep(NA_integer_, total)
  selfed_mom[at] <- mom
  selfed_dad[at] <- dad
  selfed_mom[line] <- line - 1L
  selfed_dad[line] <- line - 1L
  old <- options(kinwise.precision_triplets = FALSE)
  on.exit(options(old), add = TRUE)
  f <- pedigree_inbreeding(list(mom = selfed_mom, dad = selfed_dad, ids = NULL), call)[at]
  f[het] <- 0.0
  f
}

# Mendelian sampling variances on the dosage scale: the part of an
# individual's value not predicted by its parents' values.
xlinked_sampling <- function(xped, f) {
  mom <- xped$mom
  has_mom <- !is.na(mom)
  has_dad <- !is.na(xped$dad)
  fm <- f[mom]
  v <- ifelse(xped$het, 0.5, 1.0)
  # One copy drawn from the mother: 0.5 - (1 + Fm) / 4.
  v[has_mom] <- 0.25 - fm[has_mom] * 0.25
  only_mom <- has_mom & !has_dad & !xped$het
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

# T and V of S = T V T' in the form the column solves of the blocks take.
xlinked_factors <- function(xped, f) {
  n <- length(xped$mom)
  mom <- xped$mom
  dad <- xped$dad
  order <- parents_first_order(mom, dad)
  rank <- integer(n)
  rank[order] <- seq_len(n)
  c(descent_triangles(mom, dad, rank, sire_weight = -1.0),
    list(sampling = xlinked_sampling(xped, f), f = f, rank = rank, order = order))
}

# The block of S among the individuals at rows and cols, a block of
# columns at a time; entries of an individual with itself set exactly.
xlinked_block <- function(xped, f, rows, cols, code) {
  keep <- ancestor_flags(xped$mom, xped$dad, c(rows, cols))
  cut <- cut_pedigree(xped, keep)
  cut$het <- xped$het[cut$rows]
  factors <- xlinked_factors(cut, f[cut$rows])
  rows <- cut$renumber[rows]
  cols <- cut$renumber[cols]
  diagonal <- ifelse(cut$het, 0.5, 1.0 + factors$f)
  result <- matrix(0.0, length(rows), length(cols))
  width <- max(1L, as.integer(block_doubles %/% max(1L, length(cut$mom))))
  for (start in seq(1L, by = width, length.out = ceiling(length(cols) / width))) {
    at <- start:min(length(cols), start + width - 1L)
    wanted <- unique(cols[at])
    block <- colleau_columns(factors, rows, wanted)[, match(cols[at], wanted), drop = FALSE]
    result[, at] <- block_metric(block, rows, cols[at], diagonal, code)
  }
  result
}

xlinked_relatedness <- function(pedigree, dam, sire, metric, mom, dad, add_founders,
                                unknown, among, with, sex, heterogametic, call) {
  code <- metric_code(metric)
  if (code == 1L) {
    stop("metric \"kinship\" is not defined with chromosome = \"X\"", call. = FALSE)
  }
  xped <- xlinked_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown,
                           sex, heterogametic)
  n <- length(xped$mom)
  if (is.null(among)) {
    if (!is.null(with)) {
      stop("with must be given together with among", call. = FALSE)
    }
    rows <- cols <- seq_len(n)
  } else {
    rows <- chosen_positions(among, xped, "among")
    cols <- if (is.null(with)) rows else chosen_positions(with, xped, "with")
  }
  result <- xlinked_block(xped, xlinked_inbreeding(xped, call), rows, cols, code)
  if (!is.null(xped$ids)) {
    result <- `dimnames<-`(result, list(xped$ids[rows], xped$ids[cols]))
  }
  result
}

xlinked_precision <- function(pedigree, dam, sire, format, mom, dad, add_founders,
                              unknown, sex, heterogametic, call) {
  format <- precision_format(format)
  xped <- xlinked_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown,
                           sex, heterogametic)
  triplets <- xlinked_triplets(xped, xlinked_inbreeding(xped, call))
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
  stats::setNames(xlinked_inbreeding(xped, call), xped$ids)
}
