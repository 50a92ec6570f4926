# read_precision(): a (row, column, value) file of ASReml, BLUPF90 or
# WOMBAT back as the sparse matrix precision() gives, checked line by line
# before anything is built.

read_precision <- function(file, format = c("asreml", "blupf90", "wombat")) {
  check_file_name(file)
  format <- one_choice(format, precision_file_formats, "format")
  check_readable_path(file)
  verify_sidecar(file)
  map <- precision_map_path(file, format)
  ids <- if (path_kind(map) != "missing") read_map(map)
  entries <- read_triplet_lines(file)
  lower <- checked_triangle(entries, format, file, ids)
  n <- if (is.null(ids)) max(0L, lower$row) else length(ids)
  compressed_lower(lower, n, ids)
}

# The three numbers of every non-blank line, and a function giving the
# file's line number of an entry (worked out only for a message). A file
# that scan() cannot take as three numbers a line is read again as text
# to find the line at fault.
read_triplet_lines <- function(file) {
  numbers <- tryCatch(
    scan(file, what = list(0, 0, 0), multi.line = FALSE, quote = "", comment.char = "",
         na.strings = character(0), quiet = TRUE),
    error = function(e) refuse_triplet_lines(file, conditionMessage(e)))
  line <- function(k) which(entry_lines(file))[k]
  list(row = numbers[[1]], col = numbers[[2]], x = numbers[[3]], line = line)
}

entry_lines <- function(file) {
  utils::count.fields(file, sep = "", quote = "", comment.char = "",
                      blank.lines.skip = FALSE) > 0L
}

refuse_triplet_lines <- function(file, reason) {
  fields <- utils::count.fields(file, sep = "", quote = "", comment.char = "",
                                blank.lines.skip = FALSE)
  at <- which(fields > 0L)
  wrong <- at[fields[at] != 3L]
  if (length(wrong)) {
    bad_line(file, wrong[1], sprintf("expected 3 fields (row, column, value), found %d",
                                     fields[wrong[1]]))
  }
  text <- scan(file, what = list("", "", ""), sep = "", quote = "", comment.char = "",
               na.strings = character(0), quiet = TRUE)
  not_number <- function(x) is.na(suppressWarnings(as.numeric(x)))
  bad <- which(not_number(text[[1]]) | not_number(text[[2]]))
  if (length(bad)) bad_line(file, at[bad[1]], "row and column must be whole numbers from 1")
  bad <- which(not_number(text[[3]]))
  if (length(bad)) bad_line(file, at[bad[1]], "the value is not a finite number")
  stop(sprintf("file '%s' cannot be read as lines of row, column and value: %s", file,
               reason), call. = FALSE)
}

bad_line <- function(file, line, reason) {
  stop(sprintf("file '%s' line %d: %s", file, line, reason), call. = FALSE)
}

# Indices and values as numbers, in range, in the format's triangle and
# each position once; returned as the lower triangle.
checked_triangle <- function(entries, format, file, ids) {
  line <- entries$line
  index <- function(value) {
    value[!is.finite(value) | value != floor(value) | value < 1 |
            value > .Machine$integer.max] <- NA
    value
  }
  row <- index(entries$row)
  col <- index(entries$col)
  bad <- which(is.na(row) | is.na(col))
  if (length(bad)) {
    bad_line(file, line(bad[1]), "row and column must be whole numbers from 1")
  }
  x <- entries$x
  bad <- which(!is.finite(x))
  if (length(bad)) bad_line(file, line(bad[1]), "the value is not a finite number")
  if (!is.null(ids)) {
    bad <- which(row > length(ids) | col > length(ids))
    if (length(bad)) {
      bad_line(file, line(bad[1]), sprintf("index %.0f beyond the %d ids of its map",
                                           max(row[bad[1]], col[bad[1]]), length(ids)))
    }
  }
  above <- which(col > row)
  if (format == "blupf90") {
    below <- which(col < row)
    if (length(above) && length(below)) {
      bad_line(file, line(max(above[1], below[1])),
               sprintf("entries from both triangles (also line %d)",
                       line(min(above[1], below[1]))))
    }
    if (length(above)) {
      flipped <- row
      row <- col
      col <- flipped
    }
  } else if (length(above)) {
    bad_line(file, line(above[1]),
             sprintf("entry above the diagonal; a %s file holds the lower triangle",
                     if (format == "asreml") "ASReml .giv" else "WOMBAT .gin"))
  }
  sorted <- NULL
  step_row <- diff(row)
  if (any(step_row < 0 | (step_row == 0 & diff(col) <= 0))) {
    sorted <- order(row, col, method = "radix")
    repeated <- which(diff(row[sorted]) == 0 & diff(col[sorted]) == 0)
    if (length(repeated)) {
      first <- sort(sorted[c(repeated[1], repeated[1] + 1L)])
      bad_line(file, line(first[2]), sprintf("row %.0f, column %.0f repeats line %d",
                                             row[first[1]], col[first[1]], line(first[1])))
    }
  }
  if (!is.null(sorted)) {
    row <- row[sorted]
    col <- col[sorted]
    x <- x[sorted]
  }
  list(row = as.integer(row), col = as.integer(col), x = x)
}

# Lower row r is upper column r: the rows ordered give the compressed
# slots of the upper triangle, mirrored into the general form.
compressed_lower <- function(lower, n, ids) {
  upper <- methods::new("dsCMatrix", i = lower$col - 1L,
                        p = c(0L, cumsum(tabulate(lower$row, n))),
                        x = lower$x, Dim = c(n, n), uplo = "U",
                        Dimnames = precision_dimnames(ids))
  methods::as(upper, "generalMatrix")
}
