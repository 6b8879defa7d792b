#pragma once
// A heap for the small blocks a compile makes by the million: tree nodes,
// short strings, map nodes. Blocks of one size class are carved from 64 KiB
// chunks of one reserved address range, so a block's class is read from a
// table indexed by its address: no header per block, no coalescing, no
// search. Freed blocks go on per-class free lists, first those of the
// freeing thread (no lock), past a limit the heap's shared ones (a mutex).
//
// Blocks of half a chunk and more are runs of whole chunks from the same
// range, and chunks whose blocks are all free go back to a pool that serves
// both: a compile frees its syntax trees while the code generator builds
// its large tables and output, and memory already touched costs far less
// than fresh pages the kernel must clear.
//
// Built only into the `kezc` executable's operator new (see
// main/replace_new.cpp), which the parser's benchmark borrows, and into the
// tests of this heap; other programs keep the C library's allocator.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>

namespace kez::driver {

class SmallBlockHeap {
  struct Block {
    Block* next;
  };

 public:
  // Blocks up to this size come from here; larger ones are the caller's.
  static constexpr std::size_t kLargestBlock = 1024;
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
  static constexpr std::size_t kClassCount = 21;
  // Runs of chunks serve blocks from this size on.
  static constexpr std::size_t kSmallestRun = kChunkBytes / 2;
  static constexpr std::size_t kDefaultReserve = std::size_t{8} << 30;
  // Bytes of free blocks that must have come back before the free lists are
  // searched for whole chunks again. Fewer would walk the same long lists
  // over and over for a chunk or two; more would leave whole chunks idle
  // while fresh ones are carved.
  static constexpr std::size_t kReclaimAfterBytes = std::size_t{4} << 20;
  // The same for the process heap of a compile. The search walks every free
  // block, each a cache miss, and a megabyte walked costs about three times
  // what a megabyte of fresh memory costs the kernel to clear; a search
  // finds a fifth to a third of what it walks in whole chunks. So a compile
  // searches only once this much lies idle on the lists, which bounds the
  // memory left there; a program of 100,000 lines never gets that far.
  static constexpr std::size_t kProcessReclaimAfterBytes = std::size_t{32} << 20;

  // The free blocks and the fresh chunk tail one thread keeps for itself.
  // Constant to start with, so it can be a `thread_local constinit`.
  struct Cache {
    // One more than the classes: a freed run passes through the last list
    // on its way back to the heap, so freeing needs no test of its own.
    Block* free[kClassCount + 1];
    // How many more free blocks of each class the cache keeps before it
    // gives half to the heap: the cache limit less the blocks on the list.
    // Counting down to below zero makes the free path's test a sign.
    std::array<std::int32_t, kClassCount + 1> room = kCacheLimit;
    char* fresh[kClassCount];
    char* fresh_end[kClassCount];
    // The heap that flushes this cache when its thread ends, once registered.
    SmallBlockHeap* flushed_by;
  };

  enum class ThreadExit : bool {
    // Caches are the caller's to flush (caches that are not thread_local).
    kCallerFlushes,
    // The first slow-path call on a thread_local cache registers it to be
    // flushed when its thread ends. The heap must outlive every thread.
    kFlushThreadCaches,
  };

  // Nothing is reserved until the first allocation: `reserve_bytes` of
  // address space then (halved until the system agrees, down to 64 MiB;
  // none at all leaves every allocation to the caller). Only pages that are
  // touched cost memory.
  constexpr explicit SmallBlockHeap(std::size_t reserve_bytes = kDefaultReserve,
                                    ThreadExit exit = ThreadExit::kCallerFlushes,
                                    std::size_t reclaim_after_bytes = kReclaimAfterBytes)
      : wanted_bytes_(reserve_bytes),
        reclaim_after_bytes_(reclaim_after_bytes),
        flush_thread_caches_(exit == ThreadExit::kFlushThreadCaches) {}
  SmallBlockHeap(const SmallBlockHeap&) = delete;
  SmallBlockHeap& operator=(const SmallBlockHeap&) = delete;
  // Gives the range back; blocks still out are gone with it.
  ~SmallBlockHeap();

  // A block of at least `size` bytes (size <= kLargestBlock) aligned to 16,
  // or to 8 when size <= 8; nullptr when the range is full or could not be
  // reserved.
  void* allocate(Cache& cache, std::size_t size) {
    if (void* const block = allocate_cached(cache, size)) return block;
    return refill(cache, kClassOfSize[(size + 7) >> 3]);
  }

  // As `allocate` from what `cache` holds alone, nullptr where `allocate`
  // would turn to the heap: a caller that keeps that call out of its own
  // fast path saves the registers the call needs on every allocation.
  void* allocate_cached(Cache& cache, std::size_t size) {
    const unsigned c = kClassOfSize[(size + 7) >> 3];
    if (Block* const block = cache.free[c]) {
      cache.free[c] = block->next;
      ++cache.room[c];
      return block;
    }
    // Most blocks of a compile are never freed: they come from here.
    if (cache.fresh[c] != cache.fresh_end[c]) {
      char* const block = cache.fresh[c];
      cache.fresh[c] += kClassSize[c];
      return block;
    }
    return nullptr;
  }

  // As `allocate`, aligned to `align` (a power of two); nullptr also when
  // no class has blocks that large and aligned.
  void* allocate_aligned(Cache& cache, std::size_t size, std::size_t align);

  // A block of `size` bytes (kSmallestRun <= size) aligned to kChunkBytes,
  // made of whole chunks, freed by `deallocate` like the others; nullptr
  // when the range has no room for it.
  void* allocate_run(Cache& cache, std::size_t size);

  // Whether `p` lies in this heap's range; only those go to `deallocate`.
  bool owns(const void* p) const {
    return reinterpret_cast<std::uintptr_t>(p) - base_.load(std::memory_order_relaxed) <
           size_.load(std::memory_order_relaxed);
  }

  // Takes back a block `allocate` gave, on any thread.
  void deallocate(Cache& cache, void* p) {
    take_back(cache, p, reinterpret_cast<std::uintptr_t>(p) - base_.load(std::memory_order_relaxed));
  }

  // `owns` and `deallocate` in one: false, and nothing done, for a block
  // from elsewhere (nullptr included). The free path of operator delete,
  // where the offset into the range answers both.
  bool deallocate_if_owned(Cache& cache, void* p) {
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(p) - base_.load(std::memory_order_relaxed);
    if (offset >= size_.load(std::memory_order_relaxed)) return false;
    take_back(cache, p, offset);
    return true;
  }

  // Hands every block `cache` holds to the heap's shared lists, for other
  // threads to take.
  void flush(Cache& cache);

  // Address space taken by chunks so far, for tests and measurements.
  std::size_t carved_bytes() const;
  // Bytes of chunks back in the pool, not serving any class nor run.
  std::size_t pooled_bytes() const;
  // The block size `allocate(size)` gives.
  static std::size_t block_size(std::size_t size) { return kClassSize[kClassOfSize[(size + 7) >> 3]]; }

 private:
  // The free blocks of one class that caches gave back, on several lists:
  // a search for whole chunks walks them side by side, where a walk down one
  // long list waits for one cache miss after another.
  static constexpr std::size_t kLanes = 8;
  struct SharedList {
    Block* head[kLanes] = {};
    std::size_t count[kLanes] = {};
    // The untouched rest of a chunk a cache gave back, kept as a range:
    // making it into blocks would touch every page of it.
    char* fresh = nullptr;
    char* fresh_end = nullptr;

    std::size_t total() const {
      std::size_t blocks = 0;
      for (std::size_t n : count) blocks += n;
      return blocks;
    }
  };

  static constexpr std::size_t kClassSize[kClassCount] = {8,   16,  32,  48,  64,  80,  96,
                                                          112, 128, 160, 192, 224, 256, 320,
                                                          384, 448, 512, 640, 768, 896, 1024};
  // Indexed by (size + 7) / 8.
  static constexpr std::array<std::uint8_t, kLargestBlock / 8 + 1> kClassOfSize = [] {
    std::array<std::uint8_t, kLargestBlock / 8 + 1> table{};
    std::uint8_t c = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
      while (kClassSize[c] < i * 8) ++c;
      table[i] = c;
    }
    return table;
  }();
  // Marks in the chunk table beside the class numbers. A run's first chunk
  // holds kRunClass, the one past the classes, which caches keep none of.
  static constexpr std::uint8_t kRunClass = kClassCount;
  static constexpr std::uint8_t kRunTail = 0xfe;
  static constexpr std::uint8_t kPooled = 0xff;
  // A thread keeps at most about 2 MiB of free blocks per class to itself,
  // and no freed run.
  static constexpr std::array<std::int32_t, kClassCount + 1> kCacheLimit = [] {
    std::array<std::int32_t, kClassCount + 1> table{};
    for (std::size_t c = 0; c < kClassCount; ++c) {
      table[c] = static_cast<std::int32_t>((std::size_t{2} << 20) / kClassSize[c]);
    }
    return table;
  }();
  // The free blocks on `cache`'s list of class `c`.
  static std::size_t held(const Cache& cache, unsigned c) {
    return static_cast<std::size_t>(kCacheLimit[c] - cache.room[c]);
  }

  void take_back(Cache& cache, void* p, std::uintptr_t offset) {
    const unsigned c = chunk_class_[offset / kChunkBytes];
    Block* const block = static_cast<Block*>(p);
    block->next = cache.free[c];
    cache.free[c] = block;
    if (--cache.room[c] < 0) spill(cache, c);
  }
  // Blocks from the shared list, else a new chunk.
  void* refill(Cache& cache, unsigned c);
  void spill(Cache& cache, unsigned c);
  // Puts the `count` blocks from `first` to `last` on the shorter lists of
  // `shared`.
  static void give_locked(SharedList& shared, Block* first, Block* last, std::size_t count);
  // Puts the `count` blocks from `first` on an empty list of `shared`;
  // false, and nothing done, when none is empty.
  static bool give_whole_locked(SharedList& shared, Block* first, std::size_t count);
  // The offset of `chunks` adjacent chunks from the pool or, where the pool
  // has no such run, newly carved; 0 when the range is full.
  std::size_t take_chunks_locked(Cache& cache, std::size_t chunks);
  std::size_t find_pooled_locked(std::size_t chunks);
  // Moves chunks whose every block is free from the free lists (the shared
  // ones and `cache`'s) to the pool.
  void reclaim_locked(Cache& cache);
  std::size_t free_bytes_locked(const Cache& cache) const;
  bool reserve_locked();
  void register_locked(Cache& cache);
  static void flush_at_thread_exit(void* cache);

  std::size_t wanted_bytes_;
  std::size_t reclaim_after_bytes_;
  bool flush_thread_caches_;
  mutable std::mutex mutex_;
  // Written once under the mutex; a block handed to a thread carries the
  // ordering that makes them visible there.
  std::atomic<std::uintptr_t> base_{0};
  std::atomic<std::size_t> size_{0};
  std::uint8_t* chunk_class_ = nullptr;  // the range's first chunks
  std::size_t first_chunk_ = 0;           // offset of the first chunk after the table
  std::size_t next_chunk_ = 0;            // offset of the first unused chunk
  std::size_t pooled_chunks_ = 0;
  std::size_t first_pooled_ = 0;  // no pooled chunk lies below this offset
  // The fewest bytes on the free lists (the shared ones and the caller's)
  // seen since they were last searched for whole chunks: a search walks
  // every free block, so it waits until enough has come back since.
  std::size_t free_at_reclaim_ = 0;
  bool reserve_tried_ = false;
  pthread_key_t exit_key_{};
  bool has_exit_key_ = false;
  SharedList shared_[kClassCount];
};

namespace detail {
// Never destroyed: blocks are freed until the very end of the process.
union ProcessSmallHeap {
  SmallBlockHeap heap;
  constexpr ProcessSmallHeap()
      : heap(SmallBlockHeap::kDefaultReserve, SmallBlockHeap::ThreadExit::kFlushThreadCaches,
             SmallBlockHeap::kProcessReclaimAfterBytes) {}
  ~ProcessSmallHeap() {}
};
extern constinit ProcessSmallHeap process_small_heap;
}  // namespace detail

// The process's heap of small blocks and the calling thread's cache of it;
// a cache is flushed when its thread ends.
inline SmallBlockHeap& process_small_heap() { return detail::process_small_heap.heap; }
extern thread_local constinit SmallBlockHeap::Cache this_thread_small_cache;

}  // namespace kez::driver
