# Relationships among chosen individuals, products with A and the
# ancestors of chosen individuals, without the n x n matrix.

# Doubles in one block of working columns (16 MB); a block is solved twice
# and copied a few times, so this bounds the working memory.
block_doubles <- 2^21

# Positions of the chosen individuals: identifiers are always matched as
# identifiers (also when numeric), positions only in the positional form.
chosen_positions <- function(x, ped, arg) {
  n <- length(ped$mom)
  if (is.null(ped$ids)) {
    if (!is.numeric(x) || is.factor(x)) {
      stop(sprintf("%s must hold positions with mom and dad", arg), call. = FALSE)
    }
    bad <- is.na(x) | x < 1 | x > n | x != trunc(x)
    if (any(bad)) {
      stop(sprintf("%s holds positions outside 1 to %d: %s", arg, n,
                   first_five(format(x[bad], trim = TRUE))), call. = FALSE)
    }
    return(as.integer(x))
  }
  labels <- id_text(x, arg)
  found <- match(labels, ped$ids)
  if (anyNA(found)) {
    missing <- labels[is.na(found)]
    missing[is.na(missing)] <- "NA"
    stop(sprintf("%s holds ids not in the pedigree: %s", arg, first_five(missing)),
         call. = FALSE)
  }
  found
}

# Converts one block of additive relationships, rows of individuals rows and
# columns of individuals cols, to the metric. Entries of an individual with
# itself are set exactly: 1 + F, or 1 for correlation and row-scaled.
block_metric <- function(block, rows, cols, diagonal, code) {
  if (code == 2L) {
    s <- 1.0 / sqrt(diagonal)
    block <- (s[rows] %o% s[cols]) * block
  } else if (code == 3L) {
    block <- block * (1.0 / diagonal[rows])
  }
  at <- self_entries(rows, cols)
  if (nrow(at)) {
    block[at] <- if (code >= 2L) 1.0 else diagonal[rows[at[, 1]]]
  }
  if (code == 1L) {
    block <- block * 0.5
  }
  block
}

# Doubles that the store route may hold beyond the result (256 MB): the
# store and the square block read from it.
store_doubles <- 2^25

# (row, column) of every entry of an individual with itself, without a
# rows x cols table.
self_entries <- function(rows, cols) {
  hit <- which(rows %in% cols)
  if (!anyDuplicated(cols)) {
    return(cbind(hit, match(rows[hit], cols), deparse.level = 0))
  }
  places <- split(seq_along(cols), factor(cols, levels = unique(cols)))
  found <- places[match(rows[hit], unique(cols))]
  cbind(rep(hit, lengths(found)), unlist(found, use.names = FALSE), deparse.level = 0)
}

# The block of relationships among the individuals at among (rows) and at
# with (columns); NULL with means with = among. route "store" or "colleau"
# forces a route; by default the cheaper one is taken.
relatedness_block <- function(positions, among, with, code, call, width = NULL,
                              route = NULL) {
  ped <- checked_parents(positions)
  refuse_loops(ped, call)
  rows <- chosen_positions(among, ped, "among")
  cols <- if (is.null(with)) rows else chosen_positions(with, ped, "with")
  cut <- cut_pedigree(ped, ancestor_flags(ped$mom, ped$dad, c(rows, cols)))
  rows <- cut$renumber[rows]
  cols <- cut$renumber[cols]
  f <- pedigree_inbreeding(cut, call)
  diagonal <- 1.0 + f
  wanted <- unique(c(rows, cols))
  schedule <- store_plan(cut, rows, cols, wanted, width, route)
  if (!is.null(schedule)) {
    result <- store_relatedness(cut$mom, cut$dad, wanted, schedule, code)
    if (!identical(rows, wanted) || !identical(cols, wanted)) {
      result <- result[match(rows, wanted), match(cols, wanted), drop = FALSE]
    }
    # Entries of an individual with itself exactly as in the other route.
    # They rarely differ, and writing them would copy the whole block.
    at <- self_entries(rows, cols)
    exact <- switch(code + 1L, diagonal[rows[at[, 1]]], diagonal[rows[at[, 1]]] * 0.5,
                    rep(1.0, nrow(at)), rep(1.0, nrow(at)))
    if (!identical(result[at], exact)) {
      result[at] <- exact
    }
  } else {
    result <- colleau_block(cut, rows, cols, diagonal, code, call, width, f)
  }
  if (!is.null(cut$ids)) {
    result <- `dimnames<-`(result, list(cut$ids[rows], cut$ids[cols]))
  }
  result
}

# The schedule of the store route, or NULL for Colleau's: the store when it
# is cheaper and its memory stays within the larger of a fixed allowance
# and three times the result (the whole matrix would take more, as the
# chosen then are most of the pedigree); a width asks for Colleau's blocks.
store_plan <- function(cut, rows, cols, wanted, width, route) {
  if (identical(route, "colleau") || (is.null(route) && !is.null(width)) ||
      !length(wanted)) {
    return(NULL)
  }
  schedule <- store_schedule(cut$mom, cut$dad, wanted)
  if (identical(route, "store")) {
    return(schedule)
  }
  held <- as.double(schedule$capacity)^2 + as.double(length(wanted))^2
  allowed <- max(store_doubles, 3 * as.double(length(rows)) * length(cols))
  # Per entry, a solve with Matrix costs several times a store update.
  solves <- min(length(unique(rows)), length(unique(cols))) *
    (3 * as.double(length(cut$mom)))
  if (held <= allowed && schedule$work <= 4 * solves) schedule
}

# The block by Colleau's method, a few columns of A at a time.
colleau_block <- function(cut, rows, cols, diagonal, code, call, width, f) {
  factors <- colleau_factors(cut, call, f)
  result <- matrix(0.0, length(rows), length(cols))
  # Solve for the shorter side; A is symmetric, so a block of rows is a
  # transposed block of columns.
  by_rows <- length(unique(rows)) < length(unique(cols))
  side <- if (by_rows) rows else cols
  if (is.null(width)) {
    width <- max(1L, as.integer(block_doubles %/% max(1L, length(cut$mom))))
  }
  for (start in seq(1L, by = width, length.out = ceiling(length(side) / width))) {
    at <- start:min(length(side), start + width - 1L)
    wanted <- unique(side[at])
    if (by_rows) {
      block <- colleau_columns(factors, cols, wanted)
      block <- t(block)[match(side[at], wanted), , drop = FALSE]
      result[at, ] <- block_metric(block, side[at], cols, diagonal, code)
    } else {
      block <- colleau_columns(factors, rows, wanted)[, match(side[at], wanted), drop = FALSE]
      result[, at] <- block_metric(block, rows, side[at], diagonal, code)
    }
    rm(block)
    # The working blocks are garbage now; without a collection R lets
    # garbage grow with the live heap, here the result.
    invisible(gc(verbose = FALSE, full = FALSE))
  }
  result
}

relatedness_product <- function(pedigree = NULL, x, dam = NULL, sire = NULL,
                                mom = NULL, dad = NULL, add_founders = FALSE,
                                unknown = NULL) {
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders, unknown)
  ped <- checked_parents(positions)
  n <- length(ped$mom)
  vector <- is.null(dim(x))
  if (!is.numeric(x) || (!vector && length(dim(x)) != 2L)) {
    stop("x must be a numeric vector or matrix", call. = FALSE)
  }
  names_x <- if (vector) names(x) else rownames(x)
  y <- if (vector) matrix(as.double(x), ncol = 1L) else x
  if (!is.matrix(y) || !is.double(y)) {
    y <- methods::as(y, "matrix")
    storage.mode(y) <- "double"
  }
  if (nrow(y) != n) {
    stop(sprintf("x must have one %s per individual (%d)",
                 if (vector) "element" else "row", n), call. = FALSE)
  }
  if (!is.null(names_x)) {
    if (is.null(ped$ids)) {
      stop("x must not have names with mom and dad", call. = FALSE)
    }
    at <- match(ped$ids, names_x)
    if (anyNA(at) || anyDuplicated(names_x)) {
      stop(sprintf("names of x do not match the ids: %s",
                   first_five(c(ped$ids[is.na(at)], names_x[duplicated(names_x)]))),
           call. = FALSE)
    }
    y <- y[at, , drop = FALSE]
  }
  if (anyNA(y)) {
    stop("x must not hold missing values", call. = FALSE)
  }
  factors <- colleau_factors(ped, sys.call())
  z <- colleau_product(factors, y)
  if (vector) {
    z <- z[, 1L]
    names(z) <- ped$ids
  } else {
    dimnames(z) <- list(ped$ids, colnames(x))
  }
  z
}

pedigree_ancestors <- function(pedigree = NULL, ids, dam = NULL, sire = NULL,
                               mom = NULL, dad = NULL, add_founders = FALSE,
                               unknown = NULL) {
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders, unknown)
  ped <- checked_parents(positions)
  refuse_loops(ped, sys.call())
  chosen <- chosen_positions(ids, ped, "ids")
  cut <- cut_pedigree(ped, ancestor_flags(ped$mom, ped$dad, chosen))
  order <- parents_first_order(cut$mom, cut$dad)
  rows <- cut$rows[order]
  if (is.null(ped$ids)) {
    return(data.frame(id = rows, dam = ped$mom[rows], sire = ped$dad[rows]))
  }
  labels <- function(at) ped$ids[at]
  out <- data.frame(id = labels(rows), dam = labels(ped$mom[rows]),
                    sire = labels(ped$dad[rows]), stringsAsFactors = FALSE)
  like <- pedigree_input(pedigree, dam, sire)$id
  for (column in names(out)) {
    out[[column]] <- as_id_type(out[[column]], like, ped$ids)
  }
  out
}

# A loop anywhere in the pedigree is refused, as by the functions that read
# the whole pedigree, also when no chosen individual descends from it.
refuse_loops <- function(ped, call) {
  force(call)  # not to keep the caller's frame through the handler below
  mom <- ped$mom
  dad <- ped$dad
  index <- seq_along(mom)
  if (all(is.na(mom) | mom < index) && all(is.na(dad) | dad < index)) {
    return(invisible(NULL))
  }
  ids <- if (is.null(ped$ids)) index else ped$ids
  withCallingHandlers(generation_numbers(mom, dad, ids),
                      error = function(e) stop(simpleError(conditionMessage(e), call)))
  invisible(NULL)
}

as_id_type <- function(labels, like, all_ids) {
  if (is.factor(like)) {
    return(factor(labels, levels = unique(c(levels(like), all_ids))))
  }
  if (is.integer(like)) {
    return(as.integer(labels))
  }
  if (is.double(like)) {
    return(as.double(labels))
  }
  labels
}
