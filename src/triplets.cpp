// The triplets of the inverse relationship matrix by Henderson's rules,
// written a chunk of individuals at a time on a WorkerTeam.
#include "inbreeding.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "henderson.h"
#include "workers.h"
#include "exact_float.h"

namespace kinwise {

namespace {

// Henderson's rules: each individual k adds c c' / D_k for c = (1, -0.5,
// -0.5) over itself and its known parents, as 1, 3 or 6 upper-triangle
// triplets in the caller's numbering (1-based). Returns how many.
inline int triplet_count(int m, int d) {
  const int known = (m >= 0) + (d >= 0 && d != m);
  return known == 0 ? 1 : known == 1 ? 3 : 6;
}

// Offsets of the triplets of individuals chunk * kTripletChunk onwards.
constexpr std::size_t kTripletChunk = 4096;

}  // namespace

std::vector<std::size_t> triplet_offsets(const std::vector<int>& dam,
                                         const std::vector<int>& sire,
                                         WorkerTeam& team) {
  const std::size_t n = dam.size();
  const std::size_t chunks = (n + kTripletChunk - 1) / kTripletChunk;
  std::vector<std::size_t> offset(chunks + 1, 0);
  team.run(chunks, 1, [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      std::size_t count = 0;
      const std::size_t last = std::min(n, (c + 1) * kTripletChunk);
      for (std::size_t k = c * kTripletChunk; k < last; ++k) {
        count += static_cast<std::size_t>(triplet_count(dam[k], sire[k]));
      }
      offset[c + 1] = count;
    }
  });
  for (std::size_t c = 1; c <= chunks; ++c) offset[c] += offset[c - 1];
  return offset;
}

void write_triplets(const std::vector<int>& dam, const std::vector<int>& sire,
                    const std::vector<double>& sampling_variance,
                    const std::vector<int>& origin,
                    const std::vector<std::size_t>& offset, int* row_out,
                    int* col_out, double* value_out, WorkerTeam& team) {
  const std::size_t n = dam.size();
  team.run(offset.size() - 1, 1, [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      int* row = row_out + offset[c];
      int* col = col_out + offset[c];
      double* value = value_out + offset[c];
      const std::size_t last = std::min(n, (c + 1) * kTripletChunk);
      for (std::size_t k = c * kTripletChunk; k < last; ++k) {
        henderson_entries(k, dam[k], sire[k], sampling_variance[k],
                          [&](int i) { return origin[i]; },
                          [&](int u, int v, double x) {
                            *row++ = u + 1;
                            *col++ = v + 1;
                            *value++ = x;
                          });
      }
    }
  });
}

}  // namespace kinwise
