#include "compiler/driver/heap.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kez::driver {

namespace {
std::atomic<bool> free_when_done{true};
}  // namespace

void set_free_at_end(bool free) { free_when_done.store(free, std::memory_order_relaxed); }
bool free_at_end() { return free_when_done.load(std::memory_order_relaxed); }

#if defined(__GLIBC__)
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Address space reserved up front. Only pages that are touched cost memory.
constexpr std::size_t kFirstReserve = 1024 * kMiB;
constexpr std::size_t kLaterGrowth = 64 * kMiB;
constexpr std::uintptr_t kHugePage = 2 * kMiB;

}  // namespace

void tune_heap_for_batch_run() {
  // The worker thread would otherwise get its own arena, which grows by the
  // exact shortfall on every extension.
  mallopt(M_ARENA_MAX, 1);
  // Vectors that grow by doubling would be mapped and unmapped each time.
  mallopt(M_MMAP_THRESHOLD, 32 * static_cast<int>(kMiB));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kFirstReserve));
  // One extension reserves the first gigabyte, marked for huge pages, so
  // the heap is faulted in 2 MiB at a time; later growth is in 64 MiB steps.
  mallopt(M_TOP_PAD, static_cast<int>(kFirstReserve));
  char* const before = static_cast<char*>(sbrk(0));
  // Larger than any top chunk a fresh process has, smaller than the mapping
  // threshold, so the heap itself must grow.
  // (Through a volatile pointer: a malloc paired with a free may be elided.)
  void* volatile block = std::malloc(16 * kMiB);
  std::free(block);
  char* const after = static_cast<char*>(sbrk(0));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
  if (before != reinterpret_cast<char*>(-1) && after != reinterpret_cast<char*>(-1) &&
      first < reinterpret_cast<std::uintptr_t>(after)) {
    madvise(reinterpret_cast<void*>(first), reinterpret_cast<std::uintptr_t>(after) - first, MADV_HUGEPAGE);
  }
  mallopt(M_TOP_PAD, static_cast<int>(kLaterGrowth));
}

#else

void tune_heap_for_batch_run() {}

#endif

}  // namespace kez::driver
