// Inbreeding coefficients and the triplets of the inverse relationship
// matrix of a parents-first pedigree, shared out over a WorkerTeam; every
// result is the same bit for bit whatever the number of threads.
#ifndef KINWISE_INBREEDING_H
#define KINWISE_INBREEDING_H

#include <cstddef>
#include <vector>

#include "workers.h"

namespace kinwise {

// Fills `sampling_variance` (D) and `inbreeding` (F) of every individual of
// a parents-first pedigree, a depth at a time: D of the depth's individuals
// (their parents' F are final), then the traversals of its distinct pairs,
// then F of the other offspring of each pair. Memory: 16 bytes per
// individual shared, 16 for depths, order, pairs and ancestor counts,
// 8 + 1/8 per individual and worker, and the pair maps while they are built.
void inbreeding_by_depth(const std::vector<int>& dam, const std::vector<int>& sire,
                         std::vector<double>& sampling_variance,
                         std::vector<double>& inbreeding, WorkerTeam& team);

// Offsets of the triplets of each chunk of individuals; the last entry is
// the total. Henderson's rules give 1, 3 or 6 triplets per individual.
std::vector<std::size_t> triplet_offsets(const std::vector<int>& dam,
                                         const std::vector<int>& sire,
                                         WorkerTeam& team);

// Writes the triplets of the inverse, 1-based and upper-triangle, at the
// offsets triplet_offsets() gave.
void write_triplets(const std::vector<int>& dam, const std::vector<int>& sire,
                    const std::vector<double>& sampling_variance,
                    const std::vector<int>& origin,
                    const std::vector<std::size_t>& offset, int* row_out,
                    int* col_out, double* value_out, WorkerTeam& team);

}  // namespace kinwise

#endif
