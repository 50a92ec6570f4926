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
    list(age = age[keep], daughter = female[child[keep]])
  }
  by_dam <- age_of(ped$mom)
  by_sire <- age_of(ped$dad)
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

# Birth times in years (with a fraction for dates), one per individual of
# the pedigree as read, NA for added founders: born names a column or holds
# Dates, date-times or numbers of years.
birth_years <- function(born, pedigree, ped) {
  given <- ped$n - ped$added
  if (is.character(born) && length(born) == 1 && given != 1) {
    if (!is.data.frame(pedigree) || !born %in% names(pedigree)) {
      stop(sprintf("born names no column of pedigree: \"%s\"", born), call. = FALSE)
    }
    born <- pedigree[[born]]
  }
  if (length(born) != given) {
    stop(sprintf("born must be a column name or have one value per individual (%d)", given),
         call. = FALSE)
  }
  years <- if (inherits(born, "Date")) {
    as.numeric(born) / 365.25
  } else if (inherits(born, "POSIXt")) {
    as.numeric(as.POSIXct(born)) / (365.25 * 86400)
  } else if (is.numeric(born) && !is.factor(born)) {
    as.numeric(born)
  } else {
    stop("born must hold Dates, date-times or years", call. = FALSE)
  }
  c(rep(NA_real_, ped$added), years)
}
