# plot_pedigree(): the ancestry of chosen animals drawn by generation, for
# people who decide from pictures. Rows come from the pedigree itself
# (every parent above its offspring); the order within rows, which decides
# how many lines cross, comes from igraph's layered (Sugiyama) layout.

plot_pedigree <- function(pedigree = NULL, ids, generations = 3, sex = NULL,
                          common = NULL, labels = NULL, main = NULL, dam = NULL,
                          sire = NULL, mom = NULL, dad = NULL, add_founders = FALSE,
                          unknown = NULL) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    stop("plot_pedigree() needs the igraph package: install.packages(\"igraph\")",
         call. = FALSE)
  }
  generations <- check_drawn_generations(generations)
  if (!is.null(labels)) check_flag(labels, "labels")
  positions <- pedigree_positions(pedigree, dam, sire, mom, dad, add_founders, unknown)
  ped <- checked_parents(positions)
  if (missing(ids) || !length(ids)) {
    stop("ids holds no individual", call. = FALSE)
  }
  chosen <- unique(chosen_positions(ids, ped, "ids"))
  if (is.null(common) && length(chosen) == 2L) {
    common <- ids[!duplicated(chosen)]
  }
  pair <- common_pair(common, ped)
  female <- drawing_sexes(pedigree, sex, dam, sire, positions, ped)

  drawn <- ancestry_window(ped$mom, ped$dad, chosen, generations)
  rows <- drawing_rows(ped$mom, ped$dad, drawn)
  # Inbreeding needs every ancestor, also those beyond the window.
  cut <- cut_pedigree(ped, ancestor_flags(ped$mom, ped$dad, chosen))
  f <- pedigree_inbreeding(cut, sys.call())[cut$renumber[drawn]]
  marked <- logical(length(drawn))
  if (!is.null(pair)) {
    both <- ancestor_flags(ped$mom, ped$dad, pair[1]) & ancestor_flags(ped$mom, ped$dad, pair[2])
    marked <- both[drawn]
  }

  placed <- layered_positions(ped$mom, ped$dad, drawn, rows)
  id_labels <- if (is.null(ped$ids)) as.character(drawn) else ped$ids[drawn]
  layout <- data.frame(
    id = if (is.null(ped$ids)) drawn else
      as_id_type(ped$ids[drawn], pedigree_input(pedigree, dam, sire)$id, ped$ids),
    x = placed$x, y = rows,
    sex = ifelse(is.na(female[drawn]), NA_character_,
                 ifelse(female[drawn], "female", "male")),
    F = f, chosen = drawn %in% chosen, common = marked,
    stringsAsFactors = FALSE
  )
  pair_labels <- if (is.null(pair)) NULL else
    if (is.null(ped$ids)) as.character(pair) else ped$ids[pair]
  draw_pedigree(layout, id_labels, placed$paths, labels, main, pair_labels)
  invisible(layout)
}

check_drawn_generations <- function(generations) {
  if (!is.numeric(generations) || length(generations) != 1L || is.na(generations) ||
      generations < 0 || (is.finite(generations) && generations != trunc(generations))) {
    stop("generations must be a whole number of 0 or more (Inf for all)", call. = FALSE)
  }
  generations
}

# The two animals whose common ancestors are marked, as positions.
common_pair <- function(common, ped) {
  if (is.null(common)) {
    return(NULL)
  }
  if (length(common) != 2L) {
    stop("common must hold two ids", call. = FALSE)
  }
  pair <- chosen_positions(common, ped, "common")
  if (pair[1] == pair[2]) {
    stop("common must hold two different ids", call. = FALSE)
  }
  pair
}

# TRUE female, FALSE male, NA unknown, one per individual read. Sexes are
# taken as by the other functions (a sex argument or a column named sex or
# gender); animals without one that were used only as dams are drawn as
# females, only as sires as males.
drawing_sexes <- function(pedigree, sex, dam, sire, positions, ped) {
  n <- length(ped$mom)
  columns <- if (is.null(ped$ids)) list(id = seq_len(n)) else pedigree_input(pedigree, dam, sire)
  female <- sex_female(sex_column(pedigree, sex, columns)$value)
  if (is.null(female)) {
    female <- rep(NA, n)
  } else {
    if (!is.null(positions$kept)) female <- female[positions$kept]
    female <- c(rep(NA, length(positions$added)), female)
  }
  dams <- unique(ped$mom[!is.na(ped$mom)])
  sires <- unique(ped$dad[!is.na(ped$dad)])
  only_dam <- setdiff(dams, sires)
  only_sire <- setdiff(sires, dams)
  female[only_dam[is.na(female[only_dam])]] <- TRUE
  female[only_sire[is.na(female[only_sire])]] <- FALSE
  female
}

# The chosen animals and their ancestors up to the given number of
# generations back, chosen first.
ancestry_window <- function(mom, dad, chosen, generations) {
  keep <- logical(length(mom))
  keep[chosen] <- TRUE
  drawn <- chosen
  frontier <- chosen
  step <- 0
  while (length(frontier) && step < generations) {
    parents <- c(mom[frontier], dad[frontier])
    parents <- unique(parents[!is.na(parents) & !keep[parents]])
    keep[parents] <- TRUE
    drawn <- c(drawn, parents)
    frontier <- parents
    step <- step + 1
  }
  drawn
}

# Row of each drawn animal, 0 for the youngest: one above the highest row
# of its drawn offspring, so parents are always above their offspring and
# as close to them as that allows.
drawing_rows <- function(mom, dad, drawn) {
  links <- drawn_links(mom, dad, drawn)
  rows <- integer(length(drawn))
  repeat {
    above <- rows[links$child] + 1L
    by_height <- order(above)
    raised <- rows
    # The last assignment to a parent is its highest offspring's.
    raised[links$parent[by_height]] <- above[by_height]
    raised <- pmax(rows, raised)
    if (identical(raised, rows)) break
    rows <- raised
  }
  rows
}

# Parent-offspring links among the drawn animals, as indices into drawn.
drawn_links <- function(mom, dad, drawn) {
  at <- match(seq_along(mom), drawn)
  dam_at <- at[mom[drawn]]
  sire_at <- at[dad[drawn]]
  child <- seq_along(drawn)
  list(parent = c(dam_at[!is.na(dam_at)], sire_at[!is.na(sire_at)]),
       child = c(child[!is.na(dam_at)], child[!is.na(sire_at)]))
}

# x of every drawn animal from the layered layout, and each link as a path
# of (x, y) points through the layout's bends for links spanning rows.
layered_positions <- function(mom, dad, drawn, rows) {
  links <- drawn_links(mom, dad, drawn)
  n <- length(drawn)
  graph <- igraph::make_empty_graph(n, directed = TRUE)
  if (length(links$parent)) {
    graph <- igraph::add_edges(graph, rbind(links$parent, links$child))
  }
  placed <- igraph::layout_with_sugiyama(graph, layers = max(rows) - rows + 1L)
  xy <- rbind(placed$layout, placed$layout.dummy)
  # The layout's own vertical scale is a fixed shift or flip of the rows.
  if (length(unique(rows)) > 1L) {
    xy[, 2] <- stats::approx(placed$layout[, 2], rows, xy[, 2], ties = mean)$y
  } else {
    xy[, 2] <- rows[1]
  }
  xy[, 1] <- compact_rows(xy[, 1], round(xy[, 2]), seq_len(nrow(xy)) <= n)
  extended <- igraph::as_edgelist(placed$extd_graph, names = FALSE)
  list(x = xy[seq_len(n), 1], paths = link_paths(extended, n, xy))
}

# The layered layout spaces bends as widely as animals, which spreads a
# large pedigree thin: bends get a third of an animal's room, the whole is
# scaled to the widest row's need, and each row is then moved as little as
# possible (least squares, by isotonic regression) to keep its order and
# spacing.
compact_rows <- function(x, rows, real) {
  room <- ifelse(real, 1, 1 / 3)
  need <- max(tapply(room, rows, sum))
  spread <- diff(range(x))
  ideal <- if (spread > 0) x * (need - 1) / spread else x
  for (row in unique(rows)) {
    at <- which(rows == row)
    at <- at[order(ideal[at], at)]
    if (length(at) > 1L) {
      gaps <- cumsum(c(0, (room[at][-1] + room[at][-length(at)]) / 2))
      x[at] <- stats::isoreg(ideal[at] - gaps)$yf + gaps
    } else {
      x[at] <- ideal[at]
    }
  }
  x - min(x[real])
}

# Chains of the extended graph from a real vertex through bends (vertices
# beyond n) to the next real vertex.
link_paths <- function(extended, n, xy) {
  if (!nrow(extended)) {
    return(list())
  }
  next_of <- integer(nrow(xy))
  next_of[extended[, 1]] <- extended[, 2]
  starts <- which(extended[, 1] <= n)
  lapply(starts, function(k) {
    path <- extended[k, ]
    while (path[length(path)] > n) {
      path <- c(path, next_of[path[length(path)]])
    }
    xy[path, , drop = FALSE]
  })
}
