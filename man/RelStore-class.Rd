\name{RelStore}
\docType{class}
\alias{RelStore}
\alias{Rcpp_RelStore-class}
\alias{show,Rcpp_RelStore-method}
\alias{initialize,Rcpp_RelStore-method}
\alias{$,Rcpp_RelStore-method}
\title{The RelStore Class: Relationships of a Changing Population}
\description{
  A \code{RelStore} keeps the additive genetic relationships among the
  current members of a population that changes over time, as in a
  breeding programme or a simulation: newcomers are added from their
  parents' relationships in time proportional to the number of members,
  members leave, and the store can refuse identities that left earlier.
  Reading relationships back costs only the size of the requested
  matrix, so a population can be followed over many generations without
  recomputing from the whole pedigree.

  Create a store with \code{\link{relstore}(capacity, record)} or
  \code{new(RelStore, capacity, code)} (both arguments integer; a
  capacity that is not a whole number up to 2147483647 is refused with
  \code{"capacity must be a whole number from 1 to 2147483647"}) and call
  its methods with \code{$}, as in \code{store$add(mom, dad)}. The
  class obtained from the module directly,
  \code{Rcpp::Module("relstore", PACKAGE = "kinwise")$RelStore}, is the
  same class and works the same way.
}
\section{Methods}{
  Slot arguments are integer vectors of slot numbers; doubles holding
  whole numbers are accepted, and \code{NA} (also a logical \code{NA})
  has the meaning each method gives it. Any other value that R would have
  to convert to an integer slot number is refused with
  \code{"ARG must hold slot numbers (whole numbers or NA), not ..."},
  naming the argument: fractions, \code{Inf}, \code{NaN}, numbers beyond
  the integer range, factors (whose codes are not the slot numbers their
  labels show), \code{TRUE}/\code{FALSE}, raw and complex values, text,
  lists, functions and other objects.
  Identity arguments are character vectors (numbers and factors are
  taken as their text); \code{NA} is refused with \code{"ids must not
  hold missing values (NA): give each identity as text"}, since it would
  otherwise be recorded as the text \code{"NA"}. Every method checks its
  arguments before changing anything, so a call that fails leaves the
  store as it was. An error names the call as written, for example
  \code{Error in store$add(0L, NA) : invalid or removed slot: 0}.
  \describe{
    \item{\code{add(mom, dad)}}{adds one newcomer per element of the two
      equal-length vectors of slot numbers: \code{mom[k]} and
      \code{dad[k]} are the slots of the newcomer's dam and sire,
      \code{NA} when unknown; they may be equal (selfing). Parents must
      be members before the call, so a newcomer cannot be the parent of
      another newcomer of the same call: add one generation per call.
      Returns the slot numbers of the newcomers (integer), in order. The
      store grows when there are not enough free slots.}
    \item{\code{remove(slots, ids)}}{removes the members in \code{slots}
      (\code{NA} elements are skipped) and frees their slots;
      \code{ids} (a character vector, may be \code{character(0)}) are
      the identities to record as gone, according to the record mode.
      The identities need not match the slots in number or order.
      Returns \code{NULL}.}
    \item{\code{get(slots, metric)}}{returns the numeric matrix of
      relationships among the members in \code{slots}, in that order
      (repeats allowed), without dimnames. \code{metric} is a name or
      its code, as in \code{\link{relatedness}}: \code{"additive"}
      (\code{0}), \code{"kinship"} (\code{1}), \code{"correlation"}
      (\code{2}) or \code{"row-scaled"} (\code{3}). Any other whole
      number, and \code{NA}, gives the additive matrix. What the
      conversion to one integer would change (a fraction, \code{TRUE},
      text such as \code{"2"}, \code{NULL}, several values) is refused
      with \code{"metric must be one of ..."}.}
    \item{\code{restore(A)}}{fills an empty store from a symmetric
      matrix \code{A} of additive relationships (for example one computed
      by \code{\link{relatedness}}), growing it if needed; returns the
      slot numbers given to rows \code{1..nrow(A)} (\code{1..n} in a new
      store).}
    \item{\code{copy_from(other)}}{makes this store an exact copy of
      another store, given as \code{other$.pointer}: capacity, members
      and their slots, relationships, record mode and gone record.
      Returns \code{NULL}.}
    \item{\code{mark_gone(ids)}}{records the identities \code{ids} as
      gone without removing anyone (ignored in record mode
      \code{"nothing"}). Returns \code{NULL}.}
    \item{\code{gone()}}{returns the record of identities that left, in
      its saved form: a character vector of identities in mode
      \code{"names"}, otherwise a raw vector of 8 bytes per recorded key
      (empty in mode \code{"nothing"}).}
    \item{\code{load_gone(record)}}{adds a record returned by
      \code{gone()} of a store with the same record mode to this
      store's record. Returns \code{NULL}.}
    \item{\code{remember()}}{returns the record mode as its code
      \code{0}, \code{1} or \code{2}.}
    \item{\code{prepare(ids)}}{call before adding the individuals
      \code{ids}: fails with \code{"some focal IDs were removed from the
      store earlier and cannot be added again: ..."} (naming up to five)
      if any of them left the store before, and otherwise grows the store
      so that \code{length(ids)} newcomers fit without further growth.
      Adds and records nothing. Returns \code{NULL}.}
    \item{\code{size()}}{returns the number of members.}
    \item{\code{capacity()}}{returns the number of slots.}
  }
}
\section{Record modes}{
  The store keeps no identities of its living members (R code keeps
  those, for example in a data frame of identity and slot); it can keep
  the identities of members that left, so that \code{prepare} refuses
  them if they turn up again, as happens when a culled animal is entered
  anew by mistake.
  \describe{
    \item{\code{"nothing"} (0)}{identities are ignored; \code{prepare}
      refuses no one.}
    \item{\code{"keys"} (1)}{a 64-bit hash key of each identity's UTF-8
      text is kept: 8 bytes per identity whatever its length. Two
      different identities share a key with a chance of about
      \eqn{2^{-64}} per pair, which is negligible in practice.}
    \item{\code{"names"} (2)}{the identities are kept exactly as text,
      and \code{gone()} returns them.}
  }
}
\section{Slot numbers}{
  Members are named by slot numbers from 1 to \code{capacity()}, handed
  out by \code{add} and \code{restore}. A member keeps its slot, also
  when the store grows or is saved and read back, until it is removed.
  A freed slot is given to a later newcomer, so a slot number names an
  individual only while it is a member: do not assume newcomers receive
  consecutive numbers, use those that \code{add} returns.
  \code{\link{relstore_slots}} lists the occupied slots. Any slot that is
  not occupied is refused with \code{"invalid or removed slot: K"}.
}
\section{Memory}{
  The store holds a \code{capacity()} by \code{capacity()} matrix of
  doubles: \eqn{8 \times capacity^2}{8 x capacity^2} bytes, 800 MB for
  10,000 slots and 3.2 GB for 20,000. Growth needs the old and the new
  matrix at once. See \code{\link{relstore}}.
}
\section{Saving}{
  A store is held outside R's memory and referenced by an external
  pointer. It therefore does not survive saving the R workspace
  (\code{save.image()}, \code{save()}, \code{saveRDS()}) and loading it
  again, nor transfer to another process: such a copy prints as
  \dQuote{not valid} and calling any of its methods fails with
  \code{"this RelStore is no longer valid: ..."}. (An object made by
  \code{new(RelStore)} without arguments holds no store either; its
  methods fail with \code{"this RelStore holds no store: ..."}.) Use
  \code{\link{write_relstore}} and \code{\link{read_relstore}}.
  Assignment (\code{b <- a}) does not copy a store either: both names
  refer to the same store; use \code{copy_from} for an independent copy.
}
\section{Errors}{
  Besides \code{"invalid or removed slot: K"} the methods raise
  \code{"mom and dad must have the same length"} (\code{add}),
  \code{"restore() requires an empty store"},
  \code{"A must be a square matrix"}, \code{"A must be symmetric"} and
  \code{"A contains missing or non-finite values"} (\code{restore}),
  \code{"other does not point to a live RelStore"} (\code{copy_from}),
  \code{"invalid list of removed individuals"} (\code{load_gone}) and
  \code{"the store cannot grow any further"}.
}
\seealso{
  \code{\link{relstore}}, \code{\link{relstore_slots}},
  \code{\link{write_relstore}}, \code{\link{relatedness}}.
}
\examples{
## Follow a small population for three generations, keeping only the
## latest generation and its parents in the store.
set.seed(1)
store <- relstore(capacity = 20, record = "names")
herd <- data.frame(id = sprintf("g0-\%d", 1:6), generation = 0,
                   slot = store$add(rep(NA, 6), rep(NA, 6)))
for (g in 1:3) {
  parents <- herd[herd$generation == g - 1, ]
  ids <- sprintf("g\%d-\%d", g, 1:6)
  store$prepare(ids)
  dams <- sample(parents$slot[1:3], 6, replace = TRUE)   # 3 dams
  sires <- sample(parents$slot[4:6], 6, replace = TRUE)  # 3 sires
  herd <- rbind(herd, data.frame(id = ids, generation = g,
                                 slot = store$add(dams, sires)))
  old <- herd$generation < g - 1          # grandparents leave
  store$remove(herd$slot[old], herd$id[old])
  herd <- herd[!old, ]
}
store
newest <- herd[herd$generation == 3, ]
K <- store$get(newest$slot, "kinship")
dimnames(K) <- list(newest$id, newest$id)
round(K, 3)
diag(store$get(newest$slot, 0L)) - 1    # inbreeding coefficients

## Identities that left are refused
try(store$prepare(c("g4-1", "g0-2")))

## An independent copy
copy <- relstore(1)
copy$copy_from(store$.pointer)
copy$size() == store$size()

## Restore from a batch result
ped <- simulate_pedigree(generations = 1, dams = 3, sires = 1,
                         family_size = 2, seed = 2)
fresh <- new(RelStore, 5L, 0L)
fresh$restore(relatedness(ped))
fresh$capacity()
}
\keyword{classes}
