# write_precision(): a precision matrix as the (row, column, value) file
# that ASReml (.giv), BLUPF90 (user_file) or WOMBAT (.gin) reads, with
# the map from running codes to ids beside it.

precision_file_formats <- c("asreml", "blupf90", "wombat")

write_precision <- function(P, file, format = c("asreml", "blupf90", "wombat")) {
  check_file_name(file)
  format <- one_choice(format, precision_file_formats, "format")
  lower <- lower_triangle(P)
  if (is.null(lower$ids) && lower$n > 0 && !lower$n %in% lower$row) {
    stop("P has no entries in its last row and no ids, so the file could not give its size",
         call. = FALSE)
  }
  values <- exact_numbers(lower$x)
  # BLUPF90 takes either triangle; the upper one is what precision() keeps.
  lines <- if (format == "blupf90") {
    sprintf("%d %d %s", lower$col, lower$row, values)
  } else {
    sprintf("%d %d %s", lower$row, lower$col, values)
  }
  map <- precision_map_path(file, format)
  files <- list(lines)
  if (!is.null(lower$ids)) files[[2]] <- map_lines(lower$ids, "ids of P")
  names(files) <- c(file, if (!is.null(lower$ids)) map)
  # A map left from an earlier matrix with ids would name this one.
  stale <- if (is.null(lower$ids)) c(map, paste0(map, ".sha256")) else character(0)
  write_text_files(files, remove = stale)
  invisible(file)
}

# WOMBAT looks for the codes of "name.gin" in "name.codes"; the other
# programs have no such file, and the map goes beside the matrix.
precision_map_path <- function(file, format) {
  if (format == "wombat") paste0(sub("\\.gin$", "", file), ".codes") else paste0(file, ".ids")
}

# The lower triangle of P, diagonal included, as list(row, col, x, n,
# ids): rows in order, columns in order within a row, explicit zeros kept
# so that the file gives the same matrix back.
lower_triangle <- function(P) {
  if (is.data.frame(P)) return(lower_from_asreml(P))
  if (is.list(P) && !is.object(P) && all(c("i", "j", "x", "f") %in% names(P))) {
    P <- symmetric_precision(P, names(P$f))
  }
  if (!methods::is(P, "dMatrix") || nrow(P) != ncol(P)) {
    stop(paste("P must be a square numeric Matrix from precision(), its triplets",
               "or its \"asreml\" data frame"), call. = FALSE)
  }
  if (methods::is(P, "symmetricMatrix")) {
    upper <- methods::as(P, "CsparseMatrix")
    if (upper@uplo == "L") upper <- Matrix::t(upper)
  } else {
    if (!Matrix::isSymmetric(P, tol = 0, checkDN = FALSE)) {
      stop("P must be symmetric", call. = FALSE)
    }
    upper <- methods::as(methods::as(P, "CsparseMatrix"), "generalMatrix")
  }
  n <- nrow(upper)
  row <- rep.int(seq_len(n), column_sizes(upper@p))
  col <- upper@i + 1L
  keep <- col <= row
  if (!all(keep)) {
    row <- row[keep]
    col <- col[keep]
  }
  x <- if (all(keep)) upper@x else upper@x[keep]
  check_finite_values(x)
  ids <- rownames(P)
  if (is.null(ids)) ids <- colnames(P)
  list(row = row, col = col, x = x, n = n, ids = ids)
}

lower_from_asreml <- function(P) {
  ids <- attr(P, "rowNames")
  if (ncol(P) != 3 || !all(vapply(P, is.numeric, logical(1))) || is.null(ids)) {
    stop("P must be the data frame of precision(format = \"asreml\")", call. = FALSE)
  }
  row <- P[[1]]
  col <- P[[2]]
  n <- length(ids)
  if (anyNA(row) || anyNA(col) || any(col < 1 | col > row | row > n) ||
      is.unsorted(as.numeric(row) * (n + 1) + col, strictly = TRUE)) {
    stop("P must be the data frame of precision(format = \"asreml\")", call. = FALSE)
  }
  check_finite_values(P[[3]])
  list(row = as.integer(row), col = as.integer(col), x = as.double(P[[3]]), n = n,
       ids = as.character(ids))
}

check_finite_values <- function(x) {
  if (!all(is.finite(x))) stop("P must hold finite numbers only", call. = FALSE)
}
