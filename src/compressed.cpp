// Henderson's entries to compressed columns: one stable counting sort by
// column, then a stable sort by row within each column, so that duplicates
// meet in their input order and are summed in that order. The diagonal is
// summed without sorting. No triplet array is formed, and the scratch
// arrays are not zero-filled since every element is written first.
#include "compressed.h"

#include <algorithm>

#include "henderson.h"

namespace kinwise {

namespace {

// Stable sort of one column's entries by row; columns are mostly short.
void sort_column(int* row, double* value, std::size_t length,
                 std::vector<std::size_t>& order, std::vector<int>& rows,
                 std::vector<double>& values) {
  // Parents-first pedigrees mostly give their columns already sorted.
  if (std::is_sorted(row, row + length)) return;
  if (length < 64) {
    for (std::size_t a = 1; a < length; ++a) {
      const int r = row[a];
      const double x = value[a];
      std::size_t b = a;
      for (; b > 0 && row[b - 1] > r; --b) {
        row[b] = row[b - 1];
        value[b] = value[b - 1];
      }
      row[b] = r;
      value[b] = x;
    }
    return;
  }
  order.resize(length);
  for (std::size_t a = 0; a < length; ++a) order[a] = a;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return row[a] < row[b]; });
  rows.assign(row, row + length);
  values.assign(value, value + length);
  for (std::size_t a = 0; a < length; ++a) {
    row[a] = rows[order[a]];
    value[a] = values[order[a]];
  }
}

}  // namespace

CompressedColumns upper_columns(const std::vector<int>& dam, const std::vector<int>& sire,
                                const std::vector<double>& sampling_variance,
                                const std::vector<int>& origin, bool mirrored) {
  const std::size_t size = dam.size();
  const int* from = origin.data();
  // Entries off the diagonal per column, counted at start[c + 1]; D = 1
  // stands in, as only the positions matter here.
  CompressedColumns out;
  out.start.assign(size + 1, 0);
  std::int64_t* start = out.start.data();
  for (std::size_t k = 0; k < size; ++k) {
    henderson_entries(k, dam[k], sire[k], 1.0, from, [&](int u, int v, double) {
      if (u != v) ++start[v + 1];
    });
  }
  for (std::size_t c = 0; c < size; ++c) start[c + 1] += start[c];
  const std::size_t off = static_cast<std::size_t>(start[size]);

  // Every individual brings its own diagonal entry, and the diagonal holds
  // about half of all entries: it is summed in place, in input order, and
  // only the entries off the diagonal are sorted. They go by column in
  // input order after room for the diagonals, so that the folded columns
  // can be written over them from the front. The scatter moves start[c] to
  // the end of column c; the shift afterwards puts it back.
  ScratchVector<double> diagonal(size);
  std::vector<char> seen(size, 0);
  out.row.resize(off + size);
  out.value.resize(off + size);
  {
    int* row = out.row.data() + size;
    double* value = out.value.data() + size;
    for (std::size_t k = 0; k < size; ++k) {
      henderson_entries(k, dam[k], sire[k], sampling_variance[k], from,
                        [&](int u, int v, double x) {
                          if (u == v) {
                            if (seen[u]) {
                              diagonal[u] += x;
                            } else {
                              diagonal[u] = x;
                              seen[u] = 1;
                            }
                          } else {
                            const std::int64_t at = start[v]++;
                            row[at] = u;
                            value[at] = x;
                          }
                        });
    }
    for (std::size_t c = size; c > 0; --c) start[c] = start[c - 1];
    start[0] = 0;
  }

  // Each column sorted by row; runs of one position are folded from their
  // first entry, and the column closes with its diagonal. The write
  // position stays behind the read position (it gains at most one entry
  // per column, and the room ahead is one per column). For both triangles,
  // each entry off the diagonal also counts in the column of its row.
  if (mirrored) out.mirrored_start.assign(size + 1, 0);
  std::int64_t* lower = mirrored ? out.mirrored_start.data() : nullptr;
  std::vector<std::size_t> order;
  std::vector<int> rows;
  std::vector<double> values;
  int* row = out.row.data();
  double* value = out.value.data();
  std::size_t kept = 0;
  std::size_t begin = size;
  for (std::size_t c = 0; c < size; ++c) {
    const std::size_t end = size + static_cast<std::size_t>(start[c + 1]);
    sort_column(row + begin, value + begin, end - begin, order, rows, values);
    const std::size_t first = kept;
    for (std::size_t e = begin; e < end; ++e) {
      const int r = row[e];
      const double x = value[e];
      if (kept > first && row[kept - 1] == r) {
        value[kept - 1] += x;
      } else {
        row[kept] = r;
        value[kept] = x;
        ++kept;
      }
    }
    if (lower != nullptr) {
      for (std::size_t e = first; e < kept; ++e) ++lower[row[e] + 1];
    }
    if (seen[c]) {
      row[kept] = static_cast<int>(c);
      value[kept] = diagonal[c];
      ++kept;
    }
    begin = end;
    start[c + 1] = static_cast<std::int64_t>(kept);
  }
  out.row.resize(kept);
  out.value.resize(kept);
  if (lower != nullptr) {
    for (std::size_t c = 0; c < size; ++c) {
      lower[c + 1] += lower[c] + (start[c + 1] - start[c]);
    }
  }
  return out;
}

void write_mirrored(const CompressedColumns& upper, int* row, double* value) {
  const std::size_t size = upper.start.size() - 1;
  const std::int64_t* start = upper.start.data();
  std::vector<std::int64_t> next(upper.mirrored_start.begin(), upper.mirrored_start.end() - 1);
  const int* upper_row = upper.row.data();
  const double* upper_value = upper.value.data();
  // The upper part of every column first (rows up to the diagonal) ...
  for (std::size_t c = 0; c < size; ++c) {
    const std::int64_t length = start[c + 1] - start[c];
    std::copy_n(upper_row + start[c], length, row + next[c]);
    std::copy_n(upper_value + start[c], length, value + next[c]);
    next[c] += length;
  }
  // ... then the rows below it, in increasing order as c increases.
  for (std::size_t c = 0; c < size; ++c) {
    for (std::int64_t e = start[c]; e < start[c + 1]; ++e) {
      const int r = upper_row[e];
      if (static_cast<std::size_t>(r) == c) continue;
      const std::int64_t at = next[r]++;
      row[at] = static_cast<int>(c);
      value[at] = upper_value[e];
    }
  }
}

}  // namespace kinwise
