# Checks of herdbook pedigrees beyond reading them, and the messages that
# help a user fix their file. The checks cost nothing on a clean pedigree
# beyond what reading it costs: hints are worked out only once an error is
# being raised.

# Up to five ids in quotes, so that "A1 " shows its space; NA stays bare.
quoted_five <- function(x) {
  first_five(ifelse(is.na(x), "NA", paste0("\"", x, "\"")))
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("%s must be TRUE or FALSE", arg), call. = FALSE)
  }
  x
}

# One of the choices, by name; the whole vector of choices (the default
# argument) means the first.
one_choice <- function(x, choices, arg) {
  if (identical(x, choices)) {
    return(choices[1L])
  }
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    stop(sprintf("%s must be one of %s", arg, paste0("\"", choices, "\"", collapse = ", ")),
         call. = FALSE)
  }
  x
}

# Dates are not identifiers: a date column taken as id, dam or sire is
# almost always the wrong column.
is_date <- function(x) inherits(x, c("Date", "POSIXt"))

# A table with too few columns, most often a file read with the wrong
# separator, which gives one column named like "id.dam.sire".
too_few_columns_message <- function(pedigree) {
  headers <- colnames(pedigree)
  found <- if (is.null(headers)) {
    sprintf("found %d column%s without names", ncol(pedigree), if (ncol(pedigree) == 1L) "" else "s")
  } else {
    sprintf("%s %s", if (length(headers) == 1L) "found the column" else "found the columns",
            paste0("\"", headers, "\"", collapse = ", "))
  }
  hint <- if (ncol(pedigree) == 1L) {
    paste0("; if it was read from a file, give read.table() or read.csv() the",
           " file's separator, e.g. sep = \";\" or sep = \"\\t\"")
  } else {
    ""
  }
  sprintf("pedigree must have columns id, dam and sire (%s)%s", found, hint)
}

# Parents that are not listed: when some equal a listed id once spaces are
# trimmed or case is ignored, the ids need cleaning, not new founders.
unlisted_parents_message <- function(unlisted, id, label) {
  near <- near_ids(unlisted, id)
  if (is.null(near)) {
    return(sprintf("parents not listed in %s: %s (use add_founders = TRUE to add them as founders)",
                   label, quoted_five(unlisted)))
  }
  given <- near$given
  listed <- near$listed
  spaces <- near$spaces
  case <- near$case
  how <- if (spaces && case) {
    c("once spaces are trimmed and case is ignored", "clean them with trimws() and toupper()")
  } else if (spaces) {
    c("once spaces are trimmed", "remove the spaces with trimws()")
  } else {
    c("if case is ignored", "make the case agree, e.g. with toupper()")
  }
  pairs <- sprintf("\"%s\" (listed \"%s\")", given, listed)
  message <- sprintf("parents not listed in %s match listed ids %s: %s; %s in the id, dam and sire columns",
                     label, how[1], first_five(pairs), how[2])
  others <- unlisted[!unlisted %in% given]
  if (length(others)) {
    message <- sprintf("%s; other parents not listed: %s", message, quoted_five(others))
  }
  message
}

# Ids that should be in a list of ids and are not, quoted; when some match
# once spaces are trimmed or case is ignored, the way to clean them.
absent_ids_message <- function(what, absent, ids) {
  message <- sprintf("%s: %s", what, quoted_five(absent))
  near <- near_ids(absent, ids)
  if (is.null(near)) {
    return(message)
  }
  spaces <- near$spaces
  pairs <- sprintf("\"%s\" (pedigree \"%s\")", near$given, near$listed)
  sprintf("%s; these match pedigree ids once %s: %s; %s", message,
          if (spaces) "spaces are trimmed" else "case is ignored", first_five(pairs),
          if (spaces) "remove the spaces with trimws()" else "make the case agree, e.g. with toupper()")
}

# The given ids that equal one of `ids` once spaces are trimmed or case is
# ignored, with the ids they match and whether spaces or case differ; NULL
# when there are none.
near_ids <- function(given, ids) {
  trimmed <- match(trimws(given), trimws(ids))
  folded <- match(tolower(trimws(given)), tolower(trimws(ids)))
  near <- ifelse(is.na(trimmed), folded, trimmed)
  if (all(is.na(near))) {
    return(NULL)
  }
  given <- given[!is.na(near)]
  listed <- ids[near[!is.na(near)]]
  list(given = given, listed = listed,
       spaces = any(trimws(given) != given | trimws(listed) != listed),
       case = any(trimws(given) != trimws(listed)))
}

# Ids listed more than once: rows repeated with the same parents are
# dropped with a warning and the pedigree is read again; ids listed with
# different parents are refused.
positions_without_repeats <- function(columns, id, codes, add_founders) {
  row_text <- function(x, arg) {
    value <- lookup_values(x, arg)
    if (is.null(value$index)) value$values else value$values[value$index]
  }
  labels <- columns$labels
  # Unknown parents compare equal however they were written.
  parent_text <- function(x, arg) {
    text <- row_text(x, arg)
    text[text %in% codes] <- NA
    text
  }
  rows <- data.frame(id = id, dam = parent_text(columns$dam, labels[["dam"]]),
                     sire = parent_text(columns$sire, labels[["sire"]]),
                     stringsAsFactors = FALSE)
  repeated <- duplicated(rows)
  conflicting <- duplicated(id) & !repeated
  if (any(conflicting)) {
    stop(sprintf("%s holds ids listed twice with different parents: %s", labels[["id"]],
                 quoted_five(id[conflicting])), call. = FALSE)
  }
  warning(sprintf("%s lists the same rows more than once: %s (the repeats were dropped)",
                  labels[["id"]], quoted_five(id[repeated])), call. = FALSE)
  kept <- which(!repeated)
  positions <- text_positions(kept_rows(columns, kept), codes, add_founders)
  positions$kept <- kept
  positions
}

kept_rows <- function(columns, kept) {
  columns$id <- columns$id[kept]
  columns$dam <- columns$dam[kept]
  columns$sire <- columns$sire[kept]
  columns
}

# Functions other than prepare_pedigree() check roles when the table has a
# sex column: a male used as a dam or a female as a sire is most often a
# swapped dam and sire. Without sexes, selfing is allowed (plants).
warn_roles <- function(pedigree, columns, positions) {
  if (!is.data.frame(pedigree) && !is.matrix(pedigree)) {
    return(invisible(NULL))
  }
  sexes <- sex_column(pedigree, NULL, columns)
  if (is.null(sexes$value)) {
    return(invisible(NULL))
  }
  sex <- sexes$value
  if (!is.null(positions$kept)) sex <- sex[positions$kept]
  sex <- c(sex[rep(NA_integer_, length(positions$added))], sex)
  check_roles(positions$mom, positions$dad, positions$ids, sex_female(sex), sexes$label,
              fatal = FALSE)
}

# Birth dates from the born argument: a column name or one value per row.
# A name is looked up whatever the number of rows: a one-row pedigree has
# one birth date, which may be a text date too.
born_column <- function(pedigree, born, n) {
  headers <- if (is.data.frame(pedigree) || is.matrix(pedigree)) colnames(pedigree)
  if (names_column(born, headers, n)) {
    if (!born %in% headers) {
      stop(sprintf("born names no column of pedigree: \"%s\"", born), call. = FALSE)
    }
    value <- if (is.matrix(pedigree)) pedigree[, born] else pedigree[[born]]
    label <- sprintf("born (column \"%s\")", born)
    return(list(value = iso_dates(value, label), label = label, column = born))
  }
  if (length(born) == n) born <- iso_dates(born, "born")
  if (length(born) != n || !(is.numeric(born) || is_date(born)) || is.factor(born)) {
    stop("born must be a column name or a vector of dates or numbers with one value per individual",
         call. = FALSE)
  }
  list(value = born, label = "born", column = NULL)
}

# TRUE when a single string argument names a column (always, unless the
# pedigree has one row and the string is no column name, when it may be
# that row's value).
names_column <- function(x, headers, n) {
  is.character(x) && length(x) == 1L && (n != 1L || isTRUE(x %in% headers))
}

# Dates written as text in ISO form ("2011-05-03"), as a file read with
# colClasses = "character" gives them, as Dates; other values unchanged.
# Empty text and "NA" are missing dates; any other text is refused with
# its rows.
iso_dates <- function(x, label) {
  if (!is.character(x) && !is.factor(x)) {
    return(x)
  }
  text <- trimws(as.character(x))
  missing <- is.na(text) | text %in% c("", "NA")
  iso <- !missing & grepl("^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}$", text)
  dates <- as.Date(rep(NA_character_, length(text)))
  dates[iso] <- as.Date(text[iso], format = "%Y-%m-%d")
  bad <- which(!missing & is.na(dates))
  if (length(bad)) {
    stop(sprintf("%s holds text that is not a date written as YYYY-MM-DD: %s (rows %s)", label,
                 quoted_five(text[bad]), first_five(bad)), call. = FALSE)
  }
  dates
}

# Offspring born before one of their parents.
check_birth_order <- function(mom, dad, ids, born, label, fatal) {
  early <- function(parent) {
    known <- which(!is.na(parent))
    known[(born[known] < born[parent[known]]) %in% TRUE]
  }
  wrong <- sort(unique(c(early(mom), early(dad))))
  if (length(wrong)) {
    message <- sprintf("offspring born before a parent in %s: %s", label, quoted_five(ids[wrong]))
    if (fatal) stop(message, call. = FALSE) else warning(message, call. = FALSE)
  }
  invisible(NULL)
}
