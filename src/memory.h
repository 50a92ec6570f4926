// Memory: large buffers on transparent huge pages where the system has
// them, since first-touch page faults dominate the cost of filling an n x n
// matrix; and R allocations whose failure unwinds the C++ stack.
#ifndef KINWISE_MEMORY_H
#define KINWISE_MEMORY_H

#include <Rcpp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kinwise_memory {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kSmallPage = 4096;

}  // namespace kinwise_memory

// Advises the whole pages inside [data, data + bytes); a no-op elsewhere.
inline void advise_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  using namespace kinwise_memory;
  if (bytes < 2 * kHugePage) return;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kSmallPage - 1) & ~(kSmallPage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kSmallPage - 1);
  if (end > begin) {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

// An R vector or matrix, unprotected and uninitialised. R reports a failed
// allocation by a long jump; here it becomes a C++ exception on its way
// to R, so that the caller's containers are freed.
inline SEXP allocate_vector(SEXPTYPE type, R_xlen_t length) {
  return Rcpp::unwindProtect([&] { return Rf_allocVector(type, length); });
}

inline SEXP allocate_matrix(SEXPTYPE type, int rows, int columns) {
  return Rcpp::unwindProtect([&] { return Rf_allocMatrix(type, rows, columns); });
}

// Allocator for the big arrays of a store: huge-page aligned and advised
// on Linux, plain malloc elsewhere.
template <typename T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_alloc();
    }
    const std::size_t bytes = count * sizeof(T);
    void* data = nullptr;
#if defined(__linux__)
    using namespace kinwise_memory;
    if (bytes >= 2 * kHugePage) {
      const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
      data = std::aligned_alloc(kHugePage, rounded);
      if (data != nullptr) advise_huge_pages(data, rounded);
    } else {
      data = std::malloc(bytes == 0 ? 1 : bytes);
    }
#else
    data = std::malloc(bytes == 0 ? 1 : bytes);
#endif
    if (data == nullptr) throw std::bad_alloc();
    return static_cast<T*>(data);
  }

  void deallocate(T* data, std::size_t) { std::free(data); }
};

template <typename T, typename U>
bool operator==(const HugePageAllocator<T>&, const HugePageAllocator<U>&) {
  return true;
}

template <typename T, typename U>
bool operator!=(const HugePageAllocator<T>&, const HugePageAllocator<U>&) {
  return false;
}

// The same, leaving new elements uninitialised: for scratch vectors whose
// every element is written before it is read, so that resize() does not
// fill them first.
template <typename T>
struct ScratchAllocator : HugePageAllocator<T> {
  template <typename U>
  struct rebind {
    using other = ScratchAllocator<U>;
  };
  ScratchAllocator() = default;
  template <typename U>
  ScratchAllocator(const ScratchAllocator<U>&) {}

  template <typename U>
  void construct(U* data) noexcept {
    ::new (static_cast<void*>(data)) U;
  }
  template <typename U, typename... Args>
  void construct(U* data, Args&&... args) {
    ::new (static_cast<void*>(data)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

#endif
