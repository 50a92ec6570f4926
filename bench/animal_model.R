# animal_model() on simulated evaluations: an animal effect with the
# pedigree's inverse and a herd-year effect, one record per animal. Every
# generation has 500 dams with 4 offspring each by 50 sires, so that n
# grows with the number of generations (10 for 20,550 animals, 50 for
# 100,550, 500 for 1,000,550). The 10-generation pedigree is also fitted
# by pedigree_lmer() (lme4 through the factor of A) for the ratio; larger
# ones by animal_model() alone.
#
# Usage: R_LIBS=<library with kinwise> Rscript bench/animal_model.R [--n=20550]
#        [--lmer=1] [--pev=1] [--pieces=0] [--dams=500] [--sires=50] [--herds=40]
#        [--method=direct] [--samples=20] [--shape=deep]
# --shape=cattle takes the cattle-like pedigree of bench/cattle.R instead (25
# years of overlapping generations, 40 AI sires a year; exactly n animals):
# the deep random-mating shape cannot reach 1,000,000 animals, since its
# 500 generations make every animal descend from nearly all before it and
# the inbreeding of A^-1 alone would take days. Herds then hold cows and
# their daughters (a calf joins its dam's herd), n / 200 herds, and the
# herd-year effect is herd by birth period (n / 28 animals a period).
# --method=iterative fits by Monte Carlo REML with conjugate-gradient
# solutions (--samples simulated data sets) and reports its rounds and
# iterations; no pedigree_lmer() or PEV then.
# --genotyped=K (with --core=C, --markers=M) fits single-step GBLUP: K animals
# drawn from the youngest third get random allele counts (M markers, 2,000
# by default), kinwise::single_step(ped, genomic = counts, core = C of them)
# builds the implicit H^-1, the breeding values are drawn from it (covariance
# H), and animal_model() fits the model iteratively with
# ginverse = list(animal = H^-1); its build time and peak memory are reported
# apart from the fit's; by the iterative method unless --method=direct is
# given (which fits with the explicit H^-1). With C = K (the default below
# 5,000) H^-1 is built from the whole G instead of APY.
# --dams, --sires and --herds (herds in each generation) set the shape: a
# national pedigree is wide (tens of thousands of dams a generation over
# a few tens of generations), not 500 generations deep.
# With --pieces=1 only the steps of a fit are timed: the model and the
# symbolic factorisation (once per fit) and one likelihood evaluation (a
# numeric refactorisation, repeated by the search), for sizes where a
# whole fit does not fit the time at hand.
# Prints CPU (user + system) and elapsed seconds of each fit, the number of
# likelihood evaluations, the non-zeros of the factor and the peak memory
# of the process (VmHWM, Linux; NA elsewhere).

bench_dir <- local({
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", args[grepl("^--file=", args)])
  normalizePath(dirname(file[1]))
})
source(file.path(bench_dir, "harness.R"))
n <- option("n", 20550)
method <- option_text("method", "direct")
suppressMessages(library(kinwise))

timed <- function(expr) {
  start <- proc.time()
  value <- force(expr)
  used <- proc.time() - start
  list(value = value, cpu = sum(used[c(1, 2)]), elapsed = used[[3]])
}

shape <- option_text("shape", "deep")
dams <- option("dams", 500)
sires <- option("sires", 50)
herds <- option("herds", 40)
if (shape == "cattle") {
  source(file.path(bench_dir, "cattle.R"))
  source(file.path(bench_dir, "common.R"))
  ped <- cattle_pedigree(n, seed = 1)
  ped$generation <- generation_depth(ped)
  ped$sex <- ifelse(ped$id %in% ped$sire, "male", "female")
  ped$id <- as.character(ped$id)
  ped$dam <- as.character(ped$dam)
  ped$sire <- as.character(ped$sire)
  cat(sprintf("%d cattle-like animals, depth %d\n", nrow(ped), max(ped$generation)))
} else {
  generations <- max(1, round((n - dams - sires) / (4 * dams)))
  ped <- simulate_pedigree(generations = generations, dams = dams, sires = sires,
                           family_size = 4, seed = 1)
  ped$id <- as.character(ped$id)
  cat(sprintf("%d animals, %d generations (dams %d, sires %d)\n", nrow(ped), generations,
              dams, sires))
}

# Breeding values by Mendelian sampling, generation by generation.
set.seed(2)
f <- inbreeding(ped)
dam <- match(ped$dam, ped$id)
sire <- match(ped$sire, ped$id)
u <- numeric(nrow(ped))
for (g in sort(unique(ped$generation))) {
  at <- which(ped$generation == g)
  fm <- ifelse(is.na(dam[at]), NA, f[dam[at]])
  fs <- ifelse(is.na(sire[at]), NA, f[sire[at]])
  both <- !is.na(dam[at]) & !is.na(sire[at])
  d <- ifelse(both, 0.5 - (fm + fs) / 4, 1)
  parents <- ifelse(both, (u[dam[at]] + u[sire[at]]) / 2, 0)
  u[at] <- parents + sqrt(d) * rnorm(length(at))
}
# Herd-years: 40 herds in each generation, the animals of a generation
# spread over them at random (a herd drawn at random over the whole
# pedigree would tie all generations together and fill the factor).
if (shape == "cattle") {
  # A calf joins its dam's herd (dams come first in birth order).
  herd <- sample(max(1, round(n / 200)), nrow(ped), replace = TRUE)
  for (g in sort(unique(ped$generation))[-1]) {
    at <- which(ped$generation == g & !is.na(dam))
    herd[at] <- herd[dam[at]]
  }
  period <- (seq_len(nrow(ped)) - 1L) %/% ceiling(n / 28)
  herd_year <- sprintf("h%d_%d", herd, period)
} else {
  herd <- sample(herds, nrow(ped), replace = TRUE)
  herd_year <- sprintf("h%d_%d", herd, ped$generation)
}
genotyped <- option("genotyped", 0)
ginverse <- NULL
if (genotyped > 0) {
  if (is.null(option_text("method"))) method <- "iterative"
  if (!"single_step" %in% getNamespaceExports("kinwise")) {
    stop("this kinwise has no single_step(): --genotyped needs it", call. = FALSE)
  }
  core_size <- option("core", min(genotyped, 5000))
  markers <- option("markers", 2000)
  set.seed(4)
  typed <- ped$id[sort(sample(seq(ceiling(2 * nrow(ped) / 3), nrow(ped)), genotyped))]
  frequencies <- stats::runif(markers, 0.05, 0.95)
  counts <- matrix(stats::rbinom(genotyped * markers, 2, rep(frequencies, each = genotyped)),
                   genotyped, dimnames = list(typed, NULL))
  storage.mode(counts) <- "double"
  core <- sample(typed, core_size)
  cat(sprintf("%d genotyped, %d core, %d markers; peak memory before H^-1 %.0f MB\n",
              genotyped, core_size, markers, peak_mb()))
  build <- timed(if (core_size < genotyped) {
    kinwise::single_step(ped[1:3], genomic = counts, core = core)
  } else {
    kinwise::single_step(ped[1:3], genomic = kinwise::genomic_relatedness(counts))
  })
  ginverse <- list(animal = build$value)
  rm(counts)
  cat(sprintf("single_step(): CPU %.1f s, elapsed %.1f s; peak memory %.0f MB\n", build$cpu,
              build$elapsed, peak_mb()))
  # Breeding values with covariance H.
  u <- as.vector(ginverse$animal$draws(1))
}
levels <- unique(herd_year)
herd_effect <- stats::setNames(rnorm(length(levels), sd = sqrt(0.3)), levels)
data <- data.frame(animal = ped$id, herd_year = herd_year, sex = ped$sex,
                   y = 10 + 0.5 * (ped$sex == "male") + u * sqrt(0.4) +
                     herd_effect[herd_year] + rnorm(nrow(ped)))
form <- y ~ sex + (1 | animal) + (1 | herd_year)

if (option("pieces", 0) == 1) {
  kw <- asNamespace("kinwise")
  setup <- timed({
    records <- kw$model_records(form, data)
    effects <- kw$random_effects(records, ped[1:3], "animal", NULL, FALSE)
    kw$mme_system(records, effects)
  })
  system <- setup$value
  cat(sprintf("model, inverse and symbolic factorisation: CPU %.1f s, elapsed %.1f s\n",
              setup$cpu, setup$elapsed))
  cat(sprintf("equations: %d, non-zeros of C %.1f M, of its factor %.1f M\n",
              nrow(system$coefficients), length(system$coefficients@x) / 1e6,
              length(methods::as(system$factor, "CsparseMatrix")@x) / 1e6))
  for (theta in list(c(0.6, 0.5), c(0.7, 0.6))) {
    one <- timed(kw$reml_deviance(system, theta))
    cat(sprintf("one evaluation: CPU %.1f s, elapsed %.1f s\n", one$cpu, one$elapsed))
  }
  cat(sprintf("peak memory: %.0f MB\n", peak_mb()))
  quit(save = "no")
}

if (method == "iterative") {
  set.seed(3)
  cat(sprintf("records and pedigree ready: peak memory %.0f MB\n", peak_mb()))
  # Each round's report with the CPU time and peak memory so far.
  started <- proc.time()
  run <- timed(withCallingHandlers(
    animal_model(form, data = data, pedigree = ped[1:3], ginverse = ginverse,
                 method = "iterative", samples = option("samples", 20), verbose = TRUE),
    message = function(m) {
      used <- proc.time() - started
      cat(sprintf("[CPU %.0f s, peak %.0f MB] %s", sum(used[c(1, 2)]), peak_mb(),
                  conditionMessage(m)))
      invokeRestart("muffleMessage")
    }))
  fit <- run$value
  cat(sprintf(paste("animal_model(method = \"iterative\"): CPU %.1f s, elapsed %.1f s,",
                    "%d rounds, %d PCG iterations (%s)\n"), run$cpu, run$elapsed, fit$rounds,
              sum(fit$iterations), paste(fit$iterations, collapse = " ")))
  print(nlme::VarCorr(fit))
  cat("Monte Carlo standard errors:", format(sqrt(diag(fit$monte_carlo_vcov)), digits = 3), "\n")
  cat(sprintf("peak memory: %.0f MB\n", peak_mb()))
  quit(save = "no")
}

run <- timed(animal_model(form, data = data, pedigree = ped[1:3], ginverse = ginverse,
                          method = "direct"))
fit <- run$value
cat(sprintf("animal_model(): CPU %.1f s, elapsed %.1f s, %d evaluations, factor %.1f M non-zeros\n",
            run$cpu, run$elapsed, fit$evaluations,
            length(methods::as(fit$factor, "CsparseMatrix")@x) / 1e6))
print(nlme::VarCorr(fit))
cat(sprintf("peak memory so far: %.0f MB\n", peak_mb()))

if (option("pev", 1) == 1) {
  pev_run <- timed(breeding_values(fit, pev = TRUE))
  cat(sprintf("breeding_values(pev = TRUE): CPU %.1f s, elapsed %.1f s\n", pev_run$cpu,
              pev_run$elapsed))
}

if (option("lmer", 1) == 1 && genotyped == 0) {
  lmer_run <- timed(pedigree_lmer(form, data = data, pedigree = ped[1:3],
                                  control = lme4::lmerControl(calc.derivs = FALSE)))
  ref <- lmer_run$value
  cat(sprintf("pedigree_lmer(): CPU %.1f s, elapsed %.1f s; ratio %.0fx\n", lmer_run$cpu,
              lmer_run$elapsed, lmer_run$cpu / run$cpu))
  cat(sprintf("REML log-likelihood: animal_model %.6f, pedigree_lmer %.6f\n",
              as.numeric(logLik(fit)), as.numeric(logLik(ref))))
}
cat(sprintf("peak memory: %.0f MB\n", peak_mb()))
