# The model of animal_model() from its formula and data: the fixed-effect
# matrix, the response, and one incidence matrix with its precision
# (inverse covariance, up to the variance) for every random intercept.

# Splits the right-hand side into fixed terms and random-effect terms
# (calls of `(` around `|`), keeping the signs of removed fixed terms.
split_terms <- function(expr, negated = FALSE) {
  if (is.call(expr) && identical(expr[[1]], as.name("(")) && is_bar(expr[[2]])) {
    return(list(fixed = list(), random = list(expr[[2]])))
  }
  if (is_bar(expr)) {
    return(list(fixed = list(), random = list(expr)))
  }
  if (is.call(expr) && identical(expr[[1]], as.name("+")) && length(expr) == 3L) {
    left <- split_terms(expr[[2]], negated)
    right <- split_terms(expr[[3]], negated)
    return(list(fixed = c(left$fixed, right$fixed), random = c(left$random, right$random)))
  }
  if (is.call(expr) && identical(expr[[1]], as.name("-")) && length(expr) == 3L) {
    left <- split_terms(expr[[2]], negated)
    right <- split_terms(expr[[3]], !negated)
    return(list(fixed = c(left$fixed, right$fixed), random = c(left$random, right$random)))
  }
  list(fixed = list(list(term = expr, negated = negated)), random = list())
}

is_bar <- function(expr) {
  is.call(expr) && (identical(expr[[1]], as.name("|")) || identical(expr[[1]], as.name("||")))
}

# Only random intercepts of a plain grouping column are fitted here; the
# rest (slopes, interactions, double bars) is lme4's ground.
random_group <- function(bar) {
  simple <- identical(bar[[1]], as.name("|")) && identical(bar[[2]], 1) && is.name(bar[[3]])
  if (!simple) {
    stop(sprintf(paste("animal_model() fits random intercepts (1 | group) only, not (%s):",
                       "use pedigree_lmer() for this term"),
                 paste(deparse(bar), collapse = " ")), call. = FALSE)
  }
  as.character(bar[[3]])
}

fixed_formula <- function(response, fixed) {
  rhs <- NULL
  for (piece in fixed) {
    rhs <- if (is.null(rhs)) {
      if (piece$negated) call("-", piece$term) else piece$term
    } else {
      call(if (piece$negated) "-" else "+", rhs, piece$term)
    }
  }
  if (is.null(rhs)) rhs <- 1
  stats::as.formula(call("~", response, rhs), env = globalenv())
}

# The records: response, fixed-effect matrix of full column rank, and the
# grouping columns as text, with rows holding any NA left out.
model_records <- function(formula, data) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    stop("formula must be a two-sided formula such as y ~ x + (1 | animal)", call. = FALSE)
  }
  if (!is.data.frame(data)) {
    stop("data must be a data frame", call. = FALSE)
  }
  pieces <- split_terms(formula[[3]])
  group_names <- unique(vapply(pieces$random, random_group, ""))
  if (!length(group_names)) {
    stop("formula has no random effect (1 | group): use lm() for a fixed-effect model",
         call. = FALSE)
  }
  missing_columns <- setdiff(group_names, names(data))
  if (length(missing_columns)) {
    stop(sprintf("data has no column %s for the random effects", quoted_five(missing_columns)),
         call. = FALSE)
  }
  fixed <- fixed_formula(formula[[2]], pieces$fixed)
  environment(fixed) <- environment(formula)
  frame <- stats::model.frame(fixed, data = data, na.action = stats::na.pass)
  kept <- stats::complete.cases(frame) &
    stats::complete.cases(data[group_names])
  if (!any(kept)) {
    stop("data has no complete record for the model", call. = FALSE)
  }
  frame <- frame[kept, , drop = FALSE]
  y <- stats::model.response(frame)
  if (!is.numeric(y) || !is.null(dim(y))) {
    stop("the response must be a numeric column", call. = FALSE)
  }
  x <- stats::model.matrix(fixed, frame)
  rank <- qr(x)
  if (rank$rank < ncol(x)) {
    dropped <- colnames(x)[rank$pivot[-seq_len(rank$rank)]]
    message(sprintf("fixed-effect model matrix is rank deficient: dropping %s",
                    paste(dropped, collapse = ", ")))
    x <- x[, sort(rank$pivot[seq_len(rank$rank)]), drop = FALSE]
  }
  levels <- lapply(group_names, function(g) id_text(data[[g]][kept], g))
  names(levels) <- group_names
  list(y = as.numeric(y), x = x, groups = levels, fixed = fixed, kept = which(kept))
}

# A user's inverse as a symmetric sparse matrix named by its rows.
ginverse_matrix <- function(p, group) {
  if (!(is.matrix(p) || methods::is(p, "Matrix")) || nrow(p) != ncol(p)) {
    stop(sprintf("ginverse %s must be a square matrix", group), call. = FALSE)
  }
  ids <- rownames(p)
  if (is.null(ids) || anyDuplicated(ids) || (!is.null(colnames(p)) && !identical(colnames(p), ids))) {
    stop(sprintf("ginverse %s must name its rows and columns with the same distinct ids", group),
         call. = FALSE)
  }
  p <- Matrix::forceSymmetric(methods::as(methods::as(p, "CsparseMatrix"), "generalMatrix"),
                              uplo = "U")
  methods::as(p, "CsparseMatrix")
}

# The precision of every random effect: the pedigree's inverse for the
# related groups, a user's inverse where given, the identity otherwise.
random_effects <- function(records, pedigree, relate, ginverse, add_founders) {
  groups <- names(records$groups)
  if (!is.character(relate) || anyNA(relate) || anyDuplicated(relate)) {
    stop("relate must name grouping factors (a character vector)", call. = FALSE)
  }
  absent <- setdiff(relate, groups)
  if (length(absent)) {
    stop(sprintf("relate names no grouping factor of the random effects in formula: %s",
                 quoted_five(absent)), call. = FALSE)
  }
  # A single-step object is a named list itself: it must come wrapped.
  if (!is.null(ginverse) && (!is.list(ginverse) || inherits(ginverse, "kinwise_single_step") ||
                             is.null(names(ginverse)) ||
                             any(!nzchar(names(ginverse))) || anyDuplicated(names(ginverse)))) {
    stop("ginverse must be a named list of matrices, such as list(animal = P)", call. = FALSE)
  }
  stray <- setdiff(names(ginverse), groups)
  if (length(stray)) {
    stop(sprintf("ginverse names no grouping factor of the random effects in formula: %s",
                 quoted_five(stray)), call. = FALSE)
  }
  pedigree_inverse <- NULL
  effects <- list()
  for (g in groups) {
    values <- records$groups[[g]]
    lineage <- NULL
    if (g %in% names(ginverse) && inherits(ginverse[[g]], "kinwise_single_step")) {
      effects[[g]] <- single_step_effect(ginverse[[g]], values, g, add_founders)
      next
    }
    if (g %in% names(ginverse)) {
      p <- ginverse_matrix(ginverse[[g]], g)
      check_covered(values, rownames(p), g, add_founders)
    } else if (g %in% relate) {
      if (is.null(pedigree)) {
        stop(sprintf("pedigree is needed for %s (or give ginverse = list(%s = ...))", g, g),
             call. = FALSE)
      }
      if (is.null(pedigree_inverse)) {
        positions <- pedigree_positions(pedigree)
        slots <- precision_triplets(positions, NULL, layout = "symmetric")
        pedigree_inverse <- compressed_precision(slots, positions$ids, "symmetric")
        pedigree_lineage <- list(mom = positions$mom, dad = positions$dad, f = slots$f)
      }
      p <- pedigree_inverse
      lineage <- pedigree_lineage
      strangers <- unique(values[!values %in% rownames(p)])
      if (length(strangers) && !add_founders) {
        stop(sprintf(paste("%s holds ids that are not in the pedigree: %s",
                           "(add_founders = TRUE adds them as founders)"),
                     g, quoted_five(strangers)), call. = FALSE)
      }
      if (length(strangers)) {
        ids <- c(rownames(p), strangers)
        p <- Matrix::bdiag(p, Matrix::Diagonal(length(strangers)))
        p <- methods::as(Matrix::forceSymmetric(p, uplo = "U"), "CsparseMatrix")
        dimnames(p) <- list(ids, ids)
        lineage <- list(mom = c(lineage$mom, rep(NA_integer_, length(strangers))),
                        dad = c(lineage$dad, rep(NA_integer_, length(strangers))),
                        f = c(lineage$f, numeric(length(strangers))))
      }
    } else {
      ids <- sort(unique(values))
      p <- methods::as(Matrix::forceSymmetric(methods::as(Matrix::Diagonal(length(ids)),
                                                           "CsparseMatrix"), uplo = "U"),
                       "CsparseMatrix")
      dimnames(p) <- list(ids, ids)
    }
    ids <- rownames(p)
    z <- Matrix::sparseMatrix(i = seq_along(values), j = match(values, ids), x = 1,
                              dims = c(length(values), length(ids)))
    if (!is.null(lineage)) {
      # An inverse from the pedigree needs no factor: draws go down the
      # pedigree and its determinant is that of the Mendelian variances.
      lineage$sampling_sd <- sqrt(sampling_variances(lineage$mom, lineage$dad, lineage$f))
      effects[[g]] <- list(group = g, ids = ids, z = z, precision = p, lineage = lineage,
                           log_det = -2 * sum(log(lineage$sampling_sd)))
      next
    }
    effects[[g]] <- factored_effect(list(group = g, ids = ids, z = z, precision = p))
  }
  effects
}

check_covered <- function(values, ids, group, add_founders) {
  strangers <- unique(values[!values %in% ids])
  if (length(strangers)) {
    stop(sprintf("ginverse %s does not cover the levels of %s: %s%s", group, group,
                 quoted_five(strangers),
                 if (add_founders) " (add_founders extends a pedigree, not a ginverse)" else ""),
         call. = FALSE)
  }
}

# A given inverse is drawn from and its determinant read through its
# Cholesky factor.
factored_effect <- function(effect) {
  factor <- tryCatch(Matrix::Cholesky(effect$precision, LDL = FALSE, perm = TRUE),
                     error = function(e) NULL, warning = function(w) NULL)
  if (is.null(factor)) {
    stop(sprintf("the inverse for %s must be positive definite", effect$group), call. = FALSE)
  }
  effect$factor <- factor
  effect$log_det <- 2 * log_det_factor(factor)
  effect
}

# A single-step H^-1 kept in parts: the sparse A^-1 is the effect's
# precision, and the genotyped block B is added by products where the
# iterative method needs H^-1 (precision_product()). No factor and no
# determinant: the direct method takes the explicit form instead
# (explicit_effects()). genotyped: the rows of B among the effect's
# levels, in B's order (moved with the levels by local_order()).
single_step_effect <- function(object, values, group, add_founders) {
  ids <- object$ids
  check_covered(values, ids, group, add_founders)
  z <- Matrix::sparseMatrix(i = seq_along(values), j = match(values, ids), x = 1,
                            dims = c(length(values), length(ids)))
  precision <- object$a_inverse
  if (!identical(dimnames(precision), list(ids, ids))) dimnames(precision) <- list(ids, ids)
  list(group = group, ids = ids, z = z, precision = precision, single_step = object,
       genotyped = object$at, log_det = NA_real_)
}

# The direct method factors the equations, so a single-step effect enters
# with its explicit H^-1 (a dense block among the genotyped).
explicit_effects <- function(effects) {
  lapply(effects, function(effect) {
    if (is.null(effect$single_step)) return(effect)
    precision <- single_step_explicit(effect$single_step)
    dimnames(precision) <- list(effect$ids, effect$ids)
    factored_effect(list(group = effect$group, ids = effect$ids, z = effect$z,
                         precision = precision))
  })
}

# P x for an n x s matrix x in the order of the effect's levels; with a
# single-step part, the genotyped block's product is added at its rows.
precision_product <- function(effect, x) {
  out <- as.matrix(effect$precision %*% x)
  object <- effect$single_step
  if (!is.null(object)) {
    rows <- effect$genotyped
    out[rows, ] <- out[rows, , drop = FALSE] +
      object$block_product(as.matrix(x)[rows, , drop = FALSE])
  }
  out
}

# Draws with covariance the inverse of an effect's precision, one column a
# sample, rows in the order of the effect's ids. From a pedigree, each
# animal is the mean of its parents plus its Mendelian sampling term,
# generation by generation (linear in the pedigree); a single-step effect
# by its own draws; otherwise through the Cholesky factor,
# P' L L' P = precision, as u = P' L'^-1 z.
effect_draws <- function(effect, samples) {
  if (!is.null(effect$single_step)) return(effect$single_step$draws(samples))
  size <- length(effect$ids)
  z <- matrix(stats::rnorm(size * samples), ncol = samples)
  lineage <- effect$lineage
  if (is.null(lineage)) {
    return(as.matrix(Matrix::solve(effect$factor, Matrix::solve(effect$factor, z, system = "Lt"),
                                   system = "Pt")))
  }
  mom <- ifelse(is.na(lineage$mom), size + 1L, lineage$mom)
  dad <- ifelse(is.na(lineage$dad), size + 1L, lineage$dad)
  u <- matrix(0, size + 1L, samples)
  generation <- generation_numbers(lineage$mom, lineage$dad, seq_len(size))
  for (wave in generation_waves(generation)) {
    u[wave, ] <- 0.5 * (u[mom[wave], , drop = FALSE] + u[dad[wave], , drop = FALSE]) +
      lineage$sampling_sd[wave] * z[wave, , drop = FALSE]
  }
  u[seq_len(size), , drop = FALSE]
}

# log det(L) of a Cholesky factor L L' = P C P'.
log_det_factor <- function(factor) {
  as.numeric(Matrix::determinant(factor, logarithm = TRUE, sqrt = TRUE)$modulus)
}
