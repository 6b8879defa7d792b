#include "server/lsp/worker.hpp"

#include "server/lsp/memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <barrier>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kez::lsp {
namespace {

TEST(WorkerCount, ClampsHardwareThreadsToTwoToFour) {
  struct Case {
    unsigned hardware;
    unsigned workers;
  };
  for (Case c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{8, 4}, Case{16, 4}}) {
    EXPECT_EQ(worker_count_for(c.hardware), c.workers) << c.hardware;
  }
}

JobBox job_of(std::function<void()> run) {
  return make_job(std::move(run), [] {});
}

TEST(WorkerPool, WorkersAreNamedInCreationOrder) {
  WorkerPool pool(3, 12);
  EXPECT_EQ(pool.worker_count(), 3u);
  EXPECT_EQ(pool.queue_capacity(), 12u);
  EXPECT_GE(pool.stack_bytes(), std::size_t{64} << 20);
  // Three jobs that wait for each other must sit on three different workers.
  std::barrier meet(3);
  std::mutex mutex;
  std::set<std::string> names;
  std::promise<void> all_seen;
  for (int i = 0; i < 3; ++i) {
    auto refused = pool.try_execute(job_of([&] {
      meet.arrive_and_wait();
      std::lock_guard lock(mutex);
      names.insert(current_worker_name());
      if (names.size() == 3) all_seen.set_value();
    }));
    ASSERT_FALSE(refused);
  }
  all_seen.get_future().wait();
  EXPECT_EQ(names, (std::set<std::string>{"kez-ide-analysis-0", "kez-ide-analysis-1", "kez-ide-analysis-2"}));
  EXPECT_EQ(current_worker_name(), "");
  // A pool of another name numbers its workers under that name.
  WorkerPool lane(1, 1, "kez-ide-large-document");
  std::promise<std::string> lane_name;
  ASSERT_FALSE(lane.try_execute(job_of([&] { lane_name.set_value(current_worker_name()); })));
  EXPECT_EQ(lane_name.get_future().get(), "kez-ide-large-document-0");
}

TEST(WorkerPool, FullQueueRefusesAndStoppingRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  auto token = std::make_shared<int>(7);
  {
    WorkerPool pool(1, 2);
    std::promise<void> started;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    ASSERT_FALSE(pool.try_execute(job_of([&, open] {
      started.set_value();
      open.wait();
      ++ran;
    })));
    started.get_future().wait();
    ASSERT_FALSE(pool.try_execute(job_of([&] { ++ran; })));
    ASSERT_FALSE(pool.try_execute(job_of([&] { ++ran; })));
    auto refused = pool.try_execute(job_of([&, token] { ran += 100; }));
    ASSERT_TRUE(refused);
    EXPECT_EQ(token.use_count(), 2);
    refused.reset();
    EXPECT_EQ(token.use_count(), 1) << "a refused job releases what it holds";
    // The busy worker collects between its jobs; none is lost to the wake.
    pool.give_back_memory();
    gate.set_value();
  }
  EXPECT_EQ(ran.load(), 3);
}

// A queued job is taken back by its key, unrun, and the others keep their
// order; the running one, a job without a key and an unknown key are not.
TEST(WorkerPool, WithdrawTakesBackOnlyAQueuedJobByItsKey) {
  std::mutex mutex;
  std::vector<std::string> ran;
  auto record = [&](std::string name) {
    return job_of([&, name] {
      std::lock_guard lock(mutex);
      ran.push_back(name);
    });
  };
  const char keys[3] = {};
  {
    WorkerPool pool(1, 3);
    std::promise<void> started;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    JobBox running = job_of([&, open] {
      started.set_value();
      open.wait();
      std::lock_guard lock(mutex);
      ran.push_back("running");
    });
    running->key = &keys[0];
    ASSERT_FALSE(pool.try_execute(std::move(running)));
    started.get_future().wait();
    JobBox first = record("first");
    JobBox second = record("second");
    second->key = &keys[1];
    ASSERT_FALSE(pool.try_execute(std::move(first)));
    ASSERT_FALSE(pool.try_execute(std::move(second)));
    ASSERT_FALSE(pool.try_execute(record("third")));
    ASSERT_TRUE(pool.try_execute(record("refused")));

    EXPECT_FALSE(pool.withdraw(&keys[0])) << "the running job is the worker's";
    EXPECT_FALSE(pool.withdraw(&keys[2]));
    EXPECT_FALSE(pool.withdraw(nullptr)) << "jobs without a key are never matched";
    std::optional<JobBox> withdrawn = pool.withdraw(&keys[1]);
    ASSERT_TRUE(withdrawn);
    EXPECT_EQ((*withdrawn)->key, &keys[1]);
    EXPECT_FALSE(pool.withdraw(&keys[1])) << "taken back once";
    // Its room is free again.
    ASSERT_FALSE(pool.try_execute(record("fourth")));
    gate.set_value();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"running", "first", "third", "fourth"}));
}

TEST(WorkerPool, ThrowingJobIsReportedAndTheWorkerLivesOn) {
  std::promise<std::string> second;
  std::atomic<bool> failed_called{false};
  ::testing::internal::CaptureStderr();
  {
    WorkerPool pool(1, 4);
    ASSERT_FALSE(pool.try_execute(make_job([]() -> void { throw std::runtime_error("boom"); },
                                           [&]() noexcept { failed_called = true; })));
    ASSERT_FALSE(pool.try_execute(job_of([&] { second.set_value(current_worker_name()); })));
    EXPECT_EQ(second.get_future().get(), "kez-ide-analysis-0");
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(failed_called.load());
  EXPECT_EQ(err, "kez-lsp: analysis job failed: boom\n");
}

// A worker gives up its pages after every job, once the job's captures are
// freed. A job that ran while a large document was let go may have dropped
// the last hold on its analysis, part of which lies in the main thread's
// pages: it asks the main thread to collect; one that did not, does not.
TEST(WorkerPool, AJobThatRanAcrossALargeReleaseAsksTheMainThreadToCollect) {
  static std::atomic<int> given_up{0};
  given_up = 0;
  set_free_memory_returner({.at_once = [](bool) {}, .collect = [] {}, .give_up = [] { given_up.fetch_add(1); }});
  std::atomic<int> asked{0};
  MainCollector::set([&asked] { asked.fetch_add(1); });
  auto capture = std::make_shared<int>(1);
  std::weak_ptr<int> held = capture;
  {
    WorkerPool pool(1, 4);
    std::promise<void> quiet;
    ASSERT_FALSE(pool.try_execute(job_of([&quiet, capture = std::move(capture)] { quiet.set_value(); })));
    quiet.get_future().wait();
    std::promise<void> started;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    ASSERT_FALSE(pool.try_execute(job_of([&started, open] {
      started.set_value();
      open.wait();
    })));
    started.get_future().wait();
    note_large_release();
    gate.set_value();
  }
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(given_up.load(), 2);
  EXPECT_EQ(asked.load(), 1);
  MainCollector::clear();
  set_free_memory_returner({});
}

}  // namespace
}  // namespace kez::lsp

namespace kez::lsp {
namespace {

// Many submitters' worth of jobs through a small queue, then a stop while
// some are still queued: every accepted job runs exactly once.
TEST(WorkerPool, StressAcceptedJobsRunOnceAcrossStop) {
  std::atomic<int> ran{0};
  int accepted = 0;
  {
    WorkerPool pool(4, 16);
    for (int i = 0; i < 5000; ++i) {
      if (!pool.try_execute(job_of([&] { ran.fetch_add(1, std::memory_order_relaxed); }))) ++accepted;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(ran.load(), accepted);
}

}  // namespace
}  // namespace kez::lsp
