/*
 * Turns R's one-based parent vectors into zero-based indices with -1 for an unknown parent,
 * renumbers them so that parents precede offspring, and rescales a square matrix in place. The
 * sort indexes its arrays by parent without range checks, so it relies on the bounds enforced on
 * reading.
 */
#include "pedigree.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "exact_float.h"

ParentIndices read_pedigree(const Rcpp::IntegerVector& mom,
                            const Rcpp::IntegerVector& dad) {
  const R_xlen_t length = mom.size();
  if (dad.size() != length) {
    Rcpp::stop("mom and dad must have the same length");
  }
  if (length > std::numeric_limits<int>::max()) {
    Rcpp::stop("pedigree has too many individuals (at most 2147483647)");
  }
  const int n = static_cast<int>(length);
  ParentIndices parents;
  parents.mom.resize(n);
  parents.dad.resize(n);
  const int* mom_in = mom.begin();
  const int* dad_in = dad.begin();
  for (int i = 0; i < n; ++i) {
    // NA is tested first because it is the smallest int, and subtracting 1 would overflow. An
    // input of 0 also becomes -1, unknown; with n = 5, inputs 6 and -1 are rejected.
    const int m = mom_in[i] == NA_INTEGER ? -1 : mom_in[i] - 1;
    const int d = dad_in[i] == NA_INTEGER ? -1 : dad_in[i] - 1;
    parents.mom[i] = m;
    parents.dad[i] = d;
    if (m >= n || d >= n || m < -1 || d < -1) {
      Rcpp::stop("parent index out of range");
    }
  }
  return parents;
}

// Returns 1 if the order already holds, leaving `position` untouched; otherwise 0, with both
// vectors renumbered and `position` mapping old index to new.
int parents_first(std::vector<int>& mom, std::vector<int>& dad,
                  std::vector<int>& position) {
  const int n = static_cast<int>(mom.size());
  if (n <= 0) return 1;

  bool ordered = true;
  for (int i = 0; i < n; ++i) {
    if (mom[i] >= i || dad[i] >= i) {
      ordered = false;
      break;
    }
  }
  if (ordered) return 1;

  // Offspring of every parent in one flat array, sliced by a running sum.
  std::vector<int> pending(n, 0);
  // Counts go one slot late, so after the running sum parent p's offspring lie at start[p] ..
  // start[p + 1] - 1. Counts 0, 1, 1 give start = 0, 0, 1, 2.
  std::vector<std::size_t> start(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i) {
    if (mom[i] >= 0) {
      ++pending[i];
      ++start[static_cast<std::size_t>(mom[i]) + 1];
    }
    if (dad[i] >= 0) {
      ++pending[i];
      ++start[static_cast<std::size_t>(dad[i]) + 1];
    }
  }
  for (int k = 1; k <= n; ++k) start[k] += start[k - 1];

  std::vector<int> offspring(start[n]);
  std::vector<std::size_t> cursor(start.begin(), start.end() - 1);
  for (int i = 0; i < n; ++i) {
    if (mom[i] >= 0) offspring[cursor[mom[i]]++] = i;
    if (dad[i] >= 0) offspring[cursor[dad[i]]++] = i;
  }
  std::vector<std::size_t>().swap(cursor);

  std::vector<int> queue;
  queue.reserve(n);
  for (int i = 0; i < n; ++i) {
    if (pending[i] == 0) queue.push_back(i);
  }
  if (queue.empty()) {
    Rcpp::stop("Impossible pedigree: someone is their own ancestor");
  }
  // The queue grows while it is read; a child joins once its last known parent is taken. One
  // parent in both roles counts twice and is decremented twice.
  for (std::size_t read = 0; read < queue.size(); ++read) {
    const int parent = queue[read];
    for (std::size_t k = start[parent]; k < start[parent + 1]; ++k) {
      const int child = offspring[k];
      if (--pending[child] == 0) queue.push_back(child);
    }
  }
  // Individuals on a cycle, and their descendants, never reach zero pending parents.
  if (queue.size() < static_cast<std::size_t>(n)) {
    Rcpp::stop("Impossible pedigree: someone is their own ancestor");
  }

  position.resize(n);
  for (int k = 0; k < n; ++k) position[queue[k]] = k;

  std::vector<int> new_mom(n);
  std::vector<int> new_dad(n);
  for (int k = 0; k < n; ++k) {
    const int m = mom[queue[k]];
    const int d = dad[queue[k]];
    new_mom[k] = m < 0 ? -1 : position[m];
    new_dad[k] = d < 0 ? -1 : position[d];
  }
  mom.swap(new_mom);
  dad.swap(new_dad);
  return 0;
}

void apply_metric(double* data, int n, int metric) {
  if (metric == 0 || n == 0) return;
  const std::size_t size = static_cast<std::size_t>(n);
  if (metric == 1) {
    const std::size_t count = size * size;
    for (std::size_t k = 0; k < count; ++k) data[k] *= 0.5;
    return;
  }
  if (metric != 2 && metric != 3) return;

  // Diagonals are saved first, as the loop below overwrites them. With diagonals 1 and 4 and
  // off-diagonals 1, metric 2 gives 0.5 twice; metric 3 scales by row, giving 1 and 0.25.
  std::vector<double> scale(size);
  for (std::size_t k = 0; k < size; ++k) {
    const double diagonal = data[k * size + k];
    scale[k] = metric == 2 ? 1.0 / std::sqrt(diagonal) : 1.0 / diagonal;
  }
  for (std::size_t c = 0; c < size; ++c) {
    double* column = data + c * size;
    if (metric == 2) {
      const double scale_c = scale[c];
      for (std::size_t k = 0; k < size; ++k) {
        column[k] = (scale[k] * scale_c) * column[k];
      }
    } else {
      for (std::size_t k = 0; k < size; ++k) column[k] = column[k] * scale[k];
    }
    column[c] = 1.0;
  }
}
