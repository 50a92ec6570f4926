# Which columns of a pedigree table hold the id, the dam and the sire.

# Column names (lower case, punctuation and a trailing "id" dropped) that
# give a column its role.
id_words <- c("id", "ids", "animal", "ind", "indiv", "individual", "studbook", "stud",
              "studbookno", "studbooknumber", "sb", "sbno", "registration", "reg", "regno",
              "herdbook", "tag", "ident", "identifier", "code", "name", "plant", "tree", "clone",
              "genotype", "calf", "offspring", "progeny", "lamb", "foal", "piglet", "chick")
dam_words <- c("dam", "mother", "mom", "mum", "mama", "maternal", "seedparent", "femaleparent")
sire_words <- c("sire", "father", "dad", "papa", "paternal", "pollenparent", "maleparent")
# A parent's column may also carry the id's name: "Dam Studbook", "SireRegNo".
role_names <- list(
  id = id_words,
  dam = c(dam_words, as.vector(outer(dam_words, id_words, paste0))),
  sire = c(sire_words, as.vector(outer(sire_words, id_words, paste0)))
)

plain_name <- function(x) {
  x <- gsub("[^a-z0-9]", "", tolower(x))
  stripped <- sub("(id|ids|no|number|nr|tag|code)$", "", x)
  stripped <- ifelse(stripped %in% c("stud", "sb", "reg", "i"), x, stripped)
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
    # Parent columns named by a prefix ("damGG", "sire_line") when no
    # column is named exactly.
    for (role in c("dam", "sire")) {
      if (is.na(found[[role]])) {
        words <- if (role == "dam") dam_words else sire_words
        hits <- setdiff(which(vapply(plain, function(p) any(startsWith(p, words)), logical(1))),
                        found)
        if (length(hits) == 1L) found[[role]] <- hits
      }
    }
    if (!anyNA(found)) {
      used <- found
    } else {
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
      # Roles not found by name are taken by position: say which, so that a
      # wrong column does not pass unseen.
      missing <- which(is.na(found))
      # Columns without a name (cbind() of vectors) are plainly positional.
      missing <- missing[!is.na(headers[missing]) & nzchar(headers[missing])]
      if (length(missing)) message(sprintf("pedigree columns taken by position: %s (name them id, dam and sire to choose)",
                      paste(sprintf("%s as \"%s\"", names(role_names)[missing], headers[missing]),
                            collapse = ", ")))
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
       labels = stats::setNames(labels, names(role_names)), used = used,
       has_sex = any(tolower(headers) %in% c("sex", "gender")))
}

# id, dam and sire from the arguments of a pedigree function.
pedigree_input <- function(pedigree, dam, sire) {
  if (is.null(pedigree)) {
    stop("pedigree is missing", call. = FALSE)
  }
  refuse_store_as_pedigree(pedigree)
  if (is.data.frame(pedigree) || is.matrix(pedigree)) {
    if (!is.null(dam) || !is.null(sire)) {
      stop("dam and sire must not be given with a data frame pedigree", call. = FALSE)
    }
    return(pedigree_columns(pedigree))
  }
  if (is.list(pedigree)) {
    stop("pedigree must be a data frame or matrix with columns id, dam and sire, not a list",
         call. = FALSE)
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
