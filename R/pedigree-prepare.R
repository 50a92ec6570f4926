# prepare_pedigree(): the pedigree itself, checked, completed and sorted
# with parents first, for users who want to see or keep it.

prepare_pedigree <- function(pedigree, dam = NULL, sire = NULL, unknown = NULL,
                             add_founders = FALSE, sex = NULL,
                             roles = c("default", "ignore", "warn", "error"),
                             born = NULL) {
  roles <- one_choice(roles, c("default", "ignore", "warn", "error"), "roles")
  columns <- pedigree_input(pedigree, dam, sire)
  sexes <- sex_column(pedigree, sex, columns)
  births <- if (!is.null(born)) born_column(pedigree, born, length(columns$id))
  # Birth dates are checked unless roles = "ignore" is asked for.
  birth_check <- roles
  if (roles == "default") {
    # Plants may be both seed and pollen parent: check roles only when the
    # sexes say the species has two.
    roles <- if (is.null(sexes$value)) "ignore" else "warn"
  }
  positions <- column_positions(columns, add_founders, unknown)
  source_rows <- seq_along(columns$id)
  if (!is.null(positions$kept)) {
    # Repeated rows were dropped.
    source_rows <- positions$kept
    columns <- kept_rows(columns, source_rows)
    sexes$value <- sexes$value[source_rows]
    births$value <- births$value[source_rows]
  }
  mom <- positions$mom
  dad <- positions$dad
  n_added <- length(positions$added)
  generation <- generation_numbers(mom, dad, positions$ids)

  sex_values <- sexes$value
  if (!is.null(sex_values)) {
    sex_values <- c(sex_values[rep(NA_integer_, n_added)], sex_values)
  }
  if (roles != "ignore") {
    check_roles(mom, dad, positions$ids, sex_female(sex_values), sexes$label,
                roles == "error")
  }
  born_values <- births$value
  if (!is.null(born_values)) {
    born_values <- c(born_values[rep(NA_integer_, n_added)], born_values)
    if (birth_check != "ignore") {
      check_birth_order(mom, dad, positions$ids, born_values, births$label,
                        birth_check == "error")
    }
  }

  sorted <- order(generation)
  id <- output_ids(columns, positions)
  out <- data.frame(id = id[sorted], stringsAsFactors = FALSE)
  out$dam <- id[mom[sorted]]
  out$sire <- id[dad[sorted]]
  out$generation <- generation[sorted]
  if (!is.null(sexes$value) && is.null(sexes$column)) {
    out$sex <- sex_values[sorted]
  }
  if (!is.null(born_values) && is.null(births$column)) {
    out$born <- born_values[sorted]
  }
  others <- other_columns(pedigree, columns$used)
  if (length(others)) {
    rows <- c(rep(NA_integer_, n_added), source_rows)[sorted]
    for (name in names(others)) {
      out[[name]] <- others[[name]][rows]
    }
  }
  rownames(out) <- NULL
  out
}

# The user's further columns, other than those we write ourselves.
other_columns <- function(pedigree, used) {
  if (!is.data.frame(pedigree) || is.null(used)) {
    return(NULL)
  }
  others <- as.list(pedigree)[-used]
  others[!tolower(names(others)) %in% c("id", "dam", "sire", "generation")]
}

# The identifiers in the user's type: added founders take the value they
# have as a parent.
output_ids <- function(columns, positions) {
  id <- columns$id
  added <- positions$added
  if (is.factor(id)) {
    return(factor(positions$ids, levels = positions$ids))
  }
  if (!length(added)) {
    return(id)
  }
  parents <- c(columns$dam, columns$sire)
  if (is_number_vector(id) && is_number_vector(parents)) {
    return(c(parents[added], id))
  }
  positions$ids
}

# Sexes from the sex argument or a column named sex or gender: list(value,
# label, column).
sex_column <- function(pedigree, sex, columns) {
  n <- length(columns$id)
  headers <- if (is.data.frame(pedigree) || is.matrix(pedigree)) colnames(pedigree)
  if (is.null(sex)) {
    hit <- which(tolower(headers) %in% c("sex", "gender"))
    if (length(hit) != 1) {
      return(list(value = NULL))
    }
    sex <- headers[hit]
  }
  if (names_column(sex, headers, n)) {
    if (!sex %in% headers) {
      stop(sprintf("sex names no column of pedigree: \"%s\"", sex), call. = FALSE)
    }
    value <- if (is.matrix(pedigree)) pedigree[, sex] else pedigree[[sex]]
    return(list(value = value, label = sprintf("sex (column \"%s\")", sex), column = sex))
  }
  if (length(sex) != n || !is.atomic(sex)) {
    stop("sex must be a column name or a vector with one value per individual",
         call. = FALSE)
  }
  list(value = sex, label = "sex", column = NULL)
}

# TRUE for female, FALSE for male, NA otherwise; numbers as in kinship2 and
# PLINK (1 male, 2 female). Codes 0 and 1 without a 2 are some other
# convention (0/1 for either sex), so they say nothing.
sex_female <- function(sex) {
  if (is.null(sex)) {
    return(NULL)
  }
  text <- tolower(trimws(as.character(sex)))
  female <- rep(NA, length(text))
  female[text %in% c("f", "female", "2", "w", "fem")] <- TRUE
  female[text %in% c("m", "male")] <- FALSE
  if ("2" %in% text || !"0" %in% text) {
    female[text == "1"] <- FALSE
  }
  female
}

check_roles <- function(mom, dad, ids, female, sex_label, fatal) {
  problems <- character(0)
  dams <- unique(mom[!is.na(mom)])
  sires <- unique(dad[!is.na(dad)])
  both <- intersect(dams, sires)
  # With sexes recorded, an individual of unknown sex (a hermaphrodite) may
  # be both.
  if (!is.null(female)) both <- both[!is.na(female[both])]
  if (length(both)) {
    problems <- c(problems, sprintf("individuals used both as dam and as sire: %s",
                                    quoted_five(ids[sort(both)])))
  }
  if (!is.null(female)) {
    male_dams <- sort(dams[female[dams] %in% FALSE])
    female_sires <- sort(sires[female[sires] %in% TRUE])
    if (length(male_dams)) {
      problems <- c(problems, sprintf("dams recorded as male in %s: %s", sex_label,
                                      quoted_five(ids[male_dams])))
    }
    if (length(female_sires)) {
      problems <- c(problems, sprintf("sires recorded as female in %s: %s", sex_label,
                                      quoted_five(ids[female_sires])))
    }
  }
  if (length(problems)) {
    message <- paste(problems, collapse = "; ")
    if (fatal) stop(message, call. = FALSE) else warning(message, call. = FALSE)
  }
  invisible(NULL)
}

# Generation numbers: 0 for founders, otherwise one more than the later
# parent (the longest path from a founder). Individuals are taken in waves,
# each wave the offspring whose last parent was in the previous one, so the
# work is linear in the number of individuals and parent links.
generation_numbers <- function(mom, dad, ids) {
  n <- length(mom)
  with_dam <- which(!is.na(mom))
  with_sire <- which(!is.na(dad))
  parent <- c(mom[with_dam], dad[with_sire])
  # Links grouped by parent: the offspring of parent p are
  # offspring[first[p] + 0:(count[p] - 1)].
  by_parent <- order(parent, method = "radix")
  offspring <- c(with_dam, with_sire)[by_parent]
  dam_link <- by_parent <= length(with_dam)
  count <- tabulate(parent, n)
  first <- cumsum(c(1L, count))[seq_len(n)]
  waiting <- as.integer(!is.na(mom)) + as.integer(!is.na(dad))
  generation <- rep(NA_integer_, n)
  wave <- which(waiting == 0L)
  depth <- 0L
  while (length(wave)) {
    generation[wave] <- depth
    links <- sequence(count[wave], from = first[wave])
    # Each individual has one dam link and one sire link, so neither set
    # repeats an individual and the counts drop in place.
    of_dam <- offspring[links[dam_link[links]]]
    of_sire <- offspring[links[!dam_link[links]]]
    waiting[of_dam] <- waiting[of_dam] - 1L
    waiting[of_sire] <- waiting[of_sire] - 1L
    ready_dam <- of_dam[waiting[of_dam] == 0L]
    ready_sire <- of_sire[waiting[of_sire] == 0L]
    # Those whose dam is in this wave too are already in ready_dam.
    dam_depth <- generation[mom[ready_sire]]
    wave <- c(ready_dam, ready_sire[is.na(dam_depth) | dam_depth != depth])
    depth <- depth + 1L
  }
  if (anyNA(generation)) {
    on_loop <- loop_members(mom, dad)
    stop(sprintf("%s (on a loop: %s)", loop_message, first_five(ids[on_loop])),
         call. = FALSE)
  }
  generation
}
