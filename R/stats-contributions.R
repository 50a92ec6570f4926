# founder_contributions(): where the genes of a reference population come
# from: effective numbers of founders (Lacy 1989) and of ancestors
# (Boichard et al. 1997), and founder genome equivalents, from products
# with T = (I - P/2)^-1 (A = T D T') by sparse triangular solves, never
# the dense matrix.

founder_contributions <- function(pedigree = NULL, reference, dam = NULL, sire = NULL,
                                  mom = NULL, dad = NULL, add_founders = FALSE,
                                  unknown = NULL, max_ancestors = 1000) {
  check_max_ancestors(max_ancestors)
  ped <- stats_pedigree(pedigree, dam, sire, mom, dad, add_founders, unknown)
  chosen <- reference_positions(reference, pedigree, ped)
  contributions_of(ped, chosen, max_ancestors, sys.call())
}

contributions_of <- function(ped, chosen, max_ancestors, call) {
  # Only the reference and its ancestors carry its genes.
  cut <- cut_pedigree(ped, ancestor_flags(ped$mom, ped$dad, chosen))
  cut$generation <- ped$generation[cut$rows]
  chosen <- cut$renumber[chosen]
  n <- length(cut$mom)
  founder <- is.na(cut$mom) & is.na(cut$dad)
  # Ancestors as purgeR counts them: the reference's ancestors and the
  # founders among the reference itself.
  parents <- c(cut$mom[chosen], cut$dad[chosen])
  ancestor <- ancestor_flags(cut$mom, cut$dad, parents[!is.na(parents)])
  ancestor[chosen[founder[chosen]]] <- TRUE

  triangles <- gene_flow_triangles(cut)
  rank <- triangles$rank
  share <- numeric(n)
  share[rank[chosen]] <- 1 / length(chosen)
  # Expected share of the reference's genes from each individual (T' r),
  # back in the caller's order.
  contribution <- triangle_solve(triangles$upper, share)[rank]

  from_founders <- contribution[founder] / sum(contribution[founder])
  fe <- 1 / sum(from_founders^2)

  f <- pedigree_inbreeding(cut, call)
  sampling <- sampling_variances(cut$mom, cut$dad, f)
  # Mean kinship of the reference, self-kinship included, is r'Ar / 2 =
  # sum(d q^2) / 2 with q = T'r: the solve above gives it.
  fg <- 1 / sum(sampling * contribution^2)

  main <- main_ancestors(triangles, share, contribution, ancestor, max_ancestors)
  fa <- 1 / sum(main$marginal^2)
  fa_lower <- 1 / (sum(main$marginal^2) + main$left)

  others <- which(founder & contribution > 0 & !seq_len(n) %in% main$at)
  others <- others[order(-contribution[others])]
  rows <- c(main$at, others)
  table <- data.frame(id = ped$labels[cut$rows[rows]], founder = founder[rows],
                      contribution = contribution[rows],
                      marginal = c(main$marginal, rep(NA_real_, length(others))),
                      stringsAsFactors = FALSE)
  rownames(table) <- NULL
  # Gene diversity is one minus the mean kinship, 1 / (2 fg).
  structure(list(fe = fe, fa = fa, fa_lower = fa_lower, fg = fg,
                 gene_diversity = 1 - 1 / (2 * fg), founders = sum(founder & ancestor),
                 ancestors = sum(ancestor), reference = length(chosen), contributions = table),
            class = "kinwise_founder_contributions")
}

print.kinwise_founder_contributions <- function(x, digits = 3, n = 5, ...) {
  cat(sprintf("Founder contributions to %d reference individuals\n", x$reference))
  cat(sprintf("  effective number of founders (fe):      %s, from %d founders\n",
              signif(x$fe, digits), x$founders))
  bound <- if (isTRUE(x$fa_lower < x$fa * (1 - 1e-9))) {
    sprintf(" (search stopped early: at least %s)", signif(x$fa_lower, digits))
  } else {
    ""
  }
  cat(sprintf("  effective number of ancestors (fa):     %s%s\n", signif(x$fa, digits), bound))
  cat(sprintf("  founder genome equivalents (fg):        %s\n", signif(x$fg, digits)))
  cat(sprintf("  gene diversity (1 - mean kinship):      %s\n",
              signif(x$gene_diversity, digits)))
  main <- x$contributions[!is.na(x$contributions$marginal), , drop = FALSE]
  if (nrow(main)) {
    cat(sprintf("Main ancestors (%d, largest marginal contributions first):\n", nrow(main)))
    print(format(utils::head(main, n), digits = digits), row.names = FALSE)
    if (nrow(main) > n) cat(sprintf("  ... and %d more in $contributions\n", nrow(main) - n))
  }
  invisible(x)
}

# T^-1 = I - P/2 in a parents-first order, as lower (columns = parents) and
# upper (its transpose) compressed matrices, with the position in each @x
# of every individual's links to its parents, so that those links can be
# cut (an ancestor made a founder) by zeroing them.
gene_flow_triangles <- function(cut) {
  n <- length(cut$mom)
  sorted <- order(cut$generation, method = "radix")
  rank <- integer(n)
  rank[sorted] <- seq_len(n)
  mom <- cut$mom
  dad <- cut$dad
  # A selfed individual has one link of weight -1.
  selfed <- !is.na(mom) & !is.na(dad) & mom == dad
  dad[selfed] <- NA_integer_
  has_mom <- which(!is.na(mom))
  has_dad <- which(!is.na(dad))
  child <- rank[c(has_mom, has_dad)]
  parent <- rank[c(mom[has_mom], dad[has_dad])]
  weight <- ifelse(selfed[c(has_mom, has_dad)], -1, -0.5)
  links <- length(child)
  i <- c(seq_len(n), child)
  j <- c(seq_len(n), parent)
  x <- c(rep(1, n), weight)
  by_column <- order(j, i, method = "radix")
  by_row <- order(i, j, method = "radix")
  place_lower <- integer(n + links)
  place_lower[by_column] <- seq_len(n + links)
  place_upper <- integer(n + links)
  place_upper[by_row] <- seq_len(n + links)
  lower <- methods::new("dtCMatrix", i = i[by_column] - 1L,
                        p = c(0L, cumsum(tabulate(j, n))), x = x[by_column],
                        Dim = c(n, n), uplo = "L", diag = "N")
  upper <- methods::new("dtCMatrix", i = j[by_row] - 1L,
                        p = c(0L, cumsum(tabulate(i, n))), x = x[by_row],
                        Dim = c(n, n), uplo = "U", diag = "N")
  # The links of each individual (caller's order), for cutting.
  link_owner <- c(has_mom, has_dad)
  list(lower = lower, upper = upper, rank = rank, link_owner = link_owner,
       link_lower = place_lower[n + seq_len(links)],
       link_upper = place_upper[n + seq_len(links)])
}

triangle_solve <- function(triangle, b) {
  Matrix::solve(triangle, matrix(b, ncol = 1L))@x
}

# Boichard et al. (1997): the ancestor with the largest marginal
# contribution, q (1 - a), is taken in turn, q being its contribution with
# the ancestors already taken made founders, and a the share of its genes
# from those ancestors. Ties go to the first in the pedigree's order at
# the first step and to the last afterwards, as purgeR takes them. The
# search stops once the ancestors left cannot change fa by a relative
# 1e-12 (a marginal contribution never grows, and all of them add up to at
# most 1), or after max_ancestors.
main_ancestors <- function(triangles, share, contribution, ancestor, max_ancestors) {
  n <- length(contribution)
  rank <- triangles$rank
  lower <- triangles$lower
  upper <- triangles$upper
  candidate <- ancestor
  at <- integer(0)
  marginal <- numeric(0)
  taken <- numeric(n)
  p <- contribution
  left <- 0
  repeat {
    if (!any(candidate)) break
    value <- ifelse(candidate, p, -1)
    best <- max(value)
    pick <- if (length(at)) max(which(value == best)) else which.max(value)
    at <- c(at, pick)
    marginal <- c(marginal, best)
    candidate[pick] <- FALSE
    # What the ancestors left could still add to sum(marginal^2).
    left <- if (any(candidate)) max(p[candidate]) * max(0, 1 - sum(marginal)) else 0
    if (length(at) >= max_ancestors || left <= 1e-12 * sum(marginal^2)) break
    # The ancestor becomes a founder: its genes no longer trace further back.
    links <- which(triangles$link_owner == pick)
    lower@x[triangles$link_lower[links]] <- 0
    upper@x[triangles$link_upper[links]] <- 0
    taken[rank[pick]] <- 1
    q <- triangle_solve(upper, share)
    a <- triangle_solve(lower, taken)
    p <- (q * (1 - a))[rank]
  }
  list(at = at, marginal = marginal, left = left)
}
