#include "compiler/driver/small_heap/small_heap.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <span>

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
    first_pooled_ = first_chunk_;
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
  if (shared.total() != 0) {
    // From the longest list, so the lists stay about as long as each other.
    std::size_t lane = 0;
    for (std::size_t l = 1; l < kLanes; ++l) {
      if (shared.count[l] > shared.count[lane]) lane = l;
    }
    Block* const first = shared.head[lane];
    const std::size_t count = shared.count[lane];
    const auto limit = static_cast<std::size_t>(kCacheLimit[c]);
    std::size_t taken = count;
    if (count <= limit) {
      shared.head[lane] = nullptr;
    } else {
      // Half a cache's worth: the thread may go on to free as many again.
      taken = limit / 2;
      Block* const last = nth(first, taken);
      shared.head[lane] = last->next;
      last->next = nullptr;
    }
    shared.count[lane] -= taken;
    cache.room[c] = static_cast<std::int32_t>(limit - (taken - 1));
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
  const std::size_t at = take_chunks_locked(cache, 1);
  if (at == 0) return nullptr;
  char* const chunk = reinterpret_cast<char*>(base_.load(std::memory_order_relaxed) + at);
  chunk_class_[at / kChunkBytes] = static_cast<std::uint8_t>(c);
  cache.fresh[c] = chunk + size;
  cache.fresh_end[c] = chunk + kChunkBytes / size * size;
  return chunk;
}

void* SmallBlockHeap::allocate_run(Cache& cache, std::size_t size) {
  const std::lock_guard lock(mutex_);
  if (!reserve_tried_) reserve_locked();
  register_locked(cache);
  if (size > size_.load(std::memory_order_relaxed)) return nullptr;
  const std::size_t chunks = (size + kChunkBytes - 1) / kChunkBytes;
  const std::size_t at = take_chunks_locked(cache, chunks);
  if (at == 0) return nullptr;
  chunk_class_[at / kChunkBytes] = kRunClass;
  std::memset(chunk_class_ + at / kChunkBytes + 1, kRunTail, chunks - 1);
  return reinterpret_cast<char*>(base_.load(std::memory_order_relaxed) + at);
}

std::size_t SmallBlockHeap::take_chunks_locked(Cache& cache, std::size_t chunks) {
  const std::size_t size = size_.load(std::memory_order_relaxed);
  if (size == 0) return 0;
  std::size_t at = find_pooled_locked(chunks);
  if (at == 0) {
    const std::size_t free = free_bytes_locked(cache);
    free_at_reclaim_ = std::min(free_at_reclaim_, free);
    if (free - free_at_reclaim_ >= reclaim_after_bytes_) {
      reclaim_locked(cache);
      free_at_reclaim_ = free_bytes_locked(cache);
      at = find_pooled_locked(chunks);
    }
  }
  if (at != 0) {
    pooled_chunks_ -= chunks;
    return at;
  }
  // Pooled chunks just below the carved end make the start of the run.
  std::size_t start = next_chunk_;
  while (start > first_chunk_ && chunk_class_[start / kChunkBytes - 1] == kPooled) start -= kChunkBytes;
  if (chunks > (size - start) / kChunkBytes) return 0;
  pooled_chunks_ -= (next_chunk_ - start) / kChunkBytes;
  next_chunk_ = start + chunks * kChunkBytes;
  return start;
}

std::size_t SmallBlockHeap::find_pooled_locked(std::size_t chunks) {
  if (pooled_chunks_ < chunks) return 0;
  const std::size_t end = next_chunk_ / kChunkBytes;
  std::size_t i = first_pooled_ / kChunkBytes;
  while (i < end && chunk_class_[i] != kPooled) ++i;
  first_pooled_ = i * kChunkBytes;
  for (std::size_t run = 0; i < end; ++i) {
    run = chunk_class_[i] == kPooled ? run + 1 : 0;
    if (run == chunks) return (i + 1 - chunks) * kChunkBytes;
  }
  return 0;
}

std::size_t SmallBlockHeap::free_bytes_locked(const Cache& cache) const {
  std::size_t bytes = 0;
  for (unsigned c = 0; c < kClassCount; ++c) bytes += (held(cache, c) + shared_[c].total()) * kClassSize[c];
  return bytes;
}

namespace {

// Walks lists side by side, a block of each in turn, calling `visit` on
// every block: a walk down one list waits for each block before it can read
// the next one's address, and several walks overlap those waits.
template <class Block, std::size_t N, class Visit>
void walk_side_by_side(const std::array<Block*, N>& heads, Visit visit) {
  std::array<Block*, N> at{};
  std::size_t live = 0;
  for (Block* head : heads) {
    if (head != nullptr) at[live++] = head;
  }
  while (live != 0) {
    for (std::size_t i = 0; i < live;) {
      Block* const block = at[i];
      Block* const next = block->next;
      visit(block);
      if (next != nullptr) {
        at[i++] = next;
      } else {
        at[i] = at[--live];
      }
    }
  }
}

// Unlinks from each list the blocks `drop` picks, walking the lists side by
// side; `dropped[i]` grows by the blocks taken from list i.
template <class Block, std::size_t N, class Drop>
void unlink_side_by_side(std::span<Block** const> heads, std::array<std::size_t, N>& dropped, Drop drop) {
  struct Walk {
    Block** link;
    Block* at;
    std::size_t list;
  };
  std::array<Walk, N> walks{};
  std::size_t live = 0;
  for (std::size_t i = 0; i < heads.size(); ++i) {
    if (*heads[i] != nullptr) walks[live++] = Walk{heads[i], *heads[i], i};
  }
  while (live != 0) {
    for (std::size_t i = 0; i < live;) {
      Walk& walk = walks[i];
      Block* const block = walk.at;
      walk.at = block->next;
      if (drop(block)) {
        ++dropped[walk.list];
      } else {
        *walk.link = block;
        walk.link = &block->next;
      }
      if (walk.at != nullptr) {
        ++i;
      } else {
        *walk.link = nullptr;
        walks[i] = walks[--live];
      }
    }
  }
}

}  // namespace

void SmallBlockHeap::reclaim_locked(Cache& cache) {
  const std::uintptr_t base = base_.load(std::memory_order_relaxed);
  const std::size_t first = first_chunk_ / kChunkBytes;
  const std::size_t end = next_chunk_ / kChunkBytes;
  // Straight from the C library: this heap may be what operator new uses.
  // A chunk holds at most 8192 blocks.
  auto* const free_in = static_cast<std::uint16_t*>(std::calloc(end - first, sizeof(std::uint16_t)));
  if (free_in == nullptr) return;
  // The range starts on a huge page, so a block's chunk is its address's
  // chunk number less the range's.
  const std::uintptr_t base_chunk = base / kChunkBytes;
  auto chunk_of = [base_chunk](const Block* block) {
    return reinterpret_cast<std::uintptr_t>(block) / kChunkBytes - base_chunk;
  };
  const std::uintptr_t first_chunk = base_chunk + first;
  constexpr std::size_t kLists = kClassCount * (kLanes + 1);
  std::array<Block*, kLists> heads{};
  for (unsigned c = 0; c < kClassCount; ++c) {
    // Fewer free blocks than a chunk holds cannot make one whole.
    if (held(cache, c) + shared_[c].total() < kChunkBytes / kClassSize[c]) continue;
    heads[c * (kLanes + 1)] = cache.free[c];
    std::copy(std::begin(shared_[c].head), std::end(shared_[c].head), heads.begin() + c * (kLanes + 1) + 1);
  }
  walk_side_by_side(heads, [&](const Block* block) {
    ++free_in[reinterpret_cast<std::uintptr_t>(block) / kChunkBytes - first_chunk];
  });
  // Only blocks carved from a chunk can be on a list, so a chunk a cache is
  // still carving never counts as whole; nor does one with a block on some
  // other thread's list.
  bool pooled_from[kClassCount] = {};
  for (std::size_t i = first; i < end; ++i) {
    const std::uint8_t c = chunk_class_[i];
    if (c >= kClassCount || free_in[i - first] != kChunkBytes / kClassSize[c]) continue;
    chunk_class_[i] = kPooled;
    ++pooled_chunks_;
    first_pooled_ = std::min(first_pooled_, i * kChunkBytes);
    pooled_from[c] = true;
  }
  std::free(free_in);
  std::array<Block**, kLists> lists{};
  std::size_t count = 0;
  for (unsigned c = 0; c < kClassCount; ++c) {
    if (!pooled_from[c]) continue;
    lists[count++] = &cache.free[c];
    for (Block*& head : shared_[c].head) lists[count++] = &head;
  }
  std::array<std::size_t, kLists> dropped{};
  unlink_side_by_side(std::span<Block** const>(lists.data(), count), dropped,
                      [&](const Block* block) { return chunk_class_[chunk_of(block)] == kPooled; });
  count = 0;
  for (unsigned c = 0; c < kClassCount; ++c) {
    if (!pooled_from[c]) continue;
    cache.room[c] += static_cast<std::int32_t>(dropped[count++]);
    SharedList& shared = shared_[c];
    for (std::size_t l = 0; l < kLanes; ++l) shared.count[l] -= dropped[count++];
  }
}

void SmallBlockHeap::spill(Cache& cache, unsigned c) {
  if (c == kRunClass) {
    // The only block on the list: caches keep no runs.
    Block* const block = cache.free[c];
    cache.free[c] = nullptr;
    cache.room[c] = kCacheLimit[c];
    const std::lock_guard lock(mutex_);
    std::size_t i = (reinterpret_cast<std::uintptr_t>(block) - base_.load(std::memory_order_relaxed)) / kChunkBytes;
    first_pooled_ = std::min(first_pooled_, i * kChunkBytes);
    const std::size_t end = next_chunk_ / kChunkBytes;
    chunk_class_[i] = kPooled;
    ++pooled_chunks_;
    while (++i < end && chunk_class_[i] == kRunTail) {
      chunk_class_[i] = kPooled;
      ++pooled_chunks_;
    }
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    register_locked(cache);
    // All of them onto an empty shared list, which needs no walk to the
    // list's end: what a thread frees past its limit is mostly what it
    // gave up for good (a finished phase's trees), and waits there for the
    // search for whole chunks.
    if (give_whole_locked(shared_[c], cache.free[c], held(cache, c))) {
      cache.free[c] = nullptr;
      cache.room[c] = kCacheLimit[c];
      return;
    }
  }
  // Every shared list holds blocks: the older half stays, the blocks freed
  // last are the ones in the processor's caches and go to whichever thread
  // allocates next.
  const std::size_t moved = held(cache, c) / 2;
  Block* const first = cache.free[c];
  Block* const last = nth(first, moved);
  cache.free[c] = last->next;
  cache.room[c] += static_cast<std::int32_t>(moved);
  const std::lock_guard lock(mutex_);
  give_locked(shared_[c], first, last, moved);
}

bool SmallBlockHeap::give_whole_locked(SharedList& shared, Block* first, std::size_t count) {
  const auto empty = std::find(std::begin(shared.count), std::end(shared.count), std::size_t{0});
  if (empty == std::end(shared.count)) return false;
  const auto lane = static_cast<std::size_t>(empty - std::begin(shared.count));
  shared.head[lane] = first;
  shared.count[lane] = count;
  return true;
}

void SmallBlockHeap::give_locked(SharedList& shared, Block* first, Block* last, std::size_t count) {
  std::size_t lane = 0;
  for (std::size_t l = 1; l < kLanes; ++l) {
    if (shared.count[l] < shared.count[lane]) lane = l;
  }
  last->next = shared.head[lane];
  shared.head[lane] = first;
  shared.count[lane] += count;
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
    std::size_t count = held(cache, c);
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
          ++count;
        }
      }
    }
    cache.fresh[c] = cache.fresh_end[c] = nullptr;
    if (count == 0) continue;
    // Onto an empty shared list the whole list moves as it is: a thread
    // that ends just before the process should not walk its free lists.
    if (!give_whole_locked(shared, cache.free[c], count)) {
      give_locked(shared, cache.free[c], nth(cache.free[c], count), count);
    }
    cache.free[c] = nullptr;
    cache.room[c] = kCacheLimit[c];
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

std::size_t SmallBlockHeap::pooled_bytes() const {
  const std::lock_guard lock(mutex_);
  return pooled_chunks_ * kChunkBytes;
}

}  // namespace kez::driver
