#include "compiler/driver/heap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kez::driver {
namespace {

struct Mapping {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool huge_pages = false;  // "hg" among the mapping's VmFlags
};

// The process's [heap] mappings, read from /proc/self/smaps.
std::vector<Mapping> heap_mappings() {
  std::vector<Mapping> found;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in_heap = false;
  while (std::getline(smaps, line)) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find_first_not_of("0123456789abcdef") == dash) {
      in_heap = line.ends_with("[heap]");
      if (in_heap) {
        found.push_back({std::stoull(line.substr(0, dash), nullptr, 16),
                         std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16), false});
      }
    } else if (in_heap && line.starts_with("VmFlags:")) {
      found.back().huge_pages = (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return found;
}

bool in_heap(const std::vector<Mapping>& heap, const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  for (const Mapping& m : heap) {
    if (at >= m.begin && at < m.end) return true;
  }
  return false;
}

#if defined(__GLIBC__)
// Answers what is wrong with the heap after tuning, empty when nothing is.
std::string batch_heap_faults() {
  tune_heap_for_batch_run();
  // The first blocks after tuning, too large for any free chunk the
  // start-up left behind.
  std::vector<std::pair<void*, std::size_t>> after_tuning;
  for (std::size_t size : {64 << 10, 1 << 20}) after_tuning.emplace_back(std::malloc(size), size);

  // What a compile on its own large-stack thread allocates must come from
  // the main heap, not from a per-thread arena that grows a page at a time.
  std::vector<void*> from_worker;
  std::thread worker([&] {
    for (std::size_t size : {24, 200, 4096, 1 << 20}) from_worker.push_back(std::malloc(size));
  });
  worker.join();

  const std::vector<Mapping> heap = heap_mappings();
  if (heap.empty()) return "no [heap] mapping";
  std::ostringstream faults;
  for (void* p : from_worker) {
    if (!in_heap(heap, p)) faults << "worker allocation outside the heap: " << p << "\n";
    std::free(p);
  }
  // Without transparent huge pages there is nothing to mark.
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) return faults.str();
  std::uintptr_t marked = 0;
  for (const Mapping& m : heap) {
    if (m.huge_pages) marked += m.end - m.begin;
  }
  // Blocks made after tuning, even the first ones, lie in the marked part
  // (all but the first few bytes of the first): below the first huge-page
  // boundary the heap would be faulted in 4 KiB pages.
  for (const auto& [p, size] : after_tuning) {
    const auto last = reinterpret_cast<std::uintptr_t>(p) + size - 1;
    bool on_huge_pages = false;
    for (const Mapping& m : heap) {
      if (last >= m.begin && last < m.end) on_huge_pages = m.huge_pages;
    }
    if (!on_huge_pages) faults << "a block made after tuning is outside the huge-page part: " << p << "\n";
    std::free(p);
  }
  // The first reservation is a gigabyte; all but its unaligned head is marked.
  if (marked < (std::uintptr_t{512} << 20)) faults << "only " << marked << " bytes marked for huge pages\n";
  return faults.str();
}

// Runs in a process of its own (the threadsafe style starts the test binary
// afresh): threads of earlier tests have arenas by now, and a limit on
// arenas does not take back those already made.
TEST(TuneHeapForBatchRunDeathTest, WorkerThreadsAllocateFromTheOneHugePageHeap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string faults = batch_heap_faults();
        std::fputs(faults.c_str(), stderr);
        std::exit(faults.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

TEST(Retire, FreesUnlessTurnedOffForTheRun) {
  struct Counted {
    int* destroyed;
    ~Counted() { ++*destroyed; }
  };
  int destroyed = 0;
  ASSERT_TRUE(free_at_end());
  retire(std::make_unique<Counted>(&destroyed));
  EXPECT_EQ(destroyed, 1);

  set_free_at_end(false);
  retire(std::make_unique<Counted>(&destroyed));
  set_free_at_end(true);
  EXPECT_EQ(destroyed, 1);  // left to the exit on purpose
}

}  // namespace
}  // namespace kez::driver
