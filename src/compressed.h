// The compressed-column form of the inverse relationship matrix, built from
// its upper-triangle triplets: the slots of Matrix's dsCMatrix (one
// triangle) and dgCMatrix (both triangles).
#ifndef KINWISE_COMPRESSED_H
#define KINWISE_COMPRESSED_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kinwise {

struct CompressedColumns {
  std::vector<std::int64_t> start;  // n + 1 column offsets
  std::vector<int> row;             // 0-based, increasing within a column
  std::vector<double> value;
};

// Sums the triplets (1-based row <= column) that share a position, in the
// order they are given, as Matrix's triplet conversion does; sums that come
// to zero stay as stored entries.
CompressedColumns upper_columns(int n, const int* row, const int* column,
                                const double* value, std::size_t count);

// Column offsets of both triangles: column c holds the upper triangle's
// column c followed by its row c right of the diagonal.
std::vector<std::int64_t> mirrored_starts(const CompressedColumns& upper);

// Fills the rows and values of both triangles at the offsets above.
void write_mirrored(const CompressedColumns& upper,
                    const std::vector<std::int64_t>& start, int* row,
                    double* value);

}  // namespace kinwise

#endif
