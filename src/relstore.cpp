#include "relstore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "pedigree.h"
#include "exact_float.h"
#include "threads.h"

namespace {

// Addresses of the stores alive in this process, so that a pointer handed
// to copy_from is dereferenced only when it names one of them.
std::unordered_set<const RelStore*>& live_stores() {
  static std::unordered_set<const RelStore*> stores;
  return stores;
}

// An identity's UTF-8 text. R refuses to translate "bytes" strings with an
// error that would jump over the destructors of the caller's locals, so the
// same refusal is raised here as an exception instead.
const char* utf8_text(SEXP text) {
  if (Rf_getCharCE(text) == CE_BYTES) {
    Rcpp::stop("translating strings with \"bytes\" encoding is not allowed");
  }
  return Rf_translateCharUTF8(text);
}

std::vector<std::string> utf8_texts(const Rcpp::CharacterVector& ids) {
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (R_xlen_t k = 0; k < ids.size(); ++k) {
    texts.emplace_back(utf8_text(STRING_ELT(ids, k)));
  }
  return texts;
}

// Long loops poll for an interrupt about every this many matrix entries,
// between pieces of work, so that work too small to split is never
// polled. Rcpp's check throws a C++ exception, so the stack unwinds and
// the caller can put the store back before R sees the interrupt.
constexpr std::size_t kPollEntries = std::size_t(1) << 22;

void poll_interrupt() { Rcpp::checkUserInterrupt(); }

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

// Option kinwise.store_parallel_rows: the number of rows from which the
// store's long loops are shared among kinwise.threads threads; below it a
// call starts no thread. Tests lower it to reach the shared loops cheaply.
std::size_t parallel_rows() {
  constexpr std::size_t kDefault = 4096;
  SEXP value = Rf_GetOption1(Rf_install("kinwise.store_parallel_rows"));
  if (Rf_length(value) != 1) return kDefault;
  double rows = NA_REAL;
  if (TYPEOF(value) == INTSXP && INTEGER(value)[0] != NA_INTEGER) {
    rows = INTEGER(value)[0];
  } else if (TYPEOF(value) == REALSXP) {
    rows = REAL(value)[0];
  }
  return std::isfinite(rows) && rows >= 1 ? static_cast<std::size_t>(rows) : kDefault;
}

}  // namespace

// A team for a call whose loops span `rows` rows, or none when a single
// thread is set or the loops are too short to pay for starting threads.
// Pieces are no larger than the threshold, so that a lowered threshold
// also splits short loops.
// A team that does not poll never stops a call half way.
StoreTeam::StoreTeam(std::size_t rows, bool interruptible) : most(parallel_rows()) {
  const int threads = kinwise::thread_setting();
  if (threads >= 2 && rows >= most) {
    team = std::make_unique<kinwise::WorkerTeam>(
        threads, interruptible ? kinwise::r_interrupted : nullptr);
  }
}

namespace {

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

// Pieces handed to a thread: about this many matrix entries each.
constexpr std::size_t kShareEntries = std::size_t(1) << 16;

std::size_t columns_per_share(std::size_t rows) {
  return std::max<std::size_t>(1, kShareEntries / std::max<std::size_t>(1, rows));
}

[[noreturn]] void invalid_slot(int value) {
  Rcpp::stop("invalid or removed slot: %d", value);
}

// Columns of `rows` entries to handle between two polls.
std::size_t columns_per_poll(std::size_t rows) {
  return std::max<std::size_t>(1, kPollEntries / std::max<std::size_t>(1, rows));
}

double gigabytes(std::size_t side) {
  const double entries = static_cast<double>(side) * static_cast<double>(side);
  return entries * sizeof(double) / 1e9;
}

// A side x side matrix of zeros, zeroed a piece at a time so that the
// first touch of a large block can be interrupted. Throws std::bad_alloc or
// std::length_error when it cannot be had.
SlotMatrix zero_matrix(std::size_t side) {
  SlotMatrix matrix;
  if (side != 0 && side > matrix.max_size() / side) {
    throw std::length_error("slot matrix too large");
  }
  const std::size_t entries = side * side;
  matrix.reserve(entries);
  while (matrix.size() < entries) {
    if (!matrix.empty()) poll_interrupt();
    matrix.resize(std::min(entries, matrix.size() + kPollEntries), 0.0);
  }
  return matrix;
}

// The message of a failed allocation of a side x side matrix; `what` says
// what it was for and `after` what became of the store.
[[noreturn]] void allocation_failed(std::size_t side, const char* what,
                                    const char* after) {
  Rcpp::stop("cannot allocate %.1f GB %s; %s", gigabytes(side), what, after);
}

}  // namespace

std::uint64_t id_key(const char* text) {
  std::uint64_t h = 0x14650fb0739d0383ULL;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
       *p != 0; ++p) {
    h ^= *p;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h == 0 ? 1 : h;
}

RelStore::RelStore(int capacity, int remember)
    : capacity_(0), remember_(remember), gone_key_count_(0), extent_(0) {
  if (remember < 0 || remember > 2) Rcpp::stop("invalid `remember`");
  if (capacity < 1) Rcpp::stop("capacity must be at least 1");
  const std::size_t size = static_cast<std::size_t>(capacity);
  try {
    rel_ = zero_matrix(size);
    occupied_.assign(size, 0);
    free_slots_.resize(size);
  } catch (const std::bad_alloc&) {
    allocation_failed(size, ("for a store of capacity " + std::to_string(capacity)).c_str(),
                      "no store was created");
  } catch (const std::length_error&) {
    allocation_failed(size, ("for a store of capacity " + std::to_string(capacity)).c_str(),
                      "no store was created");
  }
  for (int k = 0; k < capacity; ++k) free_slots_[k] = capacity - 1 - k;
  capacity_ = capacity;
  live_stores().insert(this);
}

RelStore::~RelStore() { live_stores().erase(this); }

bool RelStore::is_member(int slot_number) const {
  return slot_number >= 1 && slot_number <= capacity_ &&
         occupied_[slot_number - 1] == 1;
}

RelStore::Undo RelStore::start_undo(R_xlen_t newcomers) const {
  Undo undo;
  undo.extent = extent_;
  undo.taken.reserve(static_cast<std::size_t>(newcomers));
  return undo;
}

// Takes the slot on top of the free stack. `undo.taken` was reserved for
// every newcomer, so this never allocates.
int RelStore::take_slot(Undo& undo) {
  const int slot = free_slots_.back();
  free_slots_.pop_back();
  undo.taken.push_back(slot);
  occupied_[slot] = 1;
  if (slot >= extent_) extent_ = slot + 1;
  return slot;
}

// Puts the store back as it was when `undo` was started. After growth the
// old fields are swapped back in; otherwise the taken slots are cleared and
// returned to the free stack in their old order. Newcomers write only
// their own rows and columns below extent_, so clearing those suffices.
void RelStore::roll_back(Undo& undo) noexcept {
  if (undo.grown) {
    capacity_ = undo.capacity;
    rel_.swap(undo.rel);
    occupied_.swap(undo.occupied);
    free_slots_.swap(undo.free_slots);
    extent_ = undo.extent;
    return;
  }
  const std::size_t extent = static_cast<std::size_t>(extent_);
  for (const int s : undo.taken) {
    std::fill_n(rel_.begin() + offset(0, s), extent, 0.0);
  }
  for (std::size_t c = 0; c < extent; ++c) {
    double* column = rel_.data() + c * static_cast<std::size_t>(capacity_);
    for (const int s : undo.taken) column[s] = 0.0;
  }
  for (auto s = undo.taken.rbegin(); s != undo.taken.rend(); ++s) {
    occupied_[*s] = 0;
    free_slots_.push_back(*s);
  }
  undo.taken.clear();
  extent_ = undo.extent;
}

// Everything is built aside and installed at the end, so a failure or an
// interrupt leaves the store as it was. With `undo`, the old fields are
// kept there, so that the calling operation can still go back.
void RelStore::grow(R_xlen_t n, Undo* undo) {
  const double target = static_cast<double>(size()) + static_cast<double>(n);
  const double floor = 1.5 * capacity_ + 1;
  const double wanted = std::max(target, floor);
  if (wanted > 2147483647.0) Rcpp::stop("the store cannot grow any further");
  const int new_capacity = static_cast<int>(wanted);
  const std::size_t new_size = static_cast<std::size_t>(new_capacity);

  SlotMatrix new_rel;
  std::vector<int> new_free;
  std::vector<unsigned char> new_occupied;
  try {
    new_rel = zero_matrix(new_size);
    new_free.reserve(new_size - size());
    new_occupied.reserve(new_size);
  } catch (const std::bad_alloc&) {
    allocation_failed(new_size,
                      ("to grow the store to capacity " + std::to_string(new_capacity)).c_str(),
                      "the store is unchanged");
  } catch (const std::length_error&) {
    allocation_failed(new_size,
                      ("to grow the store to capacity " + std::to_string(new_capacity)).c_str(),
                      "the store is unchanged");
  }
  for (int slot = new_capacity - 1; slot >= capacity_; --slot) {
    new_free.push_back(slot);
  }
  new_free.insert(new_free.end(), free_slots_.begin(), free_slots_.end());
  new_occupied.assign(occupied_.begin(), occupied_.end());
  new_occupied.resize(new_size, 0);

  const std::size_t old_size = static_cast<std::size_t>(capacity_);
  const std::size_t extent = static_cast<std::size_t>(extent_);
  const std::size_t step = columns_per_poll(extent);
  for (std::size_t c = 0; c < extent; ++c) {
    if (c > 0 && c % step == 0) poll_interrupt();
    std::copy(rel_.begin() + c * old_size, rel_.begin() + c * old_size + extent,
              new_rel.begin() + c * new_size);
  }
  rel_.swap(new_rel);
  free_slots_.swap(new_free);
  occupied_.swap(new_occupied);
  if (undo != nullptr && !undo->grown) {
    undo->grown = true;
    undo->capacity = capacity_;
    undo->rel.swap(new_rel);
    undo->occupied.swap(new_occupied);
    undo->free_slots.swap(new_free);
  }
  capacity_ = new_capacity;
}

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
// With a team, ranges of columns are shared out. Then a column that is one
// of the chunk's own is skipped: its entries in the chunk's rows are the
// pairs put back at the end, and skipping them means no thread writes an
// entry that another reads.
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
  if (team.team) {
    std::vector<unsigned char> own(static_cast<std::size_t>(widest), 0);
    for (const Newcomer& newcomer : chunk) own[newcomer.slot] = 1;
    double* rel = rel_.data();
    const std::size_t side = static_cast<std::size_t>(capacity_);
    share(team, static_cast<std::size_t>(widest), columns_per_share(count),
          [&](std::size_t begin, std::size_t end) {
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
          });
  } else {
    for (int c = 0; c < widest; ++c) {
      double* column = rel_.data() + offset(0, c);
      for (const Newcomer& newcomer : chunk) {
        if (c < newcomer.extent) {
          column[newcomer.slot] = rel_[offset(c, newcomer.slot)];
        }
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      const double value = pairs[i * count + k];
      rel_[offset(chunk[k].slot, chunk[i].slot)] = value;
      rel_[offset(chunk[i].slot, chunk[k].slot)] = value;
    }
  }
}

void RelStore::remove(Rcpp::IntegerVector slots, Rcpp::CharacterVector ids) {
  // A slot listed twice is refused here, before anything is released.
  std::vector<unsigned char> listed(static_cast<std::size_t>(capacity_), 0);
  std::vector<int> leaving;
  for (R_xlen_t k = 0; k < slots.size(); ++k) {
    const int v = slots[k];
    if (v == NA_INTEGER) continue;
    if (!is_member(v) || listed[v - 1]) invalid_slot(v);
    listed[v - 1] = 1;
    leaving.push_back(v - 1);
  }
  // Mode 0 records nothing, so the identities are not even read.
  const std::vector<std::string> texts =
      remember_ == 0 ? std::vector<std::string>() : utf8_texts(ids);

  // Zero the columns, then the rows a column at a time. Nothing here polls,
  // so that a removal is never left half done.
  const StoreTeam team(static_cast<std::size_t>(extent_), false);
  const std::size_t extent = static_cast<std::size_t>(extent_);
  for (const int s : leaving) {
    std::fill_n(rel_.begin() + offset(0, s), extent, 0.0);
    occupied_[s] = 0;
    free_slots_.push_back(s);
  }
  std::vector<int> rows(leaving);
  std::sort(rows.begin(), rows.end());
  const auto clear = [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      double* column = rel_.data() + c * static_cast<std::size_t>(capacity_);
      for (const int s : rows) column[s] = 0.0;
    }
  };
  if (team.team) {
    share(team, extent, columns_per_share(rows.size()), clear);
  } else {
    clear(0, extent);
  }
  while (extent_ > 0 && occupied_[extent_ - 1] == 0) --extent_;

  record(texts);
}

Rcpp::NumericMatrix RelStore::get(Rcpp::IntegerVector slots, int metric) {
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
  if (team.team) {
    share(team, size, columns_per_share(size), gather);
  } else {
    const std::size_t step = columns_per_poll(size);
    for (std::size_t c = 0; c < size; c += step) {
      if (c > 0) poll_interrupt();
      gather(c, std::min(size, c + step));
    }
  }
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
    if (team.team) {
      share(team, size, columns_per_share(size), fill);
    } else {
      const std::size_t step = columns_per_poll(size);
      for (std::size_t j = 0; j < size; j += step) {
        if (j > 0) poll_interrupt();
        fill(j, std::min(size, j + step));
      }
    }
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

void RelStore::insert(std::uint64_t key) {
  const std::uint64_t cells = gone_keys_.size();
  if (10 * (gone_key_count_ + 1) > 7 * cells) {
    std::vector<std::uint64_t> old_keys(cells == 0 ? 64 : 2 * cells, 0);
    old_keys.swap(gone_keys_);
    gone_key_count_ = 0;
    for (const std::uint64_t old_key : old_keys) {
      if (old_key != 0) insert(old_key);
    }
  }
  const std::size_t mask = gone_keys_.size() - 1;
  std::size_t cell = static_cast<std::size_t>(key) & mask;
  while (gone_keys_[cell] != 0) {
    if (gone_keys_[cell] == key) return;
    cell = (cell + 1) & mask;
  }
  gone_keys_[cell] = key;
  ++gone_key_count_;
}

bool RelStore::has_key(std::uint64_t key) const {
  if (gone_keys_.empty()) return false;
  const std::size_t mask = gone_keys_.size() - 1;
  std::size_t cell = static_cast<std::size_t>(key) & mask;
  while (gone_keys_[cell] != 0) {
    if (gone_keys_[cell] == key) return true;
    cell = (cell + 1) & mask;
  }
  return false;
}

void RelStore::mark_gone(Rcpp::CharacterVector ids) {
  if (remember_ == 0) return;
  record(utf8_texts(ids));
}

// Adds identities to the gone set as the record mode says.
void RelStore::record(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (remember_ == 1) {
      insert(id_key(text.c_str()));
    } else if (remember_ == 2) {
      gone_names_.insert(text);
    }
  }
}

SEXP RelStore::gone() {
  if (remember_ == 2) {
    Rcpp::CharacterVector names(gone_names_.size());
    R_xlen_t k = 0;
    for (const std::string& text : gone_names_) {
      names[k++] = Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()),
                                  CE_UTF8);
    }
    return names;
  }
  Rcpp::RawVector saved(static_cast<R_xlen_t>(8 * gone_key_count_));
  Rbyte* out = saved.begin();
  for (const std::uint64_t key : gone_keys_) {
    if (key == 0) continue;
    for (int b = 0; b < 8; ++b) *out++ = static_cast<Rbyte>(key >> (8 * b));
  }
  return saved;
}

void RelStore::load_gone(SEXP record) {
  if (remember_ == 2) {
    if (TYPEOF(record) != STRSXP) {
      Rcpp::stop("invalid list of removed individuals");
    }
    for (std::string& text : utf8_texts(Rcpp::CharacterVector(record))) {
      gone_names_.insert(std::move(text));
    }
    return;
  }
  if (TYPEOF(record) != RAWSXP || XLENGTH(record) % 8 != 0) {
    Rcpp::stop("invalid list of removed individuals");
  }
  // Every key is read and checked before the first one is added, so that
  // a refused record adds nothing.
  const Rbyte* bytes = RAW(record);
  const R_xlen_t groups = XLENGTH(record) / 8;
  std::vector<std::uint64_t> keys(static_cast<std::size_t>(groups));
  for (R_xlen_t g = 0; g < groups; ++g) {
    std::uint64_t key = 0;
    for (int b = 0; b < 8; ++b) {
      key |= static_cast<std::uint64_t>(bytes[8 * g + b]) << (8 * b);
    }
    if (key == 0) Rcpp::stop("invalid list of removed individuals");
    keys[g] = key;
  }
  for (const std::uint64_t key : keys) insert(key);
}

int RelStore::remember() { return remember_; }

void RelStore::prepare(Rcpp::CharacterVector ids) {
  const R_xlen_t n = ids.size();
  if (n == 0) return;
  if (gone_key_count_ != 0 || !gone_names_.empty()) {
    std::string listed;
    int found = 0;
    for (R_xlen_t k = 0; k < n && found < 5; ++k) {
      const char* text = utf8_text(STRING_ELT(ids, k));
      const bool is_gone = remember_ == 2 ? gone_names_.count(text) > 0
                                          : has_key(id_key(text));
      if (!is_gone) continue;
      if (found++ > 0) listed += ", ";
      listed += text;
    }
    if (found > 0) {
      Rcpp::stop(
          "some focal IDs were removed from the store earlier and cannot be "
          "added again: %s",
          listed);
    }
  }
  if (n > static_cast<R_xlen_t>(free_slots_.size())) grow(n, nullptr);
}

int RelStore::size() {
  return capacity_ - static_cast<int>(free_slots_.size());
}

int RelStore::capacity() { return capacity_; }

RCPP_MODULE(relstore) {
  Rcpp::class_<RelStore>("RelStore")
      .constructor<int, int>()
      .method("add",       &RelStore::add)
      .method("remove",    &RelStore::remove)
      .method("get",       &RelStore::get)
      .method("restore",   &RelStore::restore)
      .method("copy_from", &RelStore::copy_from)
      .method("mark_gone", &RelStore::mark_gone)
      .method("gone",      &RelStore::gone)
      .method("load_gone", &RelStore::load_gone)
      .method("remember",  &RelStore::remember)
      .method("prepare",   &RelStore::prepare)
      .method("size",      &RelStore::size)
      .method("capacity",  &RelStore::capacity);
}
