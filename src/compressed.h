// The compressed-column form of the inverse relationship matrix, built from
// Henderson's rules without the triplets: the slots of Matrix's dsCMatrix
// (one triangle) and dgCMatrix (both triangles).
#ifndef KINWISE_COMPRESSED_H
#define KINWISE_COMPRESSED_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory.h"

namespace kinwise {

struct CompressedColumns {
  std::vector<std::int64_t> start;  // n + 1 column offsets
  ScratchVector<int> row;           // 0-based, increasing within a column
  ScratchVector<double> value;
  // Column offsets of both triangles when asked for, else empty: column c
  // holds the upper triangle's column c followed by its row c right of the
  // diagonal.
  std::vector<std::int64_t> mirrored_start;
};

// The upper triangle of the inverse of a parents-first pedigree (dam, sire
// and D by internal index, origin[k] the caller's position of k). The
// entries that share a position are summed in the order the triplets are
// written (individual by individual), as Matrix's conversion of those
// triplets does; sums that come to zero stay as stored entries.
CompressedColumns upper_columns(const std::vector<int>& dam, const std::vector<int>& sire,
                                const std::vector<double>& sampling_variance,
                                const std::vector<int>& origin, bool mirrored);

// Fills the rows and values of both triangles at upper.mirrored_start.
void write_mirrored(const CompressedColumns& upper, int* row, double* value);

}  // namespace kinwise

#endif
