// RelStore's core: construction, slots and growth, the size queries and
// the module declaration, plus the team a store call shares its loops on.
#include "relstore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "exact_float.h"
#include "threads.h"
#include "relstore_internal.h"

using namespace kinwise::store_internal;

namespace {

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

}  // namespace

namespace kinwise {
namespace store_internal {

std::unordered_set<const RelStore*>& live_stores() {
  static std::unordered_set<const RelStore*> stores;
  return stores;
}

[[noreturn]] void allocation_failed(std::size_t side, const char* what,
                                    const char* after) {
  Rcpp::stop("cannot allocate %.1f GB %s; %s", gigabytes(side), what, after);
}

}  // namespace store_internal
}  // namespace kinwise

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

int RelStore::remember() { return remember_; }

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
