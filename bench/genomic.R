# Genomic relationships and single step: CPU time (medians) and peak memory.
#   Rscript bench/genomic.R g     [ANIMALS] [MARKERS] [RUNS]
#   Rscript bench/genomic.R h     [PEDIGREE] [GENOTYPED] [RUNS] [cattle|gen10]
#   Rscript bench/genomic.R apy   [PEDIGREE] [GENOTYPED] [CORE] [MARKERS]
#   Rscript bench/genomic.R metafounders [PEDIGREE] [GENOTYPED]
#   Rscript bench/genomic.R peers [PEDIGREE] [GENOTYPED] [RUNS]
# Uses the kinwise installed in the library path (R_LIBS). "g": G from a
# matrix and from a PLINK file against one tcrossprod() of the centred
# matrix (the BLAS floor). "h": H^-1 against plain precision() plus two
# dense inversions of the genotyped block, A22 by relatedness(among =), the
# sparse route to A22^-1 (up to 200,000 animals) and the peak resident
# size (reset before each); a cattle-like pedigree (bench/cattle.R) or the
# 10-generation one, genotyped among the young. "apy": the APY H^-1 from
# genotypes (symmetric form) and its peak resident size. "metafounders":
# H^-1 with two metafounders and A22(Gamma) among the genotyped. "peers": H and H^-1
# against AGHmatrix (A, G, H dense, H^-1 by solve()), G blended with
# alpha = 0.05 and not tuned in both. Genotypes are drawn
# by gene dropping down the pedigree from founder haplotypes, so that G
# and A agree as in real data.

bench_dir <- local({
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", args[grepl("^--file=", args)])
  normalizePath(dirname(file[1]))
})
source(file.path(bench_dir, "cattle.R"))

args <- commandArgs(TRUE)
part <- if (length(args)) args[1] else "g"
number <- function(i, default) if (length(args) >= i) as.numeric(args[i]) else default

cpu <- function(expr) {
  t <- system.time(expr, gcFirst = TRUE)
  unname(t["user.self"] + t["sys.self"])
}
median_cpu <- function(runs, expr) {
  f <- substitute(expr)
  e <- parent.frame()
  stats::median(vapply(seq_len(runs), function(i) cpu(eval(f, e)), 0))
}
peak_mb <- function() {
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
reset_peak <- function() try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)

# Allele counts of the animals at rows, dropped down the pedigree (parents
# first) from founders with frequencies from a U-shaped spectrum.
drop_genes <- function(ped, rows, markers, seed = 1) {
  set.seed(seed)
  n <- nrow(ped)
  p <- stats::rbeta(markers, 0.4, 0.4)
  # Two haplotypes per animal, as 0/1 matrices built generation by
  # generation; only the wanted animals are kept.
  order <- order(ped$generation)
  hap1 <- hap2 <- matrix(0L, n, markers)
  for (i in order) {
    d <- ped$dam[i]
    s <- ped$sire[i]
    from <- function(parent) {
      if (is.na(parent)) return(stats::rbinom(markers, 1, p))
      pick <- stats::rbinom(markers, 1, 0.5) == 1L
      ifelse(pick, hap1[parent, ], hap2[parent, ])
    }
    hap1[i, ] <- from(d)
    hap2[i, ] <- from(s)
  }
  out <- hap1[rows, , drop = FALSE] + hap2[rows, , drop = FALSE]
  storage.mode(out) <- "double"
  dimnames(out) <- list(as.character(ped$id[rows]), NULL)
  out
}

# Cheap counts when only speed matters: independent draws.
random_counts <- function(n, markers, ids, seed = 1) {
  set.seed(seed)
  p <- stats::runif(markers, 0.05, 0.95)
  m <- matrix(stats::rbinom(n * markers, 2, rep(p, each = n)), n)
  storage.mode(m) <- "double"
  dimnames(m) <- list(ids, NULL)
  m
}

sim_pedigree <- function(n) {
  dams <- ceiling(n / 44)
  ped <- kinwise::simulate_pedigree(dams = dams, sires = ceiling(dams / 5), family_size = 4,
                                    n = n, seed = 1)
  ped[, c("id", "dam", "sire", "generation")]
}

if (part == "g") {
  n <- number(2, 2000)
  m <- number(3, 10000)
  runs <- number(4, 3)
  counts <- random_counts(n, m, paste0("a", seq_len(n)))
  z <- counts - rep(colMeans(counts), each = n)
  floor <- median_cpu(runs, g0 <- tcrossprod(z))
  rm(z)
  from_matrix <- median_cpu(runs, g <- kinwise::genomic_relatedness(counts))
  line <- sprintf("G %d x %d markers: tcrossprod %.2f s, matrix %.2f s (%.2fx)",
                  n, m, floor, from_matrix, from_matrix / floor)
  if (requireNamespace("genio", quietly = TRUE) && requireNamespace("BEDMatrix", quietly = TRUE)) {
    stem <- file.path(tempdir(), "bench")
    fam <- data.frame(fam = "f", id = rownames(counts), pat = 0, mat = 0, sex = 0, pheno = -9)
    genio::write_plink(stem, t(counts), fam = fam, verbose = FALSE)
    from_plink <- median_cpu(runs, g2 <- kinwise::genomic_relatedness(stem))
    stopifnot(isTRUE(all.equal(g, g2)))
    line <- sprintf("%s, PLINK %.2f s (%.2fx)", line, from_plink, from_plink / floor)
  }
  cat(line, "\n")
}

if (part == "h") {
  n <- number(2, 200000)
  k <- number(3, 2000)
  runs <- number(4, 3)
  shape <- if (length(args) >= 5) args[5] else "cattle"
  if (shape == "cattle") {
    ped <- cattle_pedigree(n)
    # Genotyped among the youngest third, as in a breeding programme.
    set.seed(2)
    typed <- as.character(ped$id[sort(sample(seq(ceiling(2 * n / 3), n), k))])
  } else {
    ped <- sim_pedigree(n)
    set.seed(2)
    young <- which(ped$generation >= max(ped$generation) - 2)
    typed <- as.character(ped$id[sort(sample(young, k))])
  }
  ped <- ped[, c("id", "dam", "sire")]
  g <- kinwise::genomic_relatedness(random_counts(k, 2000, typed))
  invisible(kinwise::precision(ped[1:10, ]))
  gc()
  reset_peak()
  plain <- median_cpu(runs, a <- kinwise::precision(ped))
  plain_peak <- peak_mb()
  rm(a)
  inversions <- median_cpu(runs, {
    chol2inv(chol(g + diag(k)))
    chol2inv(chol(g + diag(k)))
  })
  a22_time <- median_cpu(1, a22 <- kinwise::relatedness(ped, among = typed))
  rm(a22)
  gc()
  reset_peak()
  single <- median_cpu(runs, h <- kinwise::precision(ped, genomic = g))
  single_peak <- peak_mb()
  line <- sprintf(paste0("H^-1 %d animals (%s), %d genotyped: precision() %.2f s, two inversions",
                         " %.2f s, H^-1 %.2f s (budget %.2f s, %.2fx of plain + inversions;",
                         " A22 by relatedness(among =) alone %.2f s); peak %.0f MB (plain %.0f MB",
                         " + 4 k^2 doubles %.0f MB = %.0f MB)"),
                  n, shape, k, plain, inversions, single, (plain + inversions) * 1.3,
                  single / (plain + inversions), a22_time, single_peak, plain_peak,
                  4 * k^2 * 8 / 2^20, plain_peak + 4 * k^2 * 8 / 2^20)
  # The sparse route to A22^-1 fills in on large pedigrees: small ones only.
  if (n <= 200000) {
    sparse <- median_cpu(1, {
      hs <- kinwise:::single_step_precision(ped, NULL, NULL, "general", NULL, NULL,
                                           FALSE, NULL, NULL, g, NULL, 0.05, "mean", 1, 1,
                                           NULL, a22_route = "sparse")
    })
    stopifnot(max(abs(h - hs)) < 1e-8)
    line <- sprintf("%s; sparse route to A22^-1 %.2f s", line, sparse)
  }
  cat(line, "\n")
}

if (part == "apy") {
  n <- number(2, 1000000)
  k <- number(3, 30000)
  core_size <- number(4, 5000)
  markers <- number(5, 2000)
  ped <- cattle_pedigree(n)
  set.seed(2)
  typed <- as.character(ped$id[sort(sample(seq(ceiling(2 * n / 3), n), k))])
  counts <- random_counts(k, markers, typed)
  core <- sample(typed, core_size)
  gc()
  reset_peak()
  plain <- median_cpu(1, a <- kinwise::precision(ped))
  plain_peak <- peak_mb()
  rm(a)
  gc()
  reset_peak()
  took <- median_cpu(1, h <- kinwise::precision(ped, genomic = counts, core = core,
                                                 format = "symmetric"))
  cat(sprintf(paste0("APY H^-1 %d animals (cattle), %d genotyped, %d core, %d markers:",
                     " %.1f s, peak %.0f MB (plain precision() %.0f MB); result %.0f MB\n"),
              n, k, core_size, markers, took, peak_mb(), plain_peak,
              as.numeric(utils::object.size(h)) / 2^20))
}

if (part == "metafounders") {
  n <- number(2, 100000)
  k <- number(3, 2000)
  ped <- cattle_pedigree(n)
  ped[] <- lapply(ped, as.character)
  # Unknown parents of the older half to metafounder MF1, the rest to MF2.
  old <- seq_len(nrow(ped)) < nrow(ped) / 2
  ped$dam[is.na(ped$dam)] <- ifelse(old[is.na(ped$dam)], "MF1", "MF2")
  ped$sire[is.na(ped$sire)] <- ifelse(old[is.na(ped$sire)], "MF1", "MF2")
  gamma <- matrix(c(0.4, 0.1, 0.1, 0.3), 2, dimnames = rep(list(c("MF1", "MF2")), 2))
  set.seed(2)
  typed <- ped$id[sort(sample(seq(ceiling(2 * n / 3), n), k))]
  g <- kinwise::genomic_relatedness(random_counts(k, 2000, typed), frequencies = 0.5)
  plain <- median_cpu(1, a <- kinwise::precision(ped, metafounders = gamma))
  single <- median_cpu(1, h <- kinwise::precision(ped, genomic = g, metafounders = gamma))
  ns <- asNamespace("kinwise")
  block <- median_cpu(1, {
    model <- ns$metafounder_model(ped, NULL, NULL, NULL, NULL, FALSE, NULL, gamma)
    a22 <- ns$metafounder_block(model, match(typed, ped$id))
  })
  cat(sprintf(paste0("metafounders, %d animals (cattle), %d genotyped: precision(metafounders =)",
                     " %.2f s, H^-1 %.2f s, of which A22(Gamma) %.2f s\n"),
              n, k, plain, single, block))
}

if (part == "peers") {
  n <- number(2, 5000)
  k <- number(3, 1000)
  runs <- number(4, 1)
  ped <- sim_pedigree(n)
  set.seed(2)
  typed <- as.character(ped$id[sort(sample(which(ped$generation > 0), k))])
  counts <- drop_genes(ped, match(typed, as.character(ped$id)), 2000)
  ours <- median_cpu(runs, {
    g <- kinwise::genomic_relatedness(counts)
    h <- kinwise::relatedness(ped[, 1:3], genomic = g, tuning = "none")
    hi <- kinwise::precision(ped[, 1:3], genomic = g, tuning = "none")
  })
  ours_inverse <- median_cpu(runs, {
    g <- kinwise::genomic_relatedness(counts)
    hi <- kinwise::precision(ped[, 1:3], genomic = g, tuning = "none")
  })
  line <- sprintf("%d animals, %d genotyped: kinwise G + H + H^-1 %.2f s (G + H^-1 %.2f s)",
                  n, k, ours, ours_inverse)
  if (requireNamespace("AGHmatrix", quietly = TRUE)) {
    peer <- median_cpu(runs, {
      ped_agh <- data.frame(id = ped$id, dam = ifelse(is.na(ped$dam), 0, ped$dam),
                            sire = ifelse(is.na(ped$sire), 0, ped$sire))
      a <- suppressMessages(AGHmatrix::Amatrix(ped_agh))
      g2 <- suppressMessages(AGHmatrix::Gmatrix(counts, method = "VanRaden",
                                                missingValue = NA))
      # G blended as kinwise does by default (AGHmatrix does not blend);
      # G from estimated frequencies is singular.
      g2 <- 0.95 * g2 + 0.05 * a[rownames(g2), rownames(g2)]
      h2 <- suppressMessages(AGHmatrix::Hmatrix(a, g2, method = "Martini"))
      hi2 <- solve(h2)
    })
    ids <- as.character(ped$id)
    stopifnot(max(abs(h - h2[ids, ids])) < 1e-8, max(abs(hi - hi2[ids, ids])) < 1e-6)
    line <- sprintf("%s; AGHmatrix A + G + H + solve(H) %.2f s (%.1fx)", line, peer,
                    peer / ours)
  }
  cat(line, "\n")
}
