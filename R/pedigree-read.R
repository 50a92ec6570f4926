# Translation of the pedigree arguments of the user functions into the
# 1-based parent positions that the native routines take.

default_unknown <- c(NA, "0", "", "*", "NA", ".", "-")

unknown_codes <- function(unknown) {
  if (is.null(unknown)) {
    return(default_unknown)
  }
  if (!is.atomic(unknown) && !is.factor(unknown)) {
    stop("unknown must be a vector of codes", call. = FALSE)
  }
  # NA never names an individual, so it always means unknown.
  unique(c(NA, id_text(unknown, "unknown")))
}

# Identifier text that never turns 1e6 into "1e+06".
id_text <- function(x, arg) {
  if (is.factor(x)) {
    return(as.character(x))
  }
  if (is_date(x)) {
    stop(sprintf("%s must be a character, factor or numeric vector, not dates", arg), call. = FALSE)
  }
  if (is.character(x)) {
    return(x)
  }
  if (is.logical(x) && all(is.na(x))) {
    return(rep(NA_character_, length(x)))
  }
  if (is.integer(x)) {
    return(as.character(x))
  }
  if (is.double(x)) {
    whole <- !is.na(x) & abs(x) <= .Machine$integer.max & x == trunc(x)
    if (all(whole | is.na(x))) {
      return(as.character(as.integer(x)))
    }
    out <- rep(NA_character_, length(x))
    out[whole] <- as.character(as.integer(x[whole]))
    big <- !whole & is.finite(x) & x == trunc(x)
    out[big] <- formatC(x[big], format = "f", digits = 0)
    other <- !whole & !big & !is.na(x)
    out[other] <- as.character(x[other])
    return(out)
  }
  stop(sprintf("%s must be a character, factor or numeric vector", arg), call. = FALSE)
}

first_five <- function(x) {
  x <- unique(x)
  shown <- paste(utils::head(x, 5), collapse = ", ")
  if (length(x) > 5) {
    shown <- sprintf("%s and %d more", shown, length(x) - 5)
  }
  shown
}

# Texts that people write for an unknown parent: only zeros, dashes, dots,
# stars or question marks, or a word such as "NA" or "unknown".
looks_unknown <- function(x) {
  grepl("^[-0.*?[:space:]]*$", x) |
    grepl("^[[:space:]]*(na|n/a|n\\.a\\.|nan|null|none|unknown|missing)[[:space:]]*$",
          x, ignore.case = TRUE)
}

# Unlisted parents that stand for unknown parents rather than for one
# animal: used both as dam and as sire, or named like "UNK" or "WILD".
code_like_parents <- function(unlisted, dam_text, sire_text) {
  both <- intersect(unique(dam_text), unique(sire_text))
  plain <- gsub("[^a-z]", "", tolower(unlisted))
  worded <- unlisted[plain %in% c("unk", "unkn", "unknown", "wild", "wildcaught", "wc", "wildborn",
                                  "wildorigin", "nn", "founder", "base", "none", "unrecorded")]
  worded <- setdiff(worded, both)
  ids <- unique(c(both, worded))
  why <- if (length(both) && length(worded)) {
    "used both as dam and as sire, or named like a code"
  } else if (length(both)) {
    "each used both as dam and as sire"
  } else {
    "named like a code"
  }
  list(ids = ids, both = both, worded = worded, why = why)
}

code_vector_text <- function(codes) {
  shown <- ifelse(is.na(codes), "NA", paste0("\"", codes, "\""))
  sprintf("c(%s)", paste(shown, collapse = ", "))
}

# Returns list(mom, dad, ids, added): integer positions (NA unknown), the
# identifiers as text (NULL for positional input), and for each added
# founder the index into c(dam, sire) where it first appears. Callers that
# give sexes a meaning of their own (sex-linked relationships) check the
# roles themselves and pass roles = FALSE.
pedigree_positions <- function(pedigree = NULL, dam = NULL, sire = NULL,
                               mom = NULL, dad = NULL, add_founders = FALSE,
                               unknown = NULL, roles = TRUE) {
  check_flag(add_founders, "add_founders")
  if (!is.null(mom) || !is.null(dad)) {
    if (!is.null(pedigree) || !is.null(dam) || !is.null(sire)) {
      stop("give either mom and dad, or a pedigree with identifiers", call. = FALSE)
    }
    if (is.null(mom) || is.null(dad)) {
      stop("mom and dad must both be given", call. = FALSE)
    }
    return(list(mom = parent_positions(mom, "mom"),
                dad = parent_positions(dad, "dad"), ids = NULL))
  }
  columns <- pedigree_input(pedigree, dam, sire)
  positions <- column_positions(columns, add_founders, unknown)
  if (roles) warn_roles(pedigree, columns, positions)
  positions
}

# Positions from the columns found by pedigree_input().
column_positions <- function(columns, add_founders = FALSE, unknown = NULL) {
  check_flag(add_founders, "add_founders")
  codes <- unknown_codes(unknown)
  if (all(vapply(columns[1:3], is_number_vector, logical(1)))) {
    positions <- numeric_positions(columns$id, columns$dam, columns$sire, codes)
    if (!is.null(positions)) {
      return(positions)
    }
  }
  text_positions(columns, codes, add_founders)
}

# A parent column as the distinct texts to look up and, for a factor, the
# row-wise index into them; a factor is looked up by level.
lookup_values <- function(x, arg) {
  if (is.factor(x)) {
    return(list(values = levels(x), index = as.integer(x)))
  }
  list(values = id_text(x, arg), index = NULL)
}

text_positions <- function(columns, codes, add_founders) {
  labels <- columns$labels
  id <- id_text(columns$id, labels[["id"]])
  dam <- lookup_values(columns$dam, labels[["dam"]])
  sire <- lookup_values(columns$sire, labels[["sire"]])
  if (anyNA(id)) {
    stop(sprintf("%s holds missing values", labels[["id"]]), call. = FALSE)
  }
  text_codes <- codes[!is.na(codes)]
  k <- length(text_codes)
  # One hash table of the ids serves the codes and both parent columns.
  hits <- match(c(text_codes, dam$values, sire$values), id)
  taken <- !is.na(hits[seq_len(k)])
  if (any(taken)) {
    stop(sprintf("%s holds codes of an unknown parent: %s (set unknown = to use them as ids)",
                 labels[["id"]], quoted_five(text_codes[taken])), call. = FALSE)
  }
  if (anyDuplicated(id)) {
    return(positions_without_repeats(columns, id, codes, add_founders))
  }
  # Ranges by seq.int() stay compact: no index vector as long as the data.
  n_dam <- length(dam$values)
  mom <- hits[seq.int(k + 1L, length.out = n_dam)]
  dad <- hits[seq.int(k + n_dam + 1L, length.out = length(sire$values))]
  if (!is.null(dam$index)) mom <- mom[dam$index]
  if (!is.null(sire$index)) dad <- dad[sire$index]

  # Rows whose parent was not found: unknown codes, or parents not listed.
  row_text <- function(p, rows) {
    if (is.null(p$index)) p$values[rows] else p$values[p$index[rows]]
  }
  dam_rows <- which(is.na(mom))
  sire_rows <- which(is.na(dad))
  dam_text <- row_text(dam, dam_rows)
  sire_text <- row_text(sire, sire_rows)
  dam_out <- !is.na(dam_text) & !(dam_text %in% text_codes)
  sire_out <- !is.na(sire_text) & !(sire_text %in% text_codes)
  if (!any(dam_out) && !any(sire_out)) {
    return(list(mom = mom, dad = dad, ids = id, added = integer(0)))
  }
  dam_rows <- dam_rows[dam_out]
  sire_rows <- sire_rows[sire_out]
  dam_text <- dam_text[dam_out]
  sire_text <- sire_text[sire_out]
  parents <- c(dam_text, sire_text)
  unlisted <- unique(parents)
  codelike <- unlisted[looks_unknown(unlisted)]
  if (length(codelike)) {
    stop(sprintf(paste("parents not listed in %s look like codes of an unknown parent: %s",
                       "(add them to unknown =, e.g. unknown = %s)"),
                 labels[["id"]], quoted_five(codelike),
                 code_vector_text(unique(c(codes, codelike)))), call. = FALSE)
  }
  coded <- code_like_parents(unlisted, dam_text, sire_text)
  if (!add_founders) {
    if (length(coded$ids)) {
      stop(sprintf(paste("parents not listed in %s are most likely codes of an unknown parent:",
                         "%s (%s); give them as unknown, e.g. unknown = %s"),
                   labels[["id"]], quoted_five(coded$ids), coded$why,
                   code_vector_text(unique(c(codes, coded$ids)))), call. = FALSE)
    }
    stop(unlisted_parents_message(unlisted, id, labels[["id"]]), call. = FALSE)
  }
  if (length(coded$both) && isTRUE(columns$has_sex)) {
    # One founder as dam and sire of everyone it stands for inflates
    # inbreeding; with sexes recorded no animal plays both roles.
    stop(sprintf(paste("add_founders = TRUE would add founders used both as dam and as sire",
                       "while sexes are recorded: %s; if they are codes of an unknown parent,",
                       "give unknown = %s"),
                 quoted_five(coded$both), code_vector_text(unique(c(codes, coded$both)))),
         call. = FALSE)
  }
  if (length(coded$worded)) {
    warning(sprintf(paste("founders added for parents named like codes of an unknown parent: %s",
                          "(if they are codes, give unknown = %s)"),
                    quoted_five(coded$worded), code_vector_text(unique(c(codes, coded$worded)))),
            call. = FALSE)
  }
  u <- length(unlisted)
  n <- length(id)
  mom <- c(rep(NA_integer_, u), mom + u)
  dad <- c(rep(NA_integer_, u), dad + u)
  mom[u + dam_rows] <- match(dam_text, unlisted)
  dad[u + sire_rows] <- match(sire_text, unlisted)
  added <- c(dam_rows, n + sire_rows)[match(unlisted, parents)]
  list(mom = mom, dad = dad, ids = c(unlisted, id), added = added)
}

is_number_vector <- function(x) {
  (is.integer(x) || is.double(x)) && !is.factor(x) && !is_date(x)
}

# Numeric identifiers are matched as numbers, which is much faster than as
# text for large pedigrees; NULL sends the unusual cases (bad ids, unlisted
# parents) to the text path, which reports or handles them.
numeric_positions <- function(id, dam, sire, codes) {
  # The codes that a number prints as.
  numbers <- suppressWarnings(as.numeric(codes))
  numbers <- numbers[!is.na(numbers)]
  numbers <- numbers[id_text(numbers, "unknown") %in% codes]
  if (anyNA(id)) {
    return(NULL)
  }
  table <- whole_id_table(id)
  if (is.null(table)) {
    if (anyDuplicated(id)) {
      return(NULL)
    }
    # One hash table of the ids for the codes and both parent columns.
    n <- length(id)
    k <- length(numbers)
    hits <- match(c(numbers, dam, sire), id)
    taken <- hits[seq_len(k)]
    mom <- hits[k + seq_len(n)]
    dad <- hits[k + n + seq_len(n)]
  } else {
    taken <- table_lookup(numbers, table)
    mom <- table_lookup(dam, table)
    dad <- table_lookup(sire, table)
  }
  if (!all(is.na(taken))) {
    return(NULL)
  }
  all_unknown <- function(parent, found) {
    value <- parent[is.na(found)]
    all(is.na(value) | value %in% numbers)
  }
  if (!all_unknown(dam, mom) || !all_unknown(sire, dad)) {
    return(NULL)
  }
  list(mom = mom, dad = dad, ids = id_text(id, "id"), added = integer(0))
}

# Whole-number ids over a short span (the usual 1..n numbering, or a
# numbering that starts elsewhere) are looked up in a plain vector instead
# of a hash table: table[k - low + 2] is the position of id k, NA for a
# number that is no id (low - 1, often 0, included). NULL when the ids do
# not suit, or repeat.
whole_id_table <- function(id) {
  if (length(id) == 0) {
    return(NULL)
  }
  low <- min(id)
  top <- max(id)
  if (top - low > 4 * length(id) + 1024 || (is.double(id) && any(id != trunc(id)))) {
    return(NULL)
  }
  positions <- seq_along(id)
  slot <- id - (low - 2)
  table <- rep(NA_integer_, top - low + 2)
  table[slot] <- positions
  if (any(table[slot] != positions)) {
    return(NULL)
  }
  attr(table, "low") <- low
  table
}

table_lookup <- function(x, table) {
  shift <- attr(table, "low") - 2L
  whole <- is.integer(x) || all(x == trunc(x), na.rm = TRUE)
  if (whole) {
    # min() and max() of no numbers are Inf and -Inf, which pass; unlike
    # range(), neither copies x.
    low <- suppressWarnings(min(x, na.rm = TRUE)) - shift
    top <- suppressWarnings(max(x, na.rm = TRUE)) - shift
    if (low >= 1 && top <= length(table)) {
      return(table[x - shift])
    }
    # Numbers outside the table (codes of unknown parents, groups) find
    # nothing: those below it go to the first slot, which is no id's, and
    # those above it index past the end.
    slot <- x - shift
    slot[slot < 1] <- 1L
    return(table[slot])
  }
  found <- rep(NA_integer_, length(x))
  slot <- x - shift
  inside <- which(slot >= 1 & slot <= length(table) & x == trunc(x))
  found[inside] <- table[slot[inside]]
  found
}

parent_positions <- function(x, arg) {
  if (is.logical(x) && all(is.na(x))) {
    return(rep(NA_integer_, length(x)))
  }
  if (!is.numeric(x) || is.factor(x)) {
    stop(sprintf("%s must be a numeric vector of positions", arg), call. = FALSE)
  }
  if (is.double(x)) {
    known <- !is.na(x)
    if (any(!is.finite(x[known]) | x[known] != trunc(x[known]))) {
      stop(sprintf("%s must hold whole numbers", arg), call. = FALSE)
    }
    if (any(abs(x[known]) > .Machine$integer.max)) {
      stop("parent index out of range", call. = FALSE)
    }
    x <- as.integer(x)
  }
  x
}

metric_names <- c("additive", "kinship", "correlation", "row-scaled")

metric_code <- function(metric) choice_code(metric, metric_names, "metric")

# The 0-based code of a choice given by name or by code.
choice_code <- function(x, choices, arg) {
  codes <- seq_along(choices) - 1L
  if (is.character(x) && length(x) == 1 && !is.na(x)) {
    code <- match(x, choices)
    if (!is.na(code)) {
      return(codes[code])
    }
  } else if (is.numeric(x) && length(x) == 1 && x %in% codes) {
    return(as.integer(x))
  }
  stop(sprintf("%s must be one of %s or a code from 0 to %d", arg,
               paste0("\"", choices, "\"", collapse = ", "), length(choices) - 1L),
       call. = FALSE)
}
