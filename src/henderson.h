// Henderson's rules, shared by the triplet writer and the compressed-column
// builder so that both give the same entries in the same order.
#ifndef KINWISE_HENDERSON_H
#define KINWISE_HENDERSON_H

#include <algorithm>
#include <cstddef>

namespace kinwise {

// Individual k (parents-first numbering, dam m and sire d, -1 unknown) adds
// c c' / D_k for c = (1, -0.5, -0.5) over itself and its known parents: 1, 3
// or 6 upper-triangle entries, passed to emit(row, column, value) with the
// caller's 0-based positions (row <= column; position(i) is the caller's
// position of internal index i). The diagonal entry of k comes first.
template <typename Position, typename Emit>
inline void henderson_entries(std::size_t k, int m, int d, double sampling_variance,
                              Position&& position, Emit&& emit) {
  const double r = 1.0 / sampling_variance;
  int index[3] = {static_cast<int>(k), -1, -1};
  double coefficient[3] = {1.0, 0.0, 0.0};
  int pairs = 1;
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
      const int u = position(index[x]);
      const int v = position(index[y]);
      emit(std::min(u, v), std::max(u, v), (coefficient[x] * r) * coefficient[y]);
    }
  }
}

}  // namespace kinwise

#endif
