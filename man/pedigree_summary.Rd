\name{pedigree_summary}
\alias{pedigree_summary}
\alias{print.kinwise_pedigree_summary}
\alias{plot.kinwise_pedigree_summary}
\title{Summary of a Pedigree for Conservation and Breeding}
\description{
  \code{pedigree_summary()} collects the figures read off a pedigree
  before any matrix: its size, founders and depth, completeness, mean
  inbreeding by birth cohort, effective size and founder and ancestor
  numbers of a reference population, and its gene diversity. Its
  \code{plot} method draws inbreeding and completeness by cohort.
}
\usage{
pedigree_summary(pedigree = NULL, born = NULL, reference = NULL,
                 dam = NULL, sire = NULL, mom = NULL, dad = NULL,
                 add_founders = FALSE, unknown = NULL, generations = 5,
                 max_ancestors = 1000)

\method{print}{kinwise_pedigree_summary}(x, digits = 3, \dots)

\method{plot}{kinwise_pedigree_summary}(x, \dots)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
  \item{born}{birth dates or years, as for
    \code{\link{generation_intervals}}; cohorts are calendar years.
    \code{NULL} takes generation numbers (as in
    \code{\link{prepare_pedigree}}) as cohorts.}
  \item{reference}{the reference individuals, as for
    \code{\link{effective_size}}; \code{NULL} takes the last cohort.}
  \item{generations}{generations of the completeness index, as for
    \code{\link{pedigree_completeness}}, and checked as there.}
  \item{max_ancestors}{as for \code{\link{founder_contributions}}, and
    checked as there.}
  \item{x}{a pedigree summary.}
  \item{digits}{significant digits printed.}
  \item{\dots}{graphical parameters for \code{plot}, such as
    \code{main}, \code{xlab}, \code{ylab}, \code{xlim}, \code{ylim} or
    \code{col}, which replace the defaults of both panels; a pair of
    titles or labels (\code{main = c("F", "depth")}) gives one to each
    panel. Ignored by \code{print}.}
}
\value{
  An object of class \code{"kinwise_pedigree_summary"}: a list with
  \code{overall}, a named vector (\code{individuals}, \code{founders},
  \code{half_founders} (one parent known), \code{generations} (deepest),
  means of \code{complete}, \code{equivalent} and \code{pci}, the share
  \code{inbred} and mean \code{F}, the number in the \code{reference},
  \code{Ne} and \code{Ne_se}, \code{fe}, \code{fa}, \code{fg} and
  \code{gene_diversity}, one minus the mean kinship of the reference);
  \code{cohorts}, a data frame with the cohort (\code{born} or
  \code{generation}), \code{n} and the means of \code{F},
  \code{complete}, \code{equivalent} and \code{pci}; and
  \code{contributions}, as from \code{\link{founder_contributions}}.
  \code{Ne} is \code{NA} when no reference individual has more than one
  equivalent generation. \code{print} and \code{plot} return \code{x}
  invisibly.
}
\seealso{
  \code{\link{pedigree_completeness}}, \code{\link{effective_size}},
  \code{\link{founder_contributions}}, \code{\link{generation_intervals}}.
}
\examples{
ped <- simulate_pedigree(generations = 6, dams = 15, sires = 4,
                         unknown = 0.05, seed = 1)
ped$born <- 2000 + 2 * ped$generation
s <- pedigree_summary(ped, born = "born")
s
plot(s)
}
\keyword{univar}
