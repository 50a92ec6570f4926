// Triplets to compressed columns: one stable counting sort by column, then
// a stable sort by row within each column, so that duplicates meet in
// their input order and are summed in that order. The diagonal is summed
// without sorting.
#include "compressed.h"

#include <algorithm>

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

CompressedColumns upper_columns(int n, const int* row, const int* column,
                                const double* value, std::size_t count) {
  const std::size_t size = static_cast<std::size_t>(n);
  // Every individual brings its own diagonal triplet, and the diagonal
  // holds about half of all triplets: it is summed in place, in input
  // order, and only the entries off the diagonal are sorted.
  std::vector<double> diagonal(size, 0.0);
  std::vector<char> seen(size, 0);
  std::vector<std::int64_t> column_start(size + 1, 0);
  for (std::size_t t = 0; t < count; ++t) {
    const int r = row[t];
    const int c = column[t];
    if (r == c) {
      double& sum = diagonal[r - 1];
      if (seen[r - 1]) {
        sum += value[t];
      } else {
        sum = value[t];
        seen[r - 1] = 1;
      }
    } else {
      ++column_start[c];
    }
  }
  for (std::size_t c = 0; c < size; ++c) column_start[c + 1] += column_start[c];
  const std::size_t off = static_cast<std::size_t>(column_start[size]);

  // By column in input order, stored after room for the diagonals so that
  // the folded columns can be written over them from the front.
  CompressedColumns out;
  out.row.resize(off + size);
  out.value.resize(off + size);
  {
    std::vector<std::int64_t> next(column_start.begin(), column_start.end() - 1);
    for (std::size_t t = 0; t < count; ++t) {
      if (row[t] == column[t]) continue;
      const std::size_t at = size + static_cast<std::size_t>(next[column[t] - 1]++);
      out.row[at] = row[t] - 1;
      out.value[at] = value[t];
    }
  }

  // Each column sorted by row; runs of one position are folded from their
  // first entry, and the column closes with its diagonal. The write
  // position stays behind the read position (it gains at most one entry
  // per column, and the room ahead is one per column).
  std::vector<std::size_t> order;
  std::vector<int> rows;
  std::vector<double> values;
  out.start.assign(size + 1, 0);
  std::size_t kept = 0;
  for (std::size_t c = 0; c < size; ++c) {
    const std::size_t begin = size + static_cast<std::size_t>(column_start[c]);
    const std::size_t end = size + static_cast<std::size_t>(column_start[c + 1]);
    sort_column(&out.row[begin], &out.value[begin], end - begin, order, rows, values);
    const std::size_t first = kept;
    for (std::size_t e = begin; e < end; ++e) {
      const int r = out.row[e];
      const double x = out.value[e];
      if (kept > first && out.row[kept - 1] == r) {
        out.value[kept - 1] += x;
      } else {
        out.row[kept] = r;
        out.value[kept] = x;
        ++kept;
      }
    }
    if (seen[c]) {
      out.row[kept] = static_cast<int>(c);
      out.value[kept] = diagonal[c];
      ++kept;
    }
    out.start[c + 1] = static_cast<std::int64_t>(kept);
  }
  out.row.resize(kept);
  out.value.resize(kept);
  return out;
}

std::vector<std::int64_t> mirrored_starts(const CompressedColumns& upper) {
  const std::size_t size = upper.start.size() - 1;
  std::vector<std::int64_t> start(size + 1, 0);
  for (std::size_t c = 0; c < size; ++c) {
    start[c + 1] += upper.start[c + 1] - upper.start[c];
    for (std::int64_t e = upper.start[c]; e < upper.start[c + 1]; ++e) {
      if (static_cast<std::size_t>(upper.row[e]) != c) ++start[upper.row[e] + 1];
    }
  }
  for (std::size_t c = 0; c < size; ++c) start[c + 1] += start[c];
  return start;
}

void write_mirrored(const CompressedColumns& upper,
                    const std::vector<std::int64_t>& start, int* row,
                    double* value) {
  const std::size_t size = upper.start.size() - 1;
  std::vector<std::int64_t> next(start.begin(), start.end() - 1);
  // The upper part of every column first (rows up to the diagonal) ...
  for (std::size_t c = 0; c < size; ++c) {
    const std::int64_t length = upper.start[c + 1] - upper.start[c];
    std::copy_n(upper.row.begin() + upper.start[c], length, row + next[c]);
    std::copy_n(upper.value.begin() + upper.start[c], length, value + next[c]);
    next[c] += length;
  }
  // ... then the rows below it, in increasing order as c increases.
  for (std::size_t c = 0; c < size; ++c) {
    for (std::int64_t e = upper.start[c]; e < upper.start[c + 1]; ++e) {
      const int r = upper.row[e];
      if (static_cast<std::size_t>(r) == c) continue;
      const std::int64_t at = next[r]++;
      row[at] = static_cast<int>(c);
      value[at] = upper.value[e];
    }
  }
}

}  // namespace kinwise
