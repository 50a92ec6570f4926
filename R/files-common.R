# What the hand-off files share: text files replaced atomically, each with
# a SHA-256 sidecar ("<file>.sha256", in the layout sha256sum -c reads),
# the map from running codes back to ids, and numbers written so that they
# read back exactly.

# Writes a set of text files as one change. `contents` is a list of
# character vectors (lines) named by target path. Every file and its
# sidecar goes to a temporary file beside its target; only once all are
# complete are they renamed over their targets, so a failure before that
# leaves every target as it was. Files in `remove` (a stale map) go once
# everything is staged, before the renames.
write_text_files <- function(contents, remove = character(0)) {
  paths <- names(contents)
  sidecars <- paste0(paths, ".sha256")
  targets <- vapply(c(paths, sidecars), text_file_target, "", USE.NAMES = FALSE)
  temps <- character(length(targets))
  on.exit(unlink(temps[nzchar(temps)]))
  for (k in seq_along(paths)) {
    temps[k] <- stage_lines(contents[[k]], targets[k], paths[k])
    sum <- digest::digest(temps[k], algo = "sha256", file = TRUE)
    side <- k + length(paths)
    temps[side] <- stage_lines(sprintf("%s  %s", sum, basename(paths[k])),
                               targets[side], sidecars[k])
  }
  stale <- remove[vapply(remove, path_kind, "") != "missing"]
  if (length(stale) && any(unlink(stale) != 0L | file.exists(stale))) {
    stop(sprintf("could not remove '%s'", stale[1]), call. = FALSE)
  }
  # Each file before its sidecar: an interrupted run leaves a file whose
  # sidecar disagrees, which reading reports, never a silent mix.
  renames <- as.vector(rbind(seq_along(paths), seq_along(paths) + length(paths)))
  for (k in renames) {
    if (!suppressWarnings(file.rename(temps[k], targets[k]))) {
      stop(sprintf("could not write file '%s': cannot replace it", c(paths, sidecars)[k]),
           call. = FALSE)
    }
    temps[k] <- ""
  }
  invisible(paths)
}

# The lines in UTF-8 with "\n" endings on every platform, in a temporary
# file beside `target`; its size is checked, as a full disk can take fewer
# bytes than it was given without an error.
stage_lines <- function(lines, target, file) {
  temp <- tempfile(pattern = paste0(".", basename(target), "-"), tmpdir = dirname(target))
  lines <- enc2utf8(as.character(lines))
  con <- NULL
  written <- tryCatch({
    con <- file(temp, "wb")
    writeLines(lines, con, sep = "\n", useBytes = TRUE)
    close(con)
    con <- NULL
    TRUE
  }, error = function(e) conditionMessage(e), warning = function(w) conditionMessage(w))
  if (!isTRUE(written)) {
    if (!is.null(con)) try(close(con), silent = TRUE)
    unlink(temp)
    stop(sprintf("could not write file '%s': %s", file, written), call. = FALSE)
  }
  if (!identical(file.size(temp), sum(nchar(lines, type = "bytes") + 1))) {
    unlink(temp)
    stop(sprintf("could not write file '%s': the file system did not take every byte",
                 file), call. = FALSE)
  }
  temp
}

# The file that writing `file` replaces, as for store files, in a folder
# that exists.
text_file_target <- function(file) {
  path <- write_target(file, "file")
  if (!dir.exists(dirname(path))) {
    stop(sprintf("could not write file '%s': its folder does not exist", file), call. = FALSE)
  }
  path
}

# Compares a file with its sidecar when there is one; FALSE when there is
# none.
verify_sidecar <- function(file) {
  sidecar <- paste0(file, ".sha256")
  if (path_kind(sidecar) == "missing") return(FALSE)
  check_readable_path(sidecar)
  line <- readLines(sidecar, n = 1L, warn = FALSE)
  expected <- tolower(sub("[ \t].*$", "", if (length(line)) line else ""))
  if (!grepl("^[0-9a-f]{64}$", expected)) {
    stop(sprintf("checksum file '%s' holds no SHA-256 sum", sidecar), call. = FALSE)
  }
  if (!identical(digest::digest(file, algo = "sha256", file = TRUE), expected)) {
    stop(sprintf("file '%s' does not match its checksum in '%s' (changed or damaged)",
                 file, sidecar), call. = FALSE)
  }
  TRUE
}

# ---- the map from codes to ids ------------------------------------------------

# One line per code, "code id", codes 1, 2, ... in order; the id is the
# rest of the line, so it may hold spaces.
map_lines <- function(ids, arg) {
  if (anyNA(ids)) stop(sprintf("%s must not be NA", arg), call. = FALSE)
  broken <- grepl("[\r\n]", ids)
  if (any(broken)) {
    stop(sprintf("%s must not hold line breaks: %s", arg, quoted_five(ids[broken])),
         call. = FALSE)
  }
  sprintf("%d %s", seq_along(ids), ids)
}

read_map <- function(path) {
  check_readable_path(path)
  verify_sidecar(path)
  lines <- readLines(path, warn = FALSE, encoding = "UTF-8")
  code <- sub(" .*$", "", lines)
  bad <- which(!grepl("^[0-9]+ ", lines) | code != seq_along(lines))
  if (length(bad)) {
    stop(sprintf("map file '%s' line %d: expected \"%d id\"", path, bad[1], bad[1]),
         call. = FALSE)
  }
  ids <- substring(lines, nchar(code) + 2L)
  if (anyDuplicated(ids)) {
    stop(sprintf("map file '%s' repeats ids: %s", path,
                 quoted_five(ids[duplicated(ids)])), call. = FALSE)
  }
  ids
}

# ---- numbers --------------------------------------------------------------------

# The shortest of 15 or 17 significant digits that reads back as the same
# double.
exact_numbers <- function(x) {
  text <- sprintf("%.15g", x)
  inexact <- which(as.numeric(text) != x)
  text[inexact] <- sprintf("%.17g", x[inexact])
  text
}

# Ids as text; whole numbers in full rather than as 1e+06.
id_strings <- function(x) {
  if (is.factor(x)) return(as.character(x))
  if (is.numeric(x)) {
    text <- as.character(x)
    whole <- which(x == round(x) & abs(x) < 1e15)
    text[whole] <- sprintf("%.0f", x[whole])
    return(text)
  }
  enc2utf8(as.character(x))
}
