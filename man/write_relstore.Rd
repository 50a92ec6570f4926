\name{write_relstore}
\alias{write_relstore}
\alias{read_relstore}
\title{Save a Relatedness Store or a Population to a File and Read It Back}
\description{
  \code{write_relstore()} saves a \code{\link{RelStore}} (its capacity,
  record mode, members with their slot numbers and relationships, the
  order in which free slots will be handed out, and the record of
  identities that left), or a \code{\link{population}} (the same and its
  members' ids), to a checked binary file, optionally with R's random
  number state. \code{read_relstore()} rebuilds the store or population
  from such a file, in this or another R session.
}
\usage{
write_relstore(store, file, random_seed = FALSE)

read_relstore(file, random_seed = FALSE)
}
\arguments{
  \item{store}{a \code{RelStore}, or a population made by
    \code{\link{population}()}.}
  \item{file}{one file name (a character string; not a connection); a
    leading \code{~} is the home directory. A
    symbolic link is followed: the file it points to is replaced and the
    link stays. A directory, a FIFO, a socket, a device or a loop of
    symbolic links is refused.}
  \item{random_seed}{\code{TRUE} or \code{FALSE}. When writing,
    \code{TRUE} saves the session's random number state
    (\code{.Random.seed}) in the file too, so that one file is a whole
    checkpoint of a simulation. When reading, \code{TRUE} makes the saved
    state the session's, so that the random numbers drawn next are those
    the writing session would have drawn; it is an error if the file holds
    none, or one that R's generators cannot use as it is (the session's
    state is then left alone). With \code{FALSE} the session's state is
    left alone.}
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
  \code{file} (of the file a symbolic link points to) and renames it over
  \code{file} only once it is complete: if writing fails (a full disk, an
  interrupt, an error), the temporary file is removed, an existing
  \code{file} is left as it was, and the error names \code{file} (and
  says so when no space is left on the disk). A writer
  killed outright can leave a hidden temporary file (named after
  \code{file}) beside it. Beyond the store the writer holds one matrix of
  the members' relationships (for up to 11,585 members, 1 GB) and
  temporaries until R collects them (about 370 MB at 10,000 members); a
  larger store is written a block of columns at a time,
  with about 200 MB beyond the store. A store whose relationships
  no pedigree gives (possible only after \code{restore()} of such a
  matrix) is not written, since it could not be read back.

  \code{read_relstore()} refuses anything that is not a regular file
  before opening it, reads the file once, and checks all of it before it
  builds anything; beyond the new store it needs one matrix of the
  members' relationships and a buffer of about 100 MB. No field of the
  header other than the signature is believed, and no fault of the content
  reported, before the checksum shows that the file is as written; sizes
  in the header are checked against the file's length before anything is
  allocated. A file of more than 64 MB, or one whose capacity would need
  more memory than the computer has (physical memory and swap), is hashed
  whole before anything of its size is allocated; the latter is then
  refused, naming the memory it would need. Files written by earlier versions of kinwise (which were
  \code{.rds} files) are refused: write the store again with this version.
  The file is never given to R's deserialiser (\code{readRDS()},
  \code{unserialize()}, \code{load()}).

  A population comes back as a population, with the same ids in the same
  slots and the same order of arrival: \code{pop$members()},
  \code{pop$get()} and the identities
  refused because they left are as they were, and later calls take the
  same course.
}
\section{File format}{
  Version 1 for a store, version 2 for a population or when a random
  number state is saved (files of version 1 still read as stores); all
  numbers little-endian, described in full in the file
  \code{store-format.md} of the installed package
  (\code{system.file("store-format.md", package = "kinwise")}):
  \enumerate{
    \item an 8-byte signature (\code{89 4B 57 53 0D 0A 1A 0A});
    \item a header of 32-bit integers: format version, capacity, record
      mode, number of members, layout of the relationships (0 upper
      triangle, 1 full), number of removed identities; then the size of
      the removed-identities section as a double; in version 2 also what
      the file holds besides the store (member ids, random number state),
      the length of the random number state and the size of the ids'
      section;
    \item the member slots; the free slots from the bottom of the free
      stack to its top (the last is handed out next);
    \item the members' additive relationships as doubles, column by
      column: the upper triangle (rows 1 to j of column j), or the full
      matrix for a store restored from a matrix whose mirror entries
      differ slightly;
    \item the removed identities: 8-byte keys in the order \code{gone()}
      gives (record modes \code{"nothing"} and \code{"keys"}), or their
      byte lengths followed by their UTF-8 texts (\code{"names"});
    \item in version 2, the members' ids in the order of the member slots
      (byte lengths, then UTF-8 texts), and the random number state as
      32-bit integers;
    \item an 8-byte checksum of everything before it: the 64-bit xxHash
      (XXH64, computed by the \pkg{digest} package) of the XXH64 values
      of its pieces of 16 MiB, which a cut, torn or flipped byte changes
      with all but negligible probability.
  }
  The file length must match the sizes in the header. Relationships must
  be finite, with the diagonal from 1 to 2, other entries from 0 to 2 and
  no larger than the geometric mean of their two diagonal entries (as in
  any relationship matrix); slot numbers must lie within the capacity and
  name every slot once; ids and identities must be valid UTF-8 and
  distinct.
}
\value{
  \code{write_relstore()}: \code{file}, invisibly.

  \code{read_relstore()}: a new \code{RelStore}, or a new population when
  the file holds one. A file that fails any check gives the error
  \code{"not a valid kinwise store file: <reason>"} and no store; a file
  that cannot be opened gives \code{"could not read store file '<file>':
  <reason>"}.
}
\seealso{\code{\link{relstore}}, \code{\link{RelStore}},
  \code{\link{population}}}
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

## A population and the random number state: a checkpoint in one file
pop <- population(capacity = 10)
pop$add(c("ewe-1", "ewe-2", "ram-1"))
pop$add("lamb-1", dam = "ewe-1", sire = "ram-1")
set.seed(7)
write_relstore(pop, file, random_seed = TRUE)
next_draw <- runif(1)
later <- read_relstore(file, random_seed = TRUE)
later$members()
identical(runif(1), next_draw)         # the same random numbers come next
unlink(file)

## What not to do: saveRDS() keeps only a dead pointer
bad <- tempfile(fileext = ".rds")
saveRDS(store, bad)
readRDS(bad)
unlink(bad)
}
\keyword{file}
