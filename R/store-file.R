# write_relstore() and read_relstore(): a store kept in a binary file.
# The layout is described in inst/store-format.md; the constants in
# store-file-format.R and that file change together. Writing is in
# store-file-write.R, reading in store-file-read.R.

write_relstore <- function(store, file, random_seed = FALSE) {
  slot_ids <- NULL
  arrival <- NULL
  if (inherits(store, "kinwise_population")) {
    check_population(store, "store")
    slot_ids <- population_slot_ids(store)
    arrival <- population_arrival_slots(store)
    store <- store$store
    # Ids recorded as gone through pop$store would make a file that no
    # reader accepts.
    both <- gone_among(store, slot_ids[arrival])
    if (length(both)) {
      stop(sprintf(paste("could not write store file '%s': member ids are also among the",
                         "removed identities (recorded through pop$store): %s"),
                   file, quoted_five(both)), call. = FALSE)
    }
  } else {
    check_store(store)
  }
  check_file_name(file)
  check_true_false(random_seed, "random_seed")
  random_state <- NULL
  if (random_seed) {
    random_state <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    if (!is.integer(random_state)) {
      stop(paste("random_seed = TRUE but there is no random number state to save",
                 "(.Random.seed does not exist yet)"), call. = FALSE)
    }
  }
  write_store_file(store, file, slot_ids = slot_ids, random_state = random_state,
                   member_order = arrival)
  invisible(file)
}

# A store, or a population when the file holds its ids; with random_seed
# = TRUE the random number state saved with it becomes the session's.
read_relstore <- function(file, random_seed = FALSE) {
  check_file_name(file)
  check_true_false(random_seed, "random_seed")
  check_readable_path(file)
  saved <- read_store_file(path.expand(file))
  if (random_seed && is.null(saved$random_state)) {
    stop(sprintf("file '%s' holds no random number state (written without random_seed = TRUE)",
                 file), call. = FALSE)
  }
  if (random_seed) check_random_state(saved$random_state, file)
  if (!is.null(saved$ids)) {
    both <- gone_in_record(saved$record, saved$gone, saved$ids)
    if (length(both)) {
      invalid_store_file(sprintf("member ids are also among the removed identities: %s",
                                 quoted_five(both)))
    }
  }
  store <- build_store(saved)
  result <- store
  if (!is.null(saved$ids)) {
    slot_ids <- rep(NA_character_, saved$capacity)
    slot_ids[saved$members] <- saved$ids
    # Members are saved in order of arrival.
    result <- tryCatch(population_from_store(store, slot_ids, saved$members), error = function(e) {
      invalid_store_file(paste("its member ids cannot name a population:",
                               conditionMessage(e)))
    })
  }
  if (random_seed) assign(".Random.seed", saved$random_state, envir = globalenv())
  result
}

# ---- random number state ----------------------------------------------------

# Words of state after the kind code, for each of R's uniform generators
# (RNGkind() order, codes from 0); NA for the user-supplied one, which a
# file cannot carry.
random_state_words <- c("Wichmann-Hill" = 3L, "Marsaglia-Multicarry" = 2L,
                        "Super-Duper" = 2L, "Mersenne-Twister" = 625L, "Knuth-TAOCP" = 101L,
                        "user-supplied" = NA, "Knuth-TAOCP-2002" = 101L,
                        "L'Ecuyer-CMRG" = 6L)

# A state is installed only if R would use it as it is: R replaces some
# faulty states silently (an all-zero Mersenne-Twister state by a new seed
# from the clock) and refuses others only when a number is next drawn.
check_random_state <- function(state, file) {
  refuse <- function(reason) {
    stop(sprintf("file '%s' holds a random number state that R cannot use (%s); nothing was installed",
                 file, reason), call. = FALSE)
  }
  if (!length(state)) refuse("it is empty")
  code <- state[1L]
  kind <- if (!is.na(code) && code >= 0L) code %% 100L + 1L else NA
  normal <- if (!is.na(kind)) code %/% 100L %% 100L
  sample <- if (!is.na(kind)) code %/% 10000L
  if (is.na(kind) || kind > length(random_state_words) || is.na(random_state_words[kind]) ||
      !normal %in% c(0:2, 4:5) || !sample %in% 0:1) {
    refuse(sprintf("its kind code %s names no generator R can restore", code))
  }
  words <- random_state_words[[kind]]
  if (length(state) != words + 1L) {
    refuse(sprintf("%s needs %d numbers, not %d", names(random_state_words)[kind], words + 1L,
                   length(state)))
  }
  seeds <- state[-1L]
  if (kind == 4L) {
    if (is.na(seeds[1L]) || seeds[1L] < 1L || seeds[1L] > 624L) {
      refuse("its position in the Mersenne-Twister state is not from 1 to 624")
    }
    seeds <- seeds[-1L]
  }
  if (!anyNA(seeds) && all(seeds == 0L)) refuse("all its state words are zero")
  # The generators' own checks, on a trial draw; the session's state is
  # put back whatever happens.
  env <- globalenv()
  old <- get0(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (is.null(old)) {
    if (exists(".Random.seed", envir = env, inherits = FALSE)) rm(".Random.seed", envir = env)
  } else {
    assign(".Random.seed", old, envir = env)
  })
  assign(".Random.seed", state, envir = env)
  problem <- tryCatch({
    stats::runif(1)
    changed <- !identical(get0(".Random.seed", envir = env, inherits = FALSE)[1L], code)
    if (changed) "R replaced it" else NULL
  }, warning = conditionMessage, error = conditionMessage)
  if (!is.null(problem)) refuse(problem)
  invisible(TRUE)
}

check_true_false <- function(x, arg) {
  if (!isTRUE(x) && !isFALSE(x)) stop(sprintf("%s must be TRUE or FALSE", arg), call. = FALSE)
}

check_file_name <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file)) {
    stop("file must be one file name (a character string)", call. = FALSE)
  }
}

invalid_store_file <- function(reason) {
  stop(paste("not a valid kinwise store file:", reason), call. = FALSE)
}

# ---- what is at a path ------------------------------------------------------

# "missing", "directory", "regular", "other" (a FIFO, a device, a socket)
# or "loop" (symbolic links in a loop), following symbolic links. Opening a
# FIFO waits for a writer and a device is no file, so neither is read or
# replaced. file.info() does not tell these kinds apart (it takes a socket
# for a directory), so on Unix the shell's `test` does.
path_kind <- function(path) {
  path <- path.expand(path)
  if (.Platform$OS.type != "unix") {
    isdir <- file.info(path, extra_cols = FALSE)$isdir
    return(if (is.na(isdir)) "missing" else if (isdir) "directory" else "regular")
  }
  p <- shQuote(path)
  script <- sprintf(paste("if test -f %s; then echo regular; elif test -d %s; then echo directory;",
                          "elif test -e %s; then echo other; elif test -L %s; then echo link;",
                          "else echo missing; fi"), p, p, p, p)
  kind <- system2("sh", c("-c", shQuote(script)), stdout = TRUE)
  if (identical(kind, "link")) {
    # A link to nothing, or one of a loop of links.
    return(if (is.na(link_end(path))) "loop" else "missing")
  }
  kind
}

# The end of the chain of symbolic links at `path`, or NA when 40 links
# lead on to yet another (a loop, as the system counts it).
link_end <- function(path) {
  for (hop in 1:41) {
    link <- Sys.readlink(path)
    if (is.na(link) || !nzchar(link)) return(path)
    if (hop == 41) break
    path <- if (startsWith(link, "/")) link else file.path(dirname(path), link)
  }
  NA_character_
}

# Checked before the file is opened.
check_readable_path <- function(file) {
  switch(path_kind(file),
    missing = stop(sprintf("file '%s' does not exist", file), call. = FALSE),
    directory = stop(sprintf("file '%s' is a directory", file), call. = FALSE),
    other = stop(sprintf("file '%s' is not a regular file", file), call. = FALSE),
    loop = stop(sprintf("file '%s' is a symbolic link in a loop of links", file),
                call. = FALSE),
    invisible(TRUE))
}

# Opens a file for reading; a failure names the file and the system's reason.
open_for_reading <- function(file) {
  reason <- NULL
  con <- withCallingHandlers(
    tryCatch(file(file, "rb"), error = function(e) NULL),
    warning = function(w) {
      reason <<- sub(".*: ", "", conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (is.null(con)) {
    stop(sprintf("could not read store file '%s': %s", file,
                 if (is.null(reason)) "cannot open it" else reason), call. = FALSE)
  }
  con
}

# The file that writing `file` replaces: the end of its chain of symbolic
# links, so that the links stay and show the new content. The target must
# be missing or a regular file; `what` names the file in errors.
write_target <- function(file, what = "store file") {
  path <- link_end(path.expand(file))
  if (is.na(path)) {
    stop(sprintf("could not write %s '%s': too many levels of symbolic links", what, file),
         call. = FALSE)
  }
  kind <- path_kind(path)
  if (kind == "directory") {
    stop(sprintf("could not write %s '%s': it is a directory", what, file), call. = FALSE)
  }
  if (kind == "other") {
    stop(sprintf("could not write %s '%s': it is not a regular file", what, file),
         call. = FALSE)
  }
  path
}
