# A22(Gamma): relationships with metafounders among the genotyped animals
# alone, by Colleau's method on the animals' ancestors and the
# metafounders: A = (T^-1)^-1 S (T^-1)^-T with S = Gamma on the
# metafounders and the Mendelian sampling variances D on the animals, so a
# batch of columns costs one sparse solve (to the ancestors), S, and one
# triangular solve over the ancestors of the genotyped.

# model: metafounder_model(); at: positions in c(animals, metafounders).
metafounder_block <- function(model, at) {
  n <- length(model$dam_node)
  k <- nrow(model$gamma)
  animal_parent <- function(node) {
    node[!is.na(node) & node > n] <- NA_integer_
    node
  }
  mom <- animal_parent(model$dam_node)
  dad <- animal_parent(model$sire_node)
  animals <- at[at <= n]
  members <- which(ancestor_flags(mom, dad, animals))
  m <- length(members)
  # Nodes: metafounders 1..k, then the members in a parents-first order.
  generation <- generation_numbers(match(mom[members], members), match(dad[members], members),
                                   members)
  first <- order(generation, method = "radix")
  rank <- integer(n)
  rank[members[first]] <- k + seq_len(m)
  node_of <- function(node) {
    out <- rep(NA_integer_, length(node))
    animal <- !is.na(node) & node <= n
    out[animal] <- rank[node[animal]]
    founder <- !is.na(node) & node > n
    out[founder] <- node[founder] - n
    out
  }
  chosen <- members[first]
  upper <- parent_columns(node_of(model$dam_node[chosen]), node_of(model$sire_node[chosen]), k)
  lower <- Matrix::t(upper)
  sampling <- model$sampling[chosen]
  targets <- node_of(at)
  mf <- seq_len(k)
  out <- matrix(0, length(at), length(at))
  # Wider batches than Colleau's usual, up to an eighth of the result:
  # each batch costs a pass over the ancestors besides its columns.
  doubles <- max(block_doubles, as.double(length(at))^2 / 8)
  width <- max(1L, as.integer(doubles %/% (k + m)))
  for (start in seq(1L, by = width, length.out = ceiling(length(at) / width))) {
    cols <- start:min(length(at), start + width - 1L)
    y <- as.matrix(Matrix::solve(upper, unit_columns(k + m, targets[cols])))
    y[mf, ] <- model$gamma %*% y[mf, , drop = FALSE]
    y[-mf, ] <- y[-mf, , drop = FALSE] * sampling
    out[, cols] <- picked_rows(Matrix::solve(lower, y)@x, targets, length(cols))
  }
  out
}
