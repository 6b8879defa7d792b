#include "compiler/driver/small_heap/small_heap.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>

namespace kez::driver {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallestReserve = std::size_t{64} << 20;

// Walks `steps` links from `head` (steps >= 1, the list at least that long)
// and returns the last block reached.
template <class Block>
Block* nth(Block* head, std::size_t steps) {
  for (std::size_t i = 1; i < steps; ++i) head = head->next;
  return head;
}

}  // namespace

namespace detail {
constinit ProcessSmallHeap process_small_heap;
}  // namespace detail
thread_local constinit SmallBlockHeap::Cache this_thread_small_cache{};

SmallBlockHeap::~SmallBlockHeap() {
  if (has_exit_key_) pthread_key_delete(exit_key_);
  if (const std::size_t size = size_.load(std::memory_order_relaxed)) {
    munmap(reinterpret_cast<void*>(base_.load(std::memory_order_relaxed)), size);
  }
}

void* SmallBlockHeap::allocate_aligned(Cache& cache, std::size_t size, std::size_t align) {
  // Blocks of a class whose size is a power of two are aligned to it: the
  // chunks are aligned to their own size.
  if (align > 16) size = std::bit_ceil(std::max(size, align));
  else if (align > 8) size = std::max<std::size_t>(size, 16);
  if (size > kLargestBlock) return nullptr;
  return allocate(cache, size);
}

bool SmallBlockHeap::reserve_locked() {
  reserve_tried_ = true;
  const std::size_t smallest = std::min(wanted_bytes_, kSmallestReserve);
  for (std::size_t bytes = wanted_bytes_ / kChunkBytes * kChunkBytes; bytes >= smallest && bytes >= 2 * kChunkBytes;
       bytes = bytes / 2 / kChunkBytes * kChunkBytes) {
    // MAP_NORESERVE: the range is address space, not a claim on memory.
    void* const mapped = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) continue;
    // Aligned to a huge page so the kernel can back it with them.
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t base = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (base > start) munmap(mapped, base - start);
    if (const std::size_t tail = start + bytes + kHugePage - (base + bytes)) {
      munmap(reinterpret_cast<void*>(base + bytes), tail);
    }
    madvise(reinterpret_cast<void*>(base), bytes, MADV_HUGEPAGE);
    chunk_class_ = reinterpret_cast<std::uint8_t*>(base);
    const std::size_t table_bytes = bytes / kChunkBytes;
    first_chunk_ = (table_bytes + kChunkBytes - 1) / kChunkBytes * kChunkBytes;
    next_chunk_ = first_chunk_;
    if (flush_thread_caches_) has_exit_key_ = pthread_key_create(&exit_key_, &flush_at_thread_exit) == 0;
    base_.store(base, std::memory_order_relaxed);
    size_.store(bytes, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void* SmallBlockHeap::refill(Cache& cache, unsigned c) {
  const std::size_t size = kClassSize[c];
  const std::lock_guard lock(mutex_);
  if (!reserve_tried_) reserve_locked();
  register_locked(cache);
  SharedList& shared = shared_[c];
  if (shared.head != nullptr) {
    Block* const first = shared.head;
    if (shared.count <= kCacheLimit[c]) {
      shared.head = nullptr;
      cache.count[c] = static_cast<std::uint32_t>(shared.count - 1);
      shared.count = 0;
    } else {
      // Half a cache's worth: the thread may go on to free as many again.
      const std::size_t taken = kCacheLimit[c] / 2;
      Block* const last = nth(first, taken);
      shared.head = last->next;
      shared.count -= taken;
      last->next = nullptr;
      cache.count[c] = static_cast<std::uint32_t>(taken - 1);
    }
    cache.free[c] = first->next;
    return first;
  }
  if (shared.fresh != nullptr) {
    cache.fresh[c] = shared.fresh + size;
    cache.fresh_end[c] = shared.fresh_end;
    char* const block = shared.fresh;
    shared.fresh = shared.fresh_end = nullptr;
    return block;
  }
  if (next_chunk_ + kChunkBytes > size_.load(std::memory_order_relaxed)) return nullptr;
  char* const chunk = reinterpret_cast<char*>(base_.load(std::memory_order_relaxed) + next_chunk_);
  chunk_class_[next_chunk_ / kChunkBytes] = static_cast<std::uint8_t>(c);
  next_chunk_ += kChunkBytes;
  cache.fresh[c] = chunk + size;
  cache.fresh_end[c] = chunk + kChunkBytes / size * size;
  return chunk;
}

void SmallBlockHeap::spill(Cache& cache, unsigned c) {
  // The older half stays: the blocks freed last are the ones in the
  // processor's caches, and they go to whichever thread allocates next.
  const std::size_t moved = cache.count[c] / 2;
  Block* const first = cache.free[c];
  Block* const last = nth(first, moved);
  cache.free[c] = last->next;
  cache.count[c] -= static_cast<std::uint32_t>(moved);
  const std::lock_guard lock(mutex_);
  register_locked(cache);
  last->next = shared_[c].head;
  shared_[c].head = first;
  shared_[c].count += moved;
}

void SmallBlockHeap::register_locked(Cache& cache) {
  if (has_exit_key_ && cache.flushed_by == nullptr && pthread_setspecific(exit_key_, &cache) == 0) {
    cache.flushed_by = this;
  }
}

void SmallBlockHeap::flush(Cache& cache) {
  const std::lock_guard lock(mutex_);
  for (unsigned c = 0; c < kClassCount; ++c) {
    SharedList& shared = shared_[c];
    if (cache.fresh[c] != cache.fresh_end[c]) {
      if (shared.fresh == nullptr) {
        shared.fresh = cache.fresh[c];
        shared.fresh_end = cache.fresh_end[c];
      } else {
        // Rare: a second range; its blocks join the list.
        for (char* at = cache.fresh[c]; at != cache.fresh_end[c]; at += kClassSize[c]) {
          Block* const block = reinterpret_cast<Block*>(at);
          block->next = cache.free[c];
          cache.free[c] = block;
          ++cache.count[c];
        }
      }
    }
    cache.fresh[c] = cache.fresh_end[c] = nullptr;
    if (cache.count[c] == 0) continue;
    // Onto an empty shared list the whole list moves as it is; a thread
    // that ends just before the process should not walk its free lists.
    if (shared.head != nullptr) nth(cache.free[c], cache.count[c])->next = shared.head;
    shared.head = cache.free[c];
    shared.count += cache.count[c];
    cache.free[c] = nullptr;
    cache.count[c] = 0;
  }
}

void SmallBlockHeap::flush_at_thread_exit(void* p) {
  Cache& cache = *static_cast<Cache*>(p);
  SmallBlockHeap* const heap = cache.flushed_by;
  // A later destructor of the exiting thread that allocates registers the
  // cache again, and the thread library calls this once more.
  cache.flushed_by = nullptr;
  heap->flush(cache);
}

std::size_t SmallBlockHeap::carved_bytes() const {
  const std::lock_guard lock(mutex_);
  return next_chunk_ - first_chunk_;
}

}  // namespace kez::driver
