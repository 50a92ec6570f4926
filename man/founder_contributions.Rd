\name{founder_contributions}
\alias{founder_contributions}
\alias{print.kinwise_founder_contributions}
\title{Founder and Ancestor Contributions to a Reference Population}
\description{
  \code{founder_contributions()} traces the genes of a reference
  population to its founders and main ancestors: the effective number of
  founders \eqn{f_e} (Lacy, 1989), the effective number of ancestors
  \eqn{f_a} (Boichard et al., 1997) and the founder genome equivalents
  \eqn{f_g}, exact.
}
\usage{
founder_contributions(pedigree = NULL, reference, dam = NULL,
                      sire = NULL, mom = NULL, dad = NULL,
                      add_founders = FALSE, unknown = NULL,
                      max_ancestors = 1000)

\method{print}{kinwise_founder_contributions}(x, digits = 3, n = 5, \dots)
}
\arguments{
  \item{pedigree, dam, sire, mom, dad, add_founders, unknown}{the
    pedigree, as for \code{\link{relatedness}}.}
  \item{reference}{the reference individuals, as for
    \code{\link{effective_size}}.}
  \item{max_ancestors}{the most main ancestors to take for \eqn{f_a}: a
    whole number of at least 1, or \code{Inf} for no limit.}
  \item{x}{founder contributions.}
  \item{digits}{significant digits printed.}
  \item{n}{the number of main ancestors printed.}
  \item{\dots}{ignored.}
}
\details{
  An individual's contribution is the expected share of the reference
  population's genes that comes from it, \eqn{T' r} with \eqn{r} the
  reference's indicator divided by its size and \eqn{T = (I - P/2)^{-1}},
  one sparse triangular solve. Founders are the reference's ancestors
  (and members) with both parents unknown; \eqn{f_e = 1 / \sum p_k^2}{fe
  = 1 / sum(p^2)} over their contributions scaled to sum to 1.

  \eqn{f_a = 1 / \sum m_k^2}{fa = 1 / sum(m^2)} over the marginal
  contributions \eqn{m_k} of the main ancestors, taken one at a time by
  largest marginal contribution: the contribution of the ancestor when
  those already taken are made founders, times the share of its genes
  that do not come from them (two triangular solves per ancestor, on the
  reference's ancestry only). Candidates are the reference's ancestors
  and its founders. The search stops when no ancestor is left, when the
  ancestors left cannot change \eqn{f_a} by a relative \eqn{10^{-12}}
  (marginal contributions only shrink and add up to at most 1), or after
  \code{max_ancestors}; in that last case \eqn{f_a} is an upper bound,
  and \code{fa_lower} a lower bound (the ancestors left add at most their
  largest marginal contribution times what is left of 1 to
  \eqn{\sum m_k^2}{sum(m^2)}).
  Counts and \eqn{f_e} and \eqn{f_a} follow the conventions of
  \code{purgeR::pop_Nancestors}: the unknown parent of an individual
  with one known parent is no founder, so with many such individuals
  \eqn{f_e} (over the known founders only) may exceed \eqn{f_a}.

  \eqn{f_g = 1 / (2 \bar{k})}{fg = 1 / (2 mean kinship)}, the mean
  kinship \eqn{\bar{k}} of the reference including self-kinship, is
  exact: \eqn{r' A r = \sum_k d_k (T' r)_k^2}{r'Ar = sum(d (T'r)^2)} with
  the Mendelian sampling variances \eqn{d}, from the same solve (no gene
  dropping, no dense matrix).
}
\value{
  A list of class \code{"kinwise_founder_contributions"}: \code{fe},
  \code{fa}, \code{fa_lower} (equal to \code{fa}
  up to a relative \eqn{10^{-12}} unless the search stopped at
  \code{max_ancestors}), \code{fg}; \code{gene_diversity}, one minus
  the mean kinship of the reference (self-kinship included), which is
  \eqn{1 - 1 / (2 f_g)}; \code{founders},
  \code{ancestors} and \code{reference}, the numbers of founders,
  ancestors and reference individuals; and \code{contributions}, a data
  frame of the main ancestors (in the order taken) and then the other
  founders (by decreasing contribution), with columns \code{id} (the
  identifiers in their own type), \code{founder}, \code{contribution}
  and \code{marginal} (\code{NA} for founders not taken as main
  ancestors). It prints the figures in words and the first \code{n}
  main ancestors; \code{print} returns \code{x} invisibly.
}
\references{
  Boichard, D., Maignel, L. and Verrier, E. (1997). The value of using
  probabilities of gene origin to measure genetic variability in a
  population. \emph{Genetics Selection Evolution}, \bold{29}, 5--23.

  Lacy, R. C. (1989). Analysis of founder representation in pedigrees:
  founder equivalents and founder genome equivalents. \emph{Zoo
  Biology}, \bold{8}, 111--123.
}
\seealso{
  \code{\link{relatedness_product}}, \code{\link{effective_size}},
  \code{\link{pedigree_summary}}.
}
\examples{
ped <- simulate_pedigree(generations = 5, dams = 12, sires = 3, seed = 1)
origin <- founder_contributions(ped, reference = ped$generation == 5)
origin[c("fe", "fa", "fg")]
head(origin$contributions)
}
\keyword{univar}
