// Reading and writing a store whole: get, restore, and copy_from.
#include "relstore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "pedigree.h"
#include "exact_float.h"
#include "relstore_internal.h"

using namespace kinwise::store_internal;

namespace {

// Raises the error of a lower-triangle entry and its mirror, if any.
void check_pair(double lower, double upper) {
  if (!std::isfinite(lower) || std::isnan(upper)) {
    Rcpp::stop("A contains missing or non-finite values");
  }
  if (std::fabs(lower - upper) > 1e-10) Rcpp::stop("A must be symmetric");
}

bool pair_passes(double lower, double upper) {
  return std::isfinite(lower) && !std::isnan(upper) &&
         !(std::fabs(lower - upper) > 1e-10);
}

// Whether every pair of an n x n matrix passes, visiting it in tiles a
// block of rows at a time; the blocks are shared on the team if any.
bool restorable(const double* a, std::size_t n, const StoreTeam& team) {
  constexpr std::size_t kTile = 64;
  const auto block_passes = [a, n](std::size_t row_block) {
    const std::size_t row_end = std::min(n, row_block + kTile);
    for (std::size_t column_block = 0; column_block <= row_block;
         column_block += kTile) {
      for (std::size_t i = column_block; i < column_block + kTile && i < row_end; ++i) {
        const double* column = a + i * n;
        for (std::size_t j = std::max(i, row_block); j < row_end; ++j) {
          if (!pair_passes(column[j], a[j * n + i])) return false;
        }
      }
    }
    return true;
  };
  if (!team.team) {
    for (std::size_t row_block = 0; row_block < n; row_block += kTile) {
      if (row_block > 0) poll_interrupt();
      if (!block_passes(row_block)) return false;
    }
    return true;
  }
  std::atomic<bool> failed{false};
  share(team, (n + kTile - 1) / kTile, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t block = begin; block < end; ++block) {
      if (failed.load(std::memory_order_relaxed)) return;
      if (!block_passes(block * kTile)) failed.store(true, std::memory_order_relaxed);
    }
  });
  return !failed.load();
}

// The first column of the packed upper triangle that get() returns instead
// of the matrix, or 0 when the option is unset: the store file is written
// from these pieces, in its own order, without the members' whole matrix.
std::size_t upper_from_option() {
  SEXP value = Rf_GetOption1(Rf_install("kinwise.store_upper_from"));
  if ((TYPEOF(value) != INTSXP && TYPEOF(value) != REALSXP) || Rf_length(value) != 1) {
    return 0;
  }
  const double from = Rf_asReal(value);
  return from >= 1 ? static_cast<std::size_t>(from) : 0;
}

}  // namespace

// Columns from - 1 to n - 1 of the slots' matrix, rows 0 to j of column j,
// one after the other. Attribute "mirrored" is FALSE when an entry differs
// from its mirror image (a store restored from a nearly symmetric matrix).
// The columns are filled in tiles, so that the mirror images are read from
// a few columns at a time.
SEXP RelStore::get_upper(const std::vector<int>& index, std::size_t from) const {
  const std::size_t n = index.size();
  const std::size_t first = std::min(from, n + 1) - 1;
  const auto before = [](std::size_t j) { return j * (j + 1) / 2; };
  Rcpp::NumericVector result(Rcpp::no_init(
      static_cast<R_xlen_t>(before(n) - before(first))));
  double* out = result.begin();
  const double* rel = rel_.data();
  constexpr std::size_t kTile = 64;
  bool mirrored = true;
  for (std::size_t column_block = first; column_block < n; column_block += kTile) {
    const std::size_t column_end = std::min(n, column_block + kTile);
    for (std::size_t row_block = 0; row_block < column_end; row_block += kTile) {
      for (std::size_t c = column_block; c < column_end; ++c) {
        const double* column = rel + offset(0, index[c]);
        double* target = out + (before(c) - before(first));
        const std::size_t row_end = std::min(c + 1, row_block + kTile);
        for (std::size_t r = row_block; r < row_end; ++r) {
          const double a = column[index[r]];
          const double b = rel[offset(index[c], index[r])];
          target[r] = a;
          mirrored = mirrored && (a == b || (std::isnan(a) && std::isnan(b)));
        }
      }
    }
  }
  result.attr("mirrored") = mirrored;
  return result;
}

SEXP RelStore::get(Rcpp::IntegerVector slots, int metric) {
  const R_xlen_t length = slots.size();
  std::vector<int> index;
  index.reserve(length);
  for (R_xlen_t k = 0; k < length; ++k) {
    const int v = slots[k];
    if (v == NA_INTEGER) Rcpp::stop("invalid or removed slot: NA");
    if (!is_member(v)) invalid_slot(v);
    index.push_back(v - 1);
  }
  if (length > std::numeric_limits<int>::max()) {
    Rcpp::stop("slots is too long for one matrix");
  }
  const std::size_t upper_from = upper_from_option();
  if (upper_from > 0) {
    if (metric != 0) Rcpp::stop("the packed upper triangle holds relationships only");
    return get_upper(index, upper_from);
  }
  const int n = static_cast<int>(length);
  Rcpp::NumericMatrix result(allocate_matrix(REALSXP, n, n));
  double* out = result.begin();
  const std::size_t size = static_cast<std::size_t>(n);
  advise_huge_pages(out, size * size * sizeof(double));
  const auto gather = [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      const double* column = rel_.data() + offset(0, index[c]);
      double* target = out + c * size;
      for (std::size_t r = 0; r < size; ++r) target[r] = column[index[r]];
    }
  };
  const StoreTeam team(size);
  run_columns(team, size, size, gather);
  apply_metric(out, n, metric);
  return result;
}

Rcpp::IntegerVector RelStore::restore(Rcpp::NumericMatrix A) {
  const int n = A.nrow();
  if (A.ncol() != n) Rcpp::stop("A must be a square matrix");
  if (static_cast<R_xlen_t>(free_slots_.size()) != capacity_) {
    Rcpp::stop("restore() requires an empty store");
  }
  const std::size_t size = static_cast<std::size_t>(n);
  const double* a = A.begin();
  const StoreTeam team(size);
  // The tiled pass finds whether any pair fails; only then is the matrix
  // walked in the order that decides which message is given.
  if (!restorable(a, size, team)) {
    const std::size_t step = columns_per_poll(size);
    for (std::size_t j = 0; j < size; ++j) {
      if (j > 0 && j % step == 0) poll_interrupt();
      for (std::size_t i = 0; i <= j; ++i) check_pair(a[i * size + j], a[j * size + i]);
    }
  }

  Rcpp::IntegerVector result(allocate_vector(INTSXP, n));
  std::fill(result.begin(), result.end(), 0);
  Undo undo = start_undo(n);
  try {
    if (capacity_ < n) grow(n, &undo);
    for (std::size_t k = 0; k < size; ++k) result[k] = take_slot(undo) + 1;
    const std::vector<int>& slot = undo.taken;
    const auto fill = [&](std::size_t begin, std::size_t end) {
      for (std::size_t j = begin; j < end; ++j) {
        double* column = rel_.data() + offset(0, slot[j]);
        const double* source = a + j * size;
        for (std::size_t k = 0; k < size; ++k) column[slot[k]] = source[k];
      }
    };
    run_columns(team, size, size, fill);
  } catch (...) {
    roll_back(undo);
    throw;
  }
  return result;
}

void RelStore::copy_from(SEXP other) {
  if (TYPEOF(other) != EXTPTRSXP) {
    Rcpp::stop("Expecting an external pointer: [type=%s].",
               Rf_type2char(TYPEOF(other)));
  }
  const void* address = R_ExternalPtrAddr(other);
  if (address == this) return;
  if (address == nullptr) Rcpp::stop("external pointer is not valid");
  if (live_stores().count(static_cast<const RelStore*>(address)) == 0) {
    Rcpp::stop("other does not point to a live RelStore");
  }
  const RelStore& source = *static_cast<const RelStore*>(address);

  // Copy everything first, so that a failed allocation or an interrupt
  // changes nothing; the matrix a piece at a time, so that it can be
  // interrupted.
  const std::size_t side = static_cast<std::size_t>(source.capacity_);
  SlotMatrix rel;
  std::vector<unsigned char> occupied;
  std::vector<int> free_slots;
  std::vector<std::uint64_t> gone_keys;
  std::unordered_set<std::string> gone_names;
  try {
    rel.reserve(source.rel_.size());
    occupied = source.occupied_;
    free_slots = source.free_slots_;
    gone_keys = source.gone_keys_;
    gone_names = source.gone_names_;
  } catch (const std::bad_alloc&) {
    allocation_failed(side, "to copy the store", "the store is unchanged");
  }
  for (std::size_t first = 0; first < source.rel_.size(); first += kPollEntries) {
    if (first > 0) poll_interrupt();
    const std::size_t last = std::min(source.rel_.size(), first + kPollEntries);
    rel.insert(rel.end(), source.rel_.begin() + first, source.rel_.begin() + last);
  }

  capacity_ = source.capacity_;
  rel_.swap(rel);
  occupied_.swap(occupied);
  free_slots_.swap(free_slots);
  remember_ = source.remember_;
  gone_keys_.swap(gone_keys);
  gone_key_count_ = source.gone_key_count_;
  gone_names_.swap(gone_names);
  extent_ = source.extent_;
}
