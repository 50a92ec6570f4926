// Inbreeding coefficients by the ancestor paths of Meuwissen and Luo
// (1992), and the triplets of the inverse by Henderson's rules, shared out
// over a WorkerTeam.
//
// Individuals are taken a generation depth at a time (a founder has depth 0,
// anyone else one more than their deeper parent): the traversals of one
// depth read only the records of shallower individuals, so they can run at
// once, each worker with its own weights and queue. Each traversal adds its
// terms in the same order as a serial run (strictly decreasing index), and
// each distinct pair of parents is traversed once, by its first offspring in
// parents-first order; so every coefficient is the same bit for bit,
// whatever the number of threads.
#include "inbreeding.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "workers.h"
#include "exact_float.h"
#include "inbreeding_internal.h"

namespace kinwise {

namespace {

inline void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

// Indices waiting in an ancestor traversal, taken largest first. A bitmap
// with summary levels; as every index queued lies below the one being
// visited, the next one is found by searching down from there. A bottom
// word is emptied when the traversal leaves it, so every word and summary
// bit is zero again when the traversal ends.
class AncestorQueue {
 public:
  explicit AncestorQueue(std::size_t n) {
    std::size_t bits = n == 0 ? 1 : n;
    std::size_t total = 0;
    do {
      const std::size_t words = (bits + 63) / 64;
      level_start_[levels_++] = total;
      total += words;
      bits = words;
    } while (bits > 1 || levels_ < 2);
    words_.assign(total, 0);
  }

  // The bottom level (one bit per index) and the first summary level (one
  // bit per bottom word), which a traversal writes itself: see push().
  std::uint64_t* bottom() { return words_.data(); }
  std::uint64_t* summary() { return words_.data() + level_start_[1]; }

  // Queues an index; pushing it again does nothing. The two lower levels
  // are written whatever they held, so that no branch waits for the index
  // to be known; the levels above only when the summary word was empty.
  static void push(std::uint64_t* bottom, std::uint64_t* summary, std::size_t index,
                   AncestorQueue& queue) {
    bottom[index >> 6] |= std::uint64_t(1) << (index & 63);
    std::uint64_t& word = summary[index >> 12];
    const std::uint64_t before = word;
    word = before | std::uint64_t(1) << ((index >> 6) & 63);
    if (before == 0) queue.push_upper(index >> 12);
  }

  // Marks a summary word of the first level as in use in the levels above.
  void push_upper(std::size_t index) {
    std::uint64_t* words = words_.data();
    for (std::size_t level = 2; level < levels_; ++level) {
      std::uint64_t& summary = words[level_start_[level] + (index >> 6)];
      const bool was_empty = summary == 0;
      summary |= std::uint64_t(1) << (index & 63);
      if (!was_empty) return;
      index >>= 6;
    }
  }

  // Empties a bottom word whose queued indices have all been visited, and
  // the summary bits that covered nothing else.
  void leave(std::size_t word_index) {
    std::uint64_t* words = words_.data();
    words[word_index] = 0;
    for (std::size_t level = 1; level < levels_; ++level) {
      std::uint64_t& summary = words[level_start_[level] + (word_index >> 6)];
      summary &= ~(std::uint64_t(1) << (word_index & 63));
      if (summary != 0) return;
      word_index >>= 6;
    }
  }

  static std::size_t highest_bit(std::uint64_t word) {
    return 63 - static_cast<std::size_t>(__builtin_clzll(word));
  }

  // The largest queued index below `limit`, or -1. Words wholly below the
  // limit hold no visited index, so their summary bits are exact. The two
  // bottom levels, where the next index nearly always lies, are read
  // without branching on which of them holds it.
  std::ptrdiff_t below(std::size_t limit) const {
    const std::uint64_t* bottom = words_.data();
    const std::uint64_t* summary = bottom + level_start_[1];
    const std::size_t word_index = limit >> 6;
    const std::size_t summary_index = word_index >> 6;
    const std::uint64_t word = bottom[word_index] & below_mask(limit);
    const std::uint64_t summary_word = summary[summary_index] & below_mask(word_index);
    if ((word | summary_word) == 0) return above_summaries(2, summary_index);
    const std::size_t from_summary = summary_index * 64 + highest_bit(summary_word | 1);
    const std::size_t in_summary = from_summary * 64 + highest_bit(bottom[from_summary] | 1);
    const std::size_t in_word = word_index * 64 + highest_bit(word | 1);
    return static_cast<std::ptrdiff_t>(word != 0 ? in_word : in_summary);
  }

 private:
  static std::uint64_t below_mask(std::size_t position) {
    return (std::uint64_t(1) << (position & 63)) - 1;
  }

  // The search of below() from `level` upwards, `position` being the
  // index of the word of the level beneath.
  std::ptrdiff_t above_summaries(std::size_t level, std::size_t position) const {
    const std::uint64_t* words = words_.data();
    for (; level < levels_; ++level) {
      const std::size_t word_index = position >> 6;
      const std::uint64_t word =
          words[level_start_[level] + word_index] & below_mask(position);
      if (word != 0) {
        std::size_t found = word_index * 64 + highest_bit(word);
        for (std::size_t lower = level; lower > 0; --lower) {
          found = found * 64 + highest_bit(words[level_start_[lower - 1] + found]);
        }
        return static_cast<std::ptrdiff_t>(found);
      }
      position = word_index;
    }
    return -1;
  }

  // 64^6 bits cover every index of a pedigree.
  static constexpr std::size_t kMaxLevels = 6;
  std::vector<std::uint64_t> words_;
  std::size_t level_start_[kMaxLevels] = {};
  std::size_t levels_ = 0;
};

// What a traversal reads of one ancestor, shared by all workers; one
// aligned 16-byte record, so that a visit reads a single cache line.
struct alignas(16) Lineage {
  int dam;
  int sire;
  double sampling_variance;
};

// One worker's mutable part of a traversal: 8 bytes of weight per
// individual and the queue's bitmap (n / 8 bytes and its summaries).
struct Traversal {
  explicit Traversal(std::size_t n) : weight(n, 0.0), queue(n) {}
  std::vector<double> weight;
  AncestorQueue queue;
};

// Sum of (w * w) * D over the ancestors of `start` (itself included), taken
// in decreasing order of index, w being the path weight from `start`.
// Leaves the weights and the queue as it found them.
//
// The next index is nearly always in the bitmap word of the one just
// visited, below it, and it is found there from the bitmap alone: the
// parents of the visit are pushed first, but the search does not wait for
// the visit's record to be read, so the records of consecutive visits are
// read side by side. Only when that word is spent do the summaries lead to
// the next word.
//
// When the ancestors are expected to be dense among the indices below
// `start` (`dense`), the summaries are neither written nor read: a spent
// word leads to the next one by a scan down the bottom level, which costs
// less than keeping the summaries. The order of the visits is the same.
// Sets `visited` to the number of ancestors visited, `start` included.
template <bool dense>
inline double ancestor_path_sum(std::size_t start, const Lineage* lineage,
                                Traversal& state, std::size_t& visited) {
  double* weight = state.weight.data();
  AncestorQueue& queue = state.queue;
  // Local copies: the compiler need not reload them after each write to
  // the bitmap.
  std::uint64_t* const bottom = queue.bottom();
  std::uint64_t* const summary = queue.summary();
  weight[start] = 1.0;
  double sum = 0.0;
  std::size_t next = start;
  std::size_t count = 0;
  for (;;) {
    ++count;
    const Lineage& j = lineage[next];
    const double w = weight[next];
    weight[next] = 0.0;
    sum += (w * w) * j.sampling_variance;
    const int dam = j.dam;
    const int sire = j.sire;
    if (dam >= 0) {
      weight[dam] = w * 0.5 + weight[dam];
      if (dense) {
        bottom[static_cast<std::size_t>(dam) >> 6] |= std::uint64_t(1) << (dam & 63);
      } else {
        AncestorQueue::push(bottom, summary, static_cast<std::size_t>(dam), queue);
      }
      // Read when the dam is visited, later.
      prefetch(&lineage[dam]);
    }
    if (sire >= 0) {
      weight[sire] = w * 0.5 + weight[sire];
      if (dense) {
        bottom[static_cast<std::size_t>(sire) >> 6] |= std::uint64_t(1) << (sire & 63);
      } else {
        AncestorQueue::push(bottom, summary, static_cast<std::size_t>(sire), queue);
      }
      prefetch(&lineage[sire]);
    }
    const std::uint64_t word = bottom[next >> 6] & ((std::uint64_t(1) << (next & 63)) - 1);
    if (word != 0) {
      next = (next & ~std::size_t(63)) + AncestorQueue::highest_bit(word);
      continue;
    }
    if (dense) {
      std::size_t word_index = next >> 6;
      bottom[word_index] = 0;
      std::uint64_t lower = 0;
      while (word_index > 0 && (lower = bottom[--word_index]) == 0) {
      }
      if (lower == 0) break;
      next = word_index * 64 + AncestorQueue::highest_bit(lower);
      continue;
    }
    queue.leave(next >> 6);
    const std::ptrdiff_t lower = queue.below(next & ~std::size_t(63));
    if (lower < 0) break;
    next = static_cast<std::size_t>(lower);
  }
  visited = count;
  return sum;
}

// Generation depth of every individual of a parents-first pedigree, and the
// individuals listed depth by depth, in increasing index within a depth:
// depth d holds order[start[d]] .. order[start[d + 1] - 1].
struct DepthOrder {
  std::vector<int> depth;
  std::vector<int> order;
  std::vector<std::size_t> start;
};

inline DepthOrder depth_order(const std::vector<int>& dam, const std::vector<int>& sire) {
  const std::size_t n = dam.size();
  DepthOrder out;
  out.depth.assign(n, 0);
  int deepest = -1;
  for (std::size_t k = 0; k < n; ++k) {
    int d = 0;
    if (dam[k] >= 0) d = out.depth[dam[k]] + 1;
    if (sire[k] >= 0) d = std::max(d, out.depth[sire[k]] + 1);
    out.depth[k] = d;
    deepest = std::max(deepest, d);
  }
  out.start.assign(static_cast<std::size_t>(deepest) + 2, 0);
  for (std::size_t k = 0; k < n; ++k) ++out.start[out.depth[k] + 1];
  for (std::size_t d = 1; d < out.start.size(); ++d) out.start[d] += out.start[d - 1];
  std::vector<std::size_t> cursor(out.start.begin(), out.start.end() - 1);
  out.order.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    out.order[cursor[out.depth[k]]++] = static_cast<int>(k);
  }
  return out;
}

}  // namespace

// Fills `sampling_variance` (D) and `inbreeding` (F) of every individual of
// a parents-first pedigree, a depth at a time: D of the depth's individuals
// (their parents' F are final), then the traversals of its distinct pairs,
// then F of the other offspring of each pair. Memory: 16 bytes per
// individual shared, 16 for depths, order, pairs and ancestor counts,
// 8 + 1/8 per individual and worker, and the pair maps while they are built.
void inbreeding_by_depth(const std::vector<int>& dam, const std::vector<int>& sire,
                         std::vector<double>& sampling_variance,
                         std::vector<double>& inbreeding, WorkerTeam& team) {
  const std::size_t n = dam.size();
  sampling_variance.assign(n, 1.0);
  inbreeding.assign(n, 0.0);
  const std::vector<int> first = first_of_pair(dam, sire, team);
  std::vector<Lineage> lineage(n);
  for (std::size_t k = 0; k < n; ++k) lineage[k] = {dam[k], sire[k], 1.0};
  const DepthOrder levels = depth_order(dam, sire);
  // The individuals that traverse, depth by depth.
  std::vector<int> traversals;
  std::vector<std::size_t> traversal_start(levels.start.size(), 0);
  for (std::size_t level = 0; level + 1 < levels.start.size(); ++level) {
    for (std::size_t at = levels.start[level]; at < levels.start[level + 1]; ++at) {
      const int k = levels.order[at];
      if (first[k] == k) traversals.push_back(k);
    }
    traversal_start[level + 1] = traversals.size();
  }
  std::vector<Traversal> states;
  states.reserve(static_cast<std::size_t>(team.size()));
  for (int w = 0; w < team.size(); ++w) states.emplace_back(n);
  double* f = inbreeding.data();
  // A bound on the number of ancestors of each individual, itself
  // included, exact for those that traversed; it chooses how a traversal
  // finds its next word, never what it adds.
  std::vector<std::uint32_t> reach(n, 1);
  std::uint32_t* ancestors = reach.data();
  const Lineage* records = lineage.data();
  const int* order = levels.order.data();
  constexpr std::size_t kIndividuals = 4096;

  for (std::size_t level = 0; level + 1 < levels.start.size(); ++level) {
    const std::size_t level_start = levels.start[level];
    const std::size_t level_size = levels.start[level + 1] - level_start;
    team.run(level_size, kIndividuals, [&](int, std::size_t begin, std::size_t end) {
      for (std::size_t at = level_start + begin; at < level_start + end; ++at) {
        const int k = order[at];
        const int m = dam[k];
        const int d = sire[k];
        const std::uint64_t bound = 1 + (m >= 0 ? std::uint64_t(ancestors[m]) : 0) +
                                    (d >= 0 ? std::uint64_t(ancestors[d]) : 0);
        ancestors[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, k + 1));
        if (m >= 0 && d >= 0) {
          lineage[k].sampling_variance = 0.5 - (f[m] + f[d]) * 0.25;
        } else if (m >= 0 || d >= 0) {
          lineage[k].sampling_variance = 0.75 - f[m >= 0 ? m : d] * 0.25;
        }
      }
    });
    const int* todo = traversals.data() + traversal_start[level];
    team.run(traversal_start[level + 1] - traversal_start[level], 8,
             [&](int w, std::size_t begin, std::size_t end) {
               Traversal& state = states[static_cast<std::size_t>(w)];
               for (std::size_t t = begin; t < end; ++t) {
                 const std::size_t k = static_cast<std::size_t>(todo[t]);
                 // Scanning a word costs far less than visiting an ancestor.
                 const bool dense = (k >> 6) <= 2 * std::size_t(ancestors[k]);
                 std::size_t visited = 0;
                 f[k] = (dense ? ancestor_path_sum<true>(k, records, state, visited)
                               : ancestor_path_sum<false>(k, records, state, visited)) -
                        1.0;
                 ancestors[k] = static_cast<std::uint32_t>(visited);
               }
             });
    team.run(level_size, kIndividuals, [&](int, std::size_t begin, std::size_t end) {
      for (std::size_t at = level_start + begin; at < level_start + end; ++at) {
        const int k = order[at];
        if (first[k] >= 0 && first[k] != k) {
          f[k] = f[first[k]];
          ancestors[k] = ancestors[first[k]];
        }
      }
    });
  }
  team.run(n, 65536, [&](int, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) sampling_variance[k] = lineage[k].sampling_variance;
  });
}

}  // namespace kinwise
