\name{relatedness}
\alias{relatedness}
\title{Relationship Matrix of a Pedigree}
\description{
  \code{relatedness()} computes the dense additive genetic relationship
  matrix of every individual of a pedigree, optionally as kinship
  coefficients, correlations or rows scaled by their diagonal. With
  \code{among} (and \code{with}) it returns only the block among chosen
  individuals, without forming the whole matrix.
}
\usage{
relatedness(pedigree = NULL, dam = NULL, sire = NULL, metric = "additive",
            mom = NULL, dad = NULL, add_founders = FALSE, unknown = NULL,
            among = NULL, with = NULL, metafounders = NULL,
            chromosome = "autosomal", sex = NULL, heterogametic = NULL,
            genomic = NULL, alpha = 0.05, tuning = "mean")
}
\arguments{
  \item{pedigree}{either a data frame or matrix with columns for id, dam
    and sire, or a vector of identifiers given together with \code{dam}
    and \code{sire}. Columns are found by name when their names are
    recognised: \code{id}, \code{animal}, \code{ind} or
    \code{individual}; \code{dam}, \code{mother}, \code{mom} or
    \code{mum}; \code{sire}, \code{father} or \code{dad} (in any case,
    also with a trailing \code{id} as in \code{"sire_id"} or
    \code{"MotherID"}). Otherwise the first three columns are taken, in
    the order id, dam, sire. Further columns are ignored. Identifiers may
    be character, factor or numeric.}
  \item{dam, sire}{vectors of the same length as an identifier vector
    \code{pedigree}: the identifier of each individual's dam (mother) and
    sire (father). Not allowed with a data frame.}
  \item{metric}{the scale of the result: \code{"additive"} (the default),
    \code{"kinship"}, \code{"correlation"}, \code{"row-scaled"}, or the
    codes \code{0} to \code{3} in that order. See Details.}
  \item{mom, dad}{instead of identifiers: integer vectors of equal length
    holding, for each individual, the 1-based position of its dam and
    sire in the same vectors, \code{NA} or \code{0} when unknown. Use
    either \code{mom} and \code{dad} or \code{pedigree}, not both.}
  \item{add_founders}{\code{TRUE} or \code{FALSE}: if \code{TRUE},
    parents that appear as a dam or sire
    but not among the identifiers are added as founders (unknown parents)
    ahead of the listed individuals. If \code{FALSE} (the default) such
    parents are an error.}
  \item{unknown}{codes that mean an unknown parent, compared with the
    identifiers as text; \code{NULL} (the default) for \code{NA},
    \code{"0"} (so also the number \code{0}), \code{""}, \code{"*"},
    \code{"NA"}, \code{"."} and \code{"-"}. Codes given replace these,
    and \code{NA} always means unknown. The codes cannot be identifiers:
    to use an identifier such as \code{"0"}, leave it out of
    \code{unknown}.}
  \item{among}{\code{NULL} (the default) for the whole matrix, or the
    individuals whose block is wanted: identifiers (always matched as
    identifiers, also when numeric; repeats and any order allowed), or
    positions with \code{mom} and \code{dad}. See \sQuote{Blocks}.}
  \item{with}{\code{NULL}, or (together with \code{among}) the
    individuals of the columns of a rectangular block, given like
    \code{among}.}
  \item{metafounders}{\code{NULL}, or a symmetric positive definite
    matrix \eqn{\Gamma}{Gamma} whose row and column names are the names
    of metafounders (Legarra et al. 2015). These names stand in the dam
    and sire columns in place of unknown parents; they must not be
    identifiers or codes of an unknown parent, and \code{NA} (or another
    code) still means an unknown parent outside any metafounder. See
    \sQuote{Metafounders}.}
  \item{chromosome}{\code{"autosomal"} (the default) or \code{"X"} for
    sex-linked relationships (the Z chromosome of birds too); see
    \sQuote{Sex-linked relationships}.}
  \item{sex}{with \code{chromosome = "X"}: the sex of every individual,
    as the name of a column of a data frame \code{pedigree} or a vector
    with one value per individual (two distinct values). By default a
    column named \code{sex} or \code{gender}.}
  \item{heterogametic}{with \code{chromosome = "X"}: the value of
    \code{sex} that carries one copy (XY males in mammals, ZW females in
    birds).}
  \item{genomic}{\code{NULL}, or the genomic relationship matrix \eqn{G}
    of the genotyped animals, named by their ids: the result is then the
    single-step \eqn{H} (see \sQuote{Single step}).}
  \item{alpha, tuning}{with \code{genomic}: blending of \eqn{G} with
    \eqn{A_{22}}{A22} (default 0.05) and its tuning to the pedigree base
    (\code{"mean"}, the default, or \code{"none"}), as in
    \code{\link{precision}}.}
}
\details{
  \strong{Pedigree.} The individuals may be listed in any order: parents
  need not come before their offspring, and every result is in the order
  given (with added founders, if any, first). An individual may be its
  own dam and sire (selfing). Unknown parents are written with one of
  the codes of \code{unknown} (by default \code{NA}, \code{0},
  \code{"0"}, \code{""}, \code{"*"}, \code{"NA"}, \code{"."} or
  \code{"-"}). The following are errors, each reported with a short
  message naming the argument at fault and the column used for it, with
  identifiers in quotes so that stray spaces show: an
  identifier that is missing or one of the unknown codes; an identifier
  listed twice with different parents (up to five are named); a dam or
  sire that is not among the
  identifiers, unless \code{add_founders = TRUE} (up to five are named;
  when one equals a listed identifier once spaces are trimmed or case is
  ignored, the message says so and shows the fix, \code{trimws()} or
  \code{toupper()}, instead of suggesting \code{add_founders});
  dates as identifiers; a table with fewer than three columns (the
  message names the columns found: a file read with the wrong separator
  gives one column);
  an unlisted dam or sire that looks like a code of an unknown parent
  (only zeros, dashes, dots or stars, or a word such as \code{"N/A"}),
  even with \code{add_founders = TRUE}, since as a founder it would make
  all its offspring relatives: give it in \code{unknown} instead; a
  column named for one role in the place of another or after the first
  three, when the names do not give all three columns; with \code{mom} and
  \code{dad}, a position outside \code{1} to \code{n}
  (\code{"parent index out of range"}). A pedigree in which someone is
  their own ancestor is refused with
  \code{"Impossible pedigree: someone is their own ancestor (on a loop: ...)"}
  naming (up to five of) the individuals on the loop, wherever the loop
  is, also with \code{among}.
  Rows repeated exactly (the same identifier with the same parents) are
  dropped with a warning naming them. When a table has a column named
  \code{sex} or \code{gender}, a warning names dams recorded as male,
  sires recorded as female and individuals used both as dam and as sire;
  without sexes, selfing and both roles are allowed silently, as in
  plants (see \code{\link{prepare_pedigree}} for the values understood).
  \code{\link{prepare_pedigree}} returns the pedigree as it is read:
  sorted with parents first, with generation numbers.

  \strong{Metrics.} The additive relationship \eqn{a_{ij}} of two
  individuals is twice their coefficient of kinship; on the diagonal
  \eqn{a_{ii} = 1 + F_i}, where \eqn{F_i} is the inbreeding coefficient.
  \code{"kinship"} returns \eqn{a_{ij}/2}; \code{"correlation"}
  \eqn{a_{ij}/\sqrt{a_{ii} a_{jj}}}; \code{"row-scaled"}
  \eqn{a_{ij}/a_{ii}} (each row divided by its own diagonal entry, so the
  result is not symmetric).

  \strong{Blocks.} With \code{among}, the result is the
  \eqn{k \times k}{k x k} matrix among those \eqn{k} individuals, in the
  order given; with \code{with} as well, the rectangular block with rows
  \code{among} and columns \code{with}. The pedigree is first cut to the
  chosen individuals and their ancestors (see
  \code{\link{pedigree_ancestors}}). The block is then computed in one of
  two ways, whichever costs less. Usually the cut pedigree is walked in a
  parents-first (birth) order by the tabular method in a small working
  store (see \code{\link{relstore}}) that each individual leaves once
  its last offspring is in, so that it holds about as many individuals as
  are chosen: time grows as the size of the cut pedigree times the number
  of individuals held; the store and the block read from it take at most
  the larger of 256 MB
  and three times the result. Otherwise the columns are
  computed as in Colleau (2002): with \eqn{A = T D T'}, \eqn{T^{-1} = I -
  P/2} (\eqn{P} the parent incidence, in an order with parents first) and
  \eqn{D} the Mendelian sampling variances (from the inbreeding
  coefficients of the parents), a column of \eqn{A} is two sparse
  triangular solves and a scaling. Memory is then that of the cut
  pedigree, working blocks of columns (about 100 to 200 MB together) and
  the result; time grows as the
  number of distinct individuals on the shorter side times the size of
  the cut pedigree. The entries of an individual with itself are set
  exactly to \eqn{1 + F}{1 + F} (from \code{\link{inbreeding}}), and to
  1 for the correlation and row-scaled metrics. These two metrics are
  defined on the returned block, from the diagonals \eqn{a_{ii}} of the
  individuals of its rows and of its columns: entry \eqn{(r, c)} is
  \eqn{a_{rc}/\sqrt{a_{rr} a_{cc}}}{a_rc / sqrt(a_rr a_cc)} or
  \eqn{a_{rc}/a_{rr}}{a_rc / a_rr} (each row divided by the relationship
  of its own individual with itself), so a block equals the same block of
  the converted whole matrix, up to rounding. A loop of ancestry outside
  the ancestors of the chosen individuals is not looked at. Unknown
  identifiers in \code{among} or \code{with} are an error naming up to
  five of them.

  \strong{Blocks on many machines.} The blocks of a large matrix are
  independent: split \code{with} into pieces and compute
  \code{relatedness(pedigree, among = ids, with = piece)} for each piece,
  for example with \code{future.apply::future_lapply()}, writing each
  block to a file. The same code runs on the cores of one machine with
  \code{future::plan(future::multisession)}, on several machines with
  \code{future::plan(future::cluster, workers = c("host1", "host2"))}, or
  through a batch scheduler with the plans of the \pkg{future.batchtools}
  package (for example \code{plan(future.batchtools::batchtools_slurm)});
  only the plan changes. The vignette shows an example.

  \strong{Sex-linked relationships.} With \code{chromosome = "X"},
  \code{relatedness()}, \code{precision()} and \code{inbreeding()} give
  the relationships of Fernando and Grossman (1990) for a sex chromosome,
  on the dosage scale of \code{nadiv::makeS} (its default, no global
  dosage compensation): an individual of the homogametic sex has
  \eqn{1 + F} with itself, one of the heterogametic sex \eqn{0.5}; a
  parent of the homogametic sex passes one of its two copies at random,
  a parent of the heterogametic sex its single copy, and only to
  offspring of the homogametic sex. Whether the heterogametic sex is that
  of the sires (XX/XY, mammals) or of the dams (ZZ/ZW, birds) follows
  from the sexes of the parents. The inbreeding of an individual of the
  heterogametic sex is 0. The inverse is built directly from the
  pedigree by Henderson's rules (the value of an individual is half its
  homogametic parent's, all of its heterogametic parent's, plus Mendelian
  sampling). The inbreeding of a homogametic individual is its
  relationship with itself less 1, the sum over its ancestors on the sex
  chromosome of their squared contributions times their Mendelian
  sampling variances, computed generation by generation with sparse
  triangular solves (exact, no approximation); memory and time grow with
  the pedigree as for the autosomes, within one to three times the
  autosomal time. Results agree with \code{nadiv::makeS} to rounding.
  Refused, naming the individuals: a missing sex; a dam of the
  heterogametic sex or a sire of the homogametic one (in mammals; the
  reverse in birds), decided by the roles most parents agree with; more
  than two sexes, or \code{heterogametic} not among them. The
  \code{"kinship"} metric is not defined for sex-linked relationships;
  blocks (\code{among}, \code{with}) are, computed in the same two ways
  as autosomal blocks (the small store or the column solves, with the
  single-copy parent's contribution 1 instead of 1/2, under the same
  memory bounds). Added founders take the sex of their role.

  \strong{Methods.} \code{relatedness()} uses the tabular method, visiting
  individuals with parents before offspring. \code{precision()} builds
  the inverse directly by Henderson's (1976) rules, which need the
  inbreeding coefficients of the parents; these are computed, as by
  \code{inbreeding()}, with the ancestor-path method of Meuwissen and Luo
  (1992), which does not form the dense matrix.

  \strong{Memory and time.} The result of \code{relatedness()} is a dense
  \eqn{n \times n}{n x n} matrix of doubles: it needs \eqn{8 n^2} bytes,
  for example 80 MB for 3,162 individuals, 3.2 GB for 20,000 and 20 GB
  for 50,000, and time grows as \eqn{n^2}. For large pedigrees prefer
  the block among the individuals you need (\code{among}), products
  with the matrix (\code{\link{relatedness_product}}),
  \code{precision()} and \code{inbreeding()}, whose cost grows with the
  number of individuals and their ancestors, or a \code{\link{relstore}}
  that holds only the living population. A long computation can be
  stopped with Ctrl-C (Esc in the R GUIs): it ends with R's usual
  interrupt and returns nothing.

  \strong{Metafounders.} A metafounder is a pseudo-individual standing for
  the base population of a set of founders; the relationships among
  metafounders are \eqn{\Gamma}{Gamma} and their relationships with the
  animals follow the pedigree by the tabular method, so that an animal
  whose dam and sire are metafounders \eqn{k} and \eqn{l} has
  \eqn{1 + \gamma_{kl}/2} on the diagonal. The result holds the animals,
  in the order given, then the metafounders, whose block is
  \eqn{\Gamma}{Gamma}; \code{\link{precision}(pedigree, metafounders =)}
  gives its sparse inverse. \code{among} and \code{with} cannot be used
  with metafounders. With one metafounder of value \eqn{\gamma} in
  place of every unknown parent the animal block is
  \eqn{(1 - \gamma/2) A + \gamma}, where \eqn{A} is the matrix without
  metafounders.
}
\section{Single step}{
  With \code{genomic}, a genomic relationship matrix \eqn{G} named by
  genotyped animals of the pedigree (see
  \code{\link{genomic_relatedness}}), the result is the dense \eqn{H} of
  Legarra et al. (2009), \eqn{H = A + M (G_w - A_{22}) M'}{H = A + M (Gw -
  A22) M'} with \eqn{M = A_{\cdot 2} A_{22}^{-1}}{M = A[, 2] A22^-1}, whose
  inverse is \code{precision(pedigree, genomic = G)}. \eqn{G_w}{Gw} is
  \eqn{G} tuned and blended as described there (arguments \code{alpha},
  \code{tuning}); with \code{metafounders}, \eqn{A} is
  \eqn{A(\Gamma)}{A(Gamma)} and \eqn{G} is not tuned. Not with
  \code{among} or \code{with}: \eqn{H} is for pedigrees that fit in
  memory, for checks and small studies.
}
\value{
  \code{relatedness()}: a numeric \eqn{n \times n}{n x n} matrix whose row
  and column names are the identifiers (as character); no names with
  \code{mom} and \code{dad}. With \code{among}: the numeric matrix among
  those individuals (with \code{with}: rows \code{among}, columns
  \code{with}), named by the identifiers (no names with \code{mom} and
  \code{dad}).
}
\references{
  Legarra A, Aguilar I, Misztal I (2009) A relationship matrix including
  full pedigree and genomic information. \emph{Journal of Dairy Science}
  92, 4656--4663.

  Henderson, C. R. (1976). A simple method for computing the inverse of a
  numerator relationship matrix used in prediction of breeding values.
  \emph{Biometrics}, \bold{32}, 69--83.

  Meuwissen, T. H. E. and Luo, Z. (1992). Computing inbreeding
  coefficients in large populations. \emph{Genetics Selection Evolution},
  \bold{24}, 305--313.

  Legarra, A., Christensen, O. F., Vitezica, Z. G., Aguilar, I. and
  Misztal, I. (2015). Ancestral relationships using metafounders:
  finite ancestral populations and across population relationships.
  \emph{Genetics}, \bold{200}, 455--468.

  Colleau, J.-J. (2002). An indirect approach to the extensive
  calculation of relationship coefficients. \emph{Genetics Selection
  Evolution}, \bold{34}, 409--421.

  Fernando, R. L. and Grossman, M. (1990). Genetic evaluation with
  autosomal and X-chromosomal inheritance. \emph{Theoretical and Applied
  Genetics}, \bold{80}, 75--80.
}
\seealso{
  \code{\link{precision}} and \code{\link{inbreeding}} for the inverse and
  the inbreeding coefficients; \code{\link{simulate_pedigree}} for example
  pedigrees; \code{\link{relatedness_product}} for products with the
  matrix; \code{\link{relstore}} for relationships of a changing
  population.
}
\examples{
## H for a few genotyped animals (see precision() for its inverse)
sim <- simulate_pedigree(generations = 2, dams = 10, sires = 3, seed = 2)
typed <- as.character(sim$id[sim$generation == 2][1:12])
set.seed(2)
counts <- matrix(rbinom(12 * 200, 2, 0.3), 12, dimnames = list(typed, NULL))
H <- relatedness(sim, genomic = genomic_relatedness(counts))
range(diag(H))

## A small pedigree with character ids and unknown parents ("0", NA)
ped <- data.frame(
  id   = c("ann", "bob", "cid", "dee", "eve"),
  dam  = c("0",   NA,    "ann", "ann", "dee"),
  sire = c("0",   NA,    "bob", "bob", "cid")
)
relatedness(ped)
relatedness(ped, metric = "kinship")

## Identifier vectors, and a parent that is not listed
relatedness(c("x", "y"), dam = c("m", "m"), sire = c(NA, NA),
            add_founders = TRUE)

## Positions instead of identifiers (0 or NA: unknown)
relatedness(mom = c(0, 0, 1, 1), dad = c(0, 0, 2, 3))

## Only the block among chosen individuals, in the order given
relatedness(ped, among = c("eve", "ann", "cid"))
relatedness(ped, among = c("eve", "dee"), with = c("ann", "bob", "cid"),
            metric = "correlation")

## The same block without forming the whole matrix of a large pedigree
big <- simulate_pedigree(generations = 20, dams = 500, sires = 25, seed = 1)
young <- tail(big$id, 3)
relatedness(big, among = young)

## Metafounders: two base populations, related to each other
herd <- data.frame(id   = c("a", "b", "c", "d"),
                   dam  = c("M1", "M2", "a", "c"),
                   sire = c("M1", "M2", "b", "b"))
gamma <- matrix(c(0.6, 0.2, 0.2, 0.4), 2, dimnames = list(c("M1", "M2"), c("M1", "M2")))
A <- relatedness(herd, metafounders = gamma)
A
all.equal(solve(A), as.matrix(precision(herd, metafounders = gamma)))

## Sex-linked (X) relationships: a sire mated to his daughter
xped <- data.frame(id = c("m1", "f1", "f2", "f3"), dam = c(NA, NA, "f1", "f2"),
                   sire = c(NA, NA, "m1", "m1"), sex = c("M", "F", "F", "F"))
relatedness(xped, chromosome = "X", heterogametic = "M")
}
\keyword{array}
\keyword{models}
