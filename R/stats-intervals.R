# generation_intervals(): the parents' mean age at the birth of their
# offspring, by the four pathways of selection and over all.

generation_intervals <- function(pedigree = NULL, born, sex = NULL, dam = NULL,
                                 sire = NULL, mom = NULL, dad = NULL,
                                 add_founders = FALSE, unknown = NULL) {
  ped <- stats_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown)
  years <- birth_years(born, pedigree, ped)
  columns <- if (is.null(ped$columns)) list(id = seq_len(ped$n - ped$added)) else ped$columns
  female <- sex_female(sex_column(pedigree, sex, columns)$value)
  if (is.null(female)) {
    stop("sex is missing: give a column name or one value per individual", call. = FALSE)
  }
  female <- c(rep(NA, ped$added), female)
  age_of <- function(parent) {
    child <- which(!is.na(parent))
    age <- years[child] - years[parent[child]]
    keep <- !is.na(age)
    list(age = age[keep], daughter = female[child[keep]], child = child[keep],
         parent = parent[child[keep]])
  }
  by_dam <- age_of(ped$mom)
  by_sire <- age_of(ped$dad)
  # A negative age is a wrong date or a wrong parent; it still counts, as
  # recorded, but the user should see it.
  late <- c(by_dam$age, by_sire$age) < 0
  if (any(late)) {
    pairs <- sprintf("\"%s\" (parent of \"%s\")",
                     ped$labels[c(by_dam$parent, by_sire$parent)[late]],
                     ped$labels[c(by_dam$child, by_sire$child)[late]])
    warning(sprintf("parents born after their offspring: %s", first_five(pairs)), call. = FALSE)
  }
  groups <- list(
    "sire-son" = by_sire$age[by_sire$daughter %in% FALSE],
    "sire-daughter" = by_sire$age[by_sire$daughter %in% TRUE],
    "dam-son" = by_dam$age[by_dam$daughter %in% FALSE],
    "dam-daughter" = by_dam$age[by_dam$daughter %in% TRUE],
    "all" = c(by_sire$age, by_dam$age)
  )
  data.frame(pathway = names(groups),
             n = vapply(groups, length, integer(1)),
             mean = vapply(groups, function(a) if (length(a)) mean(a) else NA_real_, 0),
             sd = vapply(groups, function(a) if (length(a) > 1) stats::sd(a) else NA_real_, 0),
             row.names = NULL, stringsAsFactors = FALSE)
}

# Birth dates as given (Dates, date-times or numbers of years; ISO text
# read as Dates), one per individual of the pedigree as read: born names a
# column or holds the values.
birth_values <- function(born, pedigree, ped) {
  given <- ped$n - ped$added
  headers <- if (is.data.frame(pedigree)) names(pedigree)
  label <- "born"
  if (names_column(born, headers, given)) {
    if (!born %in% headers) {
      stop(sprintf("born names no column of pedigree: \"%s\"", born), call. = FALSE)
    }
    label <- sprintf("born (column \"%s\")", born)
    born <- pedigree[[born]]
  }
  if (length(born) != given) {
    stop(sprintf("born must be a column name or have one value per individual (%d)", given),
         call. = FALSE)
  }
  born <- iso_dates(born, label)
  if (!(inherits(born, c("Date", "POSIXt")) || (is.numeric(born) && !is.factor(born)))) {
    stop("born must hold Dates, date-times or years", call. = FALSE)
  }
  if (given && all(is.na(born))) {
    stop(sprintf("%s holds no birth date", label), call. = FALSE)
  }
  born
}

# Birth times in years (with a fraction for dates), NA for added founders.
birth_years <- function(born, pedigree, ped) {
  born <- birth_values(born, pedigree, ped)
  years <- if (inherits(born, "Date")) {
    as.numeric(born) / 365.25
  } else if (inherits(born, "POSIXt")) {
    as.numeric(as.POSIXct(born)) / (365.25 * 86400)
  } else {
    as.numeric(born)
  }
  c(rep(NA_real_, ped$added), years)
}
