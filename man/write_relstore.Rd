\name{write_relstore}
\alias{write_relstore}
\alias{read_relstore}
\title{Save a Relatedness Store to a File and Read It Back}
\description{
  \code{write_relstore()} saves a \code{\link{RelStore}} (its capacity,
  record mode, members with their slot numbers and relationships, the
  order in which free slots will be handed out, and the record of
  identities that left) to a checked binary file.
  \code{read_relstore()} rebuilds the store from such a file, in this or
  another R session.
}
\usage{
write_relstore(store, file)

read_relstore(file)
}
\arguments{
  \item{store}{a \code{RelStore}.}
  \item{file}{one file name (a character string; not a connection).}
}
\details{
  A store lives in memory outside R's objects, so it is lost when R saves
  and reloads a workspace, or when the object is serialised with
  \code{saveRDS()}, sent to a parallel worker, or kept in a cached
  result: the reloaded object prints as \dQuote{not valid} and its methods
  fail. These two functions are the way to keep a store, for instance to
  checkpoint a simulation.

  The rebuilt store is the store that was written, as far as R can tell:
  the same capacity and record mode, every member in its own slot with the
  same relationships (bit for bit), free slots handed out in the same
  order by later \code{add} calls, and the same identities refused by
  \code{prepare}. A simulation restarted from a file therefore takes the
  same course as one that was never interrupted. In record modes
  \code{"nothing"} and \code{"keys"}, \code{gone()} lists the keys in the
  same order in all but rare cases (see the format description); in
  record mode \code{"names"} the identities are a set without order.

  \code{write_relstore()} writes to a temporary file in the folder of
  \code{file} and renames it over \code{file} only once it is complete:
  if writing fails (a full disk, an interrupt, an error), the temporary
  file is removed, an existing \code{file} is left as it was, and the error
  names \code{file}. A writer killed outright can leave a hidden temporary
  file (named after \code{file}) beside it. The relationships are written
  a block of columns at a time, so beyond the store the writer needs at
  most about 200 MB whatever the store's size. A store whose relationships
  no pedigree gives (possible only after \code{restore()} of such a
  matrix) is not written, since it could not be read back.

  \code{read_relstore()} checks the whole file before it builds anything
  and needs, beyond the new store, one matrix of the members'
  relationships. Files written by earlier versions of kinwise (which were
  \code{.rds} files) are refused: write the store again with this version.
  The file is never given to R's deserialiser (\code{readRDS()},
  \code{unserialize()}, \code{load()}).
}
\section{File format}{
  Version 1, all numbers little-endian, described in full in the file
  \code{store-format.md} of the installed package
  (\code{system.file("store-format.md", package = "kinwise")}):
  \enumerate{
    \item an 8-byte signature (\code{89 4B 57 53 0D 0A 1A 0A});
    \item a header of 32-bit integers: format version, capacity, record
      mode, number of members, layout of the relationships (0 upper
      triangle, 1 full), number of removed identities; then the size of
      the removed-identities section as a double;
    \item the member slots; the free slots from the bottom of the free
      stack to its top (the last is handed out next);
    \item the members' additive relationships as doubles, column by
      column: the upper triangle (rows 1 to j of column j), or the full
      matrix for a store restored from a matrix whose mirror entries
      differ slightly;
    \item the removed identities: 8-byte keys in the order \code{gone()}
      gives (record modes \code{"nothing"} and \code{"keys"}), or their
      byte lengths followed by their UTF-8 texts (\code{"names"});
    \item an 8-byte checksum of everything before it: the 64-bit xxHash
      (XXH64, computed by the \pkg{digest} package) of the XXH64 values
      of its pieces of 16 MiB, which a cut, torn or flipped byte changes
      with all but negligible probability.
  }
  The file length must match the sizes in the header. Relationships must
  be finite, with the diagonal from 1 to 2 and other entries from 0 to 2;
  slot numbers must lie within the capacity and name every slot once.
}
\value{
  \code{write_relstore()}: \code{file}, invisibly.

  \code{read_relstore()}: a new \code{RelStore}. A file that fails any
  check gives the error \code{"not a valid kinwise store file: <reason>"}
  and no store.
}
\seealso{\code{\link{relstore}}, \code{\link{RelStore}}}
\examples{
store <- relstore(capacity = 8, record = "names")
slots <- store$add(c(NA, NA, NA), c(NA, NA, NA))
kid <- store$add(slots[1], slots[2])
store$remove(slots[3], "ram-3")

file <- tempfile(fileext = ".kws")
write_relstore(store, file)
again <- read_relstore(file)
again
identical(relstore_slots(again), relstore_slots(store))
identical(again$get(relstore_slots(again), 0L),
          store$get(relstore_slots(store), 0L))
try(again$prepare("ram-3"))            # still refused after reading
identical(again$add(c(NA, NA), c(NA, NA)),  # the same slots come next
          store$add(c(NA, NA), c(NA, NA)))
unlink(file)

## What not to do: saveRDS() keeps only a dead pointer
bad <- tempfile(fileext = ".rds")
saveRDS(store, bad)
readRDS(bad)
unlink(bad)
}
\keyword{file}
