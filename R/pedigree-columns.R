# Which columns of a pedigree table hold the id, the dam and the sire.

# Column names (lower case, punctuation and a trailing "id" dropped) that
# give a column its role.
role_names <- list(
  id = c("id", "animal", "ind", "indiv", "individual"),
  dam = c("dam", "mother", "mom", "mum"),
  sire = c("sire", "father", "dad")
)

plain_name <- function(x) {
  x <- gsub("[^a-z0-9]", "", tolower(x))
  stripped <- sub("id$", "", x)
  ifelse(nzchar(stripped), stripped, x)
}

# The columns of a data frame or matrix pedigree: list(id, dam, sire,
# labels, used), where labels name each role with its column for messages
# and used holds the column numbers.
pedigree_columns <- function(pedigree) {
  headers <- colnames(pedigree)
  if (ncol(pedigree) < 3) {
    stop(too_few_columns_message(pedigree), call. = FALSE)
  }
  used <- 1:3
  if (!is.null(headers)) {
    plain <- plain_name(headers)
    found <- vapply(names(role_names), function(role) {
      hits <- which(plain %in% role_names[[role]])
      if (length(hits) > 1) {
        exact <- hits[tolower(headers[hits]) == role]
        if (length(exact) != 1) {
          stop(sprintf("pedigree has more than one %s column: %s", role,
                       paste0("\"", headers[hits], "\"", collapse = ", ")), call. = FALSE)
        }
        hits <- exact
      }
      if (length(hits)) hits else NA_integer_
    }, integer(1))
    if (!anyNA(found)) {
      used <- found
    } else {
      # The first three columns, unless that would give a column named for
      # one role another role, or leave it out.
      for (k in found[!is.na(found)]) {
        role <- names(role_names)[vapply(role_names, function(r) plain[k] %in% r, logical(1))]
        if (k > 3) {
          stop(sprintf(paste("pedigree column \"%s\" would not be taken as %s:",
                             "name the columns id, dam and sire"),
                       headers[k], role), call. = FALSE)
        }
        if (role != names(role_names)[k]) {
          stop(sprintf(paste("pedigree column \"%s\" would be taken as %s:",
                             "name the columns id, dam and sire"),
                       headers[k], names(role_names)[k]), call. = FALSE)
        }
      }
    }
  }
  labels <- if (is.null(headers)) {
    sprintf("%s (column %d)", names(role_names), used)
  } else {
    sprintf("%s (column \"%s\")", names(role_names), headers[used])
  }
  columns <- if (is.matrix(pedigree)) {
    lapply(used, function(k) {
      x <- pedigree[, k]
      # as.matrix() pads numbers with spaces in a character matrix.
      if (is.character(x)) trimws(x) else x
    })
  } else {
    lapply(used, function(k) pedigree[[k]])
  }
  list(id = columns[[1]], dam = columns[[2]], sire = columns[[3]],
       labels = stats::setNames(labels, names(role_names)), used = used)
}

# id, dam and sire from the arguments of a pedigree function.
pedigree_input <- function(pedigree, dam, sire) {
  if (is.null(pedigree)) {
    stop("pedigree is missing", call. = FALSE)
  }
  if (is.data.frame(pedigree) || is.matrix(pedigree)) {
    if (!is.null(dam) || !is.null(sire)) {
      stop("dam and sire must not be given with a data frame pedigree", call. = FALSE)
    }
    return(pedigree_columns(pedigree))
  }
  if (is.null(dam) || is.null(sire)) {
    stop("dam and sire must be given with an id vector", call. = FALSE)
  }
  if (length(dam) != length(pedigree) || length(sire) != length(pedigree)) {
    stop("id, dam and sire must have the same length", call. = FALSE)
  }
  list(id = pedigree, dam = dam, sire = sire,
       labels = c(id = "id", dam = "dam", sire = "sire"), used = NULL)
}
