// The dense relationship matrix: the tabular fill in parents-first order
// and the return to the caller's order, both shared out over a WorkerTeam.
// Every entry is computed by one thread with the same operations as in a
// serial run, so the result does not depend on the number of threads.
// Include after every other header of a unit (see exact_float.h).
#ifndef KINWISE_DENSE_H
#define KINWISE_DENSE_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "workers.h"

namespace kinwise {

// Tabular method in parents-first order, a block of kBlock columns at a
// time. Column i above the diagonal is (column m + column d) / 2; its mirror
// into row i is deferred to the end of the block, as a cache-friendly
// transpose. Until then, an entry (j, p) below the diagonal with j in the
// current block is read from its mirror (p, j), which holds the same value.
// Every entry is written exactly once, so the matrix needs no zeroing.
//
// Within a block, the rows above the block depend only on the same row of
// earlier columns, so they are split across the team; the small triangle
// inside the block follows on the calling thread, then the mirror, split by
// target column.
inline void fill_relationships(double* a, std::size_t n, const std::vector<int>& mom,
                               const std::vector<int>& dad, WorkerTeam& team) {
  constexpr std::size_t kBlock = 96;
  constexpr std::size_t kRows = 512;
  constexpr std::size_t kMirrorColumns = 64;
  for (std::size_t block = 0; block < n; block += kBlock) {
    const std::size_t block_end = std::min(n, block + kBlock);
    team.run(block, kRows, [&](int, std::size_t begin, std::size_t end) {
      for (std::size_t i = block; i < block_end; ++i) {
        double* column = a + i * n;
        const int m = mom[i];
        const int d = dad[i];
        if (m >= 0 && d >= 0) {
          const double* column_m = a + static_cast<std::size_t>(m) * n;
          const double* column_d = a + static_cast<std::size_t>(d) * n;
          for (std::size_t j = begin; j < end; ++j) {
            column[j] = (column_m[j] + column_d[j]) * 0.5;
          }
        } else if (m >= 0 || d >= 0) {
          const double* column_p = a + static_cast<std::size_t>(m >= 0 ? m : d) * n;
          for (std::size_t j = begin; j < end; ++j) column[j] = column_p[j] * 0.5;
        } else {
          std::fill(column + begin, column + end, 0.0);
        }
      }
    });
    for (std::size_t i = block; i < block_end; ++i) {
      double* column = a + i * n;
      const int m = mom[i];
      const int d = dad[i];
      if (m >= 0 && d >= 0) {
        const std::size_t um = static_cast<std::size_t>(m);
        const std::size_t ud = static_cast<std::size_t>(d);
        const double* column_m = a + um * n;
        const double* column_d = a + ud * n;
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
        for (std::size_t j = block; j < i; ++j) {
          column[j] = (j <= up ? column_p[j] : a[j * n + up]) * 0.5;
        }
        column[i] = 1.0;
      } else {
        std::fill(column + block, column + i, 0.0);
        column[i] = 1.0;
      }
    }
    // Mirror the block's columns into its rows: columns left of the block
    // first (each receives one contiguous run), then the block's own
    // lower triangle.
    team.run(block, kMirrorColumns, [&](int, std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) {
        double* target = a + c * n;
        for (std::size_t r = block; r < block_end; ++r) target[r] = a[r * n + c];
      }
    });
    for (std::size_t c = block; c < block_end; ++c) {
      double* target = a + c * n;
      for (std::size_t r = c + 1; r < block_end; ++r) target[r] = a[r * n + c];
    }
  }
}

// Puts rows and columns back in the caller's order: entry (j, c) becomes the
// former entry (position[j], position[c]). Rows first, one scratch column per
// worker; then the columns, moved along the cycles of the permutation. A
// cycle longer than `piece` columns is cut into pieces whose first columns
// are saved beforehand, so that one long cycle, the usual case, is shared
// out too. Extra memory: one column per worker and per piece.
inline void to_callers_order(double* a, std::size_t n, const std::vector<int>& position,
                             WorkerTeam& team) {
  const std::size_t workers = static_cast<std::size_t>(team.size());
  std::vector<std::vector<double>> scratch(workers, std::vector<double>(n));
  team.run(n, 16, [&](int w, std::size_t begin, std::size_t end) {
    double* rows = scratch[static_cast<std::size_t>(w)].data();
    for (std::size_t c = begin; c < end; ++c) {
      double* column = a + c * n;
      for (std::size_t j = 0; j < n; ++j) rows[j] = column[position[j]];
      std::copy(rows, rows + n, column);
    }
  });

  // Column `cur` receives column position[cur]; a piece is a run of a cycle
  // in that order. Its last column receives the saved first column of the
  // next piece of its cycle, or of its own cycle when it is whole.
  const std::size_t piece =
      std::max<std::size_t>(64, (n + 2 * workers - 1) / (2 * workers));
  std::vector<int> order;
  order.reserve(n);
  std::vector<std::size_t> piece_start;   // into `order`
  std::vector<std::size_t> piece_source;  // index into `saved`, or whole cycle
  std::vector<std::size_t> saved_column;  // column saved for each cut point
  constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
  {
    std::vector<unsigned char> visited(n, 0);
    for (std::size_t s = 0; s < n; ++s) {
      if (visited[s]) continue;
      visited[s] = 1;
      if (static_cast<std::size_t>(position[s]) == s) continue;
      const std::size_t first = order.size();
      std::size_t cur = s;
      do {
        order.push_back(static_cast<int>(cur));
        visited[cur] = 1;
        cur = static_cast<std::size_t>(position[cur]);
      } while (cur != s);
      const std::size_t length = order.size() - first;
      if (length <= piece) {
        piece_start.push_back(first);
        piece_source.push_back(kWhole);
        continue;
      }
      const std::size_t first_saved = saved_column.size();
      const std::size_t pieces = (length + piece - 1) / piece;
      for (std::size_t p = 0; p < pieces; ++p) {
        piece_start.push_back(first + p * piece);
        // The next piece's first column, wrapping to the cycle's start.
        const std::size_t next = p + 1 < pieces ? first + (p + 1) * piece : first;
        saved_column.push_back(static_cast<std::size_t>(order[next]));
        piece_source.push_back(first_saved + p);
      }
    }
    piece_start.push_back(order.size());
  }
  const std::size_t pieces = piece_source.size();
  std::vector<double> saved(saved_column.size() * n);
  team.run(saved_column.size(), 1, [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const double* column = a + saved_column[k] * n;
      std::copy(column, column + n, saved.begin() + static_cast<std::ptrdiff_t>(k * n));
    }
  });
  team.run(pieces, 1, [&](int w, std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      const std::size_t from = piece_start[p];
      const std::size_t to = piece_start[p + 1];
      const double* last_source;
      if (piece_source[p] == kWhole) {
        double* keep = scratch[static_cast<std::size_t>(w)].data();
        const double* head = a + static_cast<std::size_t>(order[from]) * n;
        std::copy(head, head + n, keep);
        last_source = keep;
      } else {
        last_source = saved.data() + piece_source[p] * n;
      }
      for (std::size_t k = from; k + 1 < to; ++k) {
        const double* source = a + static_cast<std::size_t>(order[k + 1]) * n;
        std::copy(source, source + n, a + static_cast<std::size_t>(order[k]) * n);
      }
      std::copy(last_source, last_source + n,
                a + static_cast<std::size_t>(order[to - 1]) * n);
    }
  });
}

}  // namespace kinwise

#endif
