# The main job: installs what is missing and the package, simulates a
# pedigree, computes its relationship matrix, inverse and inbreeding,
# prints a summary and draws kinwise-example.png in the current directory.
#   Rscript tools/main.R [output.png]

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- if (length(script) == 1) normalizePath(file.path(dirname(script), "..")) else "."
args <- commandArgs(TRUE)
output <- if (length(args)) args[1] else "kinwise-example.png"

source(file.path(root, "tools", "deps.R"))
install_missing(c("Rcpp", "Matrix"))
cat("Installing kinwise ...\n")
install_kinwise(root, vignettes = TRUE)
suppressPackageStartupMessages(library(kinwise))

timed <- function(expr) {
  time <- system.time(value <- expr)[["elapsed"]]
  list(value = value, seconds = time)
}

# An example population: 120 founders and 8 generations of 400 offspring,
# 2% of parents unknown.
ped <- simulate_pedigree(generations = 8, dams = 100, sires = 20,
                         family_size = 4, unknown = 0.02, seed = 2024)
n <- nrow(ped)

A <- timed(relatedness(ped))
Ainv <- timed(precision(ped))
F <- timed(inbreeding(ped))

cat(sprintf("\nPedigree: %d individuals, %d generations, %d founders, %d unknown parents\n",
            n, max(ped$generation), sum(ped$generation == 0),
            sum(is.na(ped$dam[ped$generation > 0])) + sum(is.na(ped$sire[ped$generation > 0]))))
cat(sprintf("Relationship matrix A: %d x %d, %.1f MB, %.2f s\n",
            n, n, 8 * n^2 / 1e6, A$seconds))
cat(sprintf("Inverse of A:          %d non-zeros, %.2f s\n",
            length(Ainv$value@x), Ainv$seconds))
cat(sprintf("Inbreeding:            %d coefficients, %.2f s\n", length(F$value), F$seconds))

cat("\nInbreeding by generation\n")
by_generation <- data.frame(
  generation = sort(unique(ped$generation)),
  individuals = as.vector(table(ped$generation)),
  mean = as.vector(tapply(F$value, ped$generation, mean)),
  max = as.vector(tapply(F$value, ped$generation, max))
)
print(format(by_generation, digits = 4), row.names = FALSE)

# Cross-checks: A times its inverse is the identity, and the diagonal of A
# is one plus the inbreeding coefficient.
deviation <- max(abs(as.matrix(A$value %*% Ainv$value) - diag(n)))
diagonal <- max(abs(diag(A$value) - 1 - F$value))
cat(sprintf("\nCheck A %%*%% Ainv = I:     largest deviation %.2e\n", deviation))
cat(sprintf("Check diag(A) = 1 + F:   largest deviation %.2e\n", diagonal))
if (deviation > 1e-8 || diagonal > 1e-12) {
  stop("the checks failed")
}

# Picture: kinship among a sample of the last generation, ordered by dam
# so that families show as blocks, and inbreeding by generation.
set.seed(1)
last <- ped[ped$generation == max(ped$generation), ]
dams <- sample(unique(last$dam[!is.na(last$dam)]), 12)
sample_ids <- last$id[last$dam %in% dams]
sample_ids <- sample_ids[order(match(last$dam[match(sample_ids, last$id)], dams))]
K <- A$value[as.character(sample_ids), as.character(sample_ids)] / 2

png(output, width = 1500, height = 680, res = 120)
layout(matrix(1:3, 1), widths = c(5, 1, 5))
palette <- hcl.colors(64, "YlOrRd", rev = TRUE)
limits <- c(0, max(K))
par(mar = c(4, 4, 3, 1))
m <- nrow(K)
image(seq_len(m), seq_len(m), K[, rev(seq_len(m))], col = palette, zlim = limits,
      axes = FALSE, xlab = "", ylab = "", useRaster = TRUE,
      main = sprintf("Kinship, %d offspring of 12 dams (generation %d)",
                     m, max(ped$generation)))
box()
mtext("individuals, ordered by dam", side = 1, line = 1, cex = 0.7)
mtext("individuals, ordered by dam", side = 2, line = 1, cex = 0.7)
par(mar = c(4, 1, 3, 3.5))
levels <- seq(limits[1], limits[2], length.out = 65)
image(1, levels[-1], t(seq_along(palette)), col = palette, axes = FALSE,
      xlab = "", ylab = "")
axis(4, las = 1)
mtext("kinship", side = 3, line = 0.5, cex = 0.8)
box()
par(mar = c(4, 4.5, 3, 1))
boxplot(F$value ~ ped$generation, col = "grey90", border = "grey50",
        outline = TRUE, pch = 20, cex = 0.5, xlab = "generation",
        ylab = "inbreeding coefficient", main = "Inbreeding by generation")
lines(seq_along(by_generation$mean), by_generation$mean, type = "b",
      col = "firebrick", lwd = 2, pch = 19)
legend("topleft", legend = c("mean", "individuals"), bty = "n", inset = 0.02,
       col = c("firebrick", "grey50"), lwd = c(2, NA), pch = c(19, 20))
invisible(dev.off())

cat(sprintf("\nWrote %s\n", normalizePath(output)))
