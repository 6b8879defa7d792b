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
constexpr std::uintptr_t kSmallPage = 4096;
// glibc's bookkeeping before a block's first byte; a block of n bytes takes
// a chunk of n + kChunkHeader / 2 rounded up to 16.
constexpr std::uintptr_t kChunkHeader = 2 * sizeof(std::size_t);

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
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t top = before - mallinfo2().keepcost;  // where the free top chunk starts
  // Below the first huge-page boundary (up to 2 MiB: the heap starts
  // anywhere) the heap would be faulted in 4 KiB at a time, some 500 faults
  // that cost more than the huge pages of a whole compile. So the extension
  // is made by one block from the top to just below the boundary, never
  // touched nor freed: larger than the top, so the heap must grow, and
  // keeping the compile's blocks out of that stretch. The new top's header
  // lands below the boundary too; a page above it touched before the advice
  // would leave its whole 2 MiB to small pages.
  const std::uintptr_t first = (before + kSmallPage + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t spacer_end = first - 4 * kChunkHeader;
  void* const spacer = before != static_cast<std::uintptr_t>(-1) && top < spacer_end
                           ? std::malloc(spacer_end - top - kChunkHeader / 2)
                           : nullptr;
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (after != static_cast<std::uintptr_t>(-1) && first < after) {
    madvise(reinterpret_cast<void*>(first), after - first, MADV_HUGEPAGE);
  }
  // From anywhere else (a heap that is not one contiguous break), it is of
  // no use.
  if (reinterpret_cast<std::uintptr_t>(spacer) != top + kChunkHeader) std::free(spacer);
  mallopt(M_TOP_PAD, static_cast<int>(kLaterGrowth));
}

#else

void tune_heap_for_batch_run() {}

#endif

}  // namespace kez::driver
