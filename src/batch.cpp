#include "batch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pedigree.h"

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

// Tabular method in parents-first order: column i above the diagonal from
// the parents' columns, then mirrored into row i.
void fill_relationships(double* a, std::size_t n, const std::vector<int>& mom,
                        const std::vector<int>& dad) {
  InterruptPoller poller;
  for (std::size_t i = 0; i < n; ++i) {
    double* column = a + i * n;
    const int m = mom[i];
    const int d = dad[i];
    if (m >= 0 && d >= 0) {
      const double* column_m = a + static_cast<std::size_t>(m) * n;
      const double* column_d = a + static_cast<std::size_t>(d) * n;
      for (std::size_t j = 0; j < i; ++j) {
        column[j] = (column_m[j] + column_d[j]) * 0.5;
      }
      column[i] = 0.5 * column_m[d] + 1.0;
    } else if (m >= 0 || d >= 0) {
      const double* column_p = a + static_cast<std::size_t>(m >= 0 ? m : d) * n;
      for (std::size_t j = 0; j < i; ++j) column[j] = column_p[j] * 0.5;
      column[i] = 1.0;
    } else {
      column[i] = 1.0;
      continue;
    }
    for (std::size_t j = 0; j < i; ++j) a[j * n + i] = column[j];
    poller.add_work(i);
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

}  // namespace

Rcpp::NumericMatrix relatedness_cpp(Rcpp::IntegerVector mom,
                                    Rcpp::IntegerVector dad, int metric) {
  ParentIndices parents = read_pedigree(mom, dad);
  std::vector<int> position;
  const int in_order = parents_first(parents.mom, parents.dad, position);
  const int n = static_cast<int>(parents.mom.size());

  Rcpp::NumericMatrix result(n, n);
  double* a = result.begin();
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
  std::vector<double> inbreeding(n, 0.0);
  std::vector<double> sampling_variance(n, 1.0);
  std::vector<double> weight(n, 0.0);
  std::vector<unsigned char> queued(n, 0);
  std::vector<int> heap;
  PairCache pair_cache(n / 2);
  const std::int64_t stride = static_cast<std::int64_t>(n);
  InterruptPoller poller;

  for (std::size_t k = 0; k < n; ++k) {
    const int m = dam[k];
    const int d = sire[k];
    if (m < 0 && d < 0) continue;
    if (m < 0 || d < 0) {
      sampling_variance[k] = 0.75 - inbreeding[m >= 0 ? m : d] * 0.25;
      continue;
    }
    sampling_variance[k] = 0.5 - (inbreeding[m] + inbreeding[d]) * 0.25;
    const std::int64_t key =
        static_cast<std::int64_t>(std::min(m, d)) * stride + std::max(m, d);
    bool found = false;
    const std::size_t cell = pair_cache.find(key, &found);
    if (found) {
      inbreeding[k] = pair_cache.value(cell);
      continue;
    }

    weight[k] = 1.0;
    heap.push_back(static_cast<int>(k));
    queued[k] = 1;
    double sum = 0.0;
    std::size_t visited = 0;
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end());
      const int j = heap.back();
      heap.pop_back();
      queued[j] = 0;
      const double w = weight[j];
      weight[j] = 0.0;
      sum += (w * w) * sampling_variance[j];
      const int parents_of_j[2] = {dam[j], sire[j]};
      for (const int p : parents_of_j) {
        if (p < 0) continue;
        weight[p] = w * 0.5 + weight[p];
        if (!queued[p]) {
          queued[p] = 1;
          heap.push_back(p);
          std::push_heap(heap.begin(), heap.end());
        }
      }
      ++visited;
    }
    inbreeding[k] = sum - 1.0;
    pair_cache.insert(key, inbreeding[k]);
    poller.add_work(visited * 16);
  }

  // Henderson's rules: each individual adds c c' / D for c = (1, -0.5, -0.5)
  // over itself and its known parents.
  std::vector<int> row;
  std::vector<int> col;
  std::vector<double> value;
  row.reserve(6 * n);
  col.reserve(6 * n);
  value.reserve(6 * n);
  for (std::size_t k = 0; k < n; ++k) {
    const double r = 1.0 / sampling_variance[k];
    int index[3] = {static_cast<int>(k), -1, -1};
    double coefficient[3] = {1.0, 0.0, 0.0};
    int count = 1;
    const int m = dam[k];
    const int d = sire[k];
    if (m >= 0) {
      index[count] = m;
      coefficient[count++] = m == d ? -1.0 : -0.5;
      if (d >= 0 && d != m) {
        index[count] = d;
        coefficient[count++] = -0.5;
      }
    } else if (d >= 0) {
      index[count] = d;
      coefficient[count++] = -0.5;
    }
    for (int x = 0; x < count; ++x) {
      for (int y = x; y < count; ++y) {
        const int u = origin[index[x]];
        const int v = origin[index[y]];
        row.push_back(std::min(u, v) + 1);
        col.push_back(std::max(u, v) + 1);
        value.push_back((coefficient[x] * r) * coefficient[y]);
      }
    }
  }

  Rcpp::NumericVector f(n);
  for (std::size_t k = 0; k < n; ++k) f[origin[k]] = inbreeding[k];
  Rcpp::IntegerVector i_out(row.begin(), row.end());
  Rcpp::IntegerVector j_out(col.begin(), col.end());
  Rcpp::NumericVector x_out(value.begin(), value.end());
  return Rcpp::List::create(Rcpp::Named("i") = i_out, Rcpp::Named("j") = j_out,
                            Rcpp::Named("x") = x_out, Rcpp::Named("f") = f);
}
