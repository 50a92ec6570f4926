// Leaving the store: remove, and the set of identities that left, which
// prepare checks newcomers against.
#include "relstore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "exact_float.h"
#include "relstore_internal.h"

using namespace kinwise::store_internal;

namespace {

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
