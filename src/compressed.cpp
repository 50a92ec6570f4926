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

// The passes below jump to the columns of each individual's parents, far
// apart in memory for large pedigrees; asking for those lines a few
// individuals ahead overlaps the waits. A hint only: no effect on results.
constexpr std::size_t kAhead = 16;

inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

struct Entry {
  int row;
  double value;
};

// Stable sort of one column's entries by row; columns are mostly short.
// Long ones (a much used sire's) are sorted as (row, value) records, which
// the merges read in order.
void sort_column(int* row, double* value, std::size_t length,
                 std::vector<Entry>& entries) {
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
  entries.resize(length);
  for (std::size_t a = 0; a < length; ++a) entries[a] = Entry{row[a], value[a]};
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.row < b.row; });
  for (std::size_t a = 0; a < length; ++a) {
    row[a] = entries[a].row;
    value[a] = entries[a].value;
  }
}

// The work of upper_columns(), with position(i) the caller's position of
// internal index i.
template <typename Position>
CompressedColumns build_upper(const std::vector<int>& dam, const std::vector<int>& sire,
                              const std::vector<double>& sampling_variance,
                              Position position, bool mirrored) {
  const std::size_t size = dam.size();
  // What each column gathers while the entries go by, kept together: an
  // individual's entries touch only its own column and its parents', so
  // each of them costs one cache line instead of one per array.
  struct Tally {
    std::int64_t start;     // entries off the diagonal, then their offset
    double diagonal;
    std::int64_t below;     // entries of the row right of the diagonal
  };
  ScratchVector<Tally> tally(size + 1);
  for (std::size_t c = 0; c <= size; ++c) tally[c] = Tally{0, 0.0, 0};
  // Entries off the diagonal per column, then their offsets; D = 1 stands
  // in, as only the positions matter here.
  const auto ahead = [&](std::size_t k) {
    if (k + kAhead < size) {
      const int m = dam[k + kAhead];
      const int d = sire[k + kAhead];
      if (m >= 0) prefetch(&tally[position(m)]);
      if (d >= 0) prefetch(&tally[position(d)]);
    }
  };
  for (std::size_t k = 0; k < size; ++k) {
    ahead(k);
    henderson_entries(k, dam[k], sire[k], 1.0, position, [&](int u, int v, double) {
      if (u != v) ++tally[v].start;
    });
  }
  std::int64_t sum = 0;
  for (std::size_t c = 0; c <= size; ++c) {
    const std::int64_t count = tally[c].start;
    tally[c].start = sum;
    sum += count;
  }
  const std::size_t off = static_cast<std::size_t>(tally[size].start);

  // Every individual brings its own diagonal entry, and the diagonal holds
  // about half of all entries: it is summed in place, in input order, and
  // only the entries off the diagonal are sorted. An individual's own
  // diagonal entry comes first (parents come before their offspring), so
  // it sets the sum. The other entries go by column in input order after
  // room for the diagonals, so that the folded columns can be written over
  // them from the front. The scatter moves start[c] to the end of column
  // c; the shift afterwards puts it back.
  CompressedColumns out;
  out.row.resize(off + size);
  out.value.resize(off + size);
  {
    int* row = out.row.data() + size;
    double* value = out.value.data() + size;
    for (std::size_t k = 0; k < size; ++k) {
      ahead(k);
      // The entry of a pair of parents lands far away too: its place is
      // known once the parents' columns are at hand.
      if (k + kAhead / 2 < size) {
        const int m = dam[k + kAhead / 2];
        const int d = sire[k + kAhead / 2];
        if (m >= 0 && d >= 0 && m != d) {
          const std::int64_t at = tally[std::max(position(m), position(d))].start;
          prefetch(row + at);
          prefetch(value + at);
        }
      }
      bool own = true;
      henderson_entries(k, dam[k], sire[k], sampling_variance[k], position,
                        [&](int u, int v, double x) {
                          if (u == v) {
                            if (own) {
                              tally[u].diagonal = x;
                              own = false;
                            } else {
                              tally[u].diagonal += x;
                            }
                          } else {
                            const std::int64_t at = tally[v].start++;
                            row[at] = u;
                            value[at] = x;
                            ++tally[u].below;
                          }
                        });
    }
    for (std::size_t c = size; c > 0; --c) tally[c].start = tally[c - 1].start;
    tally[0].start = 0;
  }

  // Each column sorted by row; runs of one position are folded from their
  // first entry, and the column closes with its diagonal. The write
  // position stays behind the read position (it gains one entry per
  // column, and the room ahead is one per column). A folded entry no
  // longer counts in the row of the other triangle.
  std::vector<Entry> entries;
  int* row = out.row.data();
  double* value = out.value.data();
  out.start.resize(size + 1);
  out.start[0] = 0;
  std::size_t kept = 0;
  std::size_t begin = size;
  for (std::size_t c = 0; c < size; ++c) {
    const std::size_t end = size + static_cast<std::size_t>(tally[c + 1].start);
    sort_column(row + begin, value + begin, end - begin, entries);
    const std::size_t first = kept;
    for (std::size_t e = begin; e < end; ++e) {
      const int r = row[e];
      const double x = value[e];
      if (kept > first && row[kept - 1] == r) {
        value[kept - 1] += x;
        --tally[r].below;
      } else {
        row[kept] = r;
        value[kept] = x;
        ++kept;
      }
    }
    row[kept] = static_cast<int>(c);
    value[kept] = tally[c].diagonal;
    ++kept;
    begin = end;
    out.start[c + 1] = static_cast<std::int64_t>(kept);
  }
  out.row.resize(kept);
  out.value.resize(kept);
  if (mirrored) {
    out.mirrored_start.resize(size + 1);
    out.mirrored_start[0] = 0;
    for (std::size_t c = 0; c < size; ++c) {
      out.mirrored_start[c + 1] =
          out.mirrored_start[c] + (out.start[c + 1] - out.start[c]) + tally[c].below;
    }
  }
  return out;
}

}  // namespace

CompressedColumns upper_columns(const std::vector<int>& dam, const std::vector<int>& sire,
                                const std::vector<double>& sampling_variance,
                                const std::vector<int>& origin, bool mirrored) {
  // Pedigrees given parents first keep their order, and the lookups of
  // the caller's positions, scattered over memory, are left out.
  bool kept_order = true;
  for (std::size_t k = 0; k < origin.size() && kept_order; ++k) {
    kept_order = origin[k] == static_cast<int>(k);
  }
  if (kept_order) {
    return build_upper(dam, sire, sampling_variance, [](int i) { return i; }, mirrored);
  }
  return build_upper(dam, sire, sampling_variance,
                     [&origin](int i) { return origin[i]; }, mirrored);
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
  const std::int64_t total = start[size];
  for (std::size_t c = 0; c < size; ++c) {
    for (std::int64_t e = start[c]; e < start[c + 1]; ++e) {
      if (e + static_cast<std::int64_t>(kAhead) < total) {
        prefetch(&next[upper_row[e + kAhead]]);
      }
      const int r = upper_row[e];
      if (static_cast<std::size_t>(r) == c) continue;
      const std::int64_t at = next[r]++;
      row[at] = static_cast<int>(c);
      value[at] = upper_value[e];
    }
  }
}

}  // namespace kinwise
