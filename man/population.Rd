\name{population}
\alias{population}
\alias{print.kinwise_population}
\title{A Relatedness Store Kept by Animal Ids}
\description{
  \code{population()} creates an empty population: a
  \code{\link{RelStore}} whose members are named by their ids instead of
  slot numbers. Animals are added with the ids of their dam and sire,
  leave by id, and their relationships are read back as a matrix with the
  ids as row and column names.
}
\usage{
population(capacity = 100, record = "names")

\method{print}{kinwise_population}(x, ...)
}
\arguments{
  \item{capacity}{the number of slots to reserve at first, as in
    \code{\link{relstore}}; the population grows by itself.}
  \item{record}{what is recorded of the ids of animals that leave:
    \code{"names"} (the default), \code{"keys"} or \code{"nothing"}, as
    in \code{\link{relstore}}. With \code{"names"} or \code{"keys"} an id
    that left cannot be added again.}
  \item{x}{a population.}
  \item{...}{ignored.}
}
\section{Methods}{
  A population \code{pop} is used through \code{$}:
  \describe{
    \item{\code{pop$add(id, dam = NA, sire = NA)}}{adds newcomers.
      \code{id} holds their ids (character, factor or numeric; kept as
      text, whole numbers without exponents, so \code{1e6} is
      \code{"1000000"}); \code{dam} and \code{sire} the ids of their
      parents, one per newcomer or one for all, with \code{NA} or one of
      the codes \code{"0"}, \code{""}, \code{"*"}, \code{"NA"},
      \code{"."}, \code{"-"} for an unknown parent (these codes cannot be
      ids). A parent is a living animal, or a newcomer of the same call
      listed before its offspring, so a whole pedigree sorted parents
      first can be added in one call. Returns, invisibly, the slot
      numbers the newcomers received, named by id.}
    \item{\code{pop$remove(id)}}{the animals leave; their ids are recorded
      as \code{record} says. Returns the ids invisibly.}
    \item{\code{pop$get(id = NULL, metric = "additive")}}{the matrix of
      relationships among the animals \code{id}, in the order asked, with
      the ids as dimnames; \code{NULL} means all living animals, in the
      order of \code{pop$members()}. \code{metric} as in
      \code{\link{relatedness}}: \code{"additive"}, \code{"kinship"},
      \code{"correlation"} or \code{"row-scaled"}.}
    \item{\code{pop$members()}}{the ids of the living animals in the order
      in which they arrived: the first have been there longest (slots are
      reused, so slot order says nothing about age). The order survives
      \code{\link{write_relstore}} and \code{\link{read_relstore}}.}
    \item{\code{pop$store}}{the \code{RelStore} underneath (read only).}
  }
  Ids are one plain vector (a matrix is refused) of valid UTF-8 text
  (text marked as Latin-1 is translated). A call is refused, with a
  message naming the ids at fault in quotes, when a newcomer's id is
  missing, repeated, already living, or (with \code{record = "names"} or
  \code{"keys"}) the id of an animal that left; when a parent is the
  animal itself, or neither living nor an earlier newcomer of the call;
  or when an id to remove or read is not living. A parent must be living:
  keep a sire whose semen is still used as a member until his last
  offspring is added. A refused call changes nothing: no animal is added
  or removed and the store does not grow.
}
\details{
  The ids are looked up in a hashed table, so a call costs about what the
  same call by slot numbers costs on the store itself, whatever the size
  of the population.

  Members added or removed through \code{pop$store} directly, by slot
  number, are not known by id: the next call of the population then
  fails. Read from \code{pop$store} freely.

  A population is a reference object, like a \code{RelStore}: assigning it
  to another name does not copy it.
}
\value{
  \code{population()}: a population, an environment of class
  \code{"kinwise_population"} holding the methods above.
}
\seealso{
  \code{\link{relstore}} and \code{\link{RelStore}} for the store by slot
  numbers; \code{\link{relatedness}} for a whole pedigree at once.
}
\examples{
pop <- population(capacity = 10)

## Founders, then full sibs and a half sib of theirs in one call
pop$add(c("sire1", "dam1", "dam2"))
pop$add(c("calf1", "calf2", "calf3"),
        dam = c("dam1", "dam1", "dam2"), sire = "sire1")

## Parents may be newcomers of the same call, listed first
pop$add(c("sire2", "calf4"), dam = c(NA, "calf1"), sire = c(NA, "sire2"))
pop

pop$get(c("calf1", "calf2", "calf3", "calf4"))
pop$get(c("calf4", "sire1"), metric = "kinship")

## Culling; a culled id cannot come back
pop$remove(c("dam1", "dam2"))
pop$members()
try(pop$add("dam1"))
}
\keyword{classes}
