// The parallel loops of the batch routines without R, for ThreadSanitizer:
// each loop runs on random pedigrees with 1 to 4 threads and must give the
// same bits as with one; then an interrupt and a failing job must stop
// every worker and reach the calling thread. Exits non-zero on a mismatch.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../../src/exact_float.h"
#include "../../src/dense.h"
#include "../../src/inbreeding.h"

namespace {

struct Pedigree {
  std::vector<int> dam;
  std::vector<int> sire;
};

// Parents first: a parent is drawn among the earlier individuals, mostly
// recent ones; some selfing and unknown parents.
Pedigree random_pedigree(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Pedigree p;
  p.dam.assign(n, -1);
  p.sire.assign(n, -1);
  for (std::size_t k = 20; k < n; ++k) {
    const std::size_t window = std::min<std::size_t>(k, 200);
    auto pick = [&] { return static_cast<int>(k - 1 - static_cast<std::size_t>(u(rng) * window)); };
    if (u(rng) > 0.1) p.dam[k] = pick();
    if (u(rng) > 0.1) p.sire[k] = u(rng) < 0.1 && p.dam[k] >= 0 ? p.dam[k] : pick();
  }
  return p;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

int failures = 0;

void expect(bool ok, const char* what, int threads) {
  if (!ok) {
    std::printf("MISMATCH: %s with %d threads\n", what, threads);
    ++failures;
  }
}

struct Results {
  std::vector<double> dense;
  std::vector<double> reordered;
  std::vector<double> f;
  std::vector<double> d;
  std::vector<int> rows;
  std::vector<int> cols;
  std::vector<double> values;
};

Results compute(const Pedigree& p, const std::vector<int>& position, int threads) {
  kinwise::WorkerTeam team(threads, nullptr);
  Results r;
  const std::size_t n = p.dam.size();
  r.dense.resize(n * n);
  kinwise::fill_relationships(r.dense.data(), n, p.dam, p.sire, team);
  r.reordered = r.dense;
  kinwise::to_callers_order(r.reordered.data(), n, position, team);
  kinwise::inbreeding_by_depth(p.dam, p.sire, r.d, r.f, team);
  std::vector<int> origin(n);
  for (std::size_t k = 0; k < n; ++k) origin[k] = static_cast<int>(n - 1 - k);
  const std::vector<std::size_t> offset = kinwise::triplet_offsets(p.dam, p.sire, team);
  r.rows.resize(offset.back());
  r.cols.resize(offset.back());
  r.values.resize(offset.back());
  kinwise::write_triplets(p.dam, p.sire, r.d, origin, offset, r.rows.data(),
                          r.cols.data(), r.values.data(), team);
  return r;
}

std::atomic<int> polls{0};
bool interrupt_after_three() { return ++polls > 3; }

}  // namespace

int main() {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const std::size_t n = seed == 1 ? 1500 : 9000;
    const Pedigree p = random_pedigree(n, seed);
    std::vector<int> position(n);
    for (std::size_t k = 0; k < n; ++k) position[k] = static_cast<int>(k);
    std::shuffle(position.begin(), position.end(), std::mt19937(seed));
    if (n > 2000) {
      // The dense loops at this size take long under the sanitizer; the
      // inverse alone.
      kinwise::WorkerTeam one(1, nullptr);
      Results base;
      kinwise::inbreeding_by_depth(p.dam, p.sire, base.d, base.f, one);
      for (int threads = 2; threads <= 4; ++threads) {
        kinwise::WorkerTeam team(threads, nullptr);
        Results r;
        kinwise::inbreeding_by_depth(p.dam, p.sire, r.d, r.f, team);
        expect(same_bits(r.f, base.f), "inbreeding", threads);
        expect(same_bits(r.d, base.d), "sampling variances", threads);
      }
      continue;
    }
    const Results base = compute(p, position, 1);
    for (int threads = 2; threads <= 4; ++threads) {
      const Results r = compute(p, position, threads);
      expect(same_bits(r.dense, base.dense), "dense fill", threads);
      expect(same_bits(r.reordered, base.reordered), "caller's order", threads);
      expect(same_bits(r.f, base.f), "inbreeding", threads);
      expect(r.rows == base.rows && r.cols == base.cols && same_bits(r.values, base.values),
             "triplets", threads);
    }
    // The reordering against its definition.
    for (std::size_t c = 0; c < n; c += 97) {
      for (std::size_t j = 0; j < n; ++j) {
        const double want = base.dense[static_cast<std::size_t>(position[c]) * n + position[j]];
        if (base.reordered[c * n + j] != want) {
          expect(false, "caller's order against its definition", 1);
          c = n;
          break;
        }
      }
    }
  }

  // An interrupt: the job keeps going until the poll reports it, and every
  // worker has stopped when the calling thread sees it.
  {
    kinwise::WorkerTeam team(3, interrupt_after_three);
    std::atomic<long> done{0};
    bool thrown = false;
    try {
      team.run(1u << 30, 1, [&](int, std::size_t, std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++done;
      });
    } catch (const kinwise::Interrupted&) {
      thrown = true;
    }
    const long after = done.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    expect(thrown && after < (1L << 30) && done.load() == after, "interrupt", 3);
  }
  // A job that throws on a helper thread.
  {
    kinwise::WorkerTeam team(3, nullptr);
    bool thrown = false;
    try {
      team.run(100000, 1, [&](int worker, std::size_t begin, std::size_t) {
        if (worker != 0 && begin > 100) throw std::runtime_error("failed");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      });
    } catch (const std::runtime_error&) {
      thrown = true;
    }
    expect(thrown, "exception from a worker", 3);
    // The team still works afterwards.
    std::atomic<std::size_t> sum{0};
    team.run(1000, 7, [&](int, std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) sum += k;
    });
    expect(sum.load() == 999u * 1000u / 2u, "team after an exception", 3);
  }
  std::printf("%s\n", failures == 0 ? "all parallel loops identical; interrupt and failure handled"
                                    : "FAILED");
  return failures == 0 ? 0 : 1;
}
