// Helpers shared by the units of RelStore: polling for an interrupt,
// sharing a loop on a store team, and the errors more than one call raises.
// Include after exact_float.h, like the code that uses it.
#ifndef KINWISE_RELSTORE_INTERNAL_H
#define KINWISE_RELSTORE_INTERNAL_H

#include <Rcpp.h>

#include <algorithm>
#include <cstddef>
#include <unordered_set>

#include "relstore.h"

namespace kinwise {
namespace store_internal {

// Addresses of the stores alive in this process, so that a pointer handed
// to copy_from is dereferenced only when it names one of them.
std::unordered_set<const RelStore*>& live_stores();

// Long loops poll for an interrupt about every this many matrix entries,
// between pieces of work, so that work too small to split is never
// polled. Rcpp's check throws a C++ exception, so the stack unwinds and
// the caller can put the store back before R sees the interrupt.
inline constexpr std::size_t kPollEntries = std::size_t(1) << 22;

inline void poll_interrupt() { Rcpp::checkUserInterrupt(); }

// Runs job(begin, end) over [0, count) on the team. An interrupt seen by
// the team leaves as Rcpp's interrupt, the same one poll_interrupt()
// raises, so the callers' rollback treats both alike.
template <typename Job>
void share(const StoreTeam& team, std::size_t count, std::size_t grain,
           const Job& job) {
  try {
    team.team->run(count, std::min(grain, team.most),
             [&job](int, std::size_t begin, std::size_t end) { job(begin, end); });
  } catch (const kinwise::Interrupted&) {
    throw Rcpp::internal::InterruptedException();
  }
}

// Pieces handed to a thread: about this many matrix entries each.
inline constexpr std::size_t kShareEntries = std::size_t(1) << 16;

inline std::size_t columns_per_share(std::size_t rows) {
  return std::max<std::size_t>(1, kShareEntries / std::max<std::size_t>(1, rows));
}

[[noreturn]] inline void invalid_slot(int value) {
  Rcpp::stop("invalid or removed slot: %d", value);
}

// Columns of `rows` entries to handle between two polls.
inline std::size_t columns_per_poll(std::size_t rows) {
  return std::max<std::size_t>(1, kPollEntries / std::max<std::size_t>(1, rows));
}

// Runs job(begin, end) over `count` columns of `rows` entries each: shared
// on the team when there is one, otherwise in order, with a poll for an
// interrupt between pieces.
template <typename Job>
void run_columns(const StoreTeam& team, std::size_t count, std::size_t rows,
                 const Job& job) {
  if (team.team) {
    share(team, count, columns_per_share(rows), job);
    return;
  }
  const std::size_t step = columns_per_poll(rows);
  for (std::size_t c = 0; c < count; c += step) {
    if (c > 0) poll_interrupt();
    job(c, std::min(count, c + step));
  }
}

// The message of a failed allocation of a side x side matrix; `what` says
// what it was for and `after` what became of the store.
[[noreturn]] void allocation_failed(std::size_t side, const char* what,
                                    const char* after);

}  // namespace store_internal
}  // namespace kinwise

#endif
