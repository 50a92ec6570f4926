# pedigree_summary(): the figures people read off a pedigree before any
# matrix (size, depth, completeness, inbreeding by cohort, Ne, fe, fa,
# fg), with print and plot methods.

pedigree_summary <- function(pedigree = NULL, born = NULL, reference = NULL,
                             dam = NULL, sire = NULL, mom = NULL, dad = NULL,
                             add_founders = FALSE, unknown = NULL, generations = 5,
                             max_ancestors = 1000) {
  generations <- check_generations(generations)
  check_max_ancestors(max_ancestors)
  ped <- stats_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown)
  n <- ped$n
  if (!n) {
    stop("pedigree holds no individual", call. = FALSE)
  }
  if (is.null(born)) {
    cohort <- ped$generation
    cohort_label <- "generation"
  } else {
    dates <- birth_values(born, pedigree, ped)
    cohort <- if (inherits(dates, c("Date", "POSIXt"))) {
      # Calendar years, exact on the first and last days of a year.
      as.numeric(format(dates, "%Y"))
    } else {
      floor(as.numeric(dates))
    }
    cohort <- c(rep(NA_real_, ped$added), cohort)
    cohort_label <- "born"
  }
  chosen <- if (is.null(reference)) {
    last <- max(cohort, na.rm = TRUE)
    which(!is.na(cohort) & cohort == last)
  } else {
    reference_positions(reference, pedigree, ped)
  }
  f <- pedigree_inbreeding(ped, sys.call())
  depth <- completeness_depths(ped)
  pci <- completeness_index(ped, generations)
  size <- tryCatch(size_from_increase(f[chosen], depth$equivalent[chosen]),
                   error = function(e) list(Ne = NA_real_, se = NA_real_))
  origin <- contributions_of(ped, chosen, max_ancestors, sys.call())
  known <- (!is.na(ped$mom)) + (!is.na(ped$dad))
  overall <- c(individuals = n, founders = sum(known == 0), half_founders = sum(known == 1),
               generations = max(ped$generation), complete = mean(depth$complete),
               equivalent = mean(depth$equivalent), pci = mean(pci),
               inbred = mean(f > 0), F = mean(f), reference = length(chosen),
               Ne = size$Ne, Ne_se = size$se, fe = origin$fe, fa = origin$fa,
               fg = origin$fg, gene_diversity = origin$gene_diversity)
  groups <- factor(cohort)
  by <- function(x) as.vector(tapply(x, groups, mean))
  cohorts <- data.frame(cohort = as.numeric(levels(groups)),
                        n = as.vector(table(groups)), F = by(f),
                        complete = by(depth$complete), equivalent = by(depth$equivalent),
                        pci = by(pci))
  names(cohorts)[1] <- cohort_label
  structure(list(overall = overall, cohorts = cohorts,
                 contributions = origin$contributions),
            class = "kinwise_pedigree_summary")
}

print.kinwise_pedigree_summary <- function(x, digits = 3, ...) {
  o <- x$overall
  line <- function(label, value) cat(sprintf("%-34s %s\n", label, value))
  cat("Pedigree summary\n")
  line("individuals", format(o[["individuals"]], big.mark = ","))
  line("founders (one parent known)", sprintf("%s (%s)", format(o[["founders"]], big.mark = ","),
                                              format(o[["half_founders"]], big.mark = ",")))
  line("generations (deepest)", o[["generations"]])
  line("complete / equivalent generations",
       sprintf("%s / %s", signif(o[["complete"]], digits), signif(o[["equivalent"]], digits)))
  line(sprintf("completeness index (mean)"), signif(o[["pci"]], digits))
  line("mean F (share inbred)", sprintf("%s (%s)", signif(o[["F"]], digits),
                                        signif(o[["inbred"]], digits)))
  line("reference individuals", format(o[["reference"]], big.mark = ","))
  line("Ne (se)", sprintf("%s (%s)", signif(o[["Ne"]], digits), signif(o[["Ne_se"]], digits)))
  line("fe / fa / fg", sprintf("%s / %s / %s", signif(o[["fe"]], digits),
                               signif(o[["fa"]], digits), signif(o[["fg"]], digits)))
  line("gene diversity (1 - mean kinship)", signif(o[["gene_diversity"]], digits))
  cat("\nBy cohort:\n")
  print(format(x$cohorts, digits = digits), row.names = FALSE)
  invisible(x)
}

# Titles, axis labels, limits and other graphics arguments replace the
# defaults; a pair of titles or labels (main = c("F", "depth")) gives one
# to each panel.
plot.kinwise_pedigree_summary <- function(x, ...) {
  cohorts <- x$cohorts
  at <- cohorts[[1]]
  given <- list(...)
  panel <- function(k, defaults) {
    mine <- given
    for (text in intersect(c("main", "sub", "xlab", "ylab"), names(given))) {
      if (length(given[[text]]) == 2L) mine[[text]] <- given[[text]][[k]]
    }
    utils::modifyList(defaults, mine)
  }
  old <- graphics::par(mfrow = c(1, 2))
  on.exit(graphics::par(old), add = TRUE)
  do.call(graphics::plot, panel(1L, list(x = at, y = cohorts$F, type = "b", pch = 19,
                                          xlab = names(cohorts)[1], ylab = "mean inbreeding",
                                          main = "Inbreeding")))
  do.call(graphics::plot, panel(2L, list(x = at, y = cohorts$equivalent, type = "b", pch = 19,
                                          xlab = names(cohorts)[1], ylab = "generations",
                                          main = "Completeness",
                                          ylim = c(0, max(1, cohorts$equivalent,
                                                          cohorts$complete, na.rm = TRUE)))))
  graphics::lines(at, cohorts$complete, type = "b", pch = 1, lty = 2)
  graphics::legend("topleft", c("equivalent", "complete"), pch = c(19, 1), lty = 1:2,
                   bty = "n")
  invisible(x)
}
