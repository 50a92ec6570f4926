# write_pedigree(): a pedigree file for an evaluation program, parents
# first, sire before dam as all four programs read them.

pedigree_file_formats <- c("blupf90", "wombat", "dmu", "asreml")

write_pedigree <- function(pedigree, file, format = c("blupf90", "wombat", "dmu", "asreml"),
                           add_founders = FALSE, unknown = NULL) {
  check_file_name(file)
  format <- one_choice(format, pedigree_file_formats, "format")
  ped <- stats_pedigree(pedigree, NULL, NULL, NULL, NULL, add_founders, unknown)
  # Generations are counted from the founders, so sorting by them puts
  # parents first; ties keep the pedigree's own order.
  sorted <- order(ped$generation, seq_len(ped$n), method = "radix")
  code <- integer(ped$n)
  code[sorted] <- seq_len(ped$n)
  ids <- id_strings(ped$labels)[sorted]
  sire <- ped$dad[sorted]
  dam <- ped$mom[sorted]
  map <- data.frame(code = seq_len(ped$n), id = ids, stringsAsFactors = FALSE)
  if (format == "asreml") {
    check_asreml_ids(ids)
    parent <- function(p) ifelse(is.na(p), "0", ids[code[p]])
    lines <- if (ped$n) paste(ids, parent(sire), parent(dam)) else character(0)
    write_text_files(stats::setNames(list(lines), file))
    return(invisible(map))
  }
  sire <- ifelse(is.na(sire), 0L, code[sire])
  dam <- ifelse(is.na(dam), 0L, code[dam])
  lines <- switch(format,
    # RENUMF90's parent code: 1 both parents known, 2 one, 3 none.
    blupf90 = sprintf("%d %d %d %d", map$code, sire, dam, 3L - (sire > 0L) - (dam > 0L)),
    wombat = sprintf("%d %d %d", map$code, sire, dam),
    # The fourth column orders animals for DMU (a birth date in its
    # manual); the running code does, as parents come first.
    dmu = sprintf("%d %d %d %d", map$code, sire, dam, map$code))
  files <- list(lines, map_lines(ids, "pedigree ids"))
  names(files) <- c(file, paste0(file, ".ids"))
  write_text_files(files)
  invisible(map)
}

# ASReml reads ids as they are: no separators, quotes, or the codes it
# takes for an unknown parent.
check_asreml_ids <- function(ids) {
  bad <- grepl("[[:space:],\"']", ids) | ids %in% c("0", "*", ".", "")
  if (any(bad)) {
    stop(sprintf(paste("pedigree ids %s cannot stand in an ASReml pedigree file",
                       "(spaces, commas, quotes, or the unknown codes 0, * and .)"),
                 quoted_five(ids[bad])), call. = FALSE)
  }
}
