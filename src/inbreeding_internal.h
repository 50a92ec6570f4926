// Shared between the units of the inbreeding computation.
#ifndef KINWISE_INBREEDING_INTERNAL_H
#define KINWISE_INBREEDING_INTERNAL_H

#include <vector>

#include "workers.h"

namespace kinwise {

// For every individual with two known parents, the first individual in
// parents-first order with the same pair of parents (itself if none comes
// before it); -1 for the others. The pair keys are split by hash among the
// workers: each scans the whole pedigree in order and keeps a map of its
// own keys only, so the first of each pair is found without any sharing.
std::vector<int> first_of_pair(const std::vector<int>& dam, const std::vector<int>& sire,
                               WorkerTeam& team);

}  // namespace kinwise

#endif
