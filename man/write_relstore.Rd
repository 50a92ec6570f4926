\name{write_relstore}
\alias{write_relstore}
\alias{read_relstore}
\title{Save a Relatedness Store to a File and Read It Back}
\description{
  \code{write_relstore()} saves a \code{\link{RelStore}} (its capacity,
  record mode, members with their slot numbers and relationships, and the
  record of identities that left) to an \code{.rds} file.
  \code{read_relstore()} rebuilds the store from such a file, in this or
  another R session.
}
\usage{
write_relstore(store, file)

read_relstore(file)
}
\arguments{
  \item{store}{a \code{RelStore}.}
  \item{file}{a file name or connection, as for
    \code{\link[base]{saveRDS}} and \code{\link[base]{readRDS}}.}
}
\details{
  A store lives in memory outside R's objects, so it is lost when R saves
  and reloads a workspace, or when the object is serialised with
  \code{saveRDS()}, sent to a parallel worker, or kept in a cached
  result: the reloaded object prints as \dQuote{not valid} and its methods
  fail. These two functions are the way to keep a store. The rebuilt
  store has the same capacity and record mode, every member keeps its
  slot number and relationships (so slot numbers saved elsewhere stay
  valid), and identities that left are still refused by \code{prepare}.

  The file holds an ordinary list (the relationships of the members, not
  the whole capacity), so its size is about \eqn{8 m^2}{8 m^2} bytes for
  \eqn{m} members before compression.
}
\value{
  \code{write_relstore()}: \code{file}, invisibly.

  \code{read_relstore()}: a new \code{RelStore}. It is an error
  (\code{"file does not hold a RelStore written by write_relstore()"})
  when the file holds something else.
}
\seealso{\code{\link{relstore}}, \code{\link{RelStore}}}
\examples{
store <- relstore(capacity = 8, record = "names")
slots <- store$add(c(NA, NA, NA), c(NA, NA, NA))
kid <- store$add(slots[1], slots[2])
store$remove(slots[3], "ram-3")

file <- tempfile(fileext = ".rds")
write_relstore(store, file)
again <- read_relstore(file)
again
identical(relstore_slots(again), relstore_slots(store))
identical(again$get(relstore_slots(again), 0L),
          store$get(relstore_slots(store), 0L))
try(again$prepare("ram-3"))            # still refused after reading
unlink(file)

## What not to do: saveRDS() keeps only a dead pointer
bad <- tempfile(fileext = ".rds")
saveRDS(store, bad)
readRDS(bad)
unlink(bad)
}
\keyword{file}
