// RelStore::add: newcomers' columns filled from their parents' columns, a
// chunk at a time, then mirrored into their rows; both shared on a team.
#include "relstore.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "exact_float.h"
#include "relstore_internal.h"

using namespace kinwise::store_internal;

Rcpp::IntegerVector RelStore::add(Rcpp::IntegerVector mom,
                                  Rcpp::IntegerVector dad) {
  const R_xlen_t n = mom.size();
  if (dad.size() != n) Rcpp::stop("mom and dad must have the same length");
  for (R_xlen_t i = 0; i < n; ++i) {
    if (mom[i] != NA_INTEGER && !is_member(mom[i])) invalid_slot(mom[i]);
    if (dad[i] != NA_INTEGER && !is_member(dad[i])) invalid_slot(dad[i]);
  }
  Rcpp::IntegerVector result(allocate_vector(INTSXP, n));
  std::fill(result.begin(), result.end(), 0);
  if (n == 0) return result;

  constexpr R_xlen_t kChunk = 128;
  const StoreTeam team(static_cast<std::size_t>(extent_) + static_cast<std::size_t>(n));
  Undo undo = start_undo(n);
  std::vector<Newcomer> chunk;
  chunk.reserve(kChunk);
  try {
    if (static_cast<R_xlen_t>(free_slots_.size()) < n) grow(n, &undo);
    for (R_xlen_t first = 0; first < n; first += kChunk) {
      if (first > 0) poll_interrupt();
      const R_xlen_t last = std::min(n, first + kChunk);
      chunk.clear();
      for (R_xlen_t i = first; i < last; ++i) {
        const int m = mom[i] == NA_INTEGER ? -1 : mom[i] - 1;
        const int d = dad[i] == NA_INTEGER ? -1 : dad[i] - 1;
        const int e = take_slot(undo);
        result[i] = e + 1;
        chunk.push_back({e, extent_, m, d});
        if (!team.team) {
          fill_rows(chunk.back(), 0, static_cast<std::size_t>(extent_));
          fill_pairs(chunk, chunk.size() - 1);
        }
      }
      if (team.team) fill_shared(chunk, team);
      mirror_columns(chunk, team);
    }
  } catch (...) {
    roll_back(undo);
    throw;
  }
  return result;
}

// Rows [begin, end) of a newcomer's column, from its parents' columns.
// Only the newcomer's column is written, and a parent is never in the
// chunk, so the newcomers of a chunk can be filled in any order.
void RelStore::fill_rows(const Newcomer& newcomer, std::size_t begin,
                         std::size_t end) {
  const int m = newcomer.mom;
  const int d = newcomer.dad;
  double* column = rel_.data() + offset(0, newcomer.slot);
  if (m >= 0 && d >= 0) {
    const double* column_m = rel_.data() + offset(0, m);
    const double* column_d = rel_.data() + offset(0, d);
    for (std::size_t r = begin; r < end; ++r) {
      column[r] = (column_m[r] + column_d[r]) * 0.5;
    }
  } else if (m >= 0 || d >= 0) {
    const double* column_p = rel_.data() + offset(0, m >= 0 ? m : d);
    for (std::size_t r = begin; r < end; ++r) column[r] = column_p[r] * 0.5;
  }
}

// The entries of the k-th newcomer's column in the rows of the chunk's
// earlier newcomers, and its diagonal. Those rows are not mirrored yet, so
// the entries are read from the earlier newcomers' columns.
void RelStore::fill_pairs(const std::vector<Newcomer>& chunk, std::size_t k) {
  const int e = chunk[k].slot;
  const int m = chunk[k].mom;
  const int d = chunk[k].dad;
  double* column = rel_.data() + offset(0, e);
  if (m >= 0 && d >= 0) {
    for (std::size_t j = 0; j < k; ++j) {
      const int earlier = chunk[j].slot;
      column[earlier] = (rel_[offset(m, earlier)] + rel_[offset(d, earlier)]) * 0.5;
    }
  } else if (m >= 0 || d >= 0) {
    const int p = m >= 0 ? m : d;
    for (std::size_t j = 0; j < k; ++j) {
      const int earlier = chunk[j].slot;
      column[earlier] = rel_[offset(p, earlier)] * 0.5;
    }
  }
  column[e] = (m >= 0 && d >= 0) ? 1 + 0.5 * rel_[offset(m, d)] : 1;
}

// The chunk's columns with the rows shared out on the team: each piece of
// rows is filled for every newcomer, then the pairs follow in order. Every
// entry gets the value it gets one newcomer at a time.
void RelStore::fill_shared(const std::vector<Newcomer>& chunk,
                           const StoreTeam& team) {
  std::size_t widest = 0;
  for (const Newcomer& newcomer : chunk) {
    widest = std::max(widest, static_cast<std::size_t>(newcomer.extent));
  }
  share(team, widest, columns_per_share(chunk.size()),
        [&](std::size_t begin, std::size_t end) {
          for (const Newcomer& newcomer : chunk) {
            const std::size_t stop =
                std::min(end, static_cast<std::size_t>(newcomer.extent));
            if (begin < stop) fill_rows(newcomer, begin, stop);
          }
        });
  for (std::size_t k = 0; k < chunk.size(); ++k) fill_pairs(chunk, k);
}

// Copies the chunk's columns into their rows, a column of the matrix at a
// time rather than a strided row per newcomer. A newcomer's row takes its
// column below the extent it saw; between two newcomers of the chunk, the
// later one's column holds the final value.
//
// A column that is one of the chunk's own is skipped: its entries in the
// chunk's rows are the pairs put back at the end. So no column is read and
// written both, and ranges of columns can be shared out on a team.
void RelStore::mirror_columns(const std::vector<Newcomer>& chunk,
                              const StoreTeam& team) {
  const std::size_t count = chunk.size();
  std::vector<double> pairs(count * count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      pairs[i * count + k] = rel_[offset(chunk[k].slot, chunk[i].slot)];
    }
  }
  int widest = 0;
  for (const Newcomer& newcomer : chunk) widest = std::max(widest, newcomer.extent);
  std::vector<unsigned char> own(static_cast<std::size_t>(widest), 0);
  for (const Newcomer& newcomer : chunk) own[newcomer.slot] = 1;
  double* rel = rel_.data();
  const std::size_t side = static_cast<std::size_t>(capacity_);
  const auto mirror = [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      if (own[c]) continue;
      double* column = rel + c * side;
      for (const Newcomer& newcomer : chunk) {
        if (c < static_cast<std::size_t>(newcomer.extent)) {
          const std::size_t s = static_cast<std::size_t>(newcomer.slot);
          column[s] = rel[s * side + c];
        }
      }
    }
  };
  if (team.team) {
    share(team, static_cast<std::size_t>(widest), columns_per_share(count), mirror);
  } else {
    mirror(0, static_cast<std::size_t>(widest));
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      const double value = pairs[i * count + k];
      rel_[offset(chunk[k].slot, chunk[i].slot)] = value;
      rel_[offset(chunk[i].slot, chunk[k].slot)] = value;
    }
  }
}
