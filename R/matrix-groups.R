# precision() with genetic groups: the augmented inverse of Quaas (1988)
# and Westell et al. (1988), where groups stand in for unknown parents,
# optionally with phantom parents classified fuzzily into groups (Fikse
# 2009). Inbreeding and Mendelian sampling variances treat a group or a
# phantom parent as an unknown parent, so the animal block is the inverse
# without groups.

group_precision <- function(pedigree, dam, sire, format, mom, dad,
                            add_founders, unknown, groups, fuzzy, metafounders, call) {
  format <- precision_format(format)
  if (!is.null(metafounders)) {
    stop("give either groups or metafounders, not both", call. = FALSE)
  }
  if (!is.null(mom) || !is.null(dad)) {
    stop("groups and fuzzy need a pedigree with identifiers, not mom and dad",
         call. = FALSE)
  }
  if (!is.null(groups) && !is.null(fuzzy)) {
    stop("give either groups or fuzzy, not both", call. = FALSE)
  }
  parents <- if (is.null(fuzzy)) {
    grouped_parents(pedigree, dam, sire, add_founders, unknown, groups)
  } else {
    fuzzy_parents(pedigree, dam, sire, add_founders, unknown, fuzzy)
  }
  positions <- parents$positions
  animals <- parents$animals
  n <- length(animals)
  # Without phantom parents every individual is an animal of the result,
  # and the ids need no subsetting copy.
  all_animals <- n == length(parents$mom)
  ids <- c(if (all_animals) positions$ids else positions$ids[animals], parents$groups)
  if (format != "triplets" && all_animals) {
    return(grouped_compressed(parents, format, ids, call))
  }
  # The routine gives the animal block (groups and phantom parents being
  # unknown parents there) and the inbreeding; only the terms that involve
  # a group are added here.
  native <- precision_triplets(list(mom = parents$mom, dad = parents$dad,
                                    ids = positions$ids), call)
  sampling <- mendelian_sampling(parents$mom, parents$dad, 1 + native$f, 0, 0)[animals]
  extra <- augmented_triplets(parents$entries, sampling)
  with_group <- extra$j > n
  if (n < length(native$f)) {
    # Phantom parents are founders in the routine's pedigree, with one
    # diagonal triplet each, dropped with them.
    place <- integer(length(native$f))
    place[animals] <- seq_len(n)
    block <- place[native$i] > 0L
    native$i <- place[native$i[block]]
    native$j <- place[native$j[block]]
    native$x <- native$x[block]
  }
  triplets <- list(i = c(native$i, extra$i[with_group]),
                   j = c(native$j, extra$j[with_group]),
                   x = c(native$x, extra$x[with_group]))
  augmented_form(triplets, native$f[animals], ids, format)
}

# The compressed forms without phantom parents: the routine's own
# compressed upper triangle of the animal block, with the columns of the
# groups appended. The group terms are summed as Matrix sums them, in the
# order they come; the general form is Matrix's mirror of the result, which
# its compiled code builds faster than any join of rows in R.
grouped_compressed <- function(parents, format, ids, call) {
  block <- precision_triplets(list(mom = parents$mom, dad = parents$dad,
                                   ids = parents$positions$ids),
                              call, layout = "symmetric")
  n <- length(parents$mom)
  k <- length(parents$groups)
  # Only the individuals with a group parent own group terms.
  owners <- parents$owners
  sampling <- numeric(n)
  sampling[owners] <- mendelian_sampling(parents$mom[owners], parents$dad[owners],
                                         1 + block$f, 0, 0)
  extra <- augmented_triplets(parents$entries, sampling)
  with_group <- extra$j > n
  terms <- methods::new("dgTMatrix")
  terms@Dim <- c(n + k, k)
  terms@i <- extra$i[with_group] - 1L
  terms@j <- extra$j[with_group] - n - 1L
  terms@x <- extra$x[with_group]
  columns <- methods::as(terms, "CsparseMatrix")
  slots <- list(i = c(block$i, columns@i), p = c(block$p, block$p[n + 1L] + columns@p[-1L]),
                x = c(block$x, columns@x))
  rm(block)
  if (format == "asreml") {
    return(asreml_precision(slots, ids))
  }
  upper <- compressed_precision(slots, ids, "symmetric")
  if (format == "general") methods::as(upper, "generalMatrix") else upper
}

# Group names as text, each once; arg names them in messages.
group_names <- function(groups, arg = "groups") {
  if ((!is.atomic(groups) && !is.factor(groups)) || length(groups) == 0) {
    stop(sprintf("%s must be a vector of names", arg), call. = FALSE)
  }
  groups <- id_text(groups, arg)
  if (anyNA(groups)) {
    stop(sprintf("%s holds missing values", arg), call. = FALSE)
  }
  if (anyDuplicated(groups)) {
    stop(sprintf("%s holds duplicated values: %s", arg,
                 first_five(groups[duplicated(groups)])), call. = FALSE)
  }
  groups
}

# Group names that would be read as something else. The ids are scanned
# against the few groups, not hashed.
check_group_clash <- function(groups, codes, id, id_label, arg) {
  coded <- groups[groups %in% codes]
  if (length(coded)) {
    stop(sprintf("%s must not be codes of an unknown parent: %s", arg, first_five(coded)),
         call. = FALSE)
  }
  named <- if (is_number_vector(id)) {
    number <- suppressWarnings(as.numeric(groups))
    # Groups outside the span of the ids (negative codes, say) need no scan.
    low <- suppressWarnings(min(id, na.rm = TRUE))
    top <- suppressWarnings(max(id, na.rm = TRUE))
    number[!is.na(number) & (number < low | number > top)] <- NA
    if (all(is.na(number))) character(0) else groups[number %in% id[id %in% number]]
  } else {
    text <- if (is.factor(id)) as.character(id) else id_text(id, id_label)
    groups[groups %in% text[text %in% groups]]
  }
  if (length(named)) {
    stop(sprintf("%s must not be identifiers in %s: %s", arg, id_label, first_five(named)),
         call. = FALSE)
  }
}

# A parent column as row-wise text, for looking up group names.
parent_text <- function(x, label) {
  if (is.factor(x)) as.character(x) else id_text(x, label)
}

# Groups in the dam and sire columns: the pedigree is read with the group
# names as further codes of an unknown parent, then the group of every
# such parent is looked up. Metafounders stand in the same places.
grouped_parents <- function(pedigree, dam, sire, add_founders, unknown, groups,
                            arg = "groups", with_entries = TRUE) {
  groups <- group_names(groups, arg)
  columns <- pedigree_input(pedigree, dam, sire)
  codes <- unknown_codes(unknown)
  labels <- columns$labels
  check_group_clash(groups, codes, columns$id, labels[["id"]], arg)
  positions <- column_positions(columns, add_founders, c(codes, groups))
  n <- length(positions$mom)
  added <- length(positions$added)
  # The rows whose parent is a group, and the group; only the parents not
  # found among the ids can be groups.
  group_of <- function(found, values, label) {
    rows <- which(is.na(if (added == 0L) found else found[added + seq_along(values)]))
    group <- match(parent_text(values[rows], label), groups)
    list(rows = added + rows[!is.na(group)], group = group[!is.na(group)])
  }
  dam_side <- group_of(positions$mom, columns$dam, labels[["dam"]])
  sire_side <- group_of(positions$dad, columns$sire, labels[["sire"]])
  own <- seq_len(n)
  # The entries of the individuals with a group parent, unless the caller
  # builds its own.
  entries <- owners <- NULL
  if (with_entries) {
    owners <- sort(unique(c(dam_side$rows, sire_side$rows)), method = "radix")
    entries <- parent_entries(owners, positions$mom[owners], positions$dad[owners], owners)
    for (side in list(dam_side, sire_side)) {
      entries <- bind_entries(entries, list(owner = side$rows, index = n + side$group,
                                            coef = rep(-0.5, length(side$rows))))
    }
  }
  list(positions = positions, mom = positions$mom, dad = positions$dad,
       animals = own, groups = groups, entries = entries, owners = owners,
       dam_side = dam_side, sire_side = sire_side)
}

# Phantom parents (rows with unknown parents) classified into groups by the
# rows of fuzzy: a phantom parent is an unknown parent for inbreeding, and
# its offspring's contributions are shared among the groups by its row.
fuzzy_parents <- function(pedigree, dam, sire, add_founders, unknown, fuzzy) {
  if (methods::is(fuzzy, "Matrix")) {
    fuzzy <- as.matrix(fuzzy)
  }
  if (!is.matrix(fuzzy) || !is.numeric(fuzzy)) {
    stop("fuzzy must be a numeric matrix", call. = FALSE)
  }
  phantoms <- rownames(fuzzy)
  groups <- colnames(fuzzy)
  if (is.null(phantoms) || is.null(groups) || nrow(fuzzy) == 0 || ncol(fuzzy) == 0) {
    stop("fuzzy must have phantom parents as row names and groups as column names",
         call. = FALSE)
  }
  groups <- group_names(groups, "groups (column names of fuzzy)")
  if (anyDuplicated(phantoms)) {
    stop(sprintf("fuzzy has duplicated row names: %s",
                 first_five(phantoms[duplicated(phantoms)])), call. = FALSE)
  }
  if (anyNA(fuzzy)) {
    stop(sprintf("fuzzy holds NA, which is no probability: give every group a value (rows %s)",
                 quoted_five(phantoms[rowSums(is.na(fuzzy)) > 0])), call. = FALSE)
  }
  if (any(fuzzy < 0 | fuzzy > 1)) {
    stop("fuzzy must hold probabilities between 0 and 1", call. = FALSE)
  }
  off <- phantoms[abs(rowSums(fuzzy) - 1) > 1e-8]
  if (length(off)) {
    stop(sprintf("rows of fuzzy must sum to 1: %s", first_five(off)), call. = FALSE)
  }
  columns <- pedigree_input(pedigree, dam, sire)
  codes <- unknown_codes(unknown)
  labels <- columns$labels
  check_group_clash(groups, codes, columns$id, labels[["id"]],
                    "groups (column names of fuzzy)")
  positions <- column_positions(columns, add_founders, codes)
  mom <- positions$mom
  dad <- positions$dad
  phantom <- match(phantoms, positions$ids)
  if (anyNA(phantom)) {
    stop(sprintf("row names of fuzzy not in %s: %s", labels[["id"]],
                 first_five(phantoms[is.na(phantom)])), call. = FALSE)
  }
  with_parents <- !is.na(mom[phantom]) | !is.na(dad[phantom])
  if (any(with_parents)) {
    stop(sprintf("phantom parents in fuzzy must have unknown parents: %s",
                 first_five(phantoms[with_parents])), call. = FALSE)
  }
  n <- length(mom)
  is_phantom <- logical(n)
  is_phantom[phantom] <- TRUE
  animals <- which(!is_phantom)
  place <- integer(n)
  place[animals] <- seq_along(animals)
  # Row of fuzzy of each phantom parent, NA for an animal.
  row_of <- rep(NA_integer_, n)
  row_of[phantom] <- seq_along(phantom)
  phantom_mom <- !is.na(mom) & is_phantom[pmax(mom, 1L)]
  phantom_dad <- !is.na(dad) & is_phantom[pmax(dad, 1L)]
  mom[phantom_mom] <- NA_integer_
  dad[phantom_dad] <- NA_integer_
  # Entries of the animals with a phantom parent only.
  owners <- which((phantom_mom | phantom_dad) & !is_phantom)
  entries <- parent_entries(place[owners], place[mom[owners]], place[dad[owners]],
                            place[owners])
  n_animals <- length(animals)
  # Each offspring of a phantom parent takes the nonzero entries of its row.
  share <- methods::as(methods::as(fuzzy, "CsparseMatrix"), "TsparseMatrix")
  by_row <- split(seq_along(share@i), factor(share@i + 1L, levels = seq_len(nrow(fuzzy))))
  sides <- list(list(rows = which(phantom_mom & !is_phantom), parent = positions$mom),
                list(rows = which(phantom_dad & !is_phantom), parent = positions$dad))
  for (side in sides) {
    hits <- by_row[row_of[side$parent[side$rows]]]
    cells <- unlist(hits, use.names = FALSE)
    entries <- bind_entries(entries, list(
      owner = place[rep(side$rows, lengths(hits))],
      index = n_animals + share@j[cells] + 1L,
      coef = -0.5 * share@x[cells]))
  }
  list(positions = positions, mom = mom, dad = dad, animals = animals,
       groups = groups, entries = entries)
}

# The (owner, index, coefficient) entries of Henderson's rules for the
# known parents: 1 at the individual itself, -0.5 at each known parent.
# own, mom and dad are places in the result (NA: unknown), owners the
# individuals' numbers among those whose sampling variances are given.
parent_entries <- function(own, mom, dad, owners) {
  has_mom <- !is.na(mom)
  has_dad <- !is.na(dad)
  list(owner = c(owners, owners[has_mom], owners[has_dad]),
       index = c(own, mom[has_mom], dad[has_dad]),
       coef = c(rep(1.0, length(own)), rep(-0.5, sum(has_mom) + sum(has_dad))))
}

bind_entries <- function(a, b) {
  list(owner = c(a$owner, b$owner), index = c(a$index, b$index),
       coef = c(a$coef, b$coef))
}

# Mendelian sampling variances 1 - (a_dam + a_sire) / 4, where a is the
# self-relationship of a known parent and extra_mom, extra_dad that of a
# parent outside the pedigree (0 for an unknown parent or a group).
mendelian_sampling <- function(mom, dad, self, extra_mom, extra_dad) {
  a_mom <- self[mom]
  a_dad <- self[dad]
  a_mom[is.na(mom)] <- 0
  a_dad[is.na(dad)] <- 0
  a_mom <- a_mom + extra_mom
  a_dad <- a_dad + extra_dad
  1 - (a_mom + a_dad) * 0.25
}

# Henderson's rules, summed as c c' / d over the entries c of every owner,
# as upper-triangle triplets. Two entries of one owner at the same place
# (dam and sire the same, or both in one group) meet on the diagonal twice.
augmented_triplets <- function(entries, sampling) {
  by_owner <- order(entries$owner, method = "radix")
  owner <- entries$owner[by_owner]
  index <- entries$index[by_owner]
  coef <- entries$coef[by_owner]
  sampling <- unname(sampling)
  # Runs of one owner, in increasing order of owner: only the owners, not
  # all individuals, are walked.
  m <- length(owner)
  start <- if (m) which(c(TRUE, owner[-1L] != owner[-m])) else integer(0)
  counts <- c(start[-1L], m + 1L) - start
  d <- sampling[owner[start]]
  i <- j <- vector("list", 0)
  x <- vector("list", 0)
  for (t in seq_len(max(c(0L, counts)))) {
    runs <- which(counts >= t)
    v <- start[runs] + t - 1L
    for (s in seq_len(t)) {
      u <- start[runs] + s - 1L
      value <- coef[u] * coef[v] / d[runs]
      if (s < t) value <- value * (1 + (index[u] == index[v]))
      i[[length(i) + 1L]] <- pmin(index[u], index[v])
      j[[length(j) + 1L]] <- pmax(index[u], index[v])
      x[[length(x) + 1L]] <- value
    }
  }
  list(i = as.integer(unlist(i)), j = as.integer(unlist(j)), x = unlist(x))
}

# The result in the requested form: rows and columns named by ids (the
# animals, then groups or metafounders), f for the animals.
augmented_form <- function(triplets, f, ids, format) {
  triplets$f <- f
  if (format == "triplets") {
    return(triplets)
  }
  # The builders take the dimension from the length of f.
  sized <- triplets
  sized$f <- numeric(length(ids))
  switch(format,
    general = general_precision(sized, ids),
    symmetric = symmetric_precision(sized, ids),
    asreml = asreml_precision(sized, ids)
  )
}
