# predict(), simulate() and bootMer() for pedigree_lmer() fits. lme4 builds
# the random-effect design again from the data for new data and new
# effects, which loses the relationships (its effects b are not the
# breeding values u = R'b). A fit is therefore given a subclass of lme4's,
# whose methods either do the computation with the design the fit holds
# or refuse and say what to use.

# The subclasses are made once per session, when lme4 is at hand; lme4 is
# only suggested, so they cannot be declared with the package.
model_classes <- new.env(parent = emptyenv())

related_classes <- function() {
  if (is.null(model_classes$ready)) {
    model_classes$.packageName <- "kinwise"
    for (base in c("lmerMod", "glmerMod")) {
      methods::setClass(paste0("kinwise_", base), contains = base, where = model_classes)
    }
    model_classes$ready <- TRUE
  }
  invisible(NULL)
}

related_fit <- function(fit, related) {
  related_classes()
  fit <- methods::new(paste0("kinwise_", class(fit)), fit)
  attr(fit, "kinwise_relate") <- related
  fit
}

# Fitted values and fixed-effect predictions are right as lme4 makes them;
# random effects for new data are not.
predict.kinwise_lmerMod <- function(object, newdata = NULL, re.form = NULL, ...) {
  if (!is.null(newdata) && !no_random_effects(re.form)) {
    group <- attr(object, "kinwise_relate")$relate[1]
    stop(sprintf(paste("predict() with newdata would use lme4's effects, which are not the",
                       "breeding values of a pedigree_lmer() fit: use predict(fit, newdata,",
                       "re.form = NA) for the fixed effects and add",
                       "breeding_values(fit)[newdata$%s]"), group), call. = FALSE)
  }
  NextMethod()
}

predict.kinwise_glmerMod <- predict.kinwise_lmerMod

no_random_effects <- function(re.form) {
  (length(re.form) == 1L && !is.language(re.form) && is.na(re.form)) ||
    (inherits(re.form, "formula") && identical(re.form[[length(re.form)]], 0))
}

# Responses drawn from a linear fit with the design it was fitted with:
# new effects u* ~ N(0, sigma^2 I) give Z R' Lambda u* (use.u = FALSE, the
# default, as lme4's), or the fitted effects are kept (use.u = TRUE); then
# residuals with the fit's weights. bootMer() draws through this method and
# refits with the fit's design, so its resamples keep the relationships.
simulate.kinwise_lmerMod <- function(object, nsim = 1, seed = NULL, use.u = FALSE,
                                     re.form = NA, newdata = NULL, newparams = NULL, ...) {
  conditional <- isTRUE(use.u) || is.null(re.form)
  if (!is.null(newdata) || !is.null(newparams) ||
      !(conditional || no_random_effects(re.form))) {
    stop(paste("simulate() of a pedigree_lmer() fit draws only for the fit's own data and",
               "parameters (use.u, or re.form = NA or NULL): simulate other data with",
               "relatedness_factor() for the breeding values"), call. = FALSE)
  }
  if (!is.numeric(nsim) || length(nsim) != 1L || is.na(nsim) || nsim < 1) {
    stop("nsim must be a whole number of at least 1", call. = FALSE)
  }
  if (!is.null(seed)) set.seed(seed)
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  state <- get(".Random.seed", envir = globalenv())
  sigma <- stats::sigma(object)
  weights <- stats::weights(object)
  n <- length(weights)
  if (conditional) {
    mean <- stats::fitted(object)
  } else {
    mean <- stats::predict(object, re.form = NA)
    # Z R' Lambda transposed, as the fit holds it.
    design <- lme4::getME(object, "Lambdat") %*% lme4::getME(object, "Zt")
  }
  draws <- lapply(seq_len(nsim), function(k) {
    y <- mean + stats::rnorm(n, sd = sigma / sqrt(weights))
    if (!conditional) {
      y <- y + as.vector(Matrix::crossprod(design, stats::rnorm(nrow(design), sd = sigma)))
    }
    unname(y)
  })
  out <- as.data.frame(stats::setNames(draws, paste0("sim_", seq_len(nsim))))
  rownames(out) <- names(stats::fitted(object))
  attr(out, "seed") <- state
  out
}

simulate.kinwise_glmerMod <- function(object, ...) {
  stop(paste("simulate() and bootMer() of a generalized pedigree_lmer() fit would draw",
             "unrelated animals: draw breeding values with relatedness_factor() and the",
             "responses from the family yourself"), call. = FALSE)
}
