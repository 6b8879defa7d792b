#include "compiler/driver/small_heap/small_heap.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace kez::driver {
namespace {

using Cache = SmallBlockHeap::Cache;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Fills a block with bytes derived from `tag`, so a block handed out twice,
// or overlapping another, shows up as a changed pattern.
void stamp(void* p, std::size_t size, std::uint64_t tag) {
  auto* bytes = static_cast<unsigned char*>(p);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(tag * 131 + i);
}
bool stamped(const void* p, std::size_t size, std::uint64_t tag) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<unsigned char>(tag * 131 + i)) return false;
  }
  return true;
}

struct Live {
  void* p;
  std::size_t size;
  std::uint64_t tag;
};

TEST(SmallBlockHeap, BlocksAreAlignedLargeEnoughAndDisjoint) {
  SmallBlockHeap heap(64 * kMiB);
  Cache cache{};
  std::vector<Live> live;
  std::uint64_t tag = 0;
  // Every size up to the largest, several blocks each, so each class
  // carves more than one block and neighbours are checked against each other.
  for (std::size_t size = 0; size <= SmallBlockHeap::kLargestBlock; ++size) {
    for (int n = 0; n < 3; ++n) {
      void* const p = heap.allocate(cache, size);
      ASSERT_NE(p, nullptr) << size;
      ASSERT_TRUE(heap.owns(p)) << size;
      const std::size_t want_align = size <= 8 ? 8 : 16;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % want_align, 0u) << size;
      ASSERT_GE(SmallBlockHeap::block_size(size), std::max<std::size_t>(size, 1)) << size;
      // The whole block, not just the bytes asked for, is the caller's.
      stamp(p, SmallBlockHeap::block_size(size), ++tag);
      live.push_back({p, SmallBlockHeap::block_size(size), tag});
    }
  }
  for (const Live& b : live) EXPECT_TRUE(stamped(b.p, b.size, b.tag)) << b.size;
  for (const Live& b : live) heap.deallocate(cache, b.p);

  int on_stack = 0;
  EXPECT_FALSE(heap.owns(&on_stack));
  void* const from_malloc = std::malloc(16);
  EXPECT_FALSE(heap.owns(from_malloc));
  std::free(from_malloc);
  EXPECT_FALSE(heap.owns(nullptr));
}

TEST(SmallBlockHeap, AlignedRequestsTakeAClassOfThatAlignmentOrNone) {
  SmallBlockHeap heap(64 * kMiB);
  Cache cache{};
  struct Case {
    std::size_t size, align;
    bool served;
  };
  const Case cases[] = {
      {0, 16, true},     {1, 16, true},     {8, 16, true},    {1, 32, true},    {40, 64, true},
      {100, 256, true},  {1, 1024, true},   {600, 1024, true}, {1024, 1024, true}, {1024, 8, true},
      {1025, 16, false}, {1, 2048, false},  {600, 2048, false},
  };
  for (const Case& c : cases) {
    for (int n = 0; n < 4; ++n) {  // the second block of a class too, not just a chunk's start
      void* const p = heap.allocate_aligned(cache, c.size, c.align);
      if (!c.served) {
        EXPECT_EQ(p, nullptr) << c.size << " @" << c.align;
        continue;
      }
      ASSERT_NE(p, nullptr) << c.size << " @" << c.align;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.align, 0u) << c.size << " @" << c.align;
      stamp(p, c.size, n);
      EXPECT_TRUE(stamped(p, c.size, n));
    }
  }
}

TEST(SmallBlockHeap, FreedBlocksAreReusedBeforeMoreIsCarved) {
  SmallBlockHeap heap(64 * kMiB);
  Cache cache{};
  std::vector<void*> first;
  for (int i = 0; i < 20000; ++i) first.push_back(heap.allocate(cache, 48));
  const std::size_t carved = heap.carved_bytes();
  EXPECT_LE(carved, 20000 * 48 + SmallBlockHeap::kChunkBytes);
  for (void* p : first) heap.deallocate(cache, p);

  std::vector<void*> again;
  for (int i = 0; i < 20000; ++i) again.push_back(heap.allocate(cache, 40));  // same class
  EXPECT_EQ(heap.carved_bytes(), carved);
  EXPECT_EQ(std::set<void*>(again.begin(), again.end()), std::set<void*>(first.begin(), first.end()));

  // Blocks a cache gave back are there for another cache.
  for (void* p : again) heap.deallocate(cache, p);
  heap.flush(cache);
  Cache other{};
  for (int i = 0; i < 20000; ++i) static_cast<void>(heap.allocate(other, 48));
  EXPECT_EQ(heap.carved_bytes(), carved);

  // So does the untouched rest of a chunk a flushed cache was carving.
  Cache carving{};
  std::set<void*> handed{heap.allocate(carving, 1024)};
  const std::size_t with_one_chunk = heap.carved_bytes();
  heap.flush(carving);
  Cache next{};
  for (std::size_t i = 1; i < SmallBlockHeap::kChunkBytes / 1024; ++i) handed.insert(heap.allocate(next, 1024));
  EXPECT_EQ(heap.carved_bytes(), with_one_chunk);
  EXPECT_EQ(handed.size(), SmallBlockHeap::kChunkBytes / 1024);  // no block twice
  static_cast<void>(heap.allocate(next, 1024));
  EXPECT_EQ(heap.carved_bytes(), with_one_chunk + SmallBlockHeap::kChunkBytes);
}

// The split fast paths operator new and delete use: the cache alone, and a
// free that checks the range itself.
TEST(SmallBlockHeap, CachedAllocationAndOwnedFreeAgreeWithTheFullCalls) {
  SmallBlockHeap heap(64 * kMiB);
  Cache cache{};
  // Nothing in the cache yet: only the full call goes to the heap.
  EXPECT_EQ(heap.allocate_cached(cache, 48), nullptr);
  EXPECT_EQ(heap.carved_bytes(), 0u);
  void* const first = heap.allocate(cache, 48);
  ASSERT_NE(first, nullptr);
  // The rest of that chunk comes from the cache, then the cache is empty.
  std::set<void*> blocks{first};
  const std::size_t per_chunk = SmallBlockHeap::kChunkBytes / 48;
  for (std::size_t i = 1; i < per_chunk; ++i) {
    void* const p = heap.allocate_cached(cache, 40);
    ASSERT_NE(p, nullptr) << i;
    blocks.insert(p);
  }
  EXPECT_EQ(blocks.size(), per_chunk);
  EXPECT_EQ(heap.allocate_cached(cache, 48), nullptr);
  EXPECT_EQ(heap.carved_bytes(), SmallBlockHeap::kChunkBytes);

  int on_stack = 0;
  void* const from_malloc = std::malloc(16);
  for (void* foreign : {static_cast<void*>(&on_stack), from_malloc, static_cast<void*>(nullptr)}) {
    EXPECT_FALSE(heap.deallocate_if_owned(cache, foreign));
  }
  std::free(from_malloc);
  // An owned block is taken back and is the next one handed out.
  EXPECT_TRUE(heap.deallocate_if_owned(cache, first));
  EXPECT_EQ(heap.allocate_cached(cache, 48), first);
  EXPECT_EQ(heap.allocate_cached(cache, 48), nullptr);
}

// A cache keeps up to about 2 MiB of free blocks of a class; one more and
// it hands half of them to the shared lists, where another cache finds
// them. For 1024-byte blocks that is 2048 kept, 1024 handed on at a time.
// Past its limit (2048 blocks of 1 KiB) a cache hands on all its blocks
// while the heap has an empty shared list for them, and the newer half once
// every shared list holds blocks. Another cache then takes exactly those
// before the heap carves a new chunk for it.
TEST(SmallBlockHeap, ACacheHandsOnItsBlocksOnceItHoldsMoreThanItsLimit) {
  constexpr int kLimit = 2048;
  constexpr int kLists = 8;
  struct Case {
    int freed;           // blocks one cache has freed
    std::size_t shared;  // of which another cache takes without carving
  };
  const Case cases[] = {
      {kLimit, 0},
      {kLimit + 1, kLimit + 1},
      {2 * kLimit + 1, kLimit + 1},
      {2 * kLimit + 2, 2 * (kLimit + 1)},
      {kLists * (kLimit + 1), kLists * (kLimit + 1)},
      {(kLists + 1) * (kLimit + 1), kLists * (kLimit + 1) + (kLimit + 1) / 2},
  };
  for (const Case& c : cases) {
    SmallBlockHeap heap(64 * kMiB);
    Cache mine{};
    std::vector<void*> blocks;
    for (int i = 0; i < c.freed; ++i) blocks.push_back(heap.allocate(mine, 1024));
    for (void* p : blocks) heap.deallocate(mine, p);
    const std::size_t carved = heap.carved_bytes();
    Cache other{};
    std::size_t taken = 0;
    std::set<void*> served;
    while (heap.carved_bytes() == carved) {
      void* const p = heap.allocate(other, 1024);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(served.insert(p).second) << c.freed;
      ++taken;
    }
    // The block that made the heap carve came from the new chunk.
    EXPECT_EQ(taken - 1, c.shared) << c.freed;
  }
}

TEST(SmallBlockHeap, AFullRangeAnswersNullptrUntilABlockComesBack) {
  // One chunk of class table, three of blocks.
  SmallBlockHeap heap(4 * SmallBlockHeap::kChunkBytes);
  Cache cache{};
  std::vector<void*> blocks;
  while (void* p = heap.allocate(cache, 1024)) blocks.push_back(p);
  EXPECT_EQ(blocks.size(), 3 * SmallBlockHeap::kChunkBytes / 1024);
  EXPECT_EQ(heap.allocate(cache, 16), nullptr);  // no chunk left for another class either
  heap.deallocate(cache, blocks.back());
  EXPECT_EQ(heap.allocate(cache, 1000), blocks.back());
}

TEST(SmallBlockHeapRuns, RunsAreWholeChunksThatComeBackForRunsAndBlocks) {
  constexpr std::size_t kChunk = SmallBlockHeap::kChunkBytes;
  SmallBlockHeap heap(64 * kMiB);
  Cache cache{};
  struct Case {
    std::size_t size, chunks;
  };
  const Case cases[] = {{SmallBlockHeap::kSmallestRun, 1}, {kChunk, 1}, {kChunk + 1, 2}, {5 * kChunk - 16, 5}};
  std::vector<Live> runs;
  std::uint64_t tag = 0;
  for (const Case& c : cases) {
    const std::size_t carved = heap.carved_bytes();
    void* const p = heap.allocate_run(cache, c.size);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_TRUE(heap.owns(p));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kChunk, 0u) << c.size;
    EXPECT_EQ(heap.carved_bytes() - carved, c.chunks * kChunk) << c.size;
    stamp(p, c.size, ++tag);
    runs.push_back({p, c.size, tag});
  }
  for (const Live& run : runs) EXPECT_TRUE(stamped(run.p, run.size, run.tag)) << run.size;
  EXPECT_EQ(heap.pooled_bytes(), 0u);

  // The runs lie side by side. With the second one kept, the 2- and
  // 5-chunk runs serve a 7-chunk run and the first a 1-chunk one, all
  // without carving.
  const std::size_t carved = heap.carved_bytes();
  for (const Live& run : runs) {
    if (run.p != runs[1].p) heap.deallocate(cache, run.p);
  }
  EXPECT_EQ(heap.pooled_bytes(), 8 * kChunk);
  void* const seven = heap.allocate_run(cache, 7 * kChunk);
  EXPECT_EQ(seven, runs[2].p);
  EXPECT_EQ(heap.allocate_run(cache, kChunk), runs[0].p);
  EXPECT_EQ(heap.pooled_bytes(), 0u);
  EXPECT_EQ(heap.carved_bytes(), carved);
  EXPECT_TRUE(stamped(runs[1].p, runs[1].size, runs[1].tag));

  // A freed run's chunks serve any class of small blocks, one chunk each.
  heap.deallocate(cache, seven);
  std::set<void*> blocks;
  for (unsigned size : {16u, 48u, 80u, 1024u}) {
    for (std::size_t i = 0; i < kChunk / size; ++i) {
      void* const p = heap.allocate(cache, size);
      EXPECT_GE(p, seven);
      EXPECT_LT(p, static_cast<char*>(seven) + 7 * kChunk);
      blocks.insert(p);
    }
  }
  EXPECT_EQ(blocks.size(), kChunk / 16 + kChunk / 48 + kChunk / 80 + kChunk / 1024);  // none twice
  EXPECT_EQ(heap.pooled_bytes(), 3 * kChunk);
  EXPECT_EQ(heap.carved_bytes(), carved);
}

TEST(SmallBlockHeapRuns, PooledChunksAtTheCarvedEndStartALargerRun) {
  constexpr std::size_t kChunk = SmallBlockHeap::kChunkBytes;
  SmallBlockHeap heap(64 * kMiB);
  Cache cache{};
  void* const low = heap.allocate_run(cache, kChunk);
  void* const high = heap.allocate_run(cache, 2 * kChunk);
  const std::size_t carved = heap.carved_bytes();
  heap.deallocate(cache, high);
  // Doubling a buffer at the end costs one more chunk, not four.
  void* const grown = heap.allocate_run(cache, 4 * kChunk);
  EXPECT_EQ(grown, high);
  EXPECT_EQ(heap.carved_bytes(), carved + 2 * kChunk);
  EXPECT_EQ(heap.pooled_bytes(), 0u);
  EXPECT_NE(heap.allocate_run(cache, kChunk), low);
}

TEST(SmallBlockHeapRuns, ChunksOfFreedBlocksServeRunsOnceEnoughCameBack) {
  constexpr std::size_t kChunk = SmallBlockHeap::kChunkBytes;
  SmallBlockHeap heap(256 * kMiB);
  Cache cache{};
  // Two classes carved alternately, as a parser's nodes are; of the 48-byte
  // blocks one per chunk stays, so only the 80-byte chunks come free whole.
  std::vector<void*> wide, narrow;
  for (int i = 0; i < 60000; ++i) {
    wide.push_back(heap.allocate(cache, 80));
    narrow.push_back(heap.allocate(cache, 48));
  }
  const std::size_t wide_chunks = (60000 * 80 + kChunk - 1) / kChunk;
  std::set<std::uintptr_t> narrow_chunks, kept;
  std::vector<void*> kept_blocks;
  for (void* p : narrow) {
    const auto chunk = reinterpret_cast<std::uintptr_t>(p) / kChunk;
    if (narrow_chunks.insert(chunk).second) {
      kept_blocks.push_back(p);
      stamp(p, 48, chunk);
    } else {
      heap.deallocate(cache, p);
    }
  }
  for (void* p : wide) heap.deallocate(cache, p);

  const std::size_t carved = heap.carved_bytes();
  std::vector<void*> runs;
  for (std::size_t i = 0; i + 1 < wide_chunks; ++i) runs.push_back(heap.allocate_run(cache, kChunk));
  EXPECT_EQ(heap.carved_bytes(), carved);
  std::set<std::uintptr_t> run_chunks;
  for (void* p : runs) {
    ASSERT_NE(p, nullptr);
    run_chunks.insert(reinterpret_cast<std::uintptr_t>(p) / kChunk);
    stamp(p, kChunk, 7);
  }
  EXPECT_EQ(run_chunks.size(), runs.size());
  for (std::uintptr_t chunk : run_chunks) EXPECT_EQ(narrow_chunks.count(chunk), 0u);
  for (void* p : kept_blocks) {
    EXPECT_TRUE(stamped(p, 48, reinterpret_cast<std::uintptr_t>(p) / kChunk));
  }

  // The 80-byte blocks of the pooled chunks are off the class's list: what
  // it hands out now lies outside every run.
  for (int i = 0; i < 2000; ++i) {
    void* const p = heap.allocate(cache, 80);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(run_chunks.count(reinterpret_cast<std::uintptr_t>(p) / kChunk), 0u);
  }
  for (void* p : runs) EXPECT_TRUE(stamped(p, kChunk, 7));
}

// A heap searches its lists for whole chunks only once the bytes it was
// built to wait for have come back since it last looked; before that a run
// is carved fresh.
TEST(SmallBlockHeapRuns, TheSearchWaitsForTheBytesTheHeapWasBuiltFor) {
  constexpr std::size_t kChunk = SmallBlockHeap::kChunkBytes;
  struct Case {
    std::size_t reclaim_after;
    bool first_run_carves;  // after 10 MiB came back
  } cases[] = {{SmallBlockHeap::kReclaimAfterBytes, false}, {16 * kMiB, true}};
  for (const Case& c : cases) {
    SmallBlockHeap heap(256 * kMiB, SmallBlockHeap::ThreadExit::kCallerFlushes, c.reclaim_after);
    Cache cache{};
    auto churn = [&](std::size_t bytes) {
      std::vector<void*> blocks;
      for (std::size_t i = 0; i < bytes / 80; ++i) blocks.push_back(heap.allocate(cache, 80));
      for (void* p : blocks) heap.deallocate(cache, p);
    };
    churn(10 * kMiB);
    std::size_t carved = heap.carved_bytes();
    ASSERT_NE(heap.allocate_run(cache, kChunk), nullptr);
    EXPECT_EQ(heap.carved_bytes(), carved + (c.first_run_carves ? kChunk : 0)) << c.reclaim_after;
    // 20 MiB back: past either threshold, so the lists serve the run.
    churn(20 * kMiB);
    carved = heap.carved_bytes();
    ASSERT_NE(heap.allocate_run(cache, kChunk), nullptr);
    EXPECT_EQ(heap.carved_bytes(), carved) << c.reclaim_after;
  }
}

// The blocks of one chunk end up on several lists: the freeing cache's own,
// the shared lists its overflow went to, the lists of a cache that ended.
// The search must count every list to find each whole chunk, and unlink
// exactly the blocks of the chunks it pools.
TEST(SmallBlockHeapRuns, WholeChunksAreFoundAcrossEveryListAndTheRestStayFree) {
  constexpr std::size_t kChunk = SmallBlockHeap::kChunkBytes;
  constexpr std::size_t kSize = 80;
  constexpr std::size_t kPerChunk = kChunk / kSize;
  constexpr std::size_t kChunks = 120;
  SmallBlockHeap heap(256 * kMiB);
  Cache mine{};
  // Exactly whole chunks, so no chunk is left half carved.
  std::vector<std::vector<void*>> by_chunk(kChunks);
  for (std::size_t i = 0; i < kChunks * kPerChunk; ++i) {
    void* const p = heap.allocate(mine, kSize);
    ASSERT_NE(p, nullptr);
    by_chunk[i / kPerChunk].push_back(p);
  }
  const std::size_t carved = heap.carved_bytes();
  // Odd chunks keep a block each. The rest is freed a block of each chunk in
  // turn, two thirds by this cache (its overflow goes to the shared lists)
  // and a third by a cache that is flushed as a thread's would be.
  std::vector<void*> kept;
  for (std::size_t k = 1; k < kChunks; k += 2) {
    kept.push_back(by_chunk[k].back());
    stamp(kept.back(), kSize, k);
    by_chunk[k].pop_back();
  }
  Cache ended{};
  std::set<void*> freed_in_kept_chunks;
  for (std::size_t i = 0; i < kPerChunk; ++i) {
    for (std::size_t k = 0; k < kChunks; ++k) {
      if (i >= by_chunk[k].size()) continue;
      void* const p = by_chunk[k][i];
      heap.deallocate((i + k) % 3 == 0 ? ended : mine, p);
      if (k % 2 == 1) freed_in_kept_chunks.insert(p);
    }
  }
  heap.flush(ended);

  std::set<std::uintptr_t> even_chunks;
  for (std::size_t k = 0; k < kChunks; k += 2) {
    even_chunks.insert(reinterpret_cast<std::uintptr_t>(by_chunk[k].front()) / kChunk);
  }
  std::set<std::uintptr_t> run_chunks;
  while (heap.carved_bytes() == carved) {
    void* const run = heap.allocate_run(mine, kChunk);
    ASSERT_NE(run, nullptr);
    run_chunks.insert(reinterpret_cast<std::uintptr_t>(run) / kChunk);
  }
  // Every whole chunk served a run; the one that made the heap carve is new.
  EXPECT_EQ(run_chunks.size(), even_chunks.size() + 1);
  for (std::uintptr_t chunk : even_chunks) EXPECT_EQ(run_chunks.count(chunk), 1u);

  // The blocks of the kept chunks are all still free, each once, and no
  // block of a pooled chunk is left on any list.
  const std::size_t carved_after_runs = heap.carved_bytes();
  std::set<void*> served;
  for (std::size_t i = 0; i < freed_in_kept_chunks.size(); ++i) {
    void* const p = heap.allocate(mine, kSize);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(freed_in_kept_chunks.count(p), 1u);
    EXPECT_TRUE(served.insert(p).second);
  }
  EXPECT_EQ(heap.carved_bytes(), carved_after_runs);
  for (std::size_t k = 1, i = 0; k < kChunks; k += 2, ++i) EXPECT_TRUE(stamped(kept[i], kSize, k));
}

TEST(SmallBlockHeapRuns, AFullRangeAnswersNullptrForARun) {
  constexpr std::size_t kChunk = SmallBlockHeap::kChunkBytes;
  // One chunk of class table, three for runs.
  SmallBlockHeap heap(4 * kChunk);
  Cache cache{};
  EXPECT_EQ(heap.allocate_run(cache, 4 * kChunk), nullptr);
  EXPECT_EQ(heap.allocate_run(cache, std::size_t(-1)), nullptr);
  void* const two = heap.allocate_run(cache, 2 * kChunk);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(heap.allocate_run(cache, 2 * kChunk), nullptr);
  void* const block = heap.allocate(cache, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(heap.allocate_run(cache, kChunk), nullptr);
  heap.deallocate(cache, two);
  EXPECT_EQ(heap.allocate_run(cache, 2 * kChunk), two);
}

// Runs in a process of its own: it lowers the process's address-space limit.
TEST(SmallBlockHeapDeathTest, NoReservationLeavesEveryAllocationToTheCaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Well below the smallest reservation the heap tries.
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        std::FILE* const statm = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::exit(2);
        std::fclose(statm);
        limit.rlim_cur = pages * 4096 + 16 * kMiB;
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
        SmallBlockHeap heap(SmallBlockHeap::kDefaultReserve);
        Cache cache{};
        const bool refused = heap.allocate(cache, 16) == nullptr && heap.allocate(cache, 1024) == nullptr &&
                             heap.allocate_aligned(cache, 64, 64) == nullptr && !heap.owns(&cache);
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Threads each with their own cache hand blocks to each other, as a
// compile's worker and main thread may; every block keeps its contents until
// its receiver frees it, and blocks freed on one thread serve another.
TEST(SmallBlockHeapStress, BlocksPassBetweenThreadsIntact) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  SmallBlockHeap heap(256 * kMiB);

  struct Inbox {
    std::mutex mutex;
    std::deque<Live> blocks;
  };
  std::vector<Inbox> inboxes(kThreads);
  std::vector<int> faults(kThreads, 0);

  auto work = [&](int self) {
    Cache cache{};
    std::mt19937_64 random(self);
    std::vector<Live> mine;
    for (int round = 0; round < kRounds; ++round) {
      const std::size_t size = random() % (SmallBlockHeap::kLargestBlock + 1);
      void* const p = heap.allocate(cache, size);
      if (p == nullptr) {
        ++faults[self];
        continue;
      }
      const std::uint64_t tag = (std::uint64_t(self) << 32) | std::uint64_t(round);
      stamp(p, size, tag);
      mine.push_back({p, size, tag});
      // Pass some on, free some here, take what others sent.
      if (random() % 2 == 0) {
        Inbox& to = inboxes[(self + 1) % kThreads];
        const std::lock_guard lock(to.mutex);
        to.blocks.push_back(mine.back());
        mine.pop_back();
      }
      if (mine.size() > 64) {
        const std::size_t at = random() % mine.size();
        if (!stamped(mine[at].p, mine[at].size, mine[at].tag)) ++faults[self];
        heap.deallocate(cache, mine[at].p);
        mine[at] = mine.back();
        mine.pop_back();
      }
      std::deque<Live> received;
      {
        Inbox& in = inboxes[self];
        const std::lock_guard lock(in.mutex);
        received.swap(in.blocks);
      }
      for (const Live& b : received) {
        if (!stamped(b.p, b.size, b.tag)) ++faults[self];
        heap.deallocate(cache, b.p);
      }
    }
    for (const Live& b : mine) {
      if (!stamped(b.p, b.size, b.tag)) ++faults[self];
      heap.deallocate(cache, b.p);
    }
    heap.flush(cache);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;

  // What the threads left in the inboxes, then everything is back.
  Cache last{};
  for (Inbox& in : inboxes) {
    for (const Live& b : in.blocks) {
      EXPECT_TRUE(stamped(b.p, b.size, b.tag));
      heap.deallocate(last, b.p);
    }
  }
  heap.flush(last);
  // Every block is free now. Each thread carved at least a chunk of every
  // class, so these come without carving.
  const std::size_t carved = heap.carved_bytes();
  Cache again{};
  std::mt19937_64 random(99);
  for (int i = 0; i < 2000; ++i) ASSERT_NE(heap.allocate(again, random() % 257), nullptr);
  EXPECT_EQ(heap.carved_bytes(), carved);
}

// Runs and small blocks across threads, as in a compile whose worker frees
// its trees while it builds large tables: one thread carves small blocks, a
// second frees them in bulk, a third takes and gives back runs meanwhile,
// some of them freed by the second, and so searches the free lists for
// whole chunks while the others carve and free. Contents stay intact, and
// at the end the chunks that came back serve runs.
TEST(SmallBlockHeapStress, RunsAndReclaimedChunksPassBetweenThreadsIntact) {
  constexpr int kBatches = 6;
  constexpr int kBatchBlocks = 12000;
  constexpr std::size_t kChunk = SmallBlockHeap::kChunkBytes;
  SmallBlockHeap heap(1024 * kMiB);
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<Live>> to_free;
  bool produced = false;
  std::atomic<int> faults{0};

  // Runs are checked at both ends: a stamp over every byte would only make
  // the test slow.
  auto mark = [](const Live& b) {
    stamp(b.p, std::min<std::size_t>(b.size, 64), b.tag);
    if (b.size > 64) static_cast<unsigned char*>(b.p)[b.size - 1] = static_cast<unsigned char>(b.tag);
  };
  auto intact = [](const Live& b) {
    return stamped(b.p, std::min<std::size_t>(b.size, 64), b.tag) &&
           (b.size <= 64 || static_cast<const unsigned char*>(b.p)[b.size - 1] == static_cast<unsigned char>(b.tag));
  };

  std::thread producer([&] {
    Cache cache{};
    std::uint64_t tag = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
      std::vector<Live> blocks;
      for (int i = 0; i < kBatchBlocks; ++i) {
        const std::size_t size = i % 4 == 0 ? 24 : 1000;
        void* const p = heap.allocate(cache, size);
        if (p == nullptr) {
          ++faults;
          continue;
        }
        blocks.push_back({p, size, ++tag});
        mark(blocks.back());
      }
      const std::lock_guard lock(mutex);
      to_free.push_back(std::move(blocks));
      changed.notify_all();
    }
    heap.flush(cache);
    const std::lock_guard lock(mutex);
    produced = true;
    changed.notify_all();
  });
  std::thread freer([&] {
    Cache cache{};
    for (;;) {
      std::vector<Live> blocks;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !to_free.empty() || produced; });
        if (to_free.empty()) break;
        blocks = std::move(to_free.front());
        to_free.pop_front();
      }
      for (const Live& b : blocks) {
        if (!intact(b)) ++faults;
        heap.deallocate(cache, b.p);
      }
    }
    heap.flush(cache);
  });
  std::thread runs([&] {
    Cache cache{};
    std::mt19937_64 random(5);
    std::deque<Live> live;
    std::uint64_t tag = 1000000;
    for (;;) {
      {
        const std::lock_guard lock(mutex);
        if (produced) break;
      }
      const std::size_t size = SmallBlockHeap::kSmallestRun + random() % ((random() % 8 == 0 ? 24 : 3) * kChunk);
      void* const p = heap.allocate_run(cache, size);
      if (p == nullptr) {
        ++faults;
        continue;
      }
      live.push_back({p, size, ++tag});
      mark(live.back());
      if (live.size() > 6) {
        const Live oldest = live.front();
        live.pop_front();
        if (!intact(oldest)) ++faults;
        if (random() % 4 == 0) {
          const std::lock_guard lock(mutex);
          to_free.push_back({oldest});
          changed.notify_all();
        } else {
          heap.deallocate(cache, oldest.p);
        }
      }
    }
    for (const Live& b : live) {
      if (!intact(b)) ++faults;
      heap.deallocate(cache, b.p);
    }
    heap.flush(cache);
  });
  producer.join();
  runs.join();
  {
    // The run thread may have queued runs after the freer saw the end.
    const std::lock_guard lock(mutex);
    changed.notify_all();
  }
  freer.join();
  Cache last{};
  for (const std::vector<Live>& blocks : to_free) {
    for (const Live& b : blocks) {
      if (!intact(b)) ++faults;
      heap.deallocate(last, b.p);
    }
  }
  heap.flush(last);
  EXPECT_EQ(faults.load(), 0);

  const std::size_t carved = heap.carved_bytes();
  std::set<void*> served;
  while (heap.carved_bytes() == carved) {
    void* const p = heap.allocate_run(last, kChunk);
    ASSERT_NE(p, nullptr);
    served.insert(p);
  }
  // Kept for carving: a chunk per class whose tail is not carved yet. Not
  // found yet: chunks made whole since the last search for them, which waits
  // until kReclaimAfterBytes have come back and sees only the searching
  // thread's cache (a search while another cache still held the last blocks
  // of some chunks leaves those for the next one).
  EXPECT_GE(served.size(),
            carved / kChunk - SmallBlockHeap::kClassCount - SmallBlockHeap::kReclaimAfterBytes / kChunk);
}

// The process heap flushes a thread's cache when the thread ends, also the
// cache of a thread that only frees: blocks freed on finished threads serve
// later ones instead of new chunks.
TEST(ProcessSmallHeapStress, CachesOfFinishedThreadsServeLaterOnes) {
  SmallBlockHeap& heap = process_small_heap();
  constexpr int kBlocks = 300000;  // past what one thread's cache keeps of 8-byte blocks
  auto allocate_all = [&] {
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) blocks.push_back(heap.allocate(this_thread_small_cache, 8));
    return blocks;
  };
  auto free_all = [&](const std::vector<void*>& blocks) {
    for (void* p : blocks) heap.deallocate(this_thread_small_cache, p);
  };
  std::vector<void*> blocks;
  std::thread([&] { blocks = allocate_all(); }).join();
  std::thread([&] { free_all(blocks); }).join();  // a thread that never allocates
  const std::size_t carved = heap.carved_bytes();
  for (int round = 0; round < 4; ++round) {
    std::thread([&] { free_all(allocate_all()); }).join();
    std::thread producer([&] { blocks = allocate_all(); });
    producer.join();
    std::thread consumer([&] { free_all(blocks); });
    consumer.join();
  }
  EXPECT_EQ(heap.carved_bytes(), carved);
}

}  // namespace
}  // namespace kez::driver
