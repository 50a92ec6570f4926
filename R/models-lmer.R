# pedigree_lmer() and breeding_values(): animal models in lme4. The
# random-effect terms of the related grouping factors get the relationship
# matrix as covariance by replacing their Z with Z R', where
# crossprod(R) = A (relatedness_factor()); lme4 then estimates independent
# effects b, and the breeding values are u = R' b.

pedigree_lmer <- function(formula, data, pedigree, relate = "animal", unknown = NULL,
                          add_founders = FALSE, ...) {
  need_lme4("pedigree_lmer()")
  if (!is.character(relate) || !length(relate) || anyNA(relate) || anyDuplicated(relate)) {
    stop("relate must name one or more grouping factors (a character vector)", call. = FALSE)
  }
  root <- relatedness_factor(pedigree, unknown = unknown, add_founders = add_founders)
  if (is.null(rownames(root))) {
    stop("pedigree must name its animals (id, dam and sire columns)", call. = FALSE)
  }

  env <- parent.frame()
  call <- match.call(expand.dots = TRUE)
  settings <- model_settings(call, env)
  # Everything else goes to lme4's formula module, evaluated where the
  # user called us, as lmer() does (weights, subset and offset included).
  formula_call <- call
  formula_call[[1]] <- if (settings$generalized) quote(lme4::glFormula) else quote(lme4::lFormula)
  drop <- c("pedigree", "relate", "unknown", "add_founders", "start", "verbose", "nAGQ",
            "family", "control")
  formula_call <- formula_call[!names(formula_call) %in% drop]
  formula_call$control <- settings$control
  if (settings$generalized) formula_call$family <- settings$family
  model <- eval(formula_call, env)
  model <- relate_terms(model, root, relate)

  fit_call <- call
  fit_call$formula <- model$formula
  fit <- if (settings$generalized) {
    fit_glmer(model, settings, fit_call)
  } else {
    fit_lmer(model, settings, fit_call)
  }
  related_fit(fit, list(root = root, relate = relate))
}

need_lme4 <- function(what) {
  if (!requireNamespace("lme4", quietly = TRUE)) {
    stop(sprintf("%s needs the package lme4: install.packages(\"lme4\")", what), call. = FALSE)
  }
}

# The family (a generalized model unless Gaussian with identity link), the
# control with the checks that animals without records would trip turned
# off, and the fitting options of lmer() and glmer().
model_settings <- function(call, env) {
  family <- if (!is.null(call$family)) eval(call$family, env)
  if (is.character(family)) family <- get(family, mode = "function", envir = env)
  if (is.function(family)) family <- family()
  if (!is.null(family) && !inherits(family, "family")) {
    stop("family must be a family such as binomial or poisson()", call. = FALSE)
  }
  generalized <- !is.null(family) &&
    !(family$family == "gaussian" && family$link == "identity")
  control <- if (!is.null(call$control)) eval(call$control, env)
  wanted <- if (generalized) "glmerControl" else "lmerControl"
  if (is.null(control)) {
    control <- if (generalized) lme4::glmerControl() else lme4::lmerControl()
  } else if (!inherits(control, wanted)) {
    stop(sprintf("control must come from lme4::%s()", wanted), call. = FALSE)
  }
  # An animal model has more animal levels than records.
  control$checkControl$check.nobs.vs.nlev <- "ignore"
  control$checkControl$check.nobs.vs.nRE <- "ignore"
  value <- function(name, default) {
    if (is.null(call[[name]])) default else eval(call[[name]], env)
  }
  list(family = family, generalized = generalized, control = control,
       start = value("start", NULL), verbose = value("verbose", 0L), nAGQ = value("nAGQ", 1L))
}

# The random-effect terms again, with every animal of the pedigree as a
# level of the related grouping factors, and Z R' in place of their Z.
relate_terms <- function(model, root, relate) {
  groups <- names(model$reTrms$cnms)
  absent <- setdiff(relate, groups)
  if (length(absent)) {
    stop(sprintf("relate names no grouping factor of the random effects in formula: %s",
                 quoted_five(absent)), call. = FALSE)
  }
  frame <- model$fr
  ids <- rownames(root)
  for (group in relate) {
    if (!group %in% names(frame)) {
      stop(sprintf("relate must name grouping factors that are columns of data, not \"%s\"",
                   group), call. = FALSE)
    }
    values <- id_text(frame[[group]], group)
    strangers <- unique(values[!values %in% ids])
    if (length(strangers)) {
      stop(absent_ids_message(sprintf("%s holds ids that are not in the pedigree", group),
                              strangers, ids), call. = FALSE)
    }
    frame[[group]] <- factor(values, levels = ids)
  }
  terms <- lme4::mkReTrms(lme4::findbars(model$formula[[length(model$formula)]]), frame,
                          drop.unused.levels = FALSE)
  for (k in which(names(terms$cnms) %in% relate)) {
    width <- length(terms$cnms[[k]])
    transform <- if (width == 1L) root else Matrix::kronecker(root, Matrix::Diagonal(width))
    terms$Ztlist[[k]] <- methods::as(methods::as(transform %*% terms$Ztlist[[k]], "CsparseMatrix"),
                                     "generalMatrix")
  }
  terms$Zt <- methods::as(do.call(rbind, unname(terms$Ztlist)), "CsparseMatrix")
  model$fr <- frame
  model$reTrms <- terms
  model
}

# lmer() and glmer() after their formula step, as lme4 runs them.

# The deviance function's environment is a child of its caller's frame, and
# its body calls lme4's internal functions: it must be made from a frame
# that sees lme4's namespace, as it is when lmer() makes it.
make_devfun <- function(maker, args) {
  frame <- new.env(parent = asNamespace("lme4"))
  frame$maker <- getExportedValue("lme4", maker)
  frame$args <- args
  eval(quote(do.call(maker, args)), frame)
}

fit_lmer <- function(model, settings, call) {
  control <- settings$control
  pieces <- model[setdiff(names(model), "formula")]
  devfun <- make_devfun("mkLmerDevfun", c(pieces, list(start = settings$start,
                         verbose = settings$verbose, control = control)))
  opt <- lme4::optimizeLmer(devfun, optimizer = control$optimizer,
                            restart_edge = control$restart_edge,
                            boundary.tol = control$boundary.tol, control = control$optCtrl,
                            verbose = settings$verbose, start = settings$start,
                            calc.derivs = control$calc.derivs,
                            use.last.params = control$use.last.params)
  converged <- lme4::checkConv(attr(opt, "derivs"), opt$par, ctrl = control$checkConv,
                               lbound = environment(devfun)$lower)
  lme4::mkMerMod(environment(devfun), opt, model$reTrms, fr = model$fr, mc = call,
                 lme4conv = converged)
}

fit_glmer <- function(model, settings, call) {
  control <- settings$control
  nAGQ <- settings$nAGQ
  start <- settings$start
  pieces <- model[setdiff(names(model), "formula")]
  first <- if (control$nAGQ0initStep) 0L else 1L
  devfun <- make_devfun("mkGlmerDevfun", c(pieces, list(verbose = settings$verbose,
                         control = control, nAGQ = first)))
  if (control$nAGQ0initStep) {
    opt <- lme4::optimizeGlmer(devfun, optimizer = control$optimizer[[1]],
                               restart_edge = if (nAGQ == 0) control$restart_edge else FALSE,
                               boundary.tol = if (nAGQ == 0) control$boundary.tol else 0,
                               control = control$optCtrl, start = start, nAGQ = 0,
                               verbose = settings$verbose, calc.derivs = FALSE)
  }
  if (nAGQ > 0L) {
    devfun <- lme4::updateGlmerDevfun(devfun, model$reTrms, nAGQ = nAGQ)
    if (control$nAGQ0initStep) {
      # As glmer() does: the first stage's theta replaces a given one.
      if (is.numeric(start)) {
        start <- opt$par
      } else if (!is.null(start$theta)) {
        start$theta <- opt$par
      }
    }
    opt <- lme4::optimizeGlmer(devfun, optimizer = control$optimizer[[2]],
                               restart_edge = control$restart_edge,
                               boundary.tol = control$boundary.tol, control = control$optCtrl,
                               start = start, nAGQ = nAGQ, verbose = settings$verbose,
                               stage = 2, calc.derivs = control$calc.derivs,
                               use.last.params = control$use.last.params)
  }
  converged <- if (control$calc.derivs) {
    lme4::checkConv(attr(opt, "derivs"), opt$par, ctrl = control$checkConv,
                    lbound = environment(devfun)$lower)
  }
  lme4::mkMerMod(environment(devfun), opt, model$reTrms, fr = model$fr, mc = call,
                 lme4conv = converged)
}

# ---- breeding values ----

breeding_values <- function(fit, group = NULL, pev = FALSE) {
  if (inherits(fit, "kinwise_animal_model")) {
    return(animal_breeding_values(fit, group, pev))
  }
  related <- attr(fit, "kinwise_relate", exact = TRUE)
  if (!is.null(related)) related_classes()
  if (is.null(related) || !methods::is(fit, "merMod")) {
    stop("fit must be a model fitted by pedigree_lmer() or animal_model()", call. = FALSE)
  }
  need_lme4("breeding_values()")
  if (is.null(group)) group <- related$relate[1]
  if (!is.character(group) || length(group) != 1L || !group %in% related$relate) {
    stop(sprintf("group must be one of the related grouping factors: %s",
                 quoted_five(related$relate)), call. = FALSE)
  }
  if (!isTRUE(pev) && !isFALSE(pev)) {
    stop("pev must be TRUE or FALSE", call. = FALSE)
  }
  root <- related$root
  ids <- rownames(root)
  cnms <- lme4::getME(fit, "cnms")
  offsets <- lme4::getME(fit, "Gp")
  b <- lme4::getME(fit, "b")
  terms <- which(names(cnms) == group)
  values <- list()
  variances <- list()
  for (k in terms) {
    rows <- seq.int(offsets[k] + 1L, offsets[k + 1L])
    width <- length(cnms[[k]])
    # b runs level by level, the term's columns within each level.
    spherical <- matrix(b[rows], nrow = width)
    values[[length(values) + 1L]] <- as.matrix(Matrix::crossprod(root, t(spherical)))
    if (pev) variances[[length(variances) + 1L]] <- term_pev(fit, root, rows, width)
  }
  shape <- function(parts) {
    out <- do.call(cbind, parts)
    if (ncol(out) == 1L) {
      return(stats::setNames(as.vector(out), ids))
    }
    dimnames(out) <- list(ids, unlist(cnms[terms], use.names = FALSE))
    out
  }
  out <- shape(values)
  if (pev) attr(out, "pev") <- shape(variances)
  out
}

# Prediction error variances of u = (R' x I) b for one term: the diagonal
# of E' Var(v | y) E, where b = Lambda v (v: lme4's spherical effects) and
# E = Lambda'[, rows] (R x I). Var(v | y) is sigma^2 times the v block of
# the inverse of the joint system in (v, beta), so it includes the
# uncertainty of the fixed effects, as the inverse of the mixed model
# equations does. With lme4's factors, L L' = P (Lambda' Z' W Z Lambda + I) P',
# L RZX = P Lambda' Z' W X and RX' RX = X' W X - RZX' RZX:
#   E' Var(v | y) E / sigma^2 = Y' Y + Q Q',  Y = L^-1 P E,  Q = Y' RZX RX^-1.
# Columns are done in blocks to bound the memory of the dense Y.
term_pev <- function(fit, root, rows, width) {
  lambda_t <- lme4::getME(fit, "Lambdat")
  cholesky <- lme4::getME(fit, "L")
  rzx <- lme4::getME(fit, "RZX")
  rx <- lme4::getME(fit, "RX")
  sigma2 <- stats::sigma(fit)^2
  transform <- if (width == 1L) root else Matrix::kronecker(root, Matrix::Diagonal(width))
  e <- lambda_t[, rows, drop = FALSE] %*% transform
  rx_inverse <- backsolve(as.matrix(rx), diag(ncol(rx)))
  block <- max(1L, floor(2e7 / max(1L, nrow(e))))
  out <- numeric(ncol(e))
  for (start in seq(1L, ncol(e), by = block)) {
    columns <- seq.int(start, min(ncol(e), start + block - 1L))
    y <- Matrix::solve(cholesky, Matrix::solve(cholesky, e[, columns, drop = FALSE],
                                               system = "P"), system = "L")
    y <- as.matrix(y)
    q <- crossprod(y, as.matrix(rzx)) %*% rx_inverse
    out[columns] <- sigma2 * (colSums(y^2) + rowSums(q^2))
  }
  matrix(out, ncol = width, byrow = TRUE)
}
