#include "relstore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "pedigree.h"
#include "exact_float.h"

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

// Whether every pair of an n x n matrix passes, visiting it in tiles.
bool restorable(const double* a, std::size_t n) {
  constexpr std::size_t kTile = 64;
  for (std::size_t row_block = 0; row_block < n; row_block += kTile) {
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
  }
  return true;
}

[[noreturn]] void invalid_slot(int value) {
  Rcpp::stop("invalid or removed slot: %d", value);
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
  rel_.assign(size * size, 0.0);
  occupied_.assign(size, 0);
  free_slots_.resize(size);
  for (int k = 0; k < capacity; ++k) free_slots_[k] = capacity - 1 - k;
  capacity_ = capacity;
  live_stores().insert(this);
}

RelStore::~RelStore() { live_stores().erase(this); }

bool RelStore::is_member(int slot_number) const {
  return slot_number >= 1 && slot_number <= capacity_ &&
         occupied_[slot_number - 1] == 1;
}

int RelStore::take_slot() {
  const int slot = free_slots_.back();
  free_slots_.pop_back();
  occupied_[slot] = 1;
  if (slot >= extent_) extent_ = slot + 1;
  return slot;
}

void RelStore::grow(R_xlen_t n) {
  const double target = static_cast<double>(size()) + static_cast<double>(n);
  const double floor = 1.5 * capacity_ + 1;
  const double wanted = std::max(target, floor);
  if (wanted > 2147483647.0) Rcpp::stop("the store cannot grow any further");
  const int new_capacity = static_cast<int>(wanted);
  const std::size_t new_size = static_cast<std::size_t>(new_capacity);

  SlotMatrix new_rel(new_size * new_size, 0.0);
  std::vector<int> new_free;
  new_free.reserve(new_size - size());
  for (int slot = new_capacity - 1; slot >= capacity_; --slot) {
    new_free.push_back(slot);
  }
  new_free.insert(new_free.end(), free_slots_.begin(), free_slots_.end());
  occupied_.reserve(new_size);

  const std::size_t old_size = static_cast<std::size_t>(capacity_);
  const std::size_t extent = static_cast<std::size_t>(extent_);
  for (std::size_t c = 0; c < extent; ++c) {
    std::copy(rel_.begin() + c * old_size, rel_.begin() + c * old_size + extent,
              new_rel.begin() + c * new_size);
  }
  rel_.swap(new_rel);
  free_slots_.swap(new_free);
  occupied_.resize(new_size, 0);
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
  Rcpp::IntegerVector result(n);
  if (static_cast<R_xlen_t>(free_slots_.size()) < n) grow(n);

  constexpr R_xlen_t kChunk = 128;
  for (R_xlen_t first = 0; first < n; first += kChunk) {
    const R_xlen_t last = std::min(n, first + kChunk);
    std::vector<Newcomer> chunk;
    chunk.reserve(last - first);
    for (R_xlen_t i = first; i < last; ++i) {
      const int m = mom[i] == NA_INTEGER ? -1 : mom[i] - 1;
      const int d = dad[i] == NA_INTEGER ? -1 : dad[i] - 1;
      const int e = take_slot();
      result[i] = e + 1;
      chunk.push_back({e, extent_});
      fill_column(e, m, d, chunk);
    }
    mirror_columns(chunk);
  }
  return result;
}

// Column e of a newcomer with dam m and sire d (-1 when unknown), over the
// rows below extent_. The rows of the chunk's earlier newcomers are not
// mirrored yet, so their entries are read from the newcomers' columns.
void RelStore::fill_column(int e, int m, int d,
                           const std::vector<Newcomer>& chunk) {
  const std::size_t extent = static_cast<std::size_t>(extent_);
  double* column = rel_.data() + offset(0, e);
  if (m >= 0 && d >= 0) {
    const double* column_m = rel_.data() + offset(0, m);
    const double* column_d = rel_.data() + offset(0, d);
    for (std::size_t r = 0; r < extent; ++r) {
      column[r] = (column_m[r] + column_d[r]) * 0.5;
    }
    for (std::size_t k = 0; k + 1 < chunk.size(); ++k) {
      const int earlier = chunk[k].slot;
      column[earlier] = (rel_[offset(m, earlier)] + rel_[offset(d, earlier)]) * 0.5;
    }
  } else if (m >= 0 || d >= 0) {
    const int p = m >= 0 ? m : d;
    const double* column_p = rel_.data() + offset(0, p);
    for (std::size_t r = 0; r < extent; ++r) column[r] = column_p[r] * 0.5;
    for (std::size_t k = 0; k + 1 < chunk.size(); ++k) {
      const int earlier = chunk[k].slot;
      column[earlier] = rel_[offset(p, earlier)] * 0.5;
    }
  }
  column[e] = (m >= 0 && d >= 0) ? 1 + 0.5 * rel_[offset(m, d)] : 1;
}

// Copies the chunk's columns into their rows, a column of the matrix at a
// time rather than a strided row per newcomer. A newcomer's row takes its
// column below the extent it saw; between two newcomers of the chunk, the
// later one's column holds the final value.
void RelStore::mirror_columns(const std::vector<Newcomer>& chunk) {
  const std::size_t count = chunk.size();
  std::vector<double> pairs(count * count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      pairs[i * count + k] = rel_[offset(chunk[k].slot, chunk[i].slot)];
    }
  }
  int widest = 0;
  for (const Newcomer& newcomer : chunk) widest = std::max(widest, newcomer.extent);
  for (int c = 0; c < widest; ++c) {
    double* column = rel_.data() + offset(0, c);
    for (const Newcomer& newcomer : chunk) {
      if (c < newcomer.extent) {
        column[newcomer.slot] = rel_[offset(c, newcomer.slot)];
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

  // Zero the columns, then the rows a column at a time.
  const std::size_t extent = static_cast<std::size_t>(extent_);
  for (const int s : leaving) {
    std::fill_n(rel_.begin() + offset(0, s), extent, 0.0);
    occupied_[s] = 0;
    free_slots_.push_back(s);
  }
  std::vector<int> rows(leaving);
  std::sort(rows.begin(), rows.end());
  for (std::size_t c = 0; c < extent; ++c) {
    double* column = rel_.data() + c * static_cast<std::size_t>(capacity_);
    for (const int s : rows) column[s] = 0.0;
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
  for (std::size_t c = 0; c < size; ++c) {
    const double* column = rel_.data() + offset(0, index[c]);
    double* target = out + c * size;
    for (std::size_t r = 0; r < size; ++r) target[r] = column[index[r]];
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
  // The tiled pass finds whether any pair fails; only then is the matrix
  // walked in the order that decides which message is given.
  if (!restorable(a, size)) {
    for (std::size_t j = 0; j < size; ++j) {
      for (std::size_t i = 0; i <= j; ++i) check_pair(a[i * size + j], a[j * size + i]);
    }
  }
  if (capacity_ < n) grow(n);

  Rcpp::IntegerVector result(n);
  std::vector<int> slot(size);
  for (std::size_t k = 0; k < size; ++k) {
    slot[k] = take_slot();
    result[k] = slot[k] + 1;
  }
  for (std::size_t j = 0; j < size; ++j) {
    double* column = rel_.data() + offset(0, slot[j]);
    const double* source = a + j * size;
    for (std::size_t k = 0; k < size; ++k) column[slot[k]] = source[k];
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

  // Copy everything first, so that a failed allocation changes nothing.
  SlotMatrix rel(source.rel_);
  std::vector<unsigned char> occupied(source.occupied_);
  std::vector<int> free_slots(source.free_slots_);
  std::vector<std::uint64_t> gone_keys(source.gone_keys_);
  std::unordered_set<std::string> gone_names(source.gone_names_);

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
  const Rbyte* bytes = RAW(record);
  const R_xlen_t groups = XLENGTH(record) / 8;
  for (R_xlen_t g = 0; g < groups; ++g) {
    std::uint64_t key = 0;
    for (int b = 0; b < 8; ++b) {
      key |= static_cast<std::uint64_t>(bytes[8 * g + b]) << (8 * b);
    }
    if (key == 0) Rcpp::stop("invalid list of removed individuals");
    insert(key);
  }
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
  if (n > static_cast<R_xlen_t>(free_slots_.size())) grow(n);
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
