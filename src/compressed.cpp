// Triplets to compressed columns by two stable counting sorts (by row, then
// by column), so that duplicates meet in their input order and are summed
// in that order.
#include "compressed.h"

#include <utility>

namespace kinwise {

CompressedColumns upper_columns(int n, const int* row, const int* column,
                                const double* value, std::size_t count) {
  const std::size_t size = static_cast<std::size_t>(n);
  std::vector<std::int64_t> row_start(size + 1, 0);
  std::vector<std::int64_t> column_start(size + 1, 0);
  for (std::size_t t = 0; t < count; ++t) {
    ++row_start[row[t]];
    ++column_start[column[t]];
  }
  for (std::size_t r = 0; r < size; ++r) {
    row_start[r + 1] += row_start[r];
    column_start[r + 1] += column_start[r];
  }

  // By row, keeping the input order within a row.
  std::vector<int> by_row_column(count);
  std::vector<double> by_row_value(count);
  {
    std::vector<std::int64_t> next(row_start.begin(), row_start.end() - 1);
    for (std::size_t t = 0; t < count; ++t) {
      const std::int64_t at = next[row[t] - 1]++;
      by_row_column[at] = column[t] - 1;
      by_row_value[at] = value[t];
    }
  }

  // Then by column, rows taken in increasing order: rows come sorted within
  // a column and the duplicates of one position stay in input order.
  std::vector<int> sorted_row(count);
  std::vector<double> sorted_value(count);
  {
    std::vector<std::int64_t> next(column_start.begin(), column_start.end() - 1);
    for (std::size_t r = 0; r < size; ++r) {
      for (std::int64_t e = row_start[r]; e < row_start[r + 1]; ++e) {
        const std::int64_t at = next[by_row_column[e]]++;
        sorted_row[at] = static_cast<int>(r);
        sorted_value[at] = by_row_value[e];
      }
    }
  }
  std::vector<int>().swap(by_row_column);
  std::vector<double>().swap(by_row_value);

  // Duplicates are adjacent now; fold each run from its first entry, in place.
  CompressedColumns out;
  out.start.assign(size + 1, 0);
  std::int64_t kept = 0;
  for (std::size_t c = 0; c < size; ++c) {
    const std::int64_t first = kept;
    for (std::int64_t e = column_start[c]; e < column_start[c + 1]; ++e) {
      if (kept > first && sorted_row[kept - 1] == sorted_row[e]) {
        sorted_value[kept - 1] += sorted_value[e];
      } else {
        sorted_row[kept] = sorted_row[e];
        sorted_value[kept] = sorted_value[e];
        ++kept;
      }
    }
    out.start[c + 1] = kept;
  }
  sorted_row.resize(static_cast<std::size_t>(kept));
  sorted_value.resize(static_cast<std::size_t>(kept));
  out.row = std::move(sorted_row);
  out.value = std::move(sorted_value);
  return out;
}

CompressedColumns mirrored_columns(const CompressedColumns& upper) {
  const std::size_t size = upper.start.size() - 1;
  CompressedColumns out;
  out.start.assign(size + 1, 0);
  for (std::size_t c = 0; c < size; ++c) {
    out.start[c + 1] += upper.start[c + 1] - upper.start[c];
    for (std::int64_t e = upper.start[c]; e < upper.start[c + 1]; ++e) {
      if (static_cast<std::size_t>(upper.row[e]) != c) ++out.start[upper.row[e] + 1];
    }
  }
  for (std::size_t c = 0; c < size; ++c) out.start[c + 1] += out.start[c];
  const std::size_t total = static_cast<std::size_t>(out.start[size]);
  out.row.resize(total);
  out.value.resize(total);

  std::vector<std::int64_t> next(out.start.begin(), out.start.end() - 1);
  // The upper part of every column first (rows up to the diagonal) ...
  for (std::size_t c = 0; c < size; ++c) {
    for (std::int64_t e = upper.start[c]; e < upper.start[c + 1]; ++e) {
      const std::int64_t at = next[c]++;
      out.row[at] = upper.row[e];
      out.value[at] = upper.value[e];
    }
  }
  // ... then the rows below it, in increasing order as c increases.
  for (std::size_t c = 0; c < size; ++c) {
    for (std::int64_t e = upper.start[c]; e < upper.start[c + 1]; ++e) {
      const int r = upper.row[e];
      if (static_cast<std::size_t>(r) == c) continue;
      const std::int64_t at = next[r]++;
      out.row[at] = static_cast<int>(c);
      out.value[at] = upper.value[e];
    }
  }
  return out;
}

}  // namespace kinwise
