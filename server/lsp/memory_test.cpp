/*
 * Checks how a release, the collection and the allocator's schedule follow one another, and when
 * the main collector is asked. The fixture sets a fake returner whose functions append to a shared
 * log, and the tests compare that log with the exact order they expect. An event ends in "at once"
 * or "scheduled" by the mode in force as it was logged, so a step run after the schedule came back
 * would show. The remaining tests run without a returner or use only the process-wide collector
 * state and release count.
 */
#include "server/lsp/memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kez::lsp {
namespace {

// Stands in for the allocator: what it was told, in order, and whether
// pages went back at once at each step.
struct Log {
  // Guards both the mode and the events, since the overlapping releases log from two threads.
  std::mutex mutex;
  bool at_once = false;
  std::vector<std::string> events;

  void add(const std::string& what) {
    std::lock_guard lock(mutex);
    events.push_back(what + (at_once ? " at once" : " scheduled"));
  }
};

// The returner holds plain function pointers, so its lambdas can capture nothing and reach the
// running test's log through this.
Log* LOG = nullptr;

class ReturnFreeMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    LOG = &log_;
    set_free_memory_returner({
        .at_once =
            [](bool on) {
              // Runs while the code under test holds its own lock on the returner, so nothing here
              // may set a returner or start a release.
              std::lock_guard lock(LOG->mutex);
              LOG->at_once = on;
              LOG->events.push_back(on ? "at once" : "scheduled");
            },
        .collect = [] { LOG->add("collect"); },
    });
  }
  void TearDown() override {
    // Taken out before the log goes, or a later release would call lambdas that follow a null
    // `LOG`.
    set_free_memory_returner({});
    LOG = nullptr;
  }

  Log log_;
};

TEST_F(ReturnFreeMemory, FreesAndCollectsWhilePagesGoBackAtOnce) {
  return_free_memory([] { LOG->add("free"); });
  // With no release given it still switches the mode and collects, which gives the last three
  // events.
  return_free_memory();
  EXPECT_EQ(log_.events, (std::vector<std::string>{"at once", "free at once", "collect at once", "scheduled", "at once",
                                                   "collect at once", "scheduled"}));
}

TEST_F(ReturnFreeMemory, ScheduleComesBackAfterTheLastOfOverlappingReleases) {
  // The first thread still frees when the second has collected: the second
  // must leave the pages going back at once for it.
  std::latch first_inside(1);
  std::latch second_done(1);
  std::thread first([&] {
    return_free_memory([&] {
      first_inside.count_down();
      second_done.wait();
      LOG->add("first frees");
    });
  });
  // By now the first release is counted, so the second raises the count from 1 to 2 and leaves it
  // at 1: no "scheduled" is logged until the first ends.
  first_inside.wait();
  return_free_memory([] { LOG->add("second frees"); });
  second_done.count_down();
  first.join();
  EXPECT_EQ(log_.events, (std::vector<std::string>{"at once", "second frees at once", "collect at once",
                                                   "first frees at once", "collect at once", "scheduled"}));
}

TEST_F(ReturnFreeMemory, ReleaseThatThrowsStillSetsTheScheduleBack) {
  // The collection and the switch back sit in a destructor, so they run as the exception unwinds,
  // before it arrives here.
  EXPECT_THROW(return_free_memory([] { throw std::runtime_error("release failed"); }), std::runtime_error);
  EXPECT_EQ(log_.events, (std::vector<std::string>{"at once", "collect at once", "scheduled"}));
}

TEST_F(ReturnFreeMemory, GivingUpCollectsWhenTheAllocatorCannotGiveUp) {
  give_up_thread_memory([] { LOG->add("free"); });
  EXPECT_EQ(log_.events, (std::vector<std::string>{"at once", "free at once", "collect at once", "scheduled"}));
}

TEST_F(ReturnFreeMemory, GivingUpReplacesTheCollectionWhereTheAllocatorCan) {
  set_free_memory_returner({
      .at_once =
          [](bool on) {
            std::lock_guard lock(LOG->mutex);
            // Sets the mode without logging it, so the list below holds only what the releases and
            // collections add.
            LOG->at_once = on;
          },
      .collect = [] { LOG->add("collect"); },
      .give_up = [] { LOG->add("give up"); },
  });
  give_up_thread_memory([] { LOG->add("free"); });
  // A plain return still collects, though a `give_up` is set.
  return_free_memory();
  EXPECT_EQ(log_.events, (std::vector<std::string>{"free at once", "give up at once", "collect at once"}));
}

// No returner is set here, so the release runs on the path that ends by trimming the C library's
// heap.
TEST(ReturnFreeMemoryWithoutAllocator, StillRunsTheRelease) {
  bool freed = false;
  return_free_memory([&freed] { freed = true; });
  EXPECT_TRUE(freed);
}

TEST(ReturnFreeMemoryWithoutAllocator, GivingUpStillRunsTheRelease) {
  bool freed = false;
  give_up_thread_memory([&freed] { freed = true; });
  EXPECT_TRUE(freed);
}

// The main thread is asked once however many threads free before it
// collects, asked again by a free after its collection, and not at all
// once the collector is gone.
TEST(MainCollector, OneAskStandsUntilTheCollection) {
  std::atomic<int> asked{0};
  MainCollector::set([&asked] { asked.fetch_add(1); });
  std::vector<std::thread> freeing;
  for (int i = 0; i < 4; ++i) freeing.emplace_back([] { MainCollector::request(); });
  for (std::thread& thread : freeing) thread.join();
  EXPECT_EQ(asked.load(), 1);
  MainCollector::request();
  EXPECT_EQ(asked.load(), 1);
  MainCollector::collect();
  MainCollector::request();
  EXPECT_EQ(asked.load(), 2);
  MainCollector::clear();
  // Lowers the flag again, so only the missing ask can stop the request that follows.
  MainCollector::collect();
  MainCollector::request();
  EXPECT_EQ(asked.load(), 2);
}

TEST(LargeReleases, AreCountedForTheJobsThatRunAcrossThem) {
  // The count belongs to the process and is not reset, so only the difference is compared.
  const std::uint64_t before = large_release_count();
  note_large_release();
  note_large_release();
  EXPECT_EQ(large_release_count(), before + 2);
}

}  // namespace
}  // namespace kez::lsp
