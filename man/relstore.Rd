\name{relstore}
\alias{relstore}
\alias{relstore_slots}
\title{Create a Relatedness Store}
\description{
  \code{relstore()} creates an empty \code{\link{RelStore}}: an in-memory
  store of the additive relationships among a changing set of individuals,
  such as the living population of a breeding programme or simulation.
  Newcomers are added from their parents' relationships, members can
  leave, and relationships among any members are read back as a matrix.
  \code{relstore_slots()} lists the slot numbers of the current members.
}
\usage{
relstore(capacity = 100, record = "nothing")

relstore_slots(store)
}
\arguments{
  \item{capacity}{the number of slots to reserve at first, a whole number
    from 1 up to what memory allows (see Details). The store grows by
    itself when more members are added, so this is only a starting
    size.}
  \item{record}{what the store records of the identities of members that
    leave: \code{"nothing"} (the default), \code{"keys"} or
    \code{"names"}, or the codes \code{0} to \code{2}. See
    \code{\link{RelStore}}, section \sQuote{Record modes}.}
  \item{store}{a \code{RelStore}.}
}
\details{
  A store keeps one square matrix of doubles over all its slots, so it
  takes \eqn{8 \times capacity^2}{8 x capacity^2} bytes whether or not the
  slots are occupied: 80 MB for 3,162 slots, 800 MB for 10,000, 3.2 GB
  for 20,000. When an addition needs more slots than are free, the store
  grows to at least 1.5 times its capacity, holding the old and the new
  matrix at once while it copies. Keep the number of members (not the
  whole pedigree) in the store: remove individuals that can no longer
  become parents or be selected. A capacity beyond what memory allows
  fails when the store is created or grown, with a message naming the
  memory it needed. \code{relstore()} refuses at once a capacity whose
  matrix no array can hold (more than 1,073,741,823 slots on a 64-bit
  system, 16,383 on a 32-bit one), naming the memory it would need.

  \code{relstore_slots()} takes one call into the store for every 32
  members, whatever its capacity: R follows which slots every call through \code{$}
  (\code{add}, \code{remove}, \code{restore}, \code{prepare},
  \code{copy_from}) fills and frees, and the store confirms the list. If
  the store was changed in a way R could not follow, the slots are
  probed one by one instead, which takes about a millisecond for each
  free slot below the highest member.

  The store is a reference object: assigning it to another name does not
  copy it, and both names then change together. Use the method
  \code{copy_from} for a copy, and \code{\link{write_relstore}} to keep a
  store across R sessions.
}
\value{
  \code{relstore()}: a new, empty \code{RelStore} (an object of class
  \code{Rcpp_RelStore}). It is the same as
  \code{new(RelStore, capacity, code)} with integer arguments.

  \code{relstore_slots()}: an integer vector of the occupied slot numbers,
  in increasing order.
}
\seealso{
  \code{\link{RelStore}} for the methods, record modes and slot numbers;
  \code{\link{write_relstore}}; \code{\link{relatedness}} for a whole
  pedigree at once.
}
\examples{
store <- relstore(capacity = 10, record = "names")
store

## Two unrelated founders, then two of their offspring (full sibs)
founders <- store$add(c(NA, NA), c(NA, NA))
sibs <- store$add(rep(founders[1], 2), rep(founders[2], 2))
relstore_slots(store)
store$get(c(founders, sibs), 0L)      # additive relationships
store$get(sibs, "kinship")            # kinship of the sibs

## A founder leaves; its slot is free for the next newcomer
store$remove(founders[1], "dam-1")
relstore_slots(store)
store$gone()
}
\keyword{classes}
