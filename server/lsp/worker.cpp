#include "server/lsp/worker.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "common/core/large_stack.hpp"
#include "common/core/stop.hpp"
#include "server/analysis/db.hpp"
#include "server/lsp/log.hpp"
#include "server/lsp/memory.hpp"

namespace kez::lsp {

namespace {

thread_local std::string worker_name;

// Queries walk syntax trees and bodies recursively, as deep as the input
// nests; workers get the same large stack as the main thread. Only address
// space is reserved; pages are committed as the stack grows.
constexpr std::size_t kMinimumStackBytes = std::size_t{64} << 20;

// The nice value of a worker that yields. Its weight is about a third of a
// thread at the default: beside the main thread on one core it takes a
// quarter, so requests answered meanwhile slow little; beside a busy
// process it still gets a quarter of the core. At the highest nice value
// (19) it got about one part in seventy beside each such process, and a
// large document's analysis, with the close that waits for its cancel
// point, took minutes on cores a build kept busy.
constexpr int kYieldingNice = 5;

void run_job(Job& job) {
  try {
    job.run();
    return;
  } catch (const std::exception& error) {
    log_line(std::string("analysis job failed: ") + error.what());
  } catch (...) {
    std::fprintf(stderr, "kez-lsp: analysis job failed: unknown exception\n");
  }
  job.failed();
}

// Its cached parse goes, which may be of a document since closed, and what
// this thread's allocator holds for it goes back to the system. The thread
// then owns no pages while it waits: a block freed into one later, by the
// thread that dropped the last hold on it, goes back with the next
// collection there, not once this worker allocates again.
void give_back_thread_memory() {
  const bool held = analysis::ThreadParseCache::current().size() != 0;
  give_up_thread_memory([] { analysis::ThreadParseCache::current().clear(); });
  // The trees may lie in pages the collecting thread has taken over.
  if (held) MainCollector::request();
}

// A job's captures are freed here, and may be the last hold on a large
// document's analysis when one was let go while the job ran: that
// analysis lies partly in the pages of the thread that collects for the
// others, which is asked to.
void finish_job(std::optional<JobBox>& job, std::uint64_t releases_before) {
  give_up_thread_memory([&job] { job.reset(); });
  if (large_release_count() != releases_before) MainCollector::request();
}

}  // namespace

unsigned worker_count_for(unsigned hardware_threads) {
  if (hardware_threads == 0) return 2;
  return std::clamp(hardware_threads, 2u, 4u);
}

const std::string& current_worker_name() { return worker_name; }

struct WorkerPool::Worker {
  std::string name;
  std::shared_ptr<BoundedQueue<JobBox>> queue;
  bool yield = false;
  pthread_t thread{};

  static void* body(void* raw) {
    auto* self = static_cast<Worker*>(raw);
    worker_name = self->name;
    // A thread's nice value is its own on Linux, and the threads it starts
    // take it over. Lowering it needs no privilege; a refusal changes
    // nothing but the order threads get the processor in.
    if (self->yield) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kYieldingNice);
    // The system keeps at most 15 bytes of a thread's name.
    std::string short_name = self->name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
    std::uint64_t wakes_seen = 0;
    while (true) {
      bool woken = false;
      std::optional<JobBox> job = self->queue->recv_or_woken(wakes_seen, woken);
      if (woken) {
        give_back_thread_memory();
        continue;
      }
      if (!job) break;
      const std::uint64_t releases = large_release_count();
      run_job(**job);
      finish_job(job, releases);
    }
    return nullptr;
  }
};

void WorkerPool::give_back_memory() { queue_->wake_all(); }

WorkerPool::WorkerPool(unsigned worker_count, std::size_t queue_capacity, std::string_view name, bool yield) {
  if (worker_count == 0) core::internal_stop("assertion failed: worker_count > 0");
  if (queue_capacity == 0) core::internal_stop("assertion failed: queue_capacity > 0");
  queue_ = std::make_shared<BoundedQueue<JobBox>>(queue_capacity);
  std::size_t stack = core::kLargeStackBytes;
  for (unsigned i = 0; i < worker_count; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->name = std::string(name) + "-" + std::to_string(i);
    worker->queue = queue_;
    worker->yield = yield;
    // A system that refuses the large stack gets asked for half, down to a
    // floor below which the workers would not be safe either.
    while (true) {
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      pthread_attr_setstacksize(&attr, stack);
      int failed = pthread_create(&worker->thread, &attr, &Worker::body, worker.get());
      pthread_attr_destroy(&attr);
      if (failed == 0) break;
      if (stack <= kMinimumStackBytes) core::internal_stop("spawn Kez analysis worker");
      stack /= 2;
    }
    workers_.push_back(std::move(worker));
  }
  stack_bytes_ = stack;
}

WorkerPool::~WorkerPool() {
  running_ = false;
  queue_->close();
  for (auto& worker : workers_) pthread_join(worker->thread, nullptr);
}

std::optional<JobBox> WorkerPool::try_execute(JobBox job) {
  if (!running_) core::internal_stop("worker pool is running");
  return queue_->try_send(std::move(job));
}

std::optional<JobBox> WorkerPool::withdraw(const void* key) {
  if (key == nullptr) return std::nullopt;
  return queue_->withdraw([key](const JobBox& queued) { return queued->key == key; });
}

}  // namespace kez::lsp
