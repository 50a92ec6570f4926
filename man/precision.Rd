\name{precision}
\alias{precision}
\alias{inbreeding}
\title{Inverse Relationship Matrix and Inbreeding of a Pedigree}
\description{
  \code{precision()} computes the inverse of the additive relationship
  matrix (the precision matrix used in mixed-model equations) as a sparse
  matrix without forming the dense one, and \code{inbreeding()} the
  inbreeding coefficient of every individual.
}
\usage{
precision(pedigree = NULL, dam = NULL, sire = NULL,
          format = "general", mom = NULL, dad = NULL,
          add_founders = FALSE, unknown = NULL, groups = NULL,
          fuzzy = NULL, metafounders = NULL, chromosome = "autosomal",
          sex = NULL, heterogametic = NULL, genomic = NULL, core = NULL,
          alpha = 0.05, tuning = "mean", tau = 1, omega = 1)

inbreeding(pedigree = NULL, dam = NULL, sire = NULL, mom = NULL,
           dad = NULL, add_founders = FALSE, unknown = NULL,
           chromosome = "autosomal", sex = NULL, heterogametic = NULL)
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
  \item{format}{the form of the result (see Value): \code{"general"} (the
    default) for a sparse matrix of class
    \code{\link[Matrix:dgCMatrix-class]{dgCMatrix}} with both triangles
    stored, \code{"symmetric"} for class
    \code{\link[Matrix:dsCMatrix-class]{dsCMatrix}} (one triangle stored),
    \code{"triplets"} for the raw triplets, or \code{"asreml"} for the
    data frame that ASReml-R reads. \code{"sparse"}, the name of the
    symmetric form in earlier versions, is still accepted for it.}
  \item{mom, dad}{instead of identifiers: integer vectors of equal length
    holding, for each individual, the 1-based position of its dam and
    sire in the same vectors, \code{NA} or \code{0} when unknown. Use
    either \code{mom} and \code{dad} or \code{pedigree}, not both.}
  \item{add_founders}{if \code{TRUE}, parents that appear as a dam or sire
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
  \item{groups}{\code{NULL}, or the names of genetic groups (unknown
    parent groups), which stand in the dam and sire columns in place of
    unknown parents. They must not be identifiers or codes of an unknown
    parent; \code{NA} (or another code) still means an unknown parent
    outside any group. See \sQuote{Genetic groups}.}
  \item{fuzzy}{\code{NULL}, or a numeric matrix for fuzzy classification
    of phantom parents into groups (Fikse 2009): its row names are
    phantom parents (individuals of the pedigree with unknown parents,
    used as parents), its column names the groups, and each row the
    probabilities of the phantom parent's membership, summing to 1.
    Not together with \code{groups}.}
  \item{metafounders}{\code{NULL}, or a symmetric positive definite
    matrix \eqn{\Gamma}{Gamma} named by metafounders that stand in the dam
    and sire columns (see \code{\link{relatedness}}): the result is the
    inverse of \code{relatedness(pedigree, metafounders = )}.}
  \item{chromosome}{\code{"autosomal"} (the default) or \code{"X"} for
    sex-linked relationships (the Z chromosome of birds too); see
    \sQuote{Sex-linked relationships} in \code{\link{relatedness}}.}
  \item{sex}{with \code{chromosome = "X"}: the sex of every individual,
    as the name of a column of a data frame \code{pedigree} or a vector
    with one value per individual (two distinct values). By default a
    column named \code{sex} or \code{gender}.}
  \item{heterogametic}{with \code{chromosome = "X"}: the value of
    \code{sex} that carries one copy (XY males in mammals, ZW females in
    birds).}
  \item{genomic}{\code{NULL}, or the genomic relationship matrix
    \eqn{G} of the genotyped animals (from
    \code{\link{genomic_relatedness}}, named by their ids) for the
    single-step inverse \eqn{H^{-1}}; with \code{core}, also the
    genotypes themselves (a matrix of allele counts or the path of PLINK
    files, as taken by \code{genomic_relatedness()}). See
    \sQuote{Single step}.}
  \item{core}{with \code{genomic}: \code{NULL}, or the ids of the core
    animals for the APY inverse of \eqn{G}.}
  \item{alpha}{with \code{genomic}: the share of \eqn{A_{22}} blended
    into \eqn{G}, \eqn{G_w = (1 - \alpha) G^* + \alpha A_{22}}{Gw =
    (1 - alpha) G* + alpha A22}; default 0.05.}
  \item{tuning}{with \code{genomic}: \code{"mean"} (the default) tunes
    \eqn{G} to the pedigree base, \eqn{G^* = a + b G}{G* = a + b G} with
    the mean diagonal and mean entry of \eqn{A_{22}}; \code{"none"} leaves
    \eqn{G} as it is. Always \code{"none"} with \code{metafounders}.}
  \item{tau, omega}{with \code{genomic}: the weights of
    \eqn{G_w^{-1}}{Gw^-1} and \eqn{A_{22}^{-1}}{A22^-1} (default 1).}
}
\details{
  \strong{Pedigree.} The individuals may be listed in any order: parents
  need not come before their offspring, and every result is in the order
  given (with added founders, if any, first). An individual may be its
  own dam and sire (selfing). Unknown parents are written with one of
  the codes of \code{unknown} (by default \code{NA}, \code{0},
  \code{"0"}, \code{""}, \code{"*"}, \code{"NA"}, \code{"."} or
  \code{"-"}). The following are errors, each reported with a short
  message naming the argument at fault and the column used for it: an
  identifier that is missing or one of the unknown codes; duplicated
  identifiers (up to five are named); a dam or sire that is not among the
  identifiers, unless \code{add_founders = TRUE} (up to five are named);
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
  naming (up to five of) the individuals on the loop. Identifiers are
  quoted in messages, and repeated rows and a \code{sex} column are
  handled as described in \code{\link{relatedness}}.
  \code{\link{prepare_pedigree}} returns the pedigree as it is read:
  sorted with parents first, with generation numbers.

  \strong{Metrics.} The additive relationship \eqn{a_{ij}} of two
  individuals is twice their coefficient of kinship; on the diagonal
  \eqn{a_{ii} = 1 + F_i}, where \eqn{F_i} is the inbreeding coefficient.
  \code{"kinship"} returns \eqn{a_{ij}/2}; \code{"correlation"}
  \eqn{a_{ij}/\sqrt{a_{ii} a_{jj}}}; \code{"row-scaled"}
  \eqn{a_{ij}/a_{ii}} (each row divided by its own diagonal entry, so the
  result is not symmetric).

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
  \code{precision()} and \code{inbreeding()}, whose cost grows with the
  number of individuals and their ancestors, or a \code{\link{relstore}}
  that holds only the living population. A long computation can be
  stopped with Ctrl-C (Esc in the R GUIs): it ends with R's usual
  interrupt and returns nothing.

  \strong{Genetic groups.} With \code{groups}, the result is the
  augmented inverse of Quaas (1988) and Westell et al. (1988): the
  animals in the order given, then the groups, named, in every
  \code{format}. Henderson's rules are applied with each group in the
  place of the parent it stands for, so the block of the animals is the
  inverse without groups, and inbreeding and Mendelian sampling variances
  treat groups as unknown parents (as \code{nadiv::makeAinv(ggroups =)}
  does, with groups last). With \code{fuzzy}, an offspring's share of a
  phantom parent goes to the groups in proportion to the phantom
  parent's row, phantom parents count as unknown parents, and they are
  left out of the result (as \code{nadiv::makeAinv(fuzz =)}). With
  \code{format = "triplets"}, \code{f} holds the animals only.

  \strong{Metafounders.} With \code{metafounders}, the result holds the
  animals then the metafounders; Henderson's rules use the Mendelian
  sampling variances \eqn{1 - (a_{ss} + a_{dd})/4}, where a parent that is
  metafounder \eqn{k} contributes \eqn{\gamma_{kk}}, and the metafounder
  block adds \eqn{\Gamma^{-1}}{Gamma^-1}. The diagonal of the relationship
  matrix is found a generation at a time from the rows of
  \eqn{T} in \eqn{A = T D T'}, without the dense matrix; \code{f} of
  the triplets is that diagonal minus one.

  \strong{Sex-linked relationships.} With \code{chromosome = "X"} the
  result is the inverse of the sex-linked matrix \eqn{S} of Fernando and
  Grossman (1990), built directly from the pedigree, and the sex-linked
  inbreeding, as in \code{nadiv::makeS}; see \code{\link{relatedness}}.

  \strong{Single step.} With \code{genomic}, the result is
  \eqn{H^{-1} = A^{-1} + [0, 0; 0, \tau G_w^{-1} - \omega A_{22}^{-1}]}{H^-1
  = A^-1 + [0 0; 0 tau Gw^-1 - omega A22^-1]} (Aguilar et al. 2010;
  Christensen and Lund 2010), the animals in the pedigree's order, in any
  \code{format}; it is the inverse of \code{relatedness(pedigree,
  genomic = G)} for \code{tau = omega = 1}. \eqn{G} is tuned (Christensen
  et al. 2012; Vitezica et al. 2011) and blended as \code{alpha} and
  \code{tuning} say; a \eqn{G_w}{Gw} that is not positive definite is an
  error that suggests a larger \code{alpha}. \eqn{A_{22}}{A22} comes from
  \code{relatedness(among = genotyped)} (without the whole matrix), and
  its inverse by its Cholesky factor. The other route, \eqn{A_{22}^{-1} =
  A^{22} - A^{21} (A^{11})^{-1} A^{12}}{A22^-1 = A^22 - A^21 (A^11)^-1
  A^12} from a sparse Cholesky factor of \eqn{A^{11}}{A^11} (\enc{Strandén}{Stranden} and
  \enc{Mäntysaari}{Mantysaari} 2014), measured 2 to 10 times slower for
  2,000 genotyped in 100,000 animals (\file{bench/genomic.R}; the fill-in
  of the factor depends on the shape of the pedigree), and blending needs
  \eqn{A_{22}}{A22} anyway; so both single step and APY take the first
  route. The dense steps run at the speed of the BLAS that R is
  linked to. With \eqn{k} genotyped, memory beyond that of the plain
  \eqn{A^{-1}}{A^-1} and of \code{genomic} itself stays near three
  \eqn{k \times k}{k x k} matrices of doubles: blending and the
  combination of the two inverses are done in place, and the result's
  sparse slots are written directly, the dense block's rows merged with
  those of \eqn{A^{-1}}{A^-1}; the \code{"general"} result itself holds
  \eqn{k^2} entries of 12 bytes, the others half as many.
  With \code{metafounders}, \eqn{A} is \eqn{A(\Gamma)}{A(Gamma)},
  \eqn{G} should come from allele frequencies 0.5
  (\code{genomic_relatedness(frequencies = 0.5)}) and is not tuned
  (Legarra et al. 2015); \eqn{A_{22}(\Gamma)}{A22(Gamma)} is built
  among the genotyped alone, by Colleau's method on their ancestors with
  \eqn{\Gamma}{Gamma} in place of the Mendelian sampling variances of
  the metafounders, never the whole \eqn{A(\Gamma)}{A(Gamma)}.

  \strong{APY.} With \code{core}, \eqn{G^{-1}} is the APY inverse
  (Misztal et al. 2014), built from the core animals' block of
  \eqn{G_w}{Gw}, its block with the other genotyped and their diagonal,
  read from the genotypes one block of markers at a time, so that the
  whole \eqn{G} is never formed; tuning uses the means of all of \eqn{G}
  and \eqn{A_{22}}{A22}, found without them. \eqn{A_{22}^{-1}}{A22^-1} is
  still dense, so memory grows with the square of the number genotyped:
  about 3.7 \eqn{k^2} doubles beyond the plain \eqn{A^{-1}}{A^-1}
  (13,000 genotyped in a pedigree of 1,000,000 peaked at 5.5 GB).
  With every genotyped animal in the core the result is the full
  \eqn{H^{-1}}.

  \strong{Model packages.} Each package reads the inverse in its own form;
  the examples show each one.
  \itemize{
    \item \pkg{MCMCglmm}: \code{ginverse = list(animal = precision(ped))},
      the default \code{"general"} form, which is also what
      \code{MCMCglmm::inverseA()} and \pkg{nadiv} return. MCMCglmm reads the
      matrix slots directly: given the \code{"symmetric"} form it silently
      uses a different matrix and gives wrong posteriors. The row names
      must be the levels of the animal factor.
    \item \pkg{sommer} (\code{mmes()}): the \code{"general"} form marked as
      an inverse, \code{attr(Ainv, "inverse") <- TRUE}, in \code{Gu};
      unmarked, sommer takes the matrix for the relationship matrix itself.
      (Not checked with sommer here; \code{mmer()} takes
      \code{relatedness(ped)} instead.)
    \item ASReml-R: \code{format = "asreml"}, used as
      \code{random = ~ vm(animal, giv)}. It equals
      \code{MCMCglmm::sm2asreml(precision(ped))} plus the attribute
      \code{INVERSE = TRUE}.
    \item \pkg{lme4} and packages built on it (\pkg{pedigreemm},
      \pkg{lme4qtl}): no inverse, but the factor \eqn{R} of
      \code{\link{relatedness_factor}()}, with the random-effect design
      \eqn{Z} replaced by \eqn{Z R'}.
    \item \pkg{brms} (\code{gr(animal, cov = A)}) takes the relationship
      matrix itself, \code{relatedness(ped)}; \pkg{INLA}
      (\code{f(animal, model = "generic0", Cmatrix = Ainv)}) the
      \code{"general"} form, with the animals coded \code{1} to \code{n}
      in the order of its rows.
  }
}
\value{
  \code{precision()}, by \code{format}:
  \describe{
    \item{\code{"general"}}{a sparse matrix of class \code{dgCMatrix}
      (package \pkg{Matrix}) holding both triangles, with the identifiers
      as row and column names (none with \code{mom} and \code{dad}).}
    \item{\code{"symmetric"}}{the same matrix as class \code{dsCMatrix}:
      only the upper triangle is stored, and Matrix methods treat it as
      symmetric; it holds a little over half the entries of the general
      form.}
    \item{\code{"triplets"}}{a list with elements \code{i}, \code{j}
      (1-based row and column, \code{i <= j}, upper triangle), \code{x}
      (values; entries with the same \code{i} and \code{j} are to be
      summed) and \code{f} (the inbreeding coefficients, named by
      identifier).}
    \item{\code{"asreml"}}{a data frame with columns \code{Row},
      \code{Column} and \code{Ainverse}: the entries of the lower
      triangle (\code{Row >= Column}), ordered by row and then column, with
      attributes \code{rowNames} (the identifiers, or \code{"1"} to
      \code{"n"}) and \code{INVERSE = TRUE}.}
  }

  \code{inbreeding()}: a numeric vector of inbreeding coefficients named
  by identifier (unnamed with \code{mom} and \code{dad}).
}
\references{
  Aguilar I, Misztal I, Johnson DL, Legarra A, Tsuruta S, Lawlor TJ (2010)
  Hot topic: a unified approach to utilize phenotypic, full pedigree, and
  genomic information for genetic evaluation of Holstein final score.
  \emph{Journal of Dairy Science} 93, 743--752.

  Christensen OF, Lund MS (2010) Genomic prediction when some animals are
  not genotyped. \emph{Genetics Selection Evolution} 42, 2.

  Christensen OF, Madsen P, Nielsen B, Ostersen T, Su G (2012)
  Single-step methods for genomic evaluation in pigs. \emph{Animal} 6,
  1565--1571.

  Misztal I, Legarra A, Aguilar I (2014) Using recursion to compute the
  inverse of the genomic relationship matrix. \emph{Journal of Dairy
  Science} 97, 3943--3952.

  \enc{Strandén}{Stranden} I, \enc{Mäntysaari}{Mantysaari} EA (2014) Comparison of some equivalent equations
  to solve single-step GBLUP. \emph{Proceedings of the 10th World Congress
  of Genetics Applied to Livestock Production}.

  Vitezica ZG, Aguilar I, Misztal I, Legarra A (2011) Bias in genomic
  predictions for populations under selection. \emph{Genetics Research}
  93, 357--366.

  Quaas, R. L. (1988). Additive genetic model with groups and
  relationships. \emph{Journal of Dairy Science}, \bold{71}, 1338--1345.

  Westell, R. A., Quaas, R. L. and Van Vleck, L. D. (1988). Genetic
  groups in an animal model. \emph{Journal of Dairy Science},
  \bold{71}, 1310--1318.

  Fikse, F. (2009). Fuzzy classification of phantom parent groups in an
  animal model. \emph{Genetics Selection Evolution}, \bold{41}, 42.

  Legarra, A., Christensen, O. F., Vitezica, Z. G., Aguilar, I. and
  Misztal, I. (2015). Ancestral relationships using metafounders:
  finite ancestral populations and across population relationships.
  \emph{Genetics}, \bold{200}, 455--468.

  Henderson, C. R. (1976). A simple method for computing the inverse of a
  numerator relationship matrix used in prediction of breeding values.
  \emph{Biometrics}, \bold{32}, 69--83.

  Meuwissen, T. H. E. and Luo, Z. (1992). Computing inbreeding
  coefficients in large populations. \emph{Genetics Selection Evolution},
  \bold{24}, 305--313.
  Fernando, R. L. and Grossman, M. (1990). Genetic evaluation with
  autosomal and X-chromosomal inheritance. \emph{Theoretical and Applied
  Genetics}, \bold{80}, 75--80.
}
\seealso{
  \code{\link{relatedness}} for the dense matrix;
  \code{\link{relatedness_factor}} for a factor of it (lme4); \code{\link{simulate_pedigree}}
  for example pedigrees.
}
\examples{
ped <- data.frame(
  id   = c("ann", "bob", "cid", "dee", "eve"),
  dam  = c("0",   NA,    "ann", "ann", "dee"),
  sire = c("0",   NA,    "bob", "bob", "cid")
)
inbreeding(ped)            # eve's parents are full sibs: F = 0.25

## The inverse, and a check that it is one
Ainv <- precision(ped)
Ainv
A <- relatedness(ped)
all.equal(as.matrix(A \%*\% Ainv), diag(5), check.attributes = FALSE)

## The forms, all the same matrix
all.equal(as.matrix(Ainv), as.matrix(precision(ped, format = "symmetric")))
precision(ped, format = "asreml")

## Single step: 40 genotyped animals of a simulated pedigree
sim <- simulate_pedigree(generations = 3, dams = 20, sires = 5, seed = 1)
set.seed(1)
typed <- as.character(sample(sim$id[sim$generation > 0], 40))
counts <- matrix(rbinom(40 * 300, 2, 0.4), 40, dimnames = list(typed, NULL))
G <- genomic_relatedness(counts)
Hinv <- precision(sim, genomic = G)
H <- relatedness(sim, genomic = G)
all.equal(as.matrix(Hinv \%*\% H), diag(nrow(H)), check.attributes = FALSE)
## APY with 15 core animals, from the genotypes
Hapy <- precision(sim, genomic = counts, core = typed[1:15])

## Positions instead of identifiers (0 or NA: unknown)
inbreeding(mom = c(0, 0, 1, 1), dad = c(0, 0, 2, 3))

## A simulated pedigree of 1,120 individuals
sim <- simulate_pedigree(generations = 4, dams = 50, sires = 10,
                         family_size = 5, seed = 1)
f <- inbreeding(sim)
tapply(f, sim$generation, mean)

## Model packages, with a real pedigree and phenotypes from MCMCglmm
if (requireNamespace("MCMCglmm", quietly = TRUE)) {
  data(BTped, BTdata, package = "MCMCglmm")
  Ainv <- precision(BTped)
  fit <- MCMCglmm::MCMCglmm(tarsus ~ sex, random = ~ animal,
                            ginverse = list(animal = Ainv), data = BTdata,
                            nitt = 1300, burnin = 300, thin = 10,
                            verbose = FALSE)
  print(colMeans(fit$VCV))
  ## ASReml-R: asreml(tarsus ~ sex, random = ~ vm(animal, giv), data = BTdata)
  giv <- precision(BTped, format = "asreml")
  print(head(giv))
  ## sommer: marked as an inverse for mmes(..., Gu = Ainv)
  attr(Ainv, "inverse") <- TRUE
}
## lme4: see the examples of ?relatedness_factor

## Genetic groups in place of unknown parents: animals, then groups
herd <- data.frame(id   = c("a", "b", "c", "d"),
                   dam  = c("g1", "g2", "a", "c"),
                   sire = c("g1", "g1", "b", "g2"))
precision(herd, groups = c("g1", "g2"))

## Fuzzy classification: phantom parents p and q shared among the groups
fped <- data.frame(id   = c("p", "q", "a", "b"),
                   dam  = c(NA, NA, "p", "a"),
                   sire = c(NA, NA, "q", "q"))
fuzz <- matrix(c(1, 0.3, 0, 0.7), 2, dimnames = list(c("p", "q"), c("g1", "g2")))
precision(fped, fuzzy = fuzz)

## Metafounders: the inverse of relatedness(herd, metafounders = gamma)
gamma <- matrix(c(0.6, 0.2, 0.2, 0.4), 2, dimnames = list(c("g1", "g2"), c("g1", "g2")))
precision(herd, metafounders = gamma)

## Sex-linked inverse and inbreeding (the daughter of a sire and his
## daughter has F = 1/2)
xped <- data.frame(id = c("m1", "f1", "f2", "f3"), dam = c(NA, NA, "f1", "f2"),
                   sire = c(NA, NA, "m1", "m1"), sex = c("M", "F", "F", "F"))
precision(xped, chromosome = "X", heterogametic = "M")
inbreeding(xped, chromosome = "X", heterogametic = "M")
}
\keyword{array}
\keyword{models}
