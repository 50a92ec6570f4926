// The first offspring of each distinct pair of parents, found by workers
// that each keep a map of their own share of the pair keys.
#include "inbreeding_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "workers.h"
#include "exact_float.h"

namespace kinwise {

namespace {

// Open-addressing map from a non-negative pair key to the first individual,
// in parents-first order, with that pair of parents.
class PairCache {
 public:
  explicit PairCache(std::size_t expected) {
    std::size_t cells = 64;
    while (cells < 2 * expected) cells <<= 1;
    keys_.assign(cells, kEmpty);
    values_.resize(cells);
  }

  // Returns the slot of key; *found tells whether it is occupied.
  std::size_t find(std::int64_t key, bool* found) const {
    const std::size_t mask = keys_.size() - 1;
    std::size_t cell = hash(key) & mask;
    while (keys_[cell] != kEmpty) {
      if (keys_[cell] == key) {
        *found = true;
        return cell;
      }
      cell = (cell + 1) & mask;
    }
    *found = false;
    return cell;
  }

  int value(std::size_t cell) const { return values_[cell]; }

  // Which of `parts` workers keeps `key`: by bits of the hash that the
  // table's own position does not use.
  static std::size_t part(std::int64_t key, std::size_t parts) {
    return parts == 1 ? 0 : (hash(key) >> 40) % parts;
  }

  // Asks for the cache lines that find(key) will read first.
  void prefetch_key(std::int64_t key) const {
#if defined(__GNUC__)
    const std::size_t cell = hash(key) & (keys_.size() - 1);
    __builtin_prefetch(&keys_[cell]);
    __builtin_prefetch(&values_[cell]);
#else
    (void)key;
#endif
  }

  // Stores a key that find() has just reported missing at `cell`.
  void insert_at(std::size_t cell, std::int64_t key, int value) {
    if (2 * (count_ + 1) > keys_.size()) {
      insert(key, value);
      return;
    }
    keys_[cell] = key;
    values_[cell] = value;
    ++count_;
  }

  void insert(std::int64_t key, int value) {
    if (2 * (count_ + 1) > keys_.size()) rehash();
    bool found = false;
    const std::size_t cell = find(key, &found);
    keys_[cell] = key;
    values_[cell] = value;
    if (!found) ++count_;
  }

 private:
  static constexpr std::int64_t kEmpty = -1;

  static std::size_t hash(std::int64_t key) {
    std::uint64_t h = static_cast<std::uint64_t>(key);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }

  void rehash() {
    std::vector<std::int64_t> old_keys(keys_.size() * 2, kEmpty);
    std::vector<int> old_values(values_.size() * 2);
    old_keys.swap(keys_);
    old_values.swap(values_);
    count_ = 0;
    for (std::size_t k = 0; k < old_keys.size(); ++k) {
      if (old_keys[k] != kEmpty) insert(old_keys[k], old_values[k]);
    }
  }

  std::vector<std::int64_t> keys_;
  std::vector<int> values_;
  std::size_t count_ = 0;
};

}  // namespace

std::vector<int> first_of_pair(const std::vector<int>& dam, const std::vector<int>& sire,
                               WorkerTeam& team) {
  const std::size_t n = dam.size();
  std::vector<int> first(n, -1);
  const std::size_t parts = static_cast<std::size_t>(team.size());
  std::vector<PairCache> caches;
  caches.reserve(parts);
  for (std::size_t p = 0; p < parts; ++p) caches.emplace_back(n / parts + 1);
  const std::int64_t stride = static_cast<std::int64_t>(n);
  team.run(parts, 1, [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part) {
      PairCache& cache = caches[part];
      auto key_of = [&](std::size_t k) {
        const int m = dam[k];
        const int d = sire[k];
        return m < 0 || d < 0 ? std::int64_t(-1)
                              : static_cast<std::int64_t>(std::min(m, d)) * stride + std::max(m, d);
      };
      constexpr std::size_t kAhead = 16;  // lookups overlap their cache misses
      for (std::size_t k = 0; k < n; ++k) {
        if (k + kAhead < n) {
          const std::int64_t ahead = key_of(k + kAhead);
          if (ahead >= 0 && PairCache::part(ahead, parts) == part) cache.prefetch_key(ahead);
        }
        const std::int64_t key = key_of(k);
        if (key < 0 || PairCache::part(key, parts) != part) continue;
        bool found = false;
        const std::size_t cell = cache.find(key, &found);
        if (found) {
          first[k] = cache.value(cell);
        } else {
          cache.insert_at(cell, key, static_cast<int>(k));
          first[k] = static_cast<int>(k);
        }
      }
    }
  });
  return first;
}

}  // namespace kinwise
