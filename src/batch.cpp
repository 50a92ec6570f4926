#include "batch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory.h"
#include "pedigree.h"
#include "exact_float.h"

namespace {

// Lets Ctrl-C end a long fill about every few million entries.
class InterruptPoller {
 public:
  void add_work(std::size_t entries) {
    work_ += entries;
    if (work_ >= kInterval) {
      work_ = 0;
      Rcpp::checkUserInterrupt();
    }
  }

 private:
  static constexpr std::size_t kInterval = std::size_t(1) << 23;
  std::size_t work_ = 0;
};

// Tabular method in parents-first order. Column i above the diagonal is
// (column m + column d) / 2; its mirror into row i is deferred and done a
// block of columns at a time, as a cache-friendly transpose. Until then,
// an entry (j, p) below the diagonal with j in the current block is read
// from its mirror (p, j), which holds the same value. Every entry of the
// matrix is written exactly once, so it needs no prior zeroing.
void fill_relationships(double* a, std::size_t n, const std::vector<int>& mom,
                        const std::vector<int>& dad) {
  constexpr std::size_t kBlock = 96;
  InterruptPoller poller;
  for (std::size_t block = 0; block < n; block += kBlock) {
    const std::size_t block_end = std::min(n, block + kBlock);
    for (std::size_t i = block; i < block_end; ++i) {
      double* column = a + i * n;
      const int m = mom[i];
      const int d = dad[i];
      if (m >= 0 && d >= 0) {
        const std::size_t um = static_cast<std::size_t>(m);
        const std::size_t ud = static_cast<std::size_t>(d);
        const double* column_m = a + um * n;
        const double* column_d = a + ud * n;
        for (std::size_t j = 0; j < block; ++j) {
          column[j] = (column_m[j] + column_d[j]) * 0.5;
        }
        for (std::size_t j = block; j < i; ++j) {
          const double from_m = j <= um ? column_m[j] : a[j * n + um];
          const double from_d = j <= ud ? column_d[j] : a[j * n + ud];
          column[j] = (from_m + from_d) * 0.5;
        }
        const std::size_t low = std::min(um, ud);
        const std::size_t high = std::max(um, ud);
        column[i] = 0.5 * a[high * n + low] + 1.0;
      } else if (m >= 0 || d >= 0) {
        const std::size_t up = static_cast<std::size_t>(m >= 0 ? m : d);
        const double* column_p = a + up * n;
        for (std::size_t j = 0; j < block; ++j) column[j] = column_p[j] * 0.5;
        for (std::size_t j = block; j < i; ++j) {
          column[j] = (j <= up ? column_p[j] : a[j * n + up]) * 0.5;
        }
        column[i] = 1.0;
      } else {
        std::fill(column, column + i, 0.0);
        column[i] = 1.0;
      }
    }
    // Mirror the block's columns into its rows: columns left of the block
    // first (each receives one contiguous run), then the block's own
    // lower triangle.
    for (std::size_t c = 0; c < block; ++c) {
      double* target = a + c * n;
      for (std::size_t r = block; r < block_end; ++r) target[r] = a[r * n + c];
    }
    for (std::size_t c = block; c < block_end; ++c) {
      double* target = a + c * n;
      for (std::size_t r = c + 1; r < block_end; ++r) target[r] = a[r * n + c];
    }
    poller.add_work((block_end - block) * block_end);
  }
}

// Puts rows and columns back in the caller's order, one scratch column at a
// time: entry (j, c) becomes the former entry (position[j], position[c]).
void to_callers_order(double* a, std::size_t n,
                      const std::vector<int>& position) {
  std::vector<double> scratch(n);
  for (std::size_t c = 0; c < n; ++c) {
    double* column = a + c * n;
    for (std::size_t j = 0; j < n; ++j) scratch[j] = column[position[j]];
    std::copy(scratch.begin(), scratch.end(), column);
  }
  std::vector<unsigned char> visited(n, 0);
  for (std::size_t s = 0; s < n; ++s) {
    if (visited[s]) continue;
    visited[s] = 1;
    if (static_cast<std::size_t>(position[s]) == s) continue;
    std::copy(a + s * n, a + (s + 1) * n, scratch.begin());
    std::size_t cur = s;
    for (;;) {
      const std::size_t next = position[cur];
      std::copy(a + next * n, a + (next + 1) * n, a + cur * n);
      visited[next] = 1;
      if (static_cast<std::size_t>(position[next]) == s) {
        std::copy(scratch.begin(), scratch.end(), a + next * n);
        break;
      }
      cur = next;
    }
  }
}

// Open-addressing map from a non-negative pair key to the inbreeding
// coefficient of that pair's offspring.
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

  double value(std::size_t cell) const { return values_[cell]; }

  void insert(std::int64_t key, double value) {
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
    std::vector<double> old_values(values_.size() * 2);
    old_keys.swap(keys_);
    old_values.swap(values_);
    count_ = 0;
    for (std::size_t k = 0; k < old_keys.size(); ++k) {
      if (old_keys[k] != kEmpty) insert(old_keys[k], old_values[k]);
    }
  }

  std::vector<std::int64_t> keys_;
  std::vector<double> values_;
  std::size_t count_ = 0;
};

inline void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

// Indices waiting in an ancestor traversal, taken largest first. A bitmap
// with summary levels; as every index queued lies below the one being
// visited, the next one is found by searching down from there, and the
// bits of visited indices are left in place until the traversal ends.
class AncestorQueue {
 public:
  explicit AncestorQueue(std::size_t n) {
    std::size_t bits = n == 0 ? 1 : n;
    std::size_t total = 0;
    do {
      const std::size_t words = (bits + 63) / 64;
      level_start_[levels_++] = total;
      total += words;
      bits = words;
    } while (bits > 1 || levels_ < 2);
    words_.assign(total, 0);
  }

  void push(std::size_t index) {
    std::uint64_t* words = words_.data();
    std::uint64_t& word = words[index >> 6];
    const bool was_empty = word == 0;
    word |= std::uint64_t(1) << (index & 63);
    if (!was_empty) return;
    // A word of the bottom level in use for the first time: the levels
    // above learn of it, and it is cleared when the traversal ends.
    touched_.push_back(index >> 6);
    index >>= 6;
    for (std::size_t level = 1; level < levels_; ++level) {
      std::uint64_t& summary = words[level_start_[level] + (index >> 6)];
      const bool summary_was_empty = summary == 0;
      summary |= std::uint64_t(1) << (index & 63);
      if (!summary_was_empty) return;
      index >>= 6;
    }
  }

  // The largest queued index below `limit`, or -1. Words wholly below the
  // limit hold no visited index, so their summary bits are exact. The two
  // bottom levels, where the next index nearly always lies, are read
  // without branching on which of them holds it.
  std::ptrdiff_t below(std::size_t limit) const {
    const std::uint64_t* bottom = words_.data();
    const std::uint64_t* summary = bottom + level_start_[1];
    const std::size_t word_index = limit >> 6;
    const std::size_t summary_index = word_index >> 6;
    const std::uint64_t word = bottom[word_index] & below_mask(limit);
    const std::uint64_t summary_word = summary[summary_index] & below_mask(word_index);
    if ((word | summary_word) == 0) return above_summaries(2, summary_index);
    const std::size_t from_summary = summary_index * 64 + highest_bit(summary_word | 1);
    const std::size_t in_summary = from_summary * 64 + highest_bit(bottom[from_summary] | 1);
    const std::size_t in_word = word_index * 64 + highest_bit(word | 1);
    return static_cast<std::ptrdiff_t>(word != 0 ? in_word : in_summary);
  }

  // Empties the queue after a traversal.
  void clear() {
    std::uint64_t* words = words_.data();
    for (std::size_t index : touched_) {
      words[index] = 0;
      for (std::size_t level = 1; level < levels_; ++level) {
        index >>= 6;
        words[level_start_[level] + index] = 0;
      }
    }
    touched_.clear();
  }

 private:
  static std::size_t highest_bit(std::uint64_t word) {
    return 63 - static_cast<std::size_t>(__builtin_clzll(word));
  }

  static std::uint64_t below_mask(std::size_t position) {
    return (std::uint64_t(1) << (position & 63)) - 1;
  }

  // The search of below() from `level` upwards, `position` being the
  // index of the word of the level beneath.
  std::ptrdiff_t above_summaries(std::size_t level, std::size_t position) const {
    const std::uint64_t* words = words_.data();
    for (; level < levels_; ++level) {
      const std::size_t word_index = position >> 6;
      const std::uint64_t word =
          words[level_start_[level] + word_index] & below_mask(position);
      if (word != 0) {
        std::size_t found = word_index * 64 + highest_bit(word);
        for (std::size_t lower = level; lower > 0; --lower) {
          found = found * 64 + highest_bit(words[level_start_[lower - 1] + found]);
        }
        return static_cast<std::ptrdiff_t>(found);
      }
      position = word_index;
    }
    return -1;
  }

  // 64^6 bits cover every index of a pedigree.
  static constexpr std::size_t kMaxLevels = 6;
  std::vector<std::uint64_t> words_;
  std::size_t level_start_[kMaxLevels] = {};
  std::size_t levels_ = 0;
  std::vector<std::size_t> touched_;
};

// What a traversal reads and writes of one ancestor, in one aligned 32-byte
// record, so that a visit touches a single cache line.
struct alignas(32) Ancestor {
  int dam;
  int sire;
  double sampling_variance;
  double weight;
  int queued;
};

// Sum of (w * w) * D over the ancestors of `start` (itself included), taken
// in decreasing order of index, w being the path weight from `start`.
// Leaves every weight and flag as it found them.
double ancestor_path_sum(std::size_t start, Ancestor* ancestors,
                         AncestorQueue& queue, std::size_t* visits) {
  ancestors[start].weight = 1.0;
  double sum = 0.0;
  std::ptrdiff_t next = static_cast<std::ptrdiff_t>(start);
  std::size_t count = 0;
  do {
    // The next index is the largest of those queued before this visit and
    // of the parents it queues, so the search need not wait for the pushes.
    std::ptrdiff_t following = queue.below(static_cast<std::size_t>(next));
    Ancestor& j = ancestors[next];
    const double w = j.weight;
    j.weight = 0.0;
    j.queued = 0;
    sum += (w * w) * j.sampling_variance;
    const int parents_of_j[2] = {j.dam, j.sire};
    for (const int p : parents_of_j) {
      if (p < 0) continue;
      Ancestor& parent = ancestors[p];
      parent.weight = w * 0.5 + parent.weight;
      if (!parent.queued) {
        parent.queued = 1;
        queue.push(static_cast<std::size_t>(p));
        // Its own parents are read when p is visited, much later.
        prefetch(&ancestors[parent.dam < 0 ? p : parent.dam]);
        prefetch(&ancestors[parent.sire < 0 ? p : parent.sire]);
      }
      following = std::max<std::ptrdiff_t>(following, p);
    }
    ++count;
    next = following;
  } while (next >= 0);
  queue.clear();
  *visits += count;
  return sum;
}

}  // namespace

Rcpp::NumericMatrix relatedness_cpp(Rcpp::IntegerVector mom,
                                    Rcpp::IntegerVector dad, int metric) {
  ParentIndices parents = read_pedigree(mom, dad);
  std::vector<int> position;
  const int in_order = parents_first(parents.mom, parents.dad, position);
  const int n = static_cast<int>(parents.mom.size());

  // Every entry is written by the fill, so the matrix starts uninitialised.
  Rcpp::NumericMatrix result(allocate_matrix(REALSXP, n, n));
  double* a = result.begin();
  advise_huge_pages(a, static_cast<std::size_t>(n) * n * sizeof(double));
  fill_relationships(a, n, parents.mom, parents.dad);
  if (in_order == 0) to_callers_order(a, n, position);
  apply_metric(a, n, metric);
  return result;
}

Rcpp::List precision_cpp(Rcpp::IntegerVector mom, Rcpp::IntegerVector dad) {
  ParentIndices parents = read_pedigree(mom, dad);
  const std::vector<int>& dam = parents.mom;
  const std::vector<int>& sire = parents.dad;
  std::vector<int> position;
  const int in_order = parents_first(parents.mom, parents.dad, position);
  const std::size_t n = dam.size();

  std::vector<int> origin(n);
  if (in_order == 1) {
    for (std::size_t k = 0; k < n; ++k) origin[k] = static_cast<int>(k);
  } else {
    for (std::size_t c = 0; c < n; ++c) origin[position[c]] = static_cast<int>(c);
  }
  std::vector<int>().swap(position);

  // Inbreeding by the ancestor paths of Meuwissen and Luo (1992), once for
  // every distinct pair of parents.
  std::vector<Ancestor> ancestors(n);
  for (std::size_t k = 0; k < n; ++k) ancestors[k] = {dam[k], sire[k], 1.0, 0.0, 0};
  std::vector<double> inbreeding(n, 0.0);
  AncestorQueue queue(n);
  PairCache pair_cache(n / 2);
  const std::int64_t stride = static_cast<std::int64_t>(n);
  InterruptPoller poller;

  for (std::size_t k = 0; k < n; ++k) {
    const int m = dam[k];
    const int d = sire[k];
    if (m < 0 && d < 0) continue;
    if (m < 0 || d < 0) {
      ancestors[k].sampling_variance = 0.75 - inbreeding[m >= 0 ? m : d] * 0.25;
      continue;
    }
    ancestors[k].sampling_variance = 0.5 - (inbreeding[m] + inbreeding[d]) * 0.25;
    const std::int64_t key =
        static_cast<std::int64_t>(std::min(m, d)) * stride + std::max(m, d);
    bool found = false;
    const std::size_t cell = pair_cache.find(key, &found);
    if (found) {
      inbreeding[k] = pair_cache.value(cell);
      continue;
    }
    std::size_t visits = 0;
    inbreeding[k] = ancestor_path_sum(k, ancestors.data(), queue, &visits) - 1.0;
    poller.add_work(visits * 16);
    pair_cache.insert(key, inbreeding[k]);
  }

  // Henderson's rules: each individual adds c c' / D for c = (1, -0.5, -0.5)
  // over itself and its known parents. The triplets are counted first and
  // written straight into the result's vectors.
  R_xlen_t count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const int known = (dam[k] >= 0) + (sire[k] >= 0 && sire[k] != dam[k]);
    count += known == 0 ? 1 : known == 1 ? 3 : 6;
  }
  Rcpp::IntegerVector i_out(allocate_vector(INTSXP, count));
  Rcpp::IntegerVector j_out(allocate_vector(INTSXP, count));
  Rcpp::NumericVector x_out(allocate_vector(REALSXP, count));
  int* row = i_out.begin();
  int* col = j_out.begin();
  double* value = x_out.begin();
  for (std::size_t k = 0; k < n; ++k) {
    const double r = 1.0 / ancestors[k].sampling_variance;
    int index[3] = {static_cast<int>(k), -1, -1};
    double coefficient[3] = {1.0, 0.0, 0.0};
    int pairs = 1;
    const int m = dam[k];
    const int d = sire[k];
    if (m >= 0) {
      index[pairs] = m;
      coefficient[pairs++] = m == d ? -1.0 : -0.5;
      if (d >= 0 && d != m) {
        index[pairs] = d;
        coefficient[pairs++] = -0.5;
      }
    } else if (d >= 0) {
      index[pairs] = d;
      coefficient[pairs++] = -0.5;
    }
    for (int x = 0; x < pairs; ++x) {
      for (int y = x; y < pairs; ++y) {
        const int u = origin[index[x]];
        const int v = origin[index[y]];
        *row++ = std::min(u, v) + 1;
        *col++ = std::max(u, v) + 1;
        *value++ = (coefficient[x] * r) * coefficient[y];
      }
    }
  }

  Rcpp::NumericVector f(allocate_vector(REALSXP, static_cast<R_xlen_t>(n)));
  for (std::size_t k = 0; k < n; ++k) f[origin[k]] = inbreeding[k];
  return Rcpp::List::create(Rcpp::Named("i") = i_out, Rcpp::Named("j") = j_out,
                            Rcpp::Named("x") = x_out, Rcpp::Named("f") = f);
}
